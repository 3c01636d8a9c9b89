// The kernel through the effect object: timing and latency for every slice
// pattern, reconfiguration, gain, the silence flag, and every host value
// that must not hurt it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Dilatone.h"
#include "DilatoneKernelTesting.h"
#include "TestSignals.h"

using namespace dilatone;

namespace {

using Kernel = Dilatone::DilatoneKernel;
using Params = std::vector<std::pair<AudioUnitParameterID, float>>;

using dmtest::Noise;

std::vector<float> Slice(const std::vector<float>& v, size_t from, size_t to) {
    return std::vector<float>(v.begin() + from, v.begin() + to);
}

// The sequence delayed by d samples, zeros first, same length.
std::vector<float> Delayed(const std::vector<float>& v, size_t d) {
    std::vector<float> out(v.size(), 0.0f);
    for (size_t j = d; j < v.size(); ++j) out[j] = v[j - d];
    return out;
}

// Index of the first difference, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (!(a[i] == b[i])) return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

bool AllFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// One effect instance (stereo 44.1 kHz); tests drive the kernel of channel 0.
// fixedBlock: the host promises calls of exactly that many frames (0: none).
class Effect {
public:
    explicit Effect(float fftIndex = 3, const Params& params = {}, UInt32 fixedBlock = 0) : effect(&record) {
        effect.SetParameter(kFFTSize, fftIndex);
        for (const auto& [id, value] : params) effect.SetParameter(id, value);
        const AUHostTiming timing{0, fixedBlock};
        EXPECT_EQ(effect.SetProperty(kAudioUnitProperty_HostTiming, kAudioUnitScope_Global, 0, &timing, sizeof timing),
                  noErr);
        EXPECT_EQ(effect.DoInitialize(), noErr);
        kernel = static_cast<Kernel*>(effect.Kernels().at(0));
    }

    void Set(AudioUnitParameterID id, float value) { effect.SetParameter(id, value); }

    // Renders the input in slices taken from the pattern in turn.
    std::vector<float> Render(const std::vector<float>& input, const std::vector<UInt32>& pattern,
                              bool inPlace = false) {
        std::vector<float> output = input;
        size_t next = 0;
        for (size_t at = 0; at < input.size(); ++next) {
            const UInt32 n = static_cast<UInt32>(std::min<size_t>(pattern[next % pattern.size()], input.size() - at));
            bool silent = false;
            kernel->Process(inPlace ? output.data() + at : input.data() + at, output.data() + at, n, 1, silent);
            at += n;
        }
        return output;
    }

