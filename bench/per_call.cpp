// Per-call timing the way a live host calls: stereo at 48 kHz in blocks of
// 64, 128 and 256 frames, every call timed on its own. Prints the 99.9th
// percentile and the maximum of the call times as fractions of the block's
// deadline (block / 48000 s), and the mean cost per call.
//
// Dilatone at every FFT size, twice: with the exact timing (a whole frame in
// the call that completes its hop: what offline hosts get), and as a live
// LV2 host gets it (the kernels told the block length; frames a hop late on
// their helper threads where the rule says so). Between timed calls the
// program waits for the helpers to finish what they were handed, as the
// other core of a live machine would let them; their CPU time is counted
// into the mean cost ("mean total"), the render calls' alone into "mean call".
// Modaline with 120 filters: a glide (every call redesigns the bank on its
// way) and an immediate change of the fundamental every call (a full
// redesign per call).
//
// Each call is timed by the CPU time of the calling thread (--clock cpu, the
// default): on a shared machine a wall clock mostly times the scheduler's
// preemptions. --clock wall times the calls by the steady clock instead.
//
// Each row alternates R exact and live runs of S seconds: p99.9 and maximum
// over all their calls. "Cost live/exact" comes from further runs with no
// clock read per call (reading the thread's CPU clock costs about as much as
// a short call), each at least 48 hops long: the process's CPU time (render
// thread and helpers) of the live timing over the exact one's, the median
// over R pairs.
//
// --only exact|live runs just one untimed Dilatone run per size and block
// with that timing and prints its CPU time per call (for instruction counts
// under valgrind --tool=callgrind, which a drifting clock does not affect).
//
// --rows prints the goals instead of the table, one tab-separated ROW line
// each (name, value, target, note), as bench/compare collects them.
//
//   dm_per_call [--seconds S] [--repeats R] [--sizes 512,...] [--blocks 64,128,256] [--clock cpu|wall]
//               [--only exact|live] [--rows]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSignals.h"
#include "Dilatone.h"
#include "DilatoneKernelTesting.h"
#include "Modaline.h"

namespace {

constexpr double kRate = 48000.0;

double ThreadSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool gWallClock = false;

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

double Now() {
    if (gWallClock) return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return ThreadSeconds(CLOCK_THREAD_CPUTIME_ID);
}

struct Figures {
    double p999 = 0, max = 0;  // over the deadline
    double meanCall = 0;       // µs
    double meanTotal = 0;      // µs, helper threads included
    bool late = false;
    std::vector<double> calls;  // seconds
    double helperSeconds = 0;
};

Figures Summarise(std::vector<double>& calls, double helperSeconds, UInt32 block) {
    const double deadline = block / kRate;
    std::sort(calls.begin(), calls.end());
    Figures f;
    f.helperSeconds = helperSeconds;
    const size_t at = std::min(calls.size() - 1, static_cast<size_t>(0.999 * static_cast<double>(calls.size())));
    f.p999 = calls[at] / deadline;
    f.max = calls.back() / deadline;
    double sum = 0;
    for (double c : calls) sum += c;
    f.meanCall = 1e6 * sum / static_cast<double>(calls.size());
    f.meanTotal = 1e6 * (sum + helperSeconds) / static_cast<double>(calls.size());
    f.calls = calls;
    return f;
}

template <class Unit>
void Prepare(Unit& unit) {
    const AudioStreamBasicDescription format = CanonicalStreamFormat(kRate, 2);
    if (unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format) ||
        unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format) ||
        unit.DoInitialize()) {
        std::fprintf(stderr, "dm_per_call: the effect did not initialise\n");
        std::exit(1);
    }
}

struct Stereo {
    std::vector<float> in[2], out[2];
    explicit Stereo(size_t frames) {
        in[0] = bench::MusicLike(frames, kRate);
        in[1] = bench::Noise(frames, 5, 0.2f);
        for (size_t i = 0; i < frames; ++i) in[1][i] += 0.5f * in[0][i];
        out[0].assign(frames, 0.0f);
        out[1].assign(frames, 0.0f);
    }
};

// The input is made once, as long as the longest run asks for: making it
// costs far more than rendering it.
Stereo& Audio(size_t frames) {
    static std::unique_ptr<Stereo> audio;
    if (audio == nullptr || audio->in[0].size() < frames) audio = std::make_unique<Stereo>(frames);
    return *audio;
}

