// Parameters that move over a file: ramps (--set NAME=V0..V1) and
// breakpoints (--automate), scheduled inside the render calls.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cmath>

#include "Automation.h"
#include "CliTestSupport.h"

namespace {

using namespace clitest;

const std::string kTool = DMFX_TEST_TOOL;  // with the test gain effect

// The test gain effect's rule: factor 10^(dB/20), read once per slice.
float GainFactor(double dB) { return static_cast<float>(std::pow(10.0, static_cast<float>(dB) / 20.0)); }

constexpr int kRate = 22050;
constexpr size_t kGrid = 441;  // 20 ms

// Frame t gets the value the line has at the last 20 ms step at or before t,
// counted from the input's start, whatever the block length.
std::vector<float> ExpectedGains(size_t frames, double (*line)(double)) {
    std::vector<float> out(frames);
    for (size_t t = 0; t < frames; ++t) out[t] = GainFactor(line(static_cast<double>(t / kGrid * kGrid)));
    return out;
}

// -6 dB until 0.01 s (frame 220.5), a line to +6 dB at 0.05 s (1102.5), then +6 dB.
double Breakpoints(double f) {
    if (f <= 220.5) return -6;
    if (f >= 1102.5) return 6;
    return -6 + 12 * (f - 220.5) / (1102.5 - 220.5);
}
// -6 dB at frame 0 to +6 dB at the input's end (1500 frames).
double Ramp(double f) { return -6 + 12 * std::min(f, 1500.0) / 1500; }

void ExpectGains(const Planar& file, const std::vector<float>& expected, const std::string& label) {
    ASSERT_EQ(file.size(), 1u) << label;
    ASSERT_EQ(file[0].size(), expected.size()) << label;
    for (size_t t = 0; t < expected.size(); ++t)
        ASSERT_NEAR(file[0][t], expected[t], 2e-6f * expected[t]) << label << " frame " << t;
}

TEST(Motion, BreakpointsAndRampsReachTheEffectInsideEachRenderCall) {
    ScratchFolder dir;
    WriteAudio(dir / "ones.wav", {std::vector<float>(1500, 1.0f)}, kRate);
    WriteText(dir / "points.txt", "# time value\n0.01 -6\n\n0.05   6   # up\n");
    const std::vector<std::pair<std::vector<std::string>, double (*)(double)>> cases = {
        {{"--automate", "gain=0.01:-6,0.05:6"}, Breakpoints},
        {{"--automate", "Gain=" + (dir / "points.txt")}, Breakpoints},
        {{"--set", "gain=-6..6"}, Ramp},
    };
    for (const auto& [args, line] : cases) {
        // Blocks shorter and longer than a step, and not a whole number of them.
        for (const char* block : {"100", "4096"}) {
            std::vector<std::string> command = {"gaintest", dir / "ones.wav", dir / "out.wav", "--raw", "--block",
                                                block, "-q"};
            command.insert(command.end(), args.begin(), args.end());
            const RunResult r = RunProcess(kTool, command);
            ASSERT_EQ(r.exitStatus, 0) << args.back() << r.err;
            ExpectGains(ReadAudio(dir / "out.wav"), ExpectedGains(1500, line), args.back() + " block " + block);
            ASSERT_EQ(RunProcess("/bin/rm", {dir / "out.wav"}).exitStatus, 0);
        }
    }
}

// Dilatone takes a change at its next analysis frame: up to a held breakpoint
// the output is the constant setting's, after the change it is not.
TEST(Motion, DilatoneFollowsItsAutomationFromTheFrameOfTheChange) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(1, kRate, kRate), kRate);
    const std::vector<std::string> common = {"-q", "--set", "fft_size=512"};
    auto render = [&](const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> args = {"dilatone", dir / "in.wav", dir / name};
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = RunProcess(kTool, args);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        return ReadAudio(dir / name);
    };
    const Planar steady = render("steady.wav", {"--set", "alpha_stretch=1"});
    const Planar moved = render("moved.wav", {"--automate", "alpha_stretch=0:1,0.5:1,0.6:2.5"});
    ASSERT_EQ(steady.size(), 1u);
    ASSERT_EQ(moved.size(), 1u);
    // A 512-point frame reaches 1024 frames ahead of the output it makes.
    const size_t before = kRate / 2 - 1024, after = kRate * 6 / 10 + 1024;
    ASSERT_GT(std::min(steady[0].size(), moved[0].size()), after + 1000);
    for (size_t t = 0; t < before; ++t) ASSERT_EQ(moved[0][t], steady[0][t]) << "frame " << t;
    size_t differing = 0;
    for (size_t t = after; t < after + 1000; ++t) differing += moved[0][t] != steady[0][t];
    EXPECT_GT(differing, 900u);
}