    ComponentInstanceRecord record{};
    Dilatone effect;
    Kernel* kernel = nullptr;
};

std::vector<float> RenderFresh(float fftIndex, const std::vector<float>& input, const std::vector<UInt32>& pattern,
                               const Params& params = {}, UInt32 fixedBlock = 0) {
    Effect e(fftIndex, params, fixedBlock);
    return e.Render(input, pattern);
}

// The render in hops of N/2 that a host promises: output j stands for input
// time j − 3N/2. Every other timing is this, delayed.
std::vector<float> HopRender(float fftIndex, const std::vector<float>& input) {
    const UInt32 N = kFFTSizeArray[static_cast<int>(fftIndex)];
    return RenderFresh(fftIndex, input, {N / 2}, {}, N / 2);
}

// ---- timing ------------------------------------------------------------------------------------

// With frames of N/2 promised, every call takes its output straight from
// the ring: output j stands for input time j − 3N/2. Identity settings
// (alpha 1, beta 1, no variance) keep every peak in place, so the output is
// the input through the framing alone: three taps, N apart.
TEST(Timing, HopSlicesLagByThreeHalvesOfN) {
    for (float index : {0.0f, 3.0f}) {
        const UInt32 N = kFFTSizeArray[static_cast<int>(index)];
        const auto input = Noise(10 * N, 1);
        Effect e(index, {{kStretchAlpha, 1.0f}, {kStretchBetaVar, 0.0f}}, N / 2);
        const auto out = e.Render(input, {N / 2});
        EXPECT_EQ(e.kernel->LatencySamples(), 3 * N / 2);

        const double gain = std::log2(static_cast<double>(N)) / (26.0 * N) * 2.0 * N;
        auto in = [&](long t) { return t >= 0 && t < static_cast<long>(input.size()) ? input[t] : 0.0f; };
        double worst = 0;
        for (long j = 0; j + N < static_cast<long>(out.size()); ++j) {
            const long t = j - 3 * static_cast<long>(N) / 2;
            const double expected = gain * (1.5 * in(t) + 0.25 * in(t - N) + 0.25 * in(t + N));
            worst = std::max(worst, std::fabs(out[j] - expected));
        }
        EXPECT_LT(worst, 1e-4) << "N " << N;
    }
}

struct TimingCase {
    float fftIndex;
    std::vector<UInt32> slices;
    UInt32 fixedBlock;  // the host's promise, 0 for none
    UInt32 latency;
    size_t length;
};

// The ring content does not depend on the slicing, so every pattern's
// output is the hop render delayed by (latency − 3N/2), sample for sample:
// no gap, no repeat, the stated leading zeros. The latency is known before
// the first call and is one value for the stream: 2N − 1 without a promise,
// 2N − gcd(B, N/2) with calls of B frames promised.
TEST(Timing, EverySlicePatternIsTheHopOutputDelayed) {
    const TimingCase cases[] = {
        {3, {512}, 0, 2 * 4096 - 1, 40960},        // defaults, no promise
        {3, {512}, 512, 2 * 4096 - 512, 40960},    // calls 1–3 silent, offset 2N − B
        {3, {2048}, 2048, 3 * 4096 / 2, 40960},    // N/2: one frame per call
        {3, {4096}, 4096, 3 * 4096 / 2, 40960},    // a multiple of N/2
        {0, {100}, 100, 2 * 512 - 4, 8000},        // neither: 2N − gcd(100, 256)
        {0, {768}, 768, 768, 7680},                // 3N/2
        {0, {1156}, 1156, 1020, 8092},             // longer than 3N/2 (the default maximum slice)
        {0, {4096}, 0, 1023, 16384},               // far longer than the ring
        {0, {1}, 0, 1023, 3000},                   // one frame at a time
        {0, {64, 128, 256, 1, 441}, 0, 1023, 8064},  // mixed
        {7, {441, 4096, 1000, 64}, 0, 2 * 65536 - 1, 300000},
    };
    for (const TimingCase& c : cases) {
        const UInt32 N = kFFTSizeArray[static_cast<int>(c.fftIndex)];
        const auto input = Noise(c.length, 2);
        Effect e(c.fftIndex, {}, c.fixedBlock);
        const std::string what = "N " + std::to_string(N) + ", first slice " + std::to_string(c.slices[0]) +
                                 ", promise " + std::to_string(c.fixedBlock);
        EXPECT_EQ(e.kernel->LatencySamples(), c.latency) << what << ": before the first call";
        const auto out = e.Render(input, c.slices);
        EXPECT_EQ(e.kernel->LatencySamples(), c.latency) << what;
        EXPECT_DOUBLE_EQ(e.effect.GetLatency(), c.latency / 44100.0) << what;
        EXPECT_EQ(FirstDifference(out, Delayed(HopRender(c.fftIndex, input), c.latency - 3 * N / 2)), -1) << what;
    }
}

TEST(Timing, RandomSliceLengthsKeepOneLatency) {
    for (float index : {0.0f, 3.0f}) {
        const UInt32 N = kFFTSizeArray[static_cast<int>(index)];
        std::mt19937 generator(2024);
        std::uniform_int_distribution<UInt32> length(1, 1156);
        const auto input = Noise(12 * N, 3);
        const auto expected = Delayed(HopRender(index, input), N / 2 - 1);
        Effect e(index);
        std::vector<float> out;
        for (size_t at = 0; at < input.size();) {
            const size_t n = std::min<size_t>(length(generator), input.size() - at);
            const auto part = e.Render(Slice(input, at, at + n), {static_cast<UInt32>(n)});
            out.insert(out.end(), part.begin(), part.end());
            at += n;
            ASSERT_EQ(e.kernel->LatencySamples(), 2 * N - 1) << "after " << at;
        }
        EXPECT_EQ(FirstDifference(out, expected), -1) << N;
    }
}

// A host that promises calls of 128 frames and then sends 100: the ring
// cannot serve some of those calls at the promised latency. The samples it
// does not have yet are silence, and everything else stays exactly where
// the latency puts it: no shift, no latency change.
TEST(Timing, ABrokenBlockPromiseCostsSamplesNotTheTiming) {
    const UInt32 N = 512;
    const auto input = Noise(9000, 4);
    const auto expected = Delayed(HopRender(0, input), 128);
    Effect e(0, {}, 128);
    auto out = e.Render(Slice(input, 0, 1024), {128});
    const auto middle = e.Render(Slice(input, 1024, 5024), {100});
    const auto end = e.Render(Slice(input, 5024, 9000), {128});
    EXPECT_EQ(e.kernel->LatencySamples(), 2 * N - 128);
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), end.begin(), end.end());
    size_t silenced = 0;
    for (size_t j = 0; j < out.size(); ++j) {
        if (out[j] == expected[j]) continue;
        ASSERT_EQ(out[j], 0.0f) << j << ": a sample away from its place";
        ++silenced;
    }
    EXPECT_GT(silenced, 0u) << "the broken promise shows";
    EXPECT_LT(silenced, 4000u);
}

