// The tool run as a user runs it: a separate process, real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "CliTestSupport.h"
#include "GainTestEffect.h"

namespace {

using namespace clitest;

// Runs the command-line tool in a child process on files in a scratch folder and judges it by exit
// status, printed text and the files it writes. Expected audio comes from RenderDirect, which
// drives the same effect inside the test, and ExpectAlignedWithDirect compares the two sample by
// sample without tolerance. Effects pairs command-line arguments with the settings given to
// RenderDirect; both must describe the same values, so they have to be edited together. Loops that
// write one output path again pass -y.
const std::string kTool = DMFX_TEST_TOOL;  // the tool with the test effect added
const std::string kUserTool = DMFX_TOOL;   // the tool users get
constexpr int kRate = 22050;
// In blocks of 512 this is nine full blocks and a last one of 392 frames; in blocks of 100 it is
// exactly fifty. The tests that use both sizes so cover a partial last block and an even split.
constexpr int kFrames = 5000;

// Each effect with a few settings, as typed and as the effect stores them.
struct EffectCase {
    std::string name;
    AudioComponentFactoryFunction factory;
    std::vector<std::string> args;
    // Parameter id and value. A menu choice appears as its index, so FFT Size=512 is stored as 0.
    std::vector<Setting> settings;
};

// Searches the list that includes the test effect, so it serves gaintest and the real effects
// alike. An unknown name gives a null factory.
AudioComponentFactoryFunction FactoryOf(const char* name) {
    const dm::EffectInfo* effect = dm::FindEffect(EffectsWithGainTest(), name);
    return effect ? effect->factory : nullptr;
}

// Order matters: Cheap takes the first entry, while the six-channel and batch tests take the last
// one.
std::vector<EffectCase> Effects() {
    return {
        {"gaintest", FactoryOf("gaintest"), {"--set", "gain=-6"}, {{0, -6.0f}}},
        {"dilatone", FactoryOf("dilatone"), {"--set", "FFT Size=512", "--set", "alpha_stretch=1.5"},
         {{9, 0.0f}, {0, 1.5f}}},
        {"modaline", FactoryOf("modaline"),
         {"--set", "Scale=Minor triad", "--set", "fundamental_frequency=220", "-s", "Gain=6"},
         {{2, 3.0f}, {0, 220.0f}, {7, 6.0f}}},
    };
}

// Where an effect's own behaviour does not matter: the cheapest one there is.
const EffectCase& Cheap() {
    static const EffectCase cheap = Effects().front();
    return cheap;
}

// The first list is taken by value, so appending to it leaves the caller's list unchanged.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Looks at frames from up to, but not including, to. The end is cut to the channel's length, so an
// empty range, or one past the end, counts as quiet; callers must supply enough frames for the
// answer to mean anything.
bool Quiet(const Planar& audio, size_t from, size_t to) {
    for (const auto& channel : audio) {
        for (size_t i = from; i < std::min(to, channel.size()); ++i) {
            // Written as a negated comparison so that NaN, which is never less than the limit,
            // counts as not quiet.
            if (!(std::fabs(channel[i]) < 1e-6f)) return false;
        }
    }
    return true;
}

// Output frame t of every channel is the effect's frame latency + t.
void ExpectAlignedWithDirect(const Planar& file, const Planar& direct, long latency, const std::string& label) {
    // A failed ASSERT here leaves only this helper; the calling test carries on with its next
    // case.
    ASSERT_EQ(file.size(), direct.size()) << label;
    for (size_t c = 0; c < file.size(); ++c) {
        // Keeps the index latency + t inside the direct render for each frame of the file.
        ASSERT_LE(latency + file[c].size(), direct[c].size()) << label;
        for (size_t t = 0; t < file[c].size(); ++t) {
            ASSERT_EQ(file[c][t], direct[c][latency + t]) << label << " channel " << c << " frame " << t;
        }
    }
}

TEST(Tool, RawIsExactlyWhatTheEffectEmits) {
    ScratchFolder dir;
    const Planar input = TestSignal(2, kFrames, kRate);
    WriteAudio(dir / "in.wav", input, kRate);
    for (const EffectCase& effect : Effects()) {
        // The same block size goes to the tool and to RenderDirect, so an effect whose output
        // depends on how the input is cut is still compared like with like.
        for (unsigned block : {512u, 100u}) {
            const std::string label = effect.name + " block " + std::to_string(block);
            const RunResult r = RunProcess(kTool, Concat({effect.name, dir / "in.wav", dir / "raw.wav", "--raw", "-y", "--block",
                                                   std::to_string(block)},
                                                  effect.args));
            ASSERT_EQ(r.exitStatus, 0) << label << ": " << r.err;
            // A successful run prints nothing on standard error.
            EXPECT_EQ(r.err, "") << label;
            Planar file = ReadAudio(dir / "raw.wav");
            ASSERT_EQ(file.size(), 2u);
            // Raw output has exactly the input's length: the latency stays at the front and
            // whatever would follow the last input frame is cut off.
            ASSERT_EQ(file[0].size(), static_cast<size_t>(kFrames)) << label;
            const Planar direct = RenderDirect(effect.factory, effect.settings, input, kRate, block, kFrames);
            ExpectAlignedWithDirect(file, direct, 0, label);
        }
    }
}

TEST(Tool, DefaultOutputIsShiftedByTheLatencyAndKeepsItsTail) {
    ScratchFolder dir;
    const Planar input = TestSignal(2, kFrames, kRate, 2);
    WriteAudio(dir / "in.wav", input, kRate);
    // 0.2 s at 22050 Hz is 4410 frames.
    const size_t quietRun = static_cast<size_t>(0.2 * kRate);
    for (const EffectCase& effect : Effects()) {
        for (unsigned block : {512u, 100u}) {
            const std::string label = effect.name + " block " + std::to_string(block);
            const RunResult r = RunProcess(kTool, Concat({effect.name, dir / "in.wav", dir / "out.wav", "-y", "--block",
                                                   std::to_string(block)},
                                                  effect.args));
            ASSERT_EQ(r.exitStatus, 0) << label << ": " << r.err;
            const Planar file = ReadAudio(dir / "out.wav");
            ASSERT_EQ(file.size(), 2u);
            const size_t length = file[0].size();
            ASSERT_GE(length, static_cast<size_t>(kFrames)) << label;

            long latency = -1;
            // A run of a single block, made only to learn the latency, which the longer render
            // below needs for its length.
            RenderDirect(effect.factory, effect.settings, input, kRate, block, block, &latency);
            // The render has to reach at least latency + length + quietRun, because Quiet skips
            // frames that do not exist and would pass on a short render. One more block is asked
            // for on top.
            const Planar direct = RenderDirect(effect.factory, effect.settings, input, kRate, block,
                                               latency + length + quietRun + block);
            ExpectAlignedWithDirect(file, direct, latency, label);
            // The tail stops at its last audible frame, and only where the effect went quiet.
            if (length > static_cast<size_t>(kFrames)) {
                // Checks the last frame alone: at least one channel must still be audible there. A
                // file no longer than the input is exempt, since input frames are kept even when
                // they end in silence.
                EXPECT_FALSE(Quiet(file, length - 1, length)) << label;
            }
            // Looks in the direct render just past the point where the file ends, which shows that
            // the tool did not cut off a tail that was still sounding.
            EXPECT_TRUE(Quiet(direct, latency + length, latency + length + quietRun)) << label;
        }
    }
}

TEST(Tool, SixChannelsStayIndependent) {
    // A copy is needed: Effects returns a temporary list, and a reference to its last element
    // would dangle after this statement.
    const EffectCase effect = Effects().back();  // a real effect once one is built
    ScratchFolder dir;
    const Planar input = TestSignal(6, 3000, kRate, 3);
    WriteAudio(dir / "six.wav", input, kRate);
    const RunResult r = RunProcess(kTool, Concat({effect.name, dir / "six.wav", dir / "out.wav"}, effect.args));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const Planar file = ReadAudio(dir / "out.wav");
    ASSERT_EQ(file.size(), 6u);
    // Each channel must equal a mono render of that channel alone, so any state shared between
    // channels shows up as a difference.
    for (size_t c = 0; c < 6; ++c) {
        long latency = -1;
        // The tool got no --block here, so the 512 has to agree with its default wherever the
        // output depends on block size.
        RenderDirect(effect.factory, effect.settings, {input[c]}, kRate, 512, 512, &latency);
        const Planar alone =
            RenderDirect(effect.factory, effect.settings, {input[c]}, kRate, 512, latency + file[c].size());
        ExpectAlignedWithDirect({file[c]}, alone, latency, effect.name + " channel " + std::to_string(c));
    }
}

TEST(Tool, OutputFormatFollowsTheExtensionAndKeepsRateAndChannels) {
    ScratchFolder dir;
    // Three channels at 32000 Hz in 16-bit FLAC differ from the output formats listed below, so a
    // format copied from the input would be noticed.
    WriteAudio(dir / "in.flac", TestSignal(3, 2000, 32000), 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const std::pair<const char*, int> cases[] = {
        {"out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},   {"out.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT}, {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const auto& [name, format] : cases) {
        const RunResult r = RunProcess(kTool, {Cheap().name, dir / "in.flac", dir / name});
        ASSERT_EQ(r.exitStatus, 0) << name << ": " << r.err;
        // libsndfile wants the format field to be zero when it opens a file for reading, except
        // for raw data.
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << name;
        sf_close(file);
        // Compares the whole format word, container and sample encoding together.
        EXPECT_EQ(info.format, format) << name;
        EXPECT_EQ(info.channels, 3) << name;
        EXPECT_EQ(info.samplerate, 32000) << name;
    }
}

TEST(Tool, BatchWritesEachInputUnderItsOwnNameInParallel) {
    ScratchFolder dir;
    // The output folders must exist beforehand, as the tool refuses a missing one.
    mkdir((dir / "out").c_str(), 0755);
    mkdir((dir / "one").c_str(), 0755);
    // The four inputs differ in seed, length and container, and partly in rate and channels, so
    // outputs swapped between parallel jobs could not compare equal.
    WriteAudio(dir / "a.wav", TestSignal(2, 3000, kRate, 4), kRate);
    WriteAudio(dir / "b.flac", TestSignal(1, 4000, kRate, 5), kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    WriteAudio(dir / "c.aiff", TestSignal(3, 2500, 48000, 6), 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    WriteAudio(dir / "d.au", TestSignal(1, 1000, kRate, 7), kRate, SF_FORMAT_AU | SF_FORMAT_FLOAT);
    // Four inputs with two jobs, so there are more files than can be worked on at once.
    const RunResult r = RunProcess(kTool, Concat({Effects().back().name, dir / "a.wav", dir / "b.flac", dir / "c.aiff",
                                           dir / "d.au", "-o", dir / "out", "-j", "2"},
                                          Effects().back().args));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // d.au: a format the tool reads but does not write becomes a .wav.
    const std::pair<const char*, const char*> names[] = {
        {"a.wav", "a.wav"}, {"b.flac", "b.flac"}, {"c.aiff", "c.aiff"}, {"d.au", "d.wav"}};
    for (const auto& [in, out] : names) {
        // The reference is the same input run alone with the same arguments, written to its own
        // folder so that it cannot overwrite the batch result.
        const RunResult single = RunProcess(kTool, Concat({Effects().back().name, dir / in, dir / ("one/" + std::string(out))},
                                                   Effects().back().args));
        ASSERT_EQ(single.exitStatus, 0) << single.err;
        const Planar batch = ReadAudio(dir / ("out/" + std::string(out)));
        // Two empty results would compare equal, so an empty batch result is ruled out first.
        ASSERT_FALSE(batch.empty()) << out;
        EXPECT_EQ(batch, ReadAudio(dir / ("one/" + std::string(out)))) << out;
    }
}

TEST(Tool, ListsTheEffectsAndTheirParameters) {
    // Uses kUserTool, because kTool does contain gaintest and would fail the check below.
    const RunResult user = RunProcess(kUserTool, {"--list"});
    EXPECT_EQ(user.exitStatus, 0);
    EXPECT_EQ(user.out.find("gaintest"), std::string::npos) << "the test effect is for the tests only";
    EXPECT_NE(user.out.find("dilatone"), std::string::npos);
    EXPECT_NE(user.out.find("modaline"), std::string::npos);
    const RunResult help = RunProcess(kUserTool, {"modaline", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* text : {"Fundamental frequency", "fundamental_frequency", "10 to 20000", "Hz", "Dorian scale",
                             "Presets", "Minor-triad choir", "long-constant-gain-drone", "Dorian resonator"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
    const RunResult dilatone = RunProcess(kUserTool, {"dilatone", "--help"});
    EXPECT_EQ(dilatone.exitStatus, 0);
    for (const char* text : {"Gentle shimmer", "Harsh metallic warp", "Frozen wash", "Dynamic bend", "Stepped LFO warp"})
        EXPECT_NE(dilatone.out.find(text), std::string::npos) << text;
}

// A preset is the same render as its values typed with --set, whichever
// way its name is spelt, and --set values land on top of it.
TEST(Tool, PresetsRenderTheirValuesAndSetOverridesThem) {
    ScratchFolder dir;
    const Planar input = TestSignal(2, kFrames, kRate, 8);
    WriteAudio(dir / "in.wav", input, kRate);
    // "Octave bells", written out: fundamental, interpolation time, scale,
    // number of filters, bandwidth, filter type, gain.
    const std::vector<Setting> bells = {{0, 261.63f}, {1, 0.0f}, {2, 0.0f}, {3, 8.0f},
                                        {4, 8.0f},    {5, 3.0f}, {7, 9.0f}};
    // The gain setting, id 7, must stay last in bells, since the next line changes it through
    // back().
    std::vector<Setting> quieterBells = bells;
    quieterBells.back().value = -3.0f;
    struct Case {
        std::vector<std::string> args;
        std::vector<Setting> settings;
    };
    // The last two rows differ only in the order of --set and --preset and expect the same sound:
    // a typed value wins wherever it stands on the command line.
    const Case cases[] = {
        {{"--preset", "Octave bells"}, bells},
        {{"--preset", "OCTAVE BELLS"}, bells},
        {{"-p", "octave-bells"}, bells},
        {{"--set", "gain=-3", "--preset", "octave bells"}, quieterBells},
        {{"--preset", "octave bells", "--set", "gain=-3"}, quieterBells},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        // With --raw the file keeps its latency, so the comparison below uses an offset of 0.
        const RunResult r = RunProcess(kUserTool, Concat({"modaline", dir / "in.wav", dir / "out.wav", "--raw", "-y"}, c.args));
        ASSERT_EQ(r.exitStatus, 0) << label << r.err;
        const Planar direct = RenderDirect(FactoryOf("modaline"), c.settings, input, kRate, 512, kFrames);
        ExpectAlignedWithDirect(ReadAudio(dir / "out.wav"), direct, 0, label);
    }
    // The preset really changed the sound: the defaults give another render.
    const Planar defaults = RenderDirect(FactoryOf("modaline"), {}, input, kRate, 512, kFrames);
    // out.wav still holds the result of the last case. The default render is cut to kFrames, the
    // length of a raw file, because vectors of different length are unequal whatever they contain
    // and the check would prove nothing.
    EXPECT_NE(ReadAudio(dir / "out.wav"), Planar({{defaults[0].begin(), defaults[0].begin() + kFrames},
                                                  {defaults[1].begin(), defaults[1].begin() + kFrames}}));
}

// Every mistake a user can make: one line on standard error, the right exit
// status, and nothing left behind in the folder.
TEST(Tool, BadInputGetsOneClearLineAndLeavesNoOutput) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(2, kFrames, kRate), kRate);
    // Streams outside what every host runs: rates either side of the range,
    // one channel too many.
    WriteAudio(dir / "slow.wav", TestSignal(1, 500, 4000), 4000);
    WriteAudio(dir / "fast.wav", TestSignal(1, 500, 1000000), 1000000);
    // One more than dm::kMaxChannels gives the 257 channels named in the expected message.
    WriteAudio(dir / "wide.wav", TestSignal(static_cast<int>(dm::kMaxChannels) + 1, 100, kRate), kRate);
    WriteText(dir / "notes.txt", "not audio\n");
    mkdir((dir / "sub").c_str(), 0755);
    // A folder under the output's name, so that the tool cannot open that path for writing.
    mkdir((dir / "taken.wav").c_str(), 0755);
    // Taken once all inputs and folders exist; any file added later counts as left behind.
    const std::vector<std::string> before = dir.Files();
    const std::string in = dir / "in.wav", out = dir / "out.wav", fx = Cheap().name;
    struct Case {
        std::vector<std::string> args;
        // In the rows below, 1 stands for arguments that make no sense, and 2 for a file or folder
        // that cannot be read, written or processed.
        int status;
        std::string message;
        // Passed to RunProcess; rows that leave it out pass 0. The row with 8192 fails partway,
        // since 5000 frames of two float channels need 40000 bytes of samples.
        long fileSizeLimit = 0;
    };
    // Messages are fragments. The third row drops the last letter of the effect's name, so gaintes
    // has to bring up gaintest as the suggestion.
    std::vector<Case> cases = {
        {{}, 1, "no effect given"},
        {{"reverb", in, out}, 1, "unknown effect \"reverb\"; the effects are: "},
        {{fx.substr(0, fx.size() - 1), in, out}, 1, "(did you mean \"" + fx + "\"?)"},
        {{fx, in, out, "--set", "gian=3"}, 1, "unknown parameter \"gian\" (did you mean \"Gain\", gain?)"},
        {{fx, in, out, "--set", "gain=loud"}, 1, "\"Gain\" needs a number from -"},
        {{fx, in, out, "--set", "gain=100"}, 1, "\"Gain\" must be from -"},
        {{fx, in, out, "--set", "gain"}, 1, "--set needs NAME=VALUE"},
        {{fx, dir / "missing.wav", out}, 2, "cannot read " + dir / "missing.wav" + ": no such file"},
        {{fx, dir / "notes.txt", out}, 2, "not an audio format the tool reads"},
        {{fx, dir / "sub", out}, 2, "it is a folder, not an audio file"},
        {{fx, in, dir / "./in.wav"}, 1, "is the input file"},
        {{fx, in, "-o", dir.Path()}, 1, "is the input file"},
        {{fx, in, dir / "nowhere/out.wav"}, 2, "the output folder " + dir / "nowhere" + " does not exist"},
        {{fx, in, "-o", dir / "nowhere"}, 2, "the output folder " + dir / "nowhere" + " does not exist"},
        {{fx, in, dir / "out.mp3"}, 1, "cannot tell the format of " + dir / "out.mp3"},
        {{fx, in, dir / "sub/in.wav", "-o", dir / "sub"}, 1, "would both be written to"},
        {{fx, in}, 1, "expected an input and an output file"},
        {{fx, in, in, out}, 1, "several inputs need an output folder: -o DIR"},
        {{fx, in, out, "--block", "0"}, 1, "--block"},
        {{fx, in, out, "--frobnicate"}, 1, "--frobnicate"},
        {{fx, in, dir / "taken.wav"}, 2, "cannot write " + dir / "taken.wav"},
        {{fx, in, out}, 2, "cannot write " + out, 8192},  // the disk "fills up" after 8 KiB
        {{"modaline", dir / "slow.wav", out}, 2,
         "cannot run modaline on " + dir / "slow.wav" + ": the sample rate 4000 Hz is outside the range 8000 to 768000 Hz"},
        {{"modaline", dir / "fast.wav", out}, 2, "the sample rate 1000000 Hz is outside the range 8000 to 768000 Hz"},
        {{"dilatone", dir / "wide.wav", out}, 2,
         "cannot run dilatone on " + dir / "wide.wav" + ": 257 channels are more than the 256 an effect takes"},
    };
    // 1000 is neither a menu string nor an index from 0 to 7, so it is refused and not rounded to
    // the nearest size.
    cases.push_back({{"dilatone", in, out, "--set", "FFT Size=1000"}, 1,
                     "\"FFT Size\" has no value \"1000\" (did you mean \"1024\"?); choose one of: 512, 1024, 2048,"});
    cases.push_back({{"dilatone", in, out, "--preset", "gentle shimer"}, 1,
                     "unknown preset \"gentle shimer\" for dilatone (did you mean \"Gentle shimmer\"?)"});
    // The first preset is valid, so this shows that a later, unknown one is still checked.
    cases.push_back({{"modaline", in, out, "--preset", "Octave bells", "--preset", "reverb"}, 1,
                     "unknown preset \"reverb\" for modaline; the presets are: \"Minor-triad choir\","});
    // An empty name counts as a preset that was asked for and not found, not as no preset at all.
    cases.push_back({{"modaline", in, "-o", dir / "sub", "--preset", ""}, 1, "unknown preset \"\" for modaline"});
    cases.push_back({{fx, in, out, "--preset", "bright"}, 1, "unknown preset \"bright\" for gaintest; it has no presets"});
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        const RunResult r = RunProcess(kTool, c.args, c.fileSizeLimit);
        EXPECT_EQ(r.exitStatus, c.status) << label << "\n" << r.err;
        // Searching backwards from position 0 can match only at the very start, so this means
        // "begins with".
        EXPECT_EQ(r.err.rfind("dmfx: ", 0), 0u) << label << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << "\n" << r.err;
        // Checked after each case, so a half-written output from a failed run is caught, and so is
        // a missing input.
        EXPECT_EQ(dir.Files(), before) << label;
    }
}

}  // namespace