TEST(Motion, MenusHoldEachValueAndWholeNumbersStep) {
    dmfx::ParameterAutomation menu;
    menu.shape = dmfx::ParameterAutomation::Shape::Held;
    menu.points = {{1.0, 2.0f}, {2.0, 5.0f}, {3.0, 1.0f}};
    dmfx::ParameterAutomation count;
    count.shape = dmfx::ParameterAutomation::Shape::WholeSteps;
    count.points = {{0.0, 1.0f}, {1.0, 4.0f}};
    const dmfx::AutomationPlayer player({menu, count}, 100.0, 1000, 512);
    const std::vector<std::pair<double, float>> held = {{0, 2}, {100, 2}, {150, 2}, {199.9, 2}, {200, 5}, {299, 5},
                                                        {300, 1}, {999, 1}};
    for (const auto& [frame, value] : held) EXPECT_EQ(player.ValueAt(0, frame), value) << frame;
    const std::vector<std::pair<double, float>> steps = {{0, 1}, {16, 1}, {17, 2}, {49, 2}, {50, 3}, {84, 4},
                                                         {100, 4}, {500, 4}};
    for (const auto& [frame, value] : steps) EXPECT_EQ(player.ValueAt(1, frame), value) << frame;
}

// Power of the Hann-windowed DFT of x[from, from + length) at frequency f.
double Power(const std::vector<float>& x, size_t from, size_t length, double f, double rate) {
    double re = 0, im = 0;
    for (size_t n = 0; n < length; ++n) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / (length - 1));
        const double phase = 2 * M_PI * f * static_cast<double>(n) / rate;
        re += w * x[from + n] * std::cos(phase);
        im -= w * x[from + n] * std::sin(phase);
    }
    return re * re + im * im;
}

// The frequency (60 to 330 Hz, 1 Hz steps) of most power in x[from, from +
// length), averaged over short pieces overlapping by half, so the noise in
// one piece's spectrum does not decide.
double StrongestFrequency(const std::vector<float>& x, size_t from, size_t length, double rate) {
    const size_t piece = length / 40;
    double best = 0, bestPower = -1;
    for (double f = 60; f <= 330; f += 1) {
        double power = 0;
        for (size_t start = from; start + piece <= from + length; start += piece / 2)
            power += Power(x, start, piece, f, rate);
        if (power > bestPower) bestPower = power, best = f;
    }
    return best;
}