// One render call: every kernel once, as the effect base renders.
void Call(const std::vector<AUKernelBase*>& kernels, Stereo& audio, size_t at, UInt32 frames) {
    for (size_t c = 0; c < kernels.size(); ++c) {
        bool silence = false;
        kernels[c]->Process(audio.in[c].data() + at, audio.out[c].data() + at, frames, 1, silence);
    }
}

// timed: every call timed on its own. Otherwise no clock is read per call,
// and meanTotal is the process's CPU time per call (render and helpers).
Figures TimeDilatone(UInt32 N, UInt32 block, bool live, double seconds, bool timed = true) {
    ComponentInstanceRecord record{};
    Dilatone unit(&record);
    unit.SetParameter(dilatone::kFFTSize,
                      static_cast<float>(std::find(dilatone::kFFTSizeArray, dilatone::kFFTSizeArray + 8, N) -
                                         dilatone::kFFTSizeArray));
    Prepare(unit);
    std::vector<AUKernelBase*> kernels = unit.Kernels();
    auto helpersIdle = [&] {
        for (AUKernelBase* k : kernels)
            if (!DilatoneKernelTesting::HelperIdle(*static_cast<DilatoneKernel*>(k))) return false;
        return true;
    };
    if (live)
        for (AUKernelBase* k : kernels) k->SetHostTiming(AUHostTiming{block, 0});

    const size_t warm = 3 * static_cast<size_t>(N);
    const size_t frames = warm + static_cast<size_t>(seconds * kRate);
    Stereo& audio = Audio(frames + block);
    // Warm up: configurations in (made by the helpers when live), windows full.
    size_t at = 0;
    for (int tries = 0; tries < 20000; ++tries) {
        Call(kernels, audio, 0, block);
        bool ready = true;
        for (AUKernelBase* k : kernels) ready = ready && static_cast<DilatoneKernel*>(k)->FFTSize() == N;
        if (ready) break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    for (; at < warm; at += block) {
        Call(kernels, audio, at, block);
        while (!helpersIdle()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }

    std::vector<double> calls;
    calls.reserve(frames / block + 1);
    const double process0 = ThreadSeconds(CLOCK_PROCESS_CPUTIME_ID), self0 = ThreadSeconds(CLOCK_THREAD_CPUTIME_ID);
    if (!timed) {
        // The program's own waiting while the helpers run (once a hop) is
        // left out: a host would be rendering other things then. It waits
        // busy, as that host's core would be: a core left idle sleeps
        // deeper and makes both threads' next steps slower than in use.
        size_t count = 0;
        double waiting = 0;
        for (; at + block <= frames; at += block, ++count) {
            Call(kernels, audio, at, block);
            if (helpersIdle()) continue;
            const double w0 = ThreadSeconds(CLOCK_THREAD_CPUTIME_ID);
            while (!helpersIdle()) Pause();
            waiting += ThreadSeconds(CLOCK_THREAD_CPUTIME_ID) - w0;
        }
        Figures f;
        f.meanTotal = 1e6 * (ThreadSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - waiting) / static_cast<double>(count);
        return f;
    }
    for (; at + block <= frames; at += block) {
        const double t0 = Now();
        Call(kernels, audio, at, block);
        calls.push_back(Now() - t0);
        while (!helpersIdle()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double helper = (ThreadSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (ThreadSeconds(CLOCK_THREAD_CPUTIME_ID) - self0);
    Figures f = Summarise(calls, live ? std::max(0.0, helper) : 0.0, block);
    f.late = static_cast<DilatoneKernel*>(kernels[0])->RunsLate();
    UInt64 missed = 0;
    for (AUKernelBase* k : kernels) missed += static_cast<DilatoneKernel*>(k)->LateFramesMissed();
    if (missed != 0) std::fprintf(stderr, "dm_per_call: N %u block %u: %llu frames missed\n", N, block,
                                  static_cast<unsigned long long>(missed));
    return f;
}

// 120 filters of the given type; glide: one glide as long as the run, so
// every call redesigns; redesign: the fundamental jumps every call.
Figures TimeModaline(int type, bool glide, UInt32 block, double seconds) {
    ComponentInstanceRecord record{};
    Modaline unit(&record);
    Prepare(unit);
    unit.SetParameter(modaline::kFilterType, static_cast<float>(type));
    unit.SetParameter(modaline::kInterpolationTime, 0.0f);
    unit.SetParameter(modaline::kScale, 10.0f);
    unit.SetParameter(modaline::kFundamental, 10.0f);
    unit.SetParameter(modaline::kNumFilters, 120.0f);
    std::vector<AUKernelBase*> kernels = unit.Kernels();
    const size_t frames = static_cast<size_t>(seconds * kRate);
    Stereo& audio = Audio(frames + block);
    for (size_t at = 0; at < 8192; at += block) Call(kernels, audio, at, block);
    if (glide) {
        unit.SetParameter(modaline::kInterpolationTime, static_cast<float>(seconds));
        unit.SetParameter(modaline::kFundamental, 10.3f);
    }
    std::vector<double> calls;
    calls.reserve(frames / block + 1);
    unsigned n = 0;
    for (size_t at = 0; at + block <= frames; at += block, ++n) {
        if (!glide) unit.SetParameter(modaline::kFundamental, n % 2 ? 10.0f : 10.15f);
        const double t0 = Now();
        Call(kernels, audio, at, block);
        calls.push_back(Now() - t0);
    }
    return Summarise(calls, 0.0, block);
}

std::vector<UInt32> ParseList(const char* text) {
    std::vector<UInt32> values;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        values.push_back(static_cast<UInt32>(std::strtoul(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0') break;
    }
    return values;
}

// One Dilatone row: exact and live timings alternated `repeats` times.
struct DilatoneRow {
    Figures exact, live;
    double cost = 0;  // live over exact, median of the repeats
};

// The untimed runs behind the cost ratio cover at least this many hops, so
// that a handful of frames at the largest sizes does not decide it.
constexpr double kCostHops = 48;

DilatoneRow MeasureDilatone(UInt32 N, UInt32 block, double seconds, int repeats) {
    std::vector<double> exactCalls, liveCalls, ratios;
    double liveHelper = 0;
    bool late = false;
    const double costSeconds = std::max(seconds, kCostHops * (N / 2) / kRate);
    for (int r = 0; r < repeats; ++r) {
        const Figures exact = TimeDilatone(N, block, false, seconds);
        const Figures live = TimeDilatone(N, block, true, seconds);
        exactCalls.insert(exactCalls.end(), exact.calls.begin(), exact.calls.end());
        liveCalls.insert(liveCalls.end(), live.calls.begin(), live.calls.end());
        liveHelper += live.helperSeconds;
        // Alternating which goes first, so that neither always follows the other.
        double exactCost, liveCost;
        if (r % 2 == 0) {
            exactCost = TimeDilatone(N, block, false, costSeconds, false).meanTotal;
            liveCost = TimeDilatone(N, block, true, costSeconds, false).meanTotal;
        } else {
            liveCost = TimeDilatone(N, block, true, costSeconds, false).meanTotal;
            exactCost = TimeDilatone(N, block, false, costSeconds, false).meanTotal;
        }
        ratios.push_back(liveCost / exactCost);
        late = live.late;
    }
    std::sort(ratios.begin(), ratios.end());
    DilatoneRow row;
    row.exact = Summarise(exactCalls, 0.0, block);
    row.live = Summarise(liveCalls, liveHelper, block);
    row.live.late = late;
    row.cost = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                 : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2.0;
    return row;
}

const char* const kUsage =
    "usage: dm_per_call [--seconds S] [--repeats R] [--sizes 512,...] [--blocks 64,128,256] [--clock cpu|wall]\n"
    "                   [--only exact|live] [--rows]\n";

}  // namespace

int main(int argc, char** argv) {
    double seconds = 5.0;
    int repeats = 3;
    std::vector<UInt32> sizes = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    std::vector<UInt32> blocks = {64, 128, 256};
    int only = -1;  // 0 exact, 1 live
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0) {
            rows = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        if (std::strcmp(argv[i - 1], "--seconds") == 0) seconds = std::max(1.0, std::atof(value));
        else if (std::strcmp(argv[i - 1], "--repeats") == 0) repeats = std::max(1, std::atoi(value));
        else if (std::strcmp(argv[i - 1], "--sizes") == 0) sizes = ParseList(value);
        else if (std::strcmp(argv[i - 1], "--blocks") == 0) blocks = ParseList(value);
        else if (std::strcmp(argv[i - 1], "--clock") == 0) gWallClock = std::strcmp(value, "wall") == 0;
        else if (std::strcmp(argv[i - 1], "--only") == 0) only = std::strcmp(value, "live") == 0 ? 1 : 0;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (only >= 0) {
        for (UInt32 N : sizes)
            for (UInt32 block : blocks)
                std::printf("Dilatone N=%u block %u %s: %.2f µs CPU per call\n", N, block, only ? "live" : "exact",
                            TimeDilatone(N, block, only == 1, seconds, false).meanTotal);
        return 0;
    }
    const char* typeNames[] = {"comb", "reson", "butterworth", "biquad", "constant-gain"};
    if (rows) {
        // The goals as bench/compare prints them: ROW, name, value, target, note.
        for (UInt32 block : blocks) {
            for (UInt32 N : sizes) {
                const DilatoneRow row = MeasureDilatone(N, block, seconds, repeats);
                const char* timing = row.live.late ? "hop late" : "exact timing";
                std::printf("ROW\tDilatone N=%u, %u-frame calls (live host): p99.9 / deadline\t%.3f\t<=0.25\t%s; "
                            "max %.3f; exact timing p99.9 %.3f\n",
                            N, block, row.live.p999, timing, row.live.max, row.exact.p999);
                // Where both timings run the same code the ratio only shows
                // the machine's drift: the goal is for the hop-late rows.
                if (row.live.late)
                    std::printf("ROW\tDilatone N=%u, %u-frame calls: mean cost live / exact\t%.2f\t<=1.25\t%s, "
                                "process CPU time, median of %d\n",
                                N, block, row.cost, timing, repeats);
                std::fflush(stdout);
            }
            for (int type : {0, 1, 3})
                for (bool glide : {true, false}) {
                    const Figures f = TimeModaline(type, glide, block, seconds);
                    std::printf("ROW\tModaline 120 %s, %s, %u-frame calls: p99.9 / deadline\t%.3f\t<=0.25\tmax %.3f\n",
                                typeNames[type], glide ? "glide" : "redesign every call", block, f.p999, f.max);
                    std::fflush(stdout);
                }
        }
        return 0;
    }
    std::printf("Per-call times (%s), stereo, 48 kHz, %d × %.0f s per row and timing; p99.9 and max as fractions of the block's deadline;\n"
                "mean call = render call alone, mean total = render call + helper threads (µs per call, clock reads included);\n"
                "cost live/exact = process CPU time per call, live over exact, median of %d alternated runs of at least %.0f hops\n"
                "each, measured without per-call clock reads\n\n",
                gWallClock ? "wall clock" : "thread CPU time", repeats, seconds, repeats, kCostHops);
    std::printf("| Case | Block | Exact p99.9 | Exact max | Exact mean call | Live timing | Live p99.9 | Live max | "
                "Live mean call | Live mean total | Cost live/exact |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (UInt32 N : sizes)
        for (UInt32 block : blocks) {
            const DilatoneRow row = MeasureDilatone(N, block, seconds, repeats);
            std::printf("| Dilatone N=%u | %u | %.3f | %.3f | %.1f | %s | %.3f | %.3f | %.1f | %.1f | %.2f |\n", N,
                        block, row.exact.p999, row.exact.max, row.exact.meanCall,
                        row.live.late ? "hop late" : "exact", row.live.p999, row.live.max, row.live.meanCall,
                        row.live.meanTotal, row.cost);
            std::fflush(stdout);
        }
    for (int type : {0, 1, 3})
        for (bool glide : {true, false})
            for (UInt32 block : blocks) {
                const Figures f = TimeModaline(type, glide, block, seconds);
                std::printf("| Modaline 120 %s, %s | %u | %.3f | %.3f | %.1f | | | | | | |\n", typeNames[type],
                            glide ? "glide" : "redesign every call", block, f.p999, f.max, f.meanCall);
                std::fflush(stdout);
            }
    return 0;
}