// A new size starts at the first frame of the call that selects it, with
// the latency of the new size; the output from there is a fresh render.
TEST(Timing, FFTSizeChangeStartsAFreshStreamAtThatCall) {
    const auto input = Noise(40960, 5);
    Effect e(3);
    const auto first = e.Render(Slice(input, 0, 20480), {441});
    EXPECT_EQ(e.kernel->LatencySamples(), 2 * 4096 - 1);
    e.Set(kFFTSize, 0);
    EXPECT_EQ(e.kernel->LatencySamples(), 2 * 4096 - 1) << "the running stream's, until a call starts the new one";
    const auto second = e.Render(Slice(input, 20480, 40960), {441});
    EXPECT_EQ(e.kernel->FFTSize(), 512u);
    EXPECT_EQ(e.kernel->LatencySamples(), 1023u);
    EXPECT_EQ(FirstDifference(second, RenderFresh(0, Slice(input, 20480, 40960), {441})), -1);
}

TEST(Timing, ResetRestartsWithUnchangedParameters) {
    const auto input = Noise(10000, 6);
    Effect e(0);
    e.Render(Slice(input, 0, 5000), {100});
    e.effect.Reset(kAudioUnitScope_Global, 0);
    EXPECT_EQ(e.kernel->FFTSize(), 0u);
    EXPECT_DOUBLE_EQ(e.effect.GetLatency(), 1023 / 44100.0) << "the next stream's, known before it starts";
    const auto after = e.Render(Slice(input, 5000, 10000), {100});
    EXPECT_EQ(FirstDifference(after, RenderFresh(0, Slice(input, 5000, 10000), {100})), -1);
}

TEST(Timing, FrameTimesStayReducedModuloN) {
    Effect e(0);
    const auto input = Noise(300, 7);
    UInt32 frames = 0;
    for (int call = 0; call < 200; ++call) {
        bool silent = false;
        std::vector<float> out(300);
        e.kernel->Process(input.data(), out.data(), 300, 1, silent);
        frames += 300;
        const UInt32 hops = frames / 256;
        ASSERT_EQ(DilatoneKernelTesting::AnalysisTime(*e.kernel), static_cast<SInt32>((hops * 256) % 512)) << call;
    }
}

// ---- processing ----------------------------------------------------------------------------

TEST(Processing, InPlaceEqualsSeparateBuffers) {
    const Params busy = {{kRandomizePhases, 1}, {kVarType, 1}, {kStretchBetaVar, 0.7f}};
    const auto input = Noise(30000, 8);
    srand(4);
    const auto separate = RenderFresh(3, input, {700}, busy);
    srand(4);
    Effect e(3, busy);
    const auto inPlace = e.Render(input, {700}, true);
    EXPECT_EQ(FirstDifference(separate, inPlace), -1);
}

TEST(Processing, GainIsTenToTheGainOverTen) {
    const auto input = Noise(6000, 9);
    const auto plain = RenderFresh(0, input, {256});
    const struct {
        float gain;
        float factor;
    } cases[] = {
        {10.0f, 10.0f},
        {-40.0f, static_cast<float>(std::pow(10.0, static_cast<double>(-40.0f / 10.0f)))},
        {40.0f, 10000.0f},
    };
    for (const auto& c : cases) {
        const auto out = RenderFresh(0, input, {256}, {{kGain, c.gain}});
        for (size_t j = 0; j < out.size(); ++j) ASSERT_EQ(out[j], plain[j] * c.factor) << "gain " << c.gain << " at " << j;
    }
}

