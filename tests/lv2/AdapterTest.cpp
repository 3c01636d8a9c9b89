// The bundles' binaries loaded the way a host loads them, driven through
// lv2_descriptor and the ports, against the same effects rendered by our
// own effect base.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "LV2TestHost.h"
#include "common/PortSymbol.h"

namespace {

using Controls = std::vector<std::pair<const char*, float>>;
using Audio = std::vector<std::vector<float>>;

// One host pattern: how the plug-in is loaded, how the stream is cut into run() calls, and which
// controls are set when. The plug-in and the reference both get these same values, so a difference
// in output comes from the adapter's path.
struct MatchCase {
    const char* name;
    const EffectUnderTest* effect;
    unsigned channels;
    double rate;
    // Must hold at least one nonzero length: the test indexes it modulo its size, and a list of
    // zeros would not move the stream forward.
    std::vector<uint32_t> blocks;  // host block lengths, repeated
    size_t frames;
    HostOptions options;
    Controls controls;  // before activation
    Controls later;     // from the middle block on
    bool inPlace;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// The slice length the reference must use to cut blocks as the adapter does: the host's maximum if
// stated, else its nominal length, else 4096. Options {true, true, 0, 256} give 256 and kLV2Apply
// gives 4096.
uint32_t SliceLimit(const HostOptions& o) {
    return o.maxBlock > 0 ? o.maxBlock : o.nominalBlock > 0 ? o.nominalBlock : 4096;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class LV2MatchesEffectBase : public testing::TestWithParam<MatchCase> {};

// lv2apply runs one frame at a time and offers no feature at all; JACK
// hosts run fixed blocks and say so; offline hosts may send blocks longer
// than any slice the effect takes. Every pattern must give the effect
// base's output, sample for sample.
TEST_P(LV2MatchesEffectBase, SampleForSample) {
    const MatchCase& c = GetParam();
    // Loading yields null on failure, so the check must come before the first use; the reference
    // takes its slice length from the same host options.
    auto plugin = LV2Plugin::Load(*c.effect, c.channels, c.rate, c.options);
    ASSERT_NE(plugin, nullptr);
    Reference reference(*c.effect, c.channels, c.rate, SliceLimit(c.options));
    for (const auto& [symbol, value] : c.controls) {
        plugin->SetControl(symbol, value);
        reference.Set(symbol, value);
    }
    // Activation comes after the first controls, so the stream starts with the FFT size and
    // settings of the case instead of changing to them.
    plugin->Activate();

    const Audio input = Noise(c.channels, c.frames, 7);
    Audio fromPlugin, fromReference;
    size_t done = 0;
    bool laterApplied = false;
    for (size_t b = 0; done < c.frames; ++b) {
        // The later controls go in once, at the first block boundary at or past the middle. With
        // blocks of 777 and 6000 frames that is frame 3108, before the fifth block. Both sides
        // change at the same boundary, otherwise their outputs would part.
        if (!laterApplied && done >= c.frames / 2) {
            for (const auto& [symbol, value] : c.later) {
                plugin->SetControl(symbol, value);
                reference.Set(symbol, value);
            }
            laterApplied = true;
        }
        // The last block is cut to what is left. Lengths {5000, 37} over 12000 frames give 5000,
        // 37, 5000, 37 and 1926.
        const size_t n = std::min<size_t>(c.blocks[b % c.blocks.size()], c.frames - done);
        const Audio block = Slice(input, done, n);
        Append(fromPlugin, plugin->Run(block, c.inPlace));
        Append(fromReference, reference.Run(block));
        done += n;
    }

    size_t audible = 0;
    for (unsigned ch = 0; ch < c.channels; ++ch) {
        for (size_t i = 0; i < c.frames; ++i) {
            // Exact equality, with no tolerance. A NaN on both sides also fails, as NaN is not
            // equal to itself.
            ASSERT_EQ(fromPlugin[ch][i], fromReference[ch][i]) << "channel " << ch << ", frame " << i;
            // The comparison adds 1 for each nonzero sample, over the channels together, so two
            // silent streams that agree can't pass the check below.
            audible += fromPlugin[ch][i] != 0.0f;
        }
    }
    EXPECT_GT(audible, c.frames / 4) << "the comparison must cover sound, not only silence";
    if (c.effect->reportsLatency) {
        EXPECT_EQ(plugin->Latency(), reference.LatencySamples());
    }
}

// No features and no block lengths, so slices fall back to the default limit of 4096 frames.
const HostOptions kLV2Apply{false, false, 0, 0};
const HostOptions kJack256{true, true, 256, 256};

// The names become part of the test names, so they must be unique and made of letters and digits.
// With no length given, the 10000-frame block of the last case is longer than the 4096-frame limit
// and has to be cut.
INSTANTIATE_TEST_SUITE_P(
    Hosts, LV2MatchesEffectBase,
    testing::Values(
        MatchCase{"DilatoneMonoOneFrameRuns", &DilatoneUnderTest(), 1, 48000, {1}, 3000, kLV2Apply,
                  {{"fft_size", 0}, {"alpha_stretch", 1.5f}, {"beta_stretch", 0.9f}, {"hi_bin_cutoff", 80},
                   {"gain", 3}},
                  {}, false},
        MatchCase{"DilatoneStereoJackBlocks", &DilatoneUnderTest(), 2, 44100, {256}, 8192, kJack256,
                  {{"fft_size", 1}, {"variance_type", 2}, {"beta_stretch_variance", 0.3f},
                   {"variance_quantization", 0}, {"lfo_rate", 3}},
                  {{"alpha_stretch", 0.7f}}, false},
        MatchCase{"DilatoneLongBlocksCutIntoSlices", &DilatoneUnderTest(), 1, 48000, {5000, 37}, 12000,
                  HostOptions{true, true, 1024, 0}, {{"fft_size", 0}, {"variance_type", 3}}, {}, false},
        MatchCase{"DilatoneInPlaceStereo", &DilatoneUnderTest(), 2, 48000, {300}, 4000, kJack256, {{"fft_size", 0}}, {},
                  true},
        // A new FFT size mid-stream starts in the same run() in every host.
        MatchCase{"DilatoneSizeChangeMidStreamWithoutWorker", &DilatoneUnderTest(), 2, 48000, {256}, 16384, kLV2Apply,
                  {{"fft_size", 0}}, {{"fft_size", 2}}, false},
        MatchCase{"DilatoneSizeChangeMidStreamWithBlockLengths", &DilatoneUnderTest(), 1, 44100, {256}, 16384,
                  kJack256, {{"fft_size", 2}}, {{"fft_size", 0}}, false},
        MatchCase{"ModalineMonoOneFrameRuns", &ModalineUnderTest(), 1, 48000, {1}, 2000, kLV2Apply,
                  {{"fundamental_frequency", 330}, {"filter_type", 2}, {"number_of_filters", 20}}, {}, false},
        MatchCase{"ModalineStereoGlideInNominalSlices", &ModalineUnderTest(), 2, 48000, {777}, 6000,
                  HostOptions{true, true, 0, 256},
                  {{"fundamental_frequency", 99}, {"scale", 3}, {"interpolation_time", 0.05f}},
                  {{"fundamental_frequency", 140}}, false},
        MatchCase{"ModalineDefaultSliceLength", &ModalineUnderTest(), 1, 44100, {10000}, 10000, HostOptions{true, true, 0, 0},
                  {{"filter_type", 4}, {"gain", -20}}, {}, false}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// Hosts read the latency with run(0) after activation and after changes.
TEST(LV2Latency, ZeroFrameRunsReportTheLatencyAndDoNothingElse) {
    auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, kJack256);
    ASSERT_NE(plugin, nullptr);
    plugin->SetControl("fft_size", 1);
    plugin->Activate();
    // The reference gets the same FFT size and the 256-frame slices that kJack256 announces, so
    // the two latencies can be compared directly.
    Reference reference(DilatoneUnderTest(), 2, 48000, 256);
    reference.Set("fft_size", 1);

    // The first run after activation has no frames: it must fill in the latency port yet leave the
    // audio outputs as they were.
    EXPECT_TRUE(plugin->RunEmptyLeavesOutputs());
    const float atStart = plugin->Latency();
    EXPECT_GT(atStart, 0.0f);

    const Audio input = Noise(2, 256 * 8, 5);
    // Eight blocks of 256 are 2048 frames, twice the 1024-point FFT that fft_size 1 selects (512
    // << 1).
    for (size_t b = 0; b < 8; ++b) {
        plugin->Run(Slice(input, 256 * b, 256));
        reference.Run(Slice(input, 256 * b, 256));
    }
    EXPECT_EQ(plugin->Latency(), reference.LatencySamples());
    const float at1024 = plugin->Latency();

    // A zero-frame run with a changed size must not start that size: the value reported still
    // belongs to the running stream.
    plugin->SetControl("fft_size", 3);
    EXPECT_TRUE(plugin->RunEmptyLeavesOutputs());
    EXPECT_EQ(plugin->Latency(), at1024) << "the running stream's until a run() starts the new size";
    // A single frame is enough to make the new size current. Size 3 means 512 << 3 = 4096 points,
    // and the latency expected is 2 · 4096 − 1 = 8191 frames.
    plugin->Run(Slice(input, 0, 1));
    EXPECT_EQ(plugin->Latency(), static_cast<float>(2 * 4096 - 1));
}

// Cross-correlation of the output with the input, over lags 0 … maxLag.
size_t StrongestLag(const std::vector<float>& input, const std::vector<float>& output, size_t from, size_t window,
                    size_t maxLag) {
    size_t best = 0;
    // Starts below zero so that a sum of 0 already counts as a candidate. If no sum exceeds −1,
    // the result is lag 0.
    double bestValue = -1.0;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double sum = 0.0;
        // Needs from ≥ maxLag, because t − lag is unsigned and would wrap below zero. The sum is
        // kept in double, so thousands of small products don't lose precision.
        for (size_t t = from; t < from + window; ++t) sum += static_cast<double>(output[t]) * input[t - lag];
        // The strict comparison keeps the smallest lag when several tie.
        if (sum > bestValue) {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

// With alpha 1 and no quantization every peak stays in its bin, so the
// output is the input delayed; noise finds that delay by correlation. (An
// impulse would not do: its flat spectrum has no peaks.)
TEST(LV2Latency, ReportedLatencyIsTheMeasuredDelay) {
    struct Case {
        float fftSize;
        uint32_t block;
    };
    for (const Case c : {Case{0, 256}, Case{2, 256}, Case{0, 1}}) {
        SCOPED_TRACE(testing::Message() << "fft_size " << c.fftSize << ", blocks of " << c.block);
        auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 1, 48000, c.block == 1 ? kLV2Apply : kJack256);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl("fft_size", c.fftSize);
        plugin->SetControl("alpha_stretch", 1);
        plugin->SetControl("variance_quantization", 0);
        plugin->Activate();
        // The control is an index: 0 gives 512 points and 2 gives 2048.
        const size_t N = 512u << static_cast<int>(c.fftSize);
        // The window starts at 6N, past the longest lag tried (3N), so the correlation stays
        // inside the input. For N = 512 there are 7168 frames, exactly 28 blocks of 256; for N =
        // 2048 there are 16384, exactly 64, so no block is cut short.
        const size_t frames = 2 * N + 4 * N + 4096;
        const Audio input = Noise(1, frames, 11);
        Audio output;
        for (size_t done = 0; done < frames; done += c.block) Append(output, plugin->Run(Slice(input, done, c.block)));
        const size_t window = 4096;
        EXPECT_EQ(StrongestLag(input[0], output[0], frames - window, window, 3 * N),
                  static_cast<size_t>(plugin->Latency()));
    }
}

// A host may write any float to a control port.
TEST(LV2Controls, HostileValuesNeverCrashOrLeakNonFiniteSamples) {
    // Not-a-number, both infinities, huge values of either sign, a negative, a large value and a
    // fraction, which a control meant for whole numbers has to cope with as well.
    const float hostile[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, -1.0f, 1e6f, 0.5f};
    // Empty runs, a single frame, an odd length, and 700 and 2048, which exceed the 256 frames
    // announced by kJack256.
    const uint32_t blocks[] = {0, 1, 333, 256, 700, 0, 2048};
    for (const EffectUnderTest* effect : {&DilatoneUnderTest(), &ModalineUnderTest()}) {
        // Loaded just to learn the parameter names, and released before the instances under test
        // are made.
        auto probe = LV2Plugin::Load(*effect, 1, 48000, kJack256);
        ASSERT_NE(probe, nullptr);
        std::vector<std::string> symbols;
        for (const EffectParameter& p : probe->Parameters()) symbols.push_back(p.name);
        probe.reset();

        const Audio input = Noise(1, 4096, 13);
        // Each value gets a fresh plug-in, so damage from one can't hide in or leak into the next.
        // An ASSERT in this lambda leaves the lambda alone, and the loops outside go on with the
        // next value.
        auto check = [&](const std::function<void(LV2Plugin&)>& set) {
            auto plugin = LV2Plugin::Load(*effect, 1, 48000, kJack256);
            ASSERT_NE(plugin, nullptr);
            set(*plugin);
            plugin->Activate();
            // The second pass runs on the state the first one left behind, where a non-finite
            // value kept in a filter or buffer would show.
            for (int pass = 0; pass < 2; ++pass) {
                size_t at = 0;
                for (uint32_t n : blocks) {
                    // The remainder keeps each slice inside the 4096 input frames: the start is at
                    // most 2047 and the longest block is 2048, which ends at 4095 at the latest.
                    const Audio out = plugin->Run(Slice(input, at % 2048, n));
                    at += n;
                    ASSERT_TRUE(AllFinite(out));
                }
            }
            if (effect->reportsLatency) {
                EXPECT_TRUE(std::isfinite(plugin->Latency()) && plugin->Latency() >= 0.0f);
            }
        };
        for (const std::string& name : symbols) {
            for (float value : hostile) {
                SCOPED_TRACE(testing::Message() << effect->displayName << " " << name << " = " << value);
                check([&](LV2Plugin& p) {
                    for (const EffectParameter& q : p.Parameters())
                        if (q.name == name) p.SetControl(dm::PortSymbol(q.name), value);
                });
            }
        }
        // Setting all controls at once reaches combinations that the loop over single controls
        // leaves out.
        for (float value : hostile) {
            SCOPED_TRACE(testing::Message() << effect->displayName << ": every control = " << value);
            check([&](LV2Plugin& p) {
                for (const EffectParameter& q : p.Parameters()) p.SetControl(dm::PortSymbol(q.name), value);
            });
        }
    }
}

// An unconnected control port counts as its default.
TEST(LV2Controls, UnconnectedControlUsesItsDefault) {
    auto plugin = LV2Plugin::Load(ModalineUnderTest(), 1, 48000, kJack256);
    ASSERT_NE(plugin, nullptr);
    // The value is moved off its default before the port is disconnected, so an adapter that kept
    // the last value it saw would differ from the reference, which is left at its defaults.
    plugin->SetControl("fundamental_frequency", 1000);
    plugin->DisconnectControl("fundamental_frequency");
    plugin->Activate();
    Reference reference(ModalineUnderTest(), 1, 48000, 256);
    const Audio input = Noise(1, 1024, 17);
    EXPECT_EQ(plugin->Run(input), reference.Run(input));
}

// The one range of rates every host accepts: outside it, instantiate
// returns null; inside, odd rates and both ends run.
TEST(LV2Instantiate, RefusesRatesOutsideTheHostsRangeAndRunsOddOnesInIt) {
    for (const EffectUnderTest* effect : {&DilatoneUnderTest(), &ModalineUnderTest()}) {
        // NaN compares false with both limits, so a range check written as two rejections would
        // let it through; that is why it stands here beside the values just outside each end.
        for (double rate : {0.0, -48000.0, static_cast<double>(kNaN), static_cast<double>(kInf), 7.0,
                            dm::kMinSampleRate - 0.5, dm::kMaxSampleRate + 1.0, 1e7}) {
            SCOPED_TRACE(testing::Message() << effect->displayName << " at " << rate << " Hz");
            EXPECT_EQ(LV2Plugin::Load(*effect, 2, rate), nullptr);
        }
        // Both limits themselves must load, which makes the range inclusive. They also show that
        // the nulls above come from the rate and not from a bundle that fails to load.
        for (double rate : {dm::kMinSampleRate, 8000.5, 384000.0, dm::kMaxSampleRate}) {
            SCOPED_TRACE(testing::Message() << effect->displayName << " at " << rate << " Hz");
            auto plugin = LV2Plugin::Load(*effect, 2, rate, kJack256);
            ASSERT_NE(plugin, nullptr);
            // Modaline has no such control, so the size is set for Dilatone alone. With 512
            // points, the 3000 frames span several transforms.
            if (effect == &DilatoneUnderTest()) plugin->SetControl("fft_size", 0);
            plugin->Activate();
            const Audio input = Noise(2, 3000, 19);
            for (size_t at = 0; at < 3000; at += 250) ASSERT_TRUE(AllFinite(plugin->Run(Slice(input, at, 250))));
        }
    }
}

}  // namespace
