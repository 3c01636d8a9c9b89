/*
 * Builds the table of effects from the library paths the build defines, and gives the tests one
 * way to open an instance, render a stream through it and compare the result. A check typically
 * draws a seed, makes a signal and a list of slices, renders, and then looks for non-finite
 * samples or compares two outputs bit for bit. Failures in the helpers are recorded with gtest and
 * not thrown, so callers must still check for a null host. The table and the case counter are
 * function-local statics, so they can be used during static initialisation.
 */
#include "ValidationSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

namespace {

// A row exists only if the build defines the path of its library, so the table can be shorter or
// empty. The values follow the field order of EffectRow.
std::vector<EffectRow> BuildRows() {
    std::vector<EffectRow> rows;
#ifdef DM_GAIN_LIBRARY
    rows.push_back({"Gain", DM_GAIN_LIBRARY, "GainTestEffect", {}, {10.0, 1.0}, true, {}, {}});
#endif
#ifdef DM_MODALINE_LIBRARY
    // Below 20 Hz the bank's per-filter history stride would fall under two floats.
    rows.push_back({"Modaline", DM_MODALINE_LIBRARY, "Modaline", {}, {10.0, 1.0}, true, {},
                    {{{"Filter type", 0.0f}}, {{"Filter type", 4.0f}}, {{"Wet/dry mix", 50.0f}}}});
#endif
#ifdef DM_DILATONE_LIBRARY
    // The latency follows the slice pattern, so slicings differ in timing.
    rows.push_back({"Dilatone", DM_DILATONE_LIBRARY, "Dilatone", {{"FFT Size", 0.0f}}, {10.0, 1.0}, false, {"FFT Size"},
                    {{{"FFT Size", 3.0f}},
                     {{"Variance type", 3.0f}},
                     {{"Variance type", 4.0f}, {"Randomize phases", 1.0f}},
                     {{"FFT Size", 7.0f}}}});
#endif
    return rows;
}

struct CaseCounts : ::testing::Environment {
    std::mutex lock;
    std::map<std::string, long> counts;
    void TearDown() override {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [category, n] : counts) std::printf("[validation] %-24s %ld cases\n", category.c_str(), n);
    }
};

// gtest takes ownership of a registered environment and deletes it, so it is made with new,
// registered just once through the static, and never deleted here.
CaseCounts* Counts() {
    static CaseCounts* counts = static_cast<CaseCounts*>(::testing::AddGlobalTestEnvironment(new CaseCounts));
    return counts;
}
// Registered before the tests run, so the summary prints at the end.
CaseCounts* const kRegisteredCounts = Counts();

}  // namespace

const std::vector<EffectRow>& EffectRows() {
    static const std::vector<EffectRow> rows = BuildRows();
    return rows;
}

// A name the effect lacks is a test failure, so a misspelt or renamed parameter cannot silently
// leave a check at slow settings. The EXPECT macros let the remaining settings still be applied.
void ApplyQuickSettings(EffectHost& host, const EffectRow& row) {
    for (const NamedValue& q : row.quick) {
        bool found = false;
        for (const EffectParameter& p : host.Parameters()) {
            if (p.name != q.parameter) continue;
            EXPECT_EQ(host.SetParameter(p.id, q.value), noErr) << q.parameter;
            found = true;
        }
        EXPECT_TRUE(found) << row.name << " has no parameter \"" << q.parameter << "\"";
    }
}

std::unique_ptr<EffectHost> OpenEffect(const EffectLibrary& library, const EffectRow& row, double sampleRate,
                                       unsigned channels, unsigned maxFrames, bool quick) {
    std::string error;
    auto host = library.Open(&error);
    if (host == nullptr) {
        ADD_FAILURE() << row.name << ": " << error;
        return nullptr;
    }
    OSStatus status = host->SetFormat(sampleRate, channels);
    if (status == noErr) status = host->SetMaxFramesPerSlice(maxFrames);
    if (status == noErr) status = host->Initialize();
    if (status != noErr) {
        ADD_FAILURE() << row.name << " at " << sampleRate << " Hz, " << channels << " channels: status " << status;
        return nullptr;
    }
    if (quick) ApplyQuickSettings(*host, row);
    return host;
}

// Cuts the stream at a running position: slices of 512, 0 and 100 frames start at 0, 512 and 512.
// It stops at a slice that is too long or fails, and the frames not reached then hold zeros, or
// the input when in place.
Planar RenderStream(EffectHost& host, const Planar& input, const std::vector<unsigned>& slices, bool inPlace) {
    const size_t channels = input.size();
    const size_t total = channels == 0 ? 0 : input[0].size();
    Planar output = inPlace ? input : Planar(channels, std::vector<float>(total, 0.0f));
    std::vector<const float*> in(channels);
    std::vector<float*> out(channels);
    size_t at = 0;
    for (unsigned n : slices) {
        if (at + n > total) {
            ADD_FAILURE() << "slices longer than the input";
            break;
        }
        static float empty[1];  // a host's buffers are never null, even for 0 frames
        for (size_t c = 0; c < channels; ++c) {
            in[c] = total == 0 ? empty : inPlace ? output[c].data() + at : input[c].data() + at;
            out[c] = total == 0 ? empty : output[c].data() + at;
        }
        const OSStatus status = host.Render(in.data(), out.data(), n);
        if (status != noErr) {
            ADD_FAILURE() << "render of " << n << " frames at frame " << at << ": status " << status;
            break;
        }
        at += n;
    }
    EXPECT_EQ(at, total) << "slices do not cover the input";
    return output;
}