// A host that honours the silence flag must not drop the resynthesised tail.
TEST(Processing, SilenceFlagClearedWheneverOutputIsNotSilent) {
    Effect e(0);
    const auto loud = Noise(4096, 10);
    const std::vector<float> quiet(256, 0.0f);
    std::vector<float> out(256);
    for (size_t at = 0; at < loud.size(); at += 256) {
        bool silent = true;
        e.kernel->Process(loud.data() + at, out.data(), 256, 1, silent);
    }
    int tailCalls = 0, silentCalls = 0;
    for (int call = 0; call < 20; ++call) {
        bool silent = true;
        e.kernel->Process(quiet.data(), out.data(), 256, 1, silent);
        const bool allZero = std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
        EXPECT_EQ(silent, allZero) << call;
        tailCalls += !allZero;
        silentCalls += allZero;
    }
    EXPECT_GT(tailCalls, 0);
    EXPECT_GT(silentCalls, 0);
}

// Every render call takes the parameters as they stand: a value changed
// between calls (each of those that leave no state behind on silent input)
// makes the output of a kernel that had it from the start, once both have
// heard the same sound.
TEST(Processing, ParameterChangedBetweenCallsTakesEffect) {
    const struct {
        AudioUnitParameterID id;
        float before, after;
    } cases[] = {{kStretchAlpha, 2.0f, 1.3f}, {kStretchBeta, 1.0f, 1.4f},   {kVarianceQuantization, 1.0f, 40.0f},
                 {kLoBinCutoff, 0.0f, 10.0f}, {kHiBinCutoff, 100.0f, 50.0f}, {kGain, 0.0f, 6.0f}};
    const UInt32 N = 512;
    const std::vector<float> silence(4 * N, 0.0f);
    const auto sound = Noise(8 * N, 4);
    for (const auto& c : cases) {
        Effect fromStart(0, {{c.id, c.after}});
        Effect changed(0, {{c.id, c.before}});
        fromStart.Render(silence, {N / 2});
        changed.Render(silence, {N / 2});
        changed.Set(c.id, c.after);
        const auto want = fromStart.Render(sound, {N / 2});
        EXPECT_EQ(FirstDifference(changed.Render(sound, {N / 2}), want), -1) << "parameter " << c.id;
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](float x) { return x != 0.0f; }), 4 * static_cast<long>(N));
    }
}

// Bursts after silence, in slices that do not divide the output ring: some
// call finds the ring's end silent and its start (where the read wraps)
// sounding, and must still clear the flag.
TEST(Processing, SilenceFlagSeesSoundAcrossTheRingsEnd) {
    Effect e(0);
    const auto burst = Noise(300, 12);
    std::vector<float> input;
    for (int i = 0; i < 60; ++i) {
        input.insert(input.end(), 3000 + 37 * i, 0.0f);
        input.insert(input.end(), burst.begin(), burst.end());
    }
    std::vector<float> out(97);
    int sounding = 0, silentCalls = 0;
    for (size_t at = 0; at + out.size() <= input.size(); at += out.size()) {
        bool silent = true;
        e.kernel->Process(input.data() + at, out.data(), static_cast<UInt32>(out.size()), 1, silent);
        const bool allZero = std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; });
        ASSERT_EQ(silent, allZero) << "call at " << at;
        sounding += !allZero;
        silentCalls += allZero;
    }
    EXPECT_GT(sounding, 60);
    EXPECT_GT(silentCalls, 60);
}

// The scan behind the flag: one sounding sample anywhere, in the blocks of
// sixteen or the remainder, is found; negative zeros are silence.
TEST(Processing, SilenceScanFindsOneSoundingSampleAnywhere) {
    const float sounds[] = {1.0f, -1e-45f, std::nanf(""), -INFINITY};
    for (UInt32 n : {1u, 15u, 16u, 17u, 47u, 512u}) {
        std::vector<float> samples(n, -0.0f);
        EXPECT_FALSE(AnySounding(samples.data(), n)) << n;
        for (UInt32 at = 0; at < n; ++at) {
            for (float sound : sounds) {
                samples[at] = sound;
                ASSERT_TRUE(AnySounding(samples.data(), n)) << "n " << n << ", at " << at << ", " << sound;
                samples[at] = 0.0f;
            }
        }
    }
    EXPECT_FALSE(AnySounding(nullptr, 0));
}