TEST(Motion, ARampOfModalinesFundamentalMovesItsStrongestPartialAnOctave) {
    ScratchFolder dir;
    constexpr int seconds = 10;
    constexpr int frames = seconds * kRate;
    std::vector<float> noise(frames);
    uint32_t state = 12345;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.5f;
    }
    WriteAudio(dir / "noise.wav", {noise}, kRate);
    const RunResult r = RunProcess(kTool, {"modaline", dir / "noise.wav", dir / "swept.wav", "-q", "--set",
                                           "interpolation_time=0", "--set", "scale=octaves", "--set",
                                           "number_of_filters=1", "--set", "bandwidth=50", "--set",
                                           "fundamental_frequency=110..220"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Planar out = ReadAudio(dir / "swept.wav");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_GE(out[0].size(), static_cast<size_t>(frames));
    // One-second windows at the start, the middle and the end: each peaks
    // where the line from 110 to 220 Hz is at the window's centre.
    const size_t window = kRate;
    for (double startSeconds : {0.0, 4.5, 9.0}) {
        const double centre = startSeconds + 0.5;
        const double expected = 110.0 + 110.0 * centre / seconds;
        const double measured =
            StrongestFrequency(out[0], static_cast<size_t>(startSeconds * kRate), window, kRate);
        // Each new fundamental retunes Modaline's filters from rest, which
        // widens their peak: within a tenth, a third of the octave.
        EXPECT_NEAR(measured, expected, expected * 0.1) << "window at " << startSeconds << " s";
    }
    const double first = StrongestFrequency(out[0], 0, window, kRate);
    const double last = StrongestFrequency(out[0], frames - window, window, kRate);
    EXPECT_GT(last / first, 1.7) << first << " Hz to " << last << " Hz";
    EXPECT_LT(last / first, 2.1) << first << " Hz to " << last << " Hz";
}

TEST(Motion, BadRampsAndBreakpointsAreRefusedWithOneClearLine) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", {std::vector<float>(kRate, 0.25f)}, kRate);  // one second
    WriteText(dir / "bad-value.txt", "0 1\n0.5 zz\n");
    WriteText(dir / "unsorted.txt", "0.5 1\n0.2 2\n");
    WriteText(dir / "empty.txt", "# nothing\n");
    struct Case {
        std::string effect;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"gaintest", {"--automate", "gain=0:0,1.5:3"},
         "--automate gain: the breakpoint at 1.5 s is past the end of " + (dir / "in.wav") + " (1 s long)"},
        {"gaintest", {"--automate", "gain=0.5:0,0.2:3"}, "times must rise, and 0.2 s comes after 0.5 s"},
        {"gaintest", {"--automate", "gain=0:0,0:3"}, "times must rise"},
        {"gaintest", {"--automate", "gain=0:x"}, "breakpoint 1 (\"0:x\"): \"Gain\" needs a number from -40 to 40"},
        {"gaintest", {"--automate", "gain=a:1"}, "the time must be a number of seconds from 0, not \"a\""},
        {"gaintest", {"--automate", "gain=-1:1"}, "the time must be a number of seconds from 0, not \"-1\""},
        {"gaintest", {"--automate", "gain=0:1,nan:2"}, "not \"nan\""},
        {"gaintest", {"--automate", "gain=0:99"}, "\"Gain\" must be from -40 to 40 dB, not 99"},
        {"gaintest", {"--automate", "gain=0:1,"}, "a breakpoint is missing after the last ','"},
        {"gaintest", {"--automate", "gain=0:1,0.5"}, "breakpoint 2 (\"0.5\") needs TIME:VALUE"},
        {"gaintest", {"--automate", "gain=" + (dir / "nothing.txt")}, "is neither breakpoints"},
        {"gaintest", {"--automate", "gain=" + (dir / "bad-value.txt")}, "bad-value.txt line 2 (\"0.5 zz\")"},
        {"gaintest", {"--automate", "gain=" + (dir / "unsorted.txt")}, "unsorted.txt line 2"},
        {"gaintest", {"--automate", "gain=" + (dir / "empty.txt")}, "no breakpoints given"},
        {"gaintest", {"--automate", "gain"}, "--automate needs NAME=t0:v0,t1:v1,..."},
        {"gaintest", {"--automate", "gian=0:1"}, "unknown parameter \"gian\" (did you mean \"Gain\""},
        {"gaintest", {"--set", "gain=-6..x"}, "\"Gain\" needs a number from -40 to 40, not \"x\""},
        {"gaintest", {"--set", "gain=..3"}, "needs a number"},
        {"gaintest", {"--set", "gain=-6..99"}, "must be from -40 to 40 dB, not 99"},
        {"modaline", {"--set", "scale=0..3"}, "\"Scale\" is a menu and cannot ramp; use --automate"},
        {"dilatone", {"--set", "randomize_phases=0..1"}, "\"Randomize phases\" is a switch and cannot ramp"},
        {"gaintest", {"--set", "gain=0..1", "--automate", "gain=0:1"}, "\"Gain\" is given two motions"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command = {c.effect, dir / "in.wav", dir / "out.wav", "-q"};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProcess(kTool, command);
        const std::string label = c.args.back();
        EXPECT_EQ(r.exitStatus, 1) << label;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << label << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
        EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad-value.txt", "empty.txt", "in.wav", "unsorted.txt"}))
            << label;
    }
    // Standard input has no length to place motion in: refused before it is read.
    {
        const RunResult r =
            RunProcess(kTool, {"gaintest", "-", dir / "piped.wav", "-q", "--automate", "gain=0:0,0.5:3"});
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find("not standard input"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "piped.wav"));
    }
    // Exactly at the end is within the file; menus take their strings.
    for (const std::string spec : {"gain=0:0,1:3", "scale=0:octaves,0.5:Fifths"}) {
        const RunResult r = RunProcess(kTool, {spec[0] == 'g' ? "gaintest" : "modaline", dir / "in.wav",
                                               dir / "out.wav", "-q", "-y", "--automate", spec});
        EXPECT_EQ(r.exitStatus, 0) << spec << r.err;
    }
}

}  // namespace