// 20000 frames in slices of 512 give 39 full ones and a last one of 32. frames must be above zero,
// since the loop advances by it; a total of zero gives no slices.
std::vector<unsigned> EvenSlices(size_t total, unsigned frames) {
    std::vector<unsigned> slices;
    for (size_t at = 0; at < total; at += frames) slices.push_back(static_cast<unsigned>(std::min<size_t>(frames, total - at)));
    return slices;
}

std::vector<unsigned> RandomSlices(size_t total, unsigned maxFrames, std::mt19937& random) {
    std::vector<unsigned> slices;
    std::uniform_int_distribution<unsigned> length(0, maxFrames);
    std::uniform_int_distribution<int> kind(0, 9);
    for (size_t at = 0; at < total;) {
        // Both numbers are drawn in every round; then about a tenth of the slices become empty and
        // a tenth 1 to 3 frames long: a draw of 1156 turns into 1 + 1156 % 3 = 2. An empty slice
        // does not advance the position, so the last slice of a list is never empty.
        unsigned n = length(random);
        const int k = kind(random);
        if (k == 0) n = 0;
        else if (k == 1) n = 1 + n % 3;  // the shortest slices are the likeliest to expose book-keeping
        n = static_cast<unsigned>(std::min<size_t>(n, total - at));
        slices.push_back(n);
        at += n;
    }
    return slices;
}

Planar MakeSignal(Signal signal, unsigned channels, size_t frames, uint32_t seed, double sampleRate) {
    Planar audio(channels, std::vector<float>(frames, 0.0f));
    for (unsigned c = 0; c < channels; ++c) {
        // Each channel has its own generator, so its samples do not depend on how many channels
        // there are; seed + 7919 starts channel 1.
        std::mt19937 random(seed + 7919u * c);
        std::uniform_real_distribution<float> full(-1.0f, 1.0f);
        auto& x = audio[c];
        switch (signal) {
            case Signal::Silence: break;
            case Signal::Noise:
                for (float& s : x) s = full(random);
                break;
            case Signal::DC: std::fill(x.begin(), x.end(), 1.0f); break;
            case Signal::NegativeDC: std::fill(x.begin(), x.end(), -1.0f); break;
            case Signal::Impulses:
                // Channel 0 has impulses at 0, 1009 and 2018, channel 1 at 37, 1046 and 2055.
                for (size_t i = 37 * c; i < frames; i += 1009) x[i] = 1.0f;
                break;
            case Signal::Denormals:
                // At most 1e-40 in size, below the smallest normal float of about 1.18e-38.
                for (float& s : x) s = full(random) * 1.0e-38f * 1.0e-2f;
                break;
            case Signal::Sine:
                for (size_t i = 0; i < frames; ++i)
                    x[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 441.7 * (c + 1) * static_cast<double>(i) / sampleRate));
                break;
        }
    }
    return audio;
}

const char* SignalName(Signal signal) {
    switch (signal) {
        case Signal::Silence: return "silence";
        case Signal::Noise: return "full-scale noise";
        case Signal::DC: return "DC +1";
        case Signal::NegativeDC: return "DC -1";
        case Signal::Impulses: return "impulses";
        case Signal::Denormals: return "denormals";
        case Signal::Sine: return "sine";
    }
    return "?";
}

// The scan of a channel stops at its first bad sample, and the smallest index over the channels
// wins: 500 in one and 200 in the other give 200.
long FirstNonFinite(const Planar& audio, size_t from) {
    long first = -1;
    for (const auto& channel : audio)
        for (size_t i = from; i < channel.size(); ++i)
            if (!std::isfinite(channel[i])) {
                if (first < 0 || static_cast<long>(i) < first) first = static_cast<long>(i);
                break;
            }
    return first;
}

// Compares bytes, so 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool BitIdentical(const Planar& a, const Planar& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return false;
        if (std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0) return false;
    }
    return true;
}

// Goes channel by channel, so a late difference in channel 0 is reported before an early one in
// channel 1.
std::string FirstDifference(const Planar& a, const Planar& b) {
    if (a.size() != b.size()) return "channel counts differ";
    for (size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return "lengths differ";
        for (size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0)
                return "channel " + std::to_string(c) + ", frame " + std::to_string(i) + ": " +
                       std::to_string(a[c][i]) + " vs " + std::to_string(b[c][i]);
    }
    return "none";
}

uint32_t CaseSeed(const std::string& caseName) {
    uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(caseName));
    if (const char* text = std::getenv("DM_SEED")) {
        // A number applies to every case of the process. Base 0 lets strtoul read 0x10 as 16 and
        // 010 as 8, and text without a number becomes 0.
        if (std::strcmp(text, "random") == 0) seed = std::random_device{}();
        else seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
    }
    std::printf("[seed] %s: DM_SEED=%u\n", caseName.c_str(), seed);
    return seed;
}

void CountCases(const std::string& category, long cases) {
    CaseCounts* counts = Counts();
    std::lock_guard<std::mutex> hold(counts->lock);
    counts->counts[category] += cases;
}