// ---- storage failures --------------------------------------

int gAllocationsLeft = 0;  // negative: never fail
void* CountingCalloc(size_t count, size_t size) {
    if (gAllocationsLeft == 0) return nullptr;
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    return std::calloc(count, size);
}
FFTSetup NoFFTSetup(vDSP_Length, FFTRadix) { return nullptr; }

struct FailureCase {
    const char* what;
    int allocationsBeforeFailure;
    bool fftFails;
    const char* message;
};

TEST(Configuration, FailureLeavesTheKernelSilentUntilInitialisedAgain) {
    const char* kMalloc = "\nmalloc failed to allocate memory for the real FFT section of the sample.\n";
    const char* kFFT = "\nFFT_Setup failed to allocate enough memory for the real FFT.\n";
    const FailureCase cases[] = {
        {"first allocation", 0, false, kMalloc},
        {"a later allocation", 12, false, kMalloc},
        {"FFT set-up", -1, true, kFFT},
    };
    const auto input = Noise(6000, 11);
    for (const FailureCase& c : cases) {
        gAllocationsLeft = c.allocationsBeforeFailure;
        const DilatoneAllocator failing{CountingCalloc, c.fftFails ? NoFFTSetup : nullptr};
        SetDilatoneAllocator(&failing);
        testing::internal::CaptureStdout();
        // Mono: one kernel, one message.
        ComponentInstanceRecord record{};
        Dilatone effect(&record);
        const AudioStreamBasicDescription mono = CanonicalStreamFormat(44100, 1);
        ASSERT_EQ(effect.SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &mono, sizeof mono), noErr);
        ASSERT_EQ(effect.SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &mono, sizeof mono), noErr);
        effect.SetParameter(kFFTSize, 0);
        ASSERT_EQ(effect.DoInitialize(), noErr);
        const std::string printed = testing::internal::GetCapturedStdout();
        SetDilatoneAllocator(nullptr);
        auto* kernel = static_cast<Kernel*>(effect.Kernels().at(0));

        EXPECT_EQ(printed, c.message) << c.what;
        std::vector<float> failed(1000, 1.0f);
        for (int call = 0; call < 10; ++call) {
            bool silent = false;
            kernel->Process(input.data() + 100 * call, failed.data() + 100 * call, 100, 1, silent);
        }
        EXPECT_TRUE(std::all_of(failed.begin(), failed.end(), [](float x) { return x == 0.0f; })) << c.what;
        EXPECT_EQ(kernel->FFTSize(), 0u) << c.what;
        EXPECT_EQ(effect.GetLatency(), 0.0) << c.what;

        // The host initialises again: new kernels, made in full.
        effect.DoCleanup();
        ASSERT_EQ(effect.DoInitialize(), noErr);
        kernel = static_cast<Kernel*>(effect.Kernels().at(0));
        std::vector<float> recovered(5000);
        for (size_t at = 0; at < recovered.size(); at += 100) {
            bool silent = false;
            kernel->Process(input.data() + 1000 + at, recovered.data() + at, 100, 1, silent);
        }
        EXPECT_EQ(FirstDifference(recovered, RenderFresh(0, Slice(input, 1000, 6000), {100})), -1) << c.what;
    }
}

// ---- host values -----------------------------------------------------------------------------

TEST(HostValues, FFTSizeOutsideTheMenuClampsAndNonFiniteMeansDefault) {
    const std::pair<float, UInt32> cases[] = {{NAN, 4096},     {INFINITY, 4096}, {-INFINITY, 4096}, {-5.0f, 512},
                                              {0.9f, 512},     {2.5f, 2048},     {7.9f, 65536},     {100.0f, 65536},
                                              {-0.5f, 512},    {1e30f, 65536}};
    for (const auto& [value, size] : cases) {
        Effect e(value);
        const std::vector<float> input(64, 0.1f);
        e.Render(input, {64});
        EXPECT_EQ(e.kernel->FFTSize(), size) << value;
    }
}

