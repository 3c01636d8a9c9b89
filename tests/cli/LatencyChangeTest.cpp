// A latency that changes inside a render (Dilatone's FFT size under
// automation): the output stays lined up with the input sample for sample
// after every change, in the tool and in in-memory renders alike, whatever
// the block length. The delay test effect keeps Dilatone's latency contract
// (DelayTestEffect.cpp), so the exact expected output is known; the last
// tests run Dilatone itself with the automation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "Automation.h"
#include "CliTestSupport.h"
#include "GainTestEffect.h"
#include "Render.h"
#include "Stream.h"

namespace {

using namespace clitest;

const std::string kTool = DMFX_TEST_TOOL;  // with the delay test effect
constexpr int kRate = 16000;              // breakpoints on 1/16 s fall on whole frames
constexpr int64_t kFrames = kRate;        // one second
const int64_t kDelays[] = {0, 37, 700, 4000};

std::vector<float> Noise(int64_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    std::vector<float> noise(static_cast<size_t>(frames));
    for (float& v : noise) v = uniform(generator);
    return noise;
}

// A menu change: from `frame` on, the delay kDelays[index].
struct Change {
    int64_t frame;
    int index;
};

std::string AutomateText(const std::vector<Change>& changes) {
    std::string text = "delay=";
    for (const Change& c : changes) {
        char point[48];
        std::snprintf(point, sizeof point, "%s%.17g:%lld", text.back() == '=' ? "" : ",",
                      static_cast<double>(c.frame) / kRate, static_cast<long long>(kDelays[c.index]));
        text += point;
    }
    return text;
}

// What the delay emits under the contract: from a change at F on, frame k
// is input frame k - L (zero before F); before F, the previous delay's.
std::vector<float> RawModel(const std::vector<float>& input, const std::vector<Change>& changes, int64_t frames) {
    std::vector<float> raw(static_cast<size_t>(frames), 0.0f);
    for (int64_t k = 0; k < frames; ++k) {
        size_t i = 0;
        while (i + 1 < changes.size() && changes[i + 1].frame <= k) ++i;
        const int64_t from = changes[i].frame, t = k - kDelays[changes[i].index];
        if (t >= from && t >= 0 && t < static_cast<int64_t>(input.size())) raw[static_cast<size_t>(k)] = input[t];
    }
    return raw;
}

// Where no change is near, output frame t is input frame t; near a change at
// F from L1 to L2 the positions [F - max(L1, L2), F) may be silent instead
// (the effect dropped the audio it held). Checks that, the length, and that
// every other position is exact.
void ExpectAligned(const std::vector<float>& input, const std::vector<float>& output,
                   const std::vector<Change>& changes, const std::string& label) {
    ASSERT_EQ(output.size(), input.size()) << label;
    for (size_t t = 0; t < output.size(); ++t) {
        bool nearChange = false;
        for (size_t i = 1; i < changes.size(); ++i) {
            const int64_t F = changes[i].frame;
            const int64_t span = std::max(kDelays[changes[i - 1].index], kDelays[changes[i].index]);
            nearChange = nearChange || (static_cast<int64_t>(t) >= F - span && static_cast<int64_t>(t) < F);
        }
        if (output[t] == input[t]) continue;
        ASSERT_TRUE(nearChange && output[t] == 0.0f)
            << label << ": output frame " << t << " is " << output[t] << ", input frame " << t << " is " << input[t];
    }
}

// The same, exactly: each position keeps the first effect frame that stands
// for it; positions no frame stands for are silent.
std::vector<float> AlignedModel(const std::vector<float>& input, const std::vector<Change>& changes) {
    const int64_t rawFrames = kFrames + 4000 + 8192;
    const std::vector<float> raw = RawModel(input, changes, rawFrames);
    std::vector<float> file(input.size(), 0.0f);
    int64_t written = 0;
    for (int64_t k = 0; k < rawFrames; ++k) {
        size_t i = 0;
        while (i + 1 < changes.size() && changes[i + 1].frame <= k) ++i;
        const int64_t position = k - kDelays[changes[i].index];
        if (position < written) continue;
        if (position >= kFrames) break;
        file[static_cast<size_t>(position)] = raw[static_cast<size_t>(k)];
        written = position + 1;
    }
    return file;
}

// The scenes: the two directions, a change inside the first
// latency (nothing written yet), changes at the first and the last frame.
const std::vector<std::pair<std::string, std::vector<Change>>> kScenes = {
    {"long to short", {{0, 3}, {8000, 1}}},
    {"short to long", {{0, 1}, {8000, 3}}},
    {"inside the first latency", {{0, 3}, {1000, 0}, {3000, 2}}},
    {"up and down", {{0, 2}, {2000, 3}, {6000, 1}, {8000, 0}, {10000, 2}, {15000, 3}}},
    {"at the input's end", {{0, 2}, {16000, 1}}},
};

const dm::EffectInfo& DelayTest() {
    for (const dm::EffectInfo& e : EffectsWithGainTest())
        if (std::string(e.name) == "delaytest") return e;
    throw std::runtime_error("no delaytest effect");
}

dmfx::ParameterAutomation Resolve(const std::string& text) {
    const std::unique_ptr<EffectHost> host = EffectHost::Open(DelayTest().factory);
    dmfx::ParameterAutomation automation;
    std::string error;
    EXPECT_TRUE(dmfx::ResolveAutomation(host->Parameters(), text, &automation, &error)) << error;
    return automation;
}

TEST(LatencyChange, InMemoryRendersStayAlignedAcrossEveryChange) {
    const std::vector<float> input = Noise(kFrames, 11);
    const float* planar[] = {input.data()};
    for (const auto& [scene, given] : kScenes) {
        const std::vector<Change>& changes = given;
        for (uint32_t block : {512u, 100u, 333u, 4096u}) {
            dmfx::RenderOptions options;
            options.blockFrames = block;
            options.automation = {Resolve(AutomateText(given))};
            std::vector<float> output;
            const dmfx::OutputAligner::Sink sink = [&](const float* const* p, int64_t offset, int64_t count) {
                output.insert(output.end(), p[0] + offset, p[0] + offset + count);
                return true;
            };
            std::string error;
            const std::string label = scene + ", block " + std::to_string(block);
            ASSERT_TRUE(dmfx::RenderBuffers(DelayTest(), options, planar, 1, kFrames, kRate, "noise", sink, &error))
                << label << ": " << error;
            ExpectAligned(input, output, changes, label);
            EXPECT_EQ(output, AlignedModel(input, changes)) << label;
        }
    }
}

// The tool, with a gain line on top whose 20 ms events cut render calls
// where the latency does not change.
TEST(LatencyChange, TheToolsFilesStayAlignedAcrossEveryChange) {
    ScratchFolder dir;
    const std::vector<float> input = Noise(kFrames, 12);
    WriteAudio(dir / "in.wav", {input}, kRate);
    for (const auto& [scene, given] : kScenes) {
        const std::vector<Change>& changes = given;
        for (const char* block : {"512", "100", "4096"}) {
            const std::string label = scene + ", block " + block;
            RunResult r = RunProcess(kTool, {"delaytest", dir / "in.wav", dir / "out.wav", "-q", "-y", "--block", block,
                                             "--automate", AutomateText(given), "--set", "gain=0..0.0001"});
            ASSERT_EQ(r.exitStatus, 0) << label << r.err;
            const Planar file = ReadAudio(dir / "out.wav");
            ASSERT_EQ(file.size(), 1u) << label;
            // The gain moves by at most 1.2e-5 of the level: equal but for that.
            std::vector<float> levelled = file[0];
            for (size_t t = 0; t < levelled.size() && t < input.size(); ++t) {
                if (levelled[t] != 0.0f && std::fabs(levelled[t] - input[t]) <= 2e-5f * std::fabs(input[t]))
                    levelled[t] = input[t];
            }
            ExpectAligned(input, levelled, changes, label);
            EXPECT_EQ(levelled, AlignedModel(input, changes)) << label;

            // Raw: exactly what the effect emits over the input's length.
            r = RunProcess(kTool, {"delaytest", dir / "in.wav", dir / "raw.wav", "-q", "-y", "--raw", "--block", block,
                                   "--automate", AutomateText(given)});
            ASSERT_EQ(r.exitStatus, 0) << label << r.err;
            const std::vector<float> raw = RawModel(input, changes, kFrames);
            EXPECT_EQ(ReadAudio(dir / "raw.wav"), Planar{raw}) << label << " (raw)";
        }
    }
}

TEST(LatencyChange, TheTailFollowsTheFinalLatency) {
    // A delay of 4000 that falls to 0 at the very end, and one that rises to
    // 4000 there: either way the file is the input's length (the effect rings
    // no tail), the input's last frames where the final latency put them.
    ScratchFolder dir;
    const std::vector<float> input = Noise(kFrames, 13);
    WriteAudio(dir / "in.wav", {input}, kRate);
    for (const std::vector<Change>& changes :
         {std::vector<Change>{{0, 3}, {15000, 0}}, std::vector<Change>{{0, 0}, {15000, 3}}}) {
        const RunResult r = RunProcess(kTool, {"delaytest", dir / "in.wav", dir / "out.wav", "-q", "-y", "--automate",
                                               AutomateText(changes)});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        const Planar file = ReadAudio(dir / "out.wav");
        ASSERT_EQ(file.size(), 1u);
        ExpectAligned(input, file[0], changes, AutomateText(changes));
        EXPECT_EQ(file[0], AlignedModel(input, changes)) << AutomateText(changes);
    }
}

// Dilatone with the automation: at alpha stretch 1 its output is
// the input, so the correlation at lag 0 shows the alignment (noise is
// uncorrelated at any other lag). Before the fix the file of 65536 -> 512
// held input 2.96-4 s in its first second, then silence; the one of 512 ->
// 65536 ran 3 s late after the change.
double Correlation(const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t t = from; t < to; ++t) {
        ab += static_cast<double>(a[t]) * b[t];
        aa += static_cast<double>(a[t]) * a[t];
        bb += static_cast<double>(b[t]) * b[t];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(LatencyChange, DilatonesFftSizeAutomationKeepsTheOutputAligned) {
    ScratchFolder dir;
    constexpr int rate = 44100;
    constexpr size_t frames = 4 * rate, change = 2 * rate;
    const std::vector<float> input = Noise(frames, 14);
    WriteAudio(dir / "in.wav", {input}, rate);
    auto render = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = {"dilatone", dir / "in.wav", dir / name, "-q", "--set", "alpha_stretch=1"};
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = RunProcess(kTool, args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const Planar file = ReadAudio(dir / name);
        return file.empty() ? std::vector<float>() : file[0];
    };

    // Down: the input held at 65536 is dropped at the change; from there on the output is the input.
    const std::vector<float> down = render("down.wav", {"--automate", "fft_size=0:65536,2:512"});
    const std::vector<float> steadySmall = render("small.wav", {"--set", "fft_size=512"});
    ASSERT_GE(down.size(), frames);
    EXPECT_LE(down.size(), steadySmall.size() + 1024);  // the tail of the final size
    EXPECT_GT(Correlation(down, input, change + 2048, frames), 0.9);

    // Up: lined up before the change and after it, at the length the final size gives.
    const std::vector<float> up = render("up.wav", {"--automate", "fft_size=0:512,2:65536"});
    const std::vector<float> steadyLarge = render("large.wav", {"--set", "fft_size=65536"});
    ASSERT_GE(up.size(), frames);
    EXPECT_LE(up.size(), steadyLarge.size() + 1024);
    EXPECT_GT(Correlation(up, input, 2048, change - 2 * 512), 0.9);
    // After the change, 65536-point frames render the input within a few
    // frames of its place (their phases drift by ±3 frames over a second),
    // in every 8192-frame window; 3 s late it matched nowhere near.
    constexpr size_t window = 8192;
    for (size_t from = change + rate / 4; from + window + 8 <= frames; from += window) {
        double best = 0;
        for (int lag = -8; lag <= 8; ++lag) {
            const std::vector<float> shifted(up.begin() + static_cast<std::ptrdiff_t>(from) + lag,
                                             up.begin() + static_cast<std::ptrdiff_t>(from + window) + lag);
            const std::vector<float> part(input.begin() + static_cast<std::ptrdiff_t>(from),
                                          input.begin() + static_cast<std::ptrdiff_t>(from + window));
            best = std::max(best, std::fabs(Correlation(shifted, part, 0, window)));
        }
        EXPECT_GT(best, 0.3) << "window from frame " << from;
    }
}

}  // namespace