struct HostValueCase {
    const char* what;
    Params set;
    Params sameAs;  // empty: only finiteness is asked
};

TEST(HostValues, OutOfRangeAndNonFiniteParametersAreSafe) {
    const HostValueCase cases[] = {
        {"lo cutoff below 0", {{kLoBinCutoff, -50}}, {{kLoBinCutoff, 0}}},
        {"lo cutoff above 100", {{kLoBinCutoff, 150}}, {{kLoBinCutoff, 100}}},
        {"hi cutoff below 0", {{kHiBinCutoff, -50}}, {{kHiBinCutoff, 0}}},
        {"hi cutoff above 100", {{kHiBinCutoff, 1e9f}}, {{kHiBinCutoff, 100}}},
        {"lo cutoff NaN", {{kLoBinCutoff, NAN}}, {{kLoBinCutoff, 0}}},
        {"hi cutoff NaN", {{kHiBinCutoff, NAN}}, {{kHiBinCutoff, 100}}},
        {"gain NaN", {{kGain, NAN}}, {{kGain, 0}}},
        {"gain +inf", {{kGain, INFINITY}}, {{kGain, 0}}},
        {"gain -inf", {{kGain, -INFINITY}}, {{kGain, 0}}},
        {"gain far above range", {{kGain, 1000}}, {{kGain, 40}}},
        {"alpha NaN", {{kStretchAlpha, NAN}}, {{kStretchAlpha, 2}}},
        {"beta inf", {{kStretchBeta, INFINITY}}, {{kStretchBeta, 1}}},
        {"variance NaN", {{kVarType, 1}, {kStretchBetaVar, NAN}}, {{kVarType, 1}, {kStretchBetaVar, 0.5f}}},
        {"variance type NaN", {{kVarType, NAN}}, {{kVarType, 0}}},
        {"LFO rate NaN", {{kVarType, 2}, {kLFORate, NAN}}, {{kVarType, 2}, {kLFORate, 1}}},
        {"quantization NaN", {{kVarianceQuantization, NAN}}, {{kVarianceQuantization, 1}}},
        {"randomize NaN", {{kRandomizePhases, NAN}}, {{kRandomizePhases, 0}}},
        {"alpha huge", {{kStretchAlpha, 1e30f}}, {}},
        {"alpha huge negative", {{kStretchAlpha, -1e30f}}, {}},
        {"alpha tiny, beta 3", {{kStretchAlpha, 1e-4f}, {kStretchBeta, 3}}, {}},
        {"beta huge", {{kStretchBeta, 1e30f}}, {}},
        {"beta huge negative", {{kStretchBeta, -1e30f}}, {}},
        {"beta 0", {{kStretchBeta, 0}}, {}},
        {"LFO rate huge", {{kVarType, 2}, {kLFORate, 1e30f}}, {}},
        {"random variance huge", {{kVarType, 1}, {kStretchBetaVar, 1e30f}}, {}},
        {"linked variance huge", {{kVarType, 3}, {kStretchBetaVar, 1e30f}}, {}},
        {"inverted variance huge", {{kVarType, 4}, {kStretchBetaVar, -1e30f}}, {}},
        {"quantization far below", {{kVarianceQuantization, -1000}}, {}},
        {"quantization far above", {{kVarianceQuantization, 1e6f}}, {}},
        {"quantization -1", {{kVarianceQuantization, -1}}, {}},
        {"variance type 7", {{kVarType, 7}}, {}},
        {"variance type -1", {{kVarType, -1}}, {}},
        {"variance type huge", {{kVarType, 1e20f}}, {}},
        {"randomize 256 and -1", {{kRandomizePhases, 256}, {kVarType, 1}}, {}},
        {"randomize -1", {{kRandomizePhases, -1}}, {}},
    };
    const auto input = Noise(6000, 13);
    for (const HostValueCase& c : cases) {
        srand(21);
        const auto out = RenderFresh(0, input, {256, 100}, c.set);
        EXPECT_TRUE(AllFinite(out)) << c.what;
        if (c.sameAs.empty()) continue;
        srand(21);
        EXPECT_EQ(FirstDifference(out, RenderFresh(0, input, {256, 100}, c.sameAs)), -1) << c.what;
    }
}

TEST(HostValues, NonFiniteInputSamplesPassWithoutHarm) {
    for (float type : {0.0f, 3.0f, 4.0f}) {
        auto input = Noise(12000, 14);
        input[1000] = NAN;
        input[3000] = INFINITY;
        input[3001] = -INFINITY;
        const auto out = RenderFresh(0, input, {100}, {{kVarType, type}});
        // Once the bad samples have left every buffer, the output is clean again.
        EXPECT_TRUE(AllFinite(Slice(out, 3001 + 1023 + 4 * 512, out.size()))) << type;
    }
}

// "Randomize phases" is on when the low 8 bits of its value, truncated to
// an integer, are not all 0: 0.5 and 256 are off, 1, 257 and −1 on.
TEST(HostValues, RandomizePhasesReadsTheLowEightBitsOfTheTruncatedValue) {
    const std::pair<float, bool> cases[] = {{0.0f, false},   {0.5f, false},  {0.999f, false}, {256.0f, false},
                                            {512.0f, false}, {-0.5f, false}, {1.0f, true},    {1.5f, true},
                                            {255.9f, true},  {257.0f, true}, {-1.0f, true},   {-255.0f, true}};
    AudioUnitParameterValue raw[kDilatoneParameterCount];
    for (AudioUnitParameterID id = 0; id < kDilatoneParameterCount; ++id) raw[id] = DefaultOf(id);
    const auto input = Noise(3000, 15);
    srand(8);
    const auto plain = RenderFresh(0, input, {256});
    for (const auto& [value, on] : cases) {
        raw[kRandomizePhases] = value;
        EXPECT_EQ(SanitiseSettings(raw, 44100.0).randomizePhases, on) << value;
        srand(8);
        const auto out = RenderFresh(0, input, {256}, {{kRandomizePhases, value}});
        EXPECT_EQ(FirstDifference(out, plain) == -1, !on) << value;
    }
}

// Reset seeds the shared generator with the clock, and the next render
// call draws its phase table from that fresh sequence.
TEST(Timing, ResetReseedsTheSharedGeneratorFromTheClock) {
    const UInt32 N = 512, bins = N / 2 + 1;
    Effect e(0);
    const auto input = Noise(2000, 16);
    e.Render(input, {256});
    srand(12345);
    rand();
    const time_t before = time(nullptr);
    e.effect.Reset(kAudioUnitScope_Global, 0);
    e.Render(Slice(input, 0, 256), {256});
    const time_t after = time(nullptr);
    const DilatoneConfiguration* c = DilatoneKernelTesting::Configuration(*e.kernel);
    ASSERT_NE(c, nullptr);
    bool drawnAfterAReseed = false;
    for (time_t t = before; t <= after && !drawnAfterAReseed; ++t) {
        srand(static_cast<unsigned>(t));
        bool same = true;
        for (UInt32 k = 0; k < bins && same; ++k) {
            const float u = static_cast<float>(rand()) / 2147483648.0f;
            const float theta = static_cast<float>(2.0 * 3.14159265358979323846 * static_cast<double>(u));
            same = c->phasorCos[k] == std::cos(theta) && c->phasorSin[k] == std::sin(theta);
        }
        drawnAfterAReseed = same;
    }
    EXPECT_TRUE(drawnAfterAReseed);
}

// ---- the plug-in object ----------------------------------------------------------------------

TEST(Plugin, MenuStringsWithNoResultPointerAndKernelsPerChannel) {
    ComponentInstanceRecord record{};
    Dilatone effect(&record);
    EXPECT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Global, kVarType, nullptr), noErr);
    EXPECT_EQ(effect.GetParameterValueStrings(kAudioUnitScope_Input, kVarType, nullptr), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(effect.GetLatency(), 0.0);
    ASSERT_EQ(effect.DoInitialize(), noErr);  // stereo by default
    ASSERT_EQ(effect.Kernels().size(), 2u);
    EXPECT_EQ(effect.Kernels()[0]->GetChannelNum(), 0u);
    EXPECT_EQ(effect.Kernels()[1]->GetChannelNum(), 1u);
    EXPECT_DOUBLE_EQ(effect.GetLatency(), (2 * 4096 - 1) / 44100.0) << "known before the first render";
}

}  // namespace
