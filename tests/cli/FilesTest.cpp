// The tool on files made the way users make them: streamed through pipes,
// cut short, too loud, already there, in a batch with bad ones, on a full
// disk, through standard input and output, in the sample format asked for.
// Every run is bounded in time (timeout) and in the size it may write.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "AudioFiles.h"
#include "CliTestSupport.h"
#include "EffectCatalogue.h"

namespace {

using namespace clitest;

const std::string kTool = DMFX_TEST_TOOL;
const std::string kUserTool = DMFX_TOOL;
const std::string kExample = DMFX_EXAMPLE;
constexpr long kSizeLimit = 64L << 20;  // no run here writes more than this
constexpr int kRate = 22050;

// The tool under a time limit and a file-size limit.
RunResult Tool(const std::vector<std::string>& args, const std::string& tool = kTool) {
    std::vector<std::string> all = {"120", tool};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/usr/bin/timeout", all, kSizeLimit);
}

// A shell pipeline, as a user types it, under the same limits.
RunResult Shell(const std::string& command) {
    return RunProcess("/usr/bin/timeout", {"120", "/bin/bash", "-o", "pipefail", "-c", command}, kSizeLimit);
}

std::string Q(const std::string& path) { return "'" + path + "'"; }

SF_INFO InfoOf(const std::string& path) {
    SF_INFO info{};
    if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) sf_close(f);
    return info;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Inputs whose header states no length or the wrong one: the output has the
// length the input really holds and the same samples as the intact file.
TEST(Files, StreamedAndTruncatedInputsEndWhereTheirAudioEnds) {
    ScratchFolder dir;
    const int frames = 30000;
    const Planar signal = TestSignal(2, frames, kRate, 11);
    WriteAudio(dir / "in.wav", signal, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string in = Q(dir / "in.wav");
    // flac reading a stream writes no total (metaflac shows 0); libsndfile
    // then reports the largest count there is.
    RunResult made = Shell("sox " + in + " -t raw - | flac -s --force-raw-format --endian=little --sign=signed "
                           "--channels=2 --bps=16 --sample-rate=22050 - > " + Q(dir / "piped.flac"));
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_EQ(InfoOf(dir / "piped.flac").frames, SF_COUNT_MAX);
    // A WAV header written by sox to a pipe states a wrong length, which flac copies.
    made = Shell("sox " + in + " -t raw - | sox -t raw -r 22050 -c 2 -e signed -b 16 - -t wav - 2>/dev/null | "
                 "flac -s - 2>/dev/null > " + Q(dir / "wronglength.flac"));
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ASSERT_GT(InfoOf(dir / "wronglength.flac").frames, 1000000);
    // A download cut short.
    const std::string wav = Slurp(dir / "in.wav");
    const size_t cutFrames = 12345;
    std::ofstream(dir / "cut.wav", std::ios::binary) << wav.substr(0, wav.size() - (frames - cutFrames) * 4);

    const RunResult whole = Tool({"gaintest", dir / "in.wav", dir / "whole.wav", "--raw", "--set", "gain=-6"});
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    const Planar expected = ReadAudio(dir / "whole.wav");
    ASSERT_EQ(expected[0].size(), static_cast<size_t>(frames));

    struct Case {
        std::string label, command;  // the shell command runs the tool, T, into out.wav
        size_t frames;
        std::string warning;
    };
    const std::string cutWarning = "dmfx: warning: " + dir / "cut.wav" +
                                   ": file ends early (premature EOF) at 12345 frames of 30000 stated\n";
    const Case cases[] = {
        {"FLAC from a pipe", "T " + Q(dir / "piped.flac") + " out.wav", frames, ""},
        {"FLAC with a wrong length", "T " + Q(dir / "wronglength.flac") + " out.wav", frames, "of 536869888 stated"},
        {"truncated WAV", "T " + Q(dir / "cut.wav") + " out.wav", cutFrames, cutWarning},
        {"FLAC from a pipe on standard input", "cat " + Q(dir / "piped.flac") + " | T - out.wav", frames, ""},
        {"OGG streamed on standard input", "sox " + in + " -t ogg - | T - out.wav", frames, ""},
        {"WAV streamed on standard input",
         "sox " + in + " -t raw - | sox -t raw -r 22050 -c 2 -e signed -b 16 - -t wav - 2>/dev/null | T - out.wav",
         frames, ""},
        {"truncated WAV on standard input", "cat " + Q(dir / "cut.wav") + " | T - out.wav", cutFrames,
         "dmfx: warning: standard input: file ends early (premature EOF) at 12345 frames of 30000 stated\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = Shell("cd " + Q(dir.Path()) + " && T() { " + kTool +
                                  " gaintest --raw -y --set gain=-6 \"$@\"; }; " + c.command);
        ASSERT_EQ(r.exitStatus, 0) << c.label << ": " << r.err;
        if (c.warning.empty()) EXPECT_EQ(r.err, "") << c.label;
        else EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.label << ": " << r.err;
        const Planar out = ReadAudio(dir / "out.wav");
        ASSERT_EQ(out.size(), 2u) << c.label;
        ASSERT_EQ(out[0].size(), c.frames) << c.label;
        if (c.label.find("OGG") != std::string::npos) continue;  // lossy: the length is the point
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t i = 0; i < c.frames; ++i) ASSERT_EQ(out[ch][i], expected[ch][i]) << c.label << " frame " << i;
        }
    }
}

// Samples beyond full scale: counted and clipped in integer files, kept in
// float ones, with the peak in dBFS either way; -q says nothing.
TEST(Files, ClippingIsCountedAndReported) {
    ScratchFolder dir;
    const Planar input = TestSignal(2, 8000, kRate, 12);  // peak about 0.9
    WriteAudio(dir / "in.wav", input, kRate);
    // The test gain is 10^(dB/20): +6 dB doubles, so about 1.8 at the peak.
    const double factor = std::pow(10.0, 6.0 / 20.0);
    long clipped = 0;
    float peak = 0;
    for (const auto& channel : input) {
        for (float x : channel) {
            const float y = static_cast<float>(x * static_cast<float>(factor));
            clipped += std::fabs(y) > 1.0f;
            peak = std::max(peak, std::fabs(y));
        }
    }
    ASSERT_GT(clipped, 100);
    char peakText[32];
    std::snprintf(peakText, sizeof peakText, "%+.2f dBFS", 20.0 * std::log10(peak));
    const std::string args[] = {"--raw", "-y", "--set", "gain=6"};
    for (const char* name : {"out.flac", "out16.wav"}) {
        std::vector<std::string> a = {"gaintest", dir / "in.wav", dir / name};
        a.insert(a.end(), std::begin(args), std::end(args));
        if (std::string(name) == "out16.wav") a.insert(a.end(), {"-b", "16"});
        const RunResult r = Tool(a);
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "dmfx: warning: " + dir / name + ": " + std::to_string(clipped) + " samples clipped, peak " +
                             peakText + "\n");
        const Planar out = ReadAudio(dir / name);
        ASSERT_FALSE(out.empty());
        float outPeak = 0;
        for (const auto& channel : out) {
            for (float x : channel) outPeak = std::max(outPeak, std::fabs(x));
        }
        EXPECT_LE(outPeak, 1.0f) << name;
        a.push_back("-q");
        EXPECT_EQ(Tool(a).err, "") << name;
    }
    const RunResult f = Tool({"gaintest", dir / "in.wav", dir / "float.wav", "--raw", "--set", "gain=6"});
    ASSERT_EQ(f.exitStatus, 0);
    EXPECT_EQ(f.err, "dmfx: warning: " + dir / "float.wav" + ": peak " + peakText +
                         " exceeds 0 dBFS (kept in the float file; it clips once converted to integer)\n");
    float floatPeak = 0;
    for (const auto& channel : ReadAudio(dir / "float.wav"))
        for (float x : channel) floatPeak = std::max(floatPeak, std::fabs(x));
    EXPECT_EQ(floatPeak, peak);
    // Within full scale: not a word.
    EXPECT_EQ(Tool({"gaintest", dir / "in.wav", dir / "ok.flac", "--set", "gain=0"}).err, "");
}

// Every preset, and Modaline's defaults, stay below full scale on the example.
TEST(Files, NoPresetClipsTheExample) {
    ScratchFolder dir;
    for (const dm::EffectInfo& effect : dm::Effects()) {
        std::vector<std::string> presets;
        for (size_t i = 0; i < effect.presetCount; ++i) presets.push_back(effect.presets[i].slug);
        // Dilatone's defaults peak just above full scale on it; --set gain brings them down.
        if (std::string(effect.name) == "modaline") presets.push_back("");
        for (const std::string& preset : presets) {
            std::vector<std::string> args = {effect.name, kExample, dir / "out.wav", "-y"};
            if (!preset.empty()) args.insert(args.end(), {"--preset", preset});
            const RunResult r = Tool(args, kUserTool);
            ASSERT_EQ(r.exitStatus, 0) << preset << r.err;
            EXPECT_EQ(r.err, "") << effect.name << " " << preset;
            float peak = 0;
            for (const auto& channel : ReadAudio(dir / "out.wav"))
                for (float x : channel) peak = std::max(peak, std::fabs(x));
            EXPECT_LT(peak, 1.0f) << effect.name << " " << preset << ": " << 20 * std::log10(peak) << " dBFS";
        }
    }
    const RunResult help = Tool({"--help"}, kUserTool);
    EXPECT_NE(help.out.find("10^(dB/10): --set gain=-3 halves the"), std::string::npos) << help.out;
    for (const dm::EffectInfo& effect : dm::Effects()) {
        const RunResult effectHelp = Tool({effect.name, "--help"}, kUserTool);
        EXPECT_NE(effectHelp.out.find("\"Gain\" scales samples by 10^(dB/10): --set gain=-3 halves the amplitude"),
                  std::string::npos)
            << effectHelp.out;
    }
}

// An existing output stays unless -y; a batch goes on and makes the others.
TEST(Files, ExistingOutputsAreKeptUnlessOverwriteIsGiven) {
    ScratchFolder dir;
    WriteAudio(dir / "take1.wav", TestSignal(1, 3000, kRate, 13), kRate);
    WriteAudio(dir / "take2.wav", TestSignal(1, 4000, kRate, 14), kRate);
    const std::string take2 = Slurp(dir / "take2.wav");
    const RunResult refused = Tool({"modaline", dir / "take1.wav", dir / "take2.wav"});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, "dmfx: " + dir / "take2.wav" + " already exists; use -y (--overwrite) to replace it\n");
    EXPECT_EQ(Slurp(dir / "take2.wav"), take2);
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"take1.wav", "take2.wav"}));
    for (const char* flag : {"-y", "--overwrite"}) {
        const RunResult r = Tool({"gaintest", dir / "take1.wav", dir / "take2.wav", flag, "--raw"});
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(ReadAudio(dir / "take2.wav")[0].size(), 3000u) << flag;
    }

    mkdir((dir / "out").c_str(), 0755);
    WriteText(dir / "out/take1.wav", "an earlier render\n");
    const RunResult batch = Tool({"gaintest", dir / "take1.wav", dir / "take2.wav", "-o", dir / "out"});
    EXPECT_EQ(batch.exitStatus, 1);
    EXPECT_EQ(batch.err, "dmfx: " + dir / "out/take1.wav" + " already exists; use -y (--overwrite) to replace it\n");
    EXPECT_EQ(Slurp(dir / "out/take1.wav"), "an earlier render\n");
    EXPECT_FALSE(ReadAudio(dir / "out/take2.wav").empty());
}

// A file that appears under the output's name while the render runs (made
// by someone else) is kept unless replacing was asked for, and the render
// leaves nothing behind; a folder there is named as before.
TEST(Files, AnOutputThatAppearsDuringTheRenderIsReplacedOnlyWhenAsked) {
    ScratchFolder dir;
    const std::vector<float> noise = TestSignal(1, 2000, kRate, 15)[0];
    const float* planar[] = {noise.data()};
    int format = 0;
    ASSERT_TRUE(dmfx::OutputFormatFor(dir / "out.wav", &format));
    for (bool replace : {false, true}) {
        dmfx::AudioWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(dir / "out.wav", format, kRate, 1, &error)) << error;
        ASSERT_TRUE(writer.WritePlanar(planar, 0, 2000, &error)) << error;
        WriteText(dir / "out.wav", "someone else's\n");
        EXPECT_EQ(writer.Commit(&error, replace), replace) << error;
        if (replace) {
            EXPECT_EQ(ReadAudio(dir / "out.wav"), Planar{noise});
        } else {
            EXPECT_EQ(error, dir / "out.wav" + " appeared while it was rendered; it is left as it is");
            EXPECT_EQ(Slurp(dir / "out.wav"), "someone else's\n");
        }
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.wav"});
    }
    mkdir((dir / "folder.wav").c_str(), 0755);
    dmfx::AudioWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(dir / "folder.wav", format, kRate, 1, &error)) << error;
    EXPECT_FALSE(writer.Commit(&error, false));
    EXPECT_EQ(error, "cannot write " + dir / "folder.wav" + ": Is a directory");
}

// The tool at a terminal (a pseudo-terminal on all three streams): answers
// `answer` once the question appears; returns what the terminal showed and
// sets *status. Bounded: gives up after 60 s without output.
std::string AtTerminal(const std::vector<std::string>& args, const std::string& answer, int* status) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kTool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    std::string shown;
    bool answered = false;
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[256];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the tool closed the terminal by exiting
        shown.append(buffer, static_cast<size_t>(n));
        if (!answered && shown.find("[y/N] ") != std::string::npos) {
            answered = true;
            const std::string line = answer + "\n";
            if (write(terminal, line.data(), line.size()) < 0) break;
        }
    }
    close(terminal);
    int raw = 0;
    waitpid(pid, &raw, 0);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return shown;
}

// At a terminal the tool asks before replacing a file, and sends no audio to it.
TEST(Files, AtATerminalTheToolAsksBeforeReplacing) {
    ScratchFolder dir;
    WriteAudio(dir / "take1.wav", TestSignal(1, 3000, kRate, 21), kRate);
    WriteAudio(dir / "take2.wav", TestSignal(1, 4000, kRate, 22), kRate);
    const std::string take2 = Slurp(dir / "take2.wav");
    int status = -1;
    std::string shown = AtTerminal({"gaintest", dir / "take1.wav", dir / "take2.wav"}, "n", &status);
    EXPECT_NE(shown.find("File '" + dir / "take2.wav" + "' already exists. Overwrite? [y/N] "), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("dmfx: not overwriting " + dir / "take2.wav"), std::string::npos) << shown;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Slurp(dir / "take2.wav"), take2);
    shown = AtTerminal({"gaintest", dir / "take1.wav", dir / "take2.wav", "--raw"}, "y", &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(ReadAudio(dir / "take2.wav")[0].size(), 3000u);
    // Audio is not sent to a terminal.
    shown = AtTerminal({"gaintest", dir / "take1.wav", "-", "-t", "flac"}, "", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(shown.find("dmfx: standard output is a terminal; send it to a file or a pipe (> out.flac)"),
              std::string::npos)
        << shown;
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"take1.wav", "take2.wav"}));
}

// A batch with bad files: each failure on its line, the good files done, exit 2.
TEST(Files, BatchGoesOnPastBadFiles) {
    ScratchFolder dir;
    mkdir((dir / "out").c_str(), 0755);
    WriteAudio(dir / "a.wav", TestSignal(2, 3000, kRate, 15), kRate);
    WriteText(dir / "notes.wav", "not audio\n");
    WriteAudio(dir / "c.flac", TestSignal(1, 3000, kRate, 16), kRate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const RunResult r = Tool({"gaintest", dir / "a.wav", dir / "notes.wav", dir / "missing.wav", dir / "c.flac", "-o",
                              dir / "out", "-j", "1"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err, "dmfx: cannot read " + dir / "notes.wav" +
                         ": not an audio format the tool reads (WAV, AIFF, FLAC, OGG)\n"
                         "dmfx: cannot read " + dir / "missing.wav" + ": no such file\n");
    EXPECT_EQ(ReadAudio(dir / "out/a.wav").size(), 2u);
    EXPECT_EQ(ReadAudio(dir / "out/c.flac").size(), 1u);
}

// sox reads every file the tool writes without a word.
TEST(Files, SoxReadsTheOutputsSilently) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(2, 3000, kRate, 17), kRate);
    const std::vector<std::vector<std::string>> outputs = {
        {"float.wav"}, {"int16.wav", "-b", "16"}, {"int24.wav", "-b", "24"}, {"int32.wav", "-b", "32", "-e", "signed"},
        {"float.aiff"}, {"out.flac"}, {"out.ogg"}};
    for (const auto& o : outputs) {
        std::vector<std::string> args = {"gaintest", dir / "in.wav", dir / o[0]};
        args.insert(args.end(), o.begin() + 1, o.end());
        ASSERT_EQ(Tool(args).exitStatus, 0) << o[0];
        const RunResult sox = RunProcess("/usr/bin/sox", {dir / o[0], "-n"});
        EXPECT_EQ(sox.exitStatus, 0) << o[0];
        EXPECT_EQ(sox.err, "") << o[0];
    }
    // And the float WAV keeps every sample for libsndfile too.
    const RunResult raw = Tool({"gaintest", dir / "in.wav", dir / "raw.wav", "--raw"});
    ASSERT_EQ(raw.exitStatus, 0);
    EXPECT_EQ(ReadAudio(dir / "raw.wav"), ReadAudio(dir / "in.wav"));
}

// A disk that fills while an OGG (or WAV) is written: said in those words, no
// file left. Needs a private mount namespace (root); skipped without one.
TEST(Files, AFullDiskIsNamed) {
    ScratchFolder dir;
    mkdir((dir / "small").c_str(), 0755);
    // Noise, which Vorbis cannot squeeze into the small disk.
    Planar noise(2, std::vector<float>(400000));
    uint32_t state = 12345;
    for (auto& channel : noise) {
        for (float& x : channel) {
            state = state * 1664525u + 1013904223u;
            x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
    }
    WriteAudio(dir / "in.wav", noise, kRate);
    const RunResult probe = RunProcess("/usr/bin/unshare", {"-m", "/bin/true"});
    if (probe.exitStatus != 0) GTEST_SKIP() << "no mount namespace here";
    for (const char* name : {"out.ogg", "out.wav"}) {
        const std::string command = "mount -t tmpfs -o size=32k tmpfs " + Q(dir / "small") + " && exec " + kTool +
                                    " gaintest " + Q(dir / "in.wav") + " " + Q(dir / "small" + "/" + name);
        const RunResult r =
            RunProcess("/usr/bin/timeout", {"60", "/usr/bin/unshare", "-m", "/bin/sh", "-c", command}, kSizeLimit);
        EXPECT_EQ(r.exitStatus, 2) << name << r.err;
        EXPECT_EQ(r.err, "dmfx: cannot write " + dir / "small" + "/" + name + ": the disk is full\n");
    }
}

// - for standard input and output, with -t naming the output's format.
TEST(Files, StandardInputAndOutput) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(2, 5000, kRate, 19), kRate);
    ASSERT_EQ(Tool({"gaintest", dir / "in.wav", dir / "file.flac", "--set", "gain=-3"}).exitStatus, 0);
    const RunResult r = Shell("cat " + Q(dir / "in.wav") + " | " + kTool + " gaintest - - -t flac --set gain=-3 | cat > " +
                              Q(dir / "piped.flac"));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(InfoOf(dir / "piped.flac").frames, InfoOf(dir / "file.flac").frames);  // a complete header
    EXPECT_EQ(ReadAudio(dir / "piped.flac"), ReadAudio(dir / "file.flac"));
    // -t also names the format of a file without an extension.
    ASSERT_EQ(Tool({"gaintest", dir / "in.wav", dir / "noext", "-t", "AIFF"}).exitStatus, 0);
    EXPECT_EQ(InfoOf(dir / "noext").format, SF_FORMAT_AIFF | SF_FORMAT_FLOAT);
    // In a batch, -t gives every output its format and extension.
    mkdir((dir / "batch").c_str(), 0755);
    ASSERT_EQ(Tool({"gaintest", dir / "in.wav", dir / "file.flac", "-o", dir / "batch", "-t", "ogg"}).exitStatus, 0);
    EXPECT_EQ(Slurp(dir / "batch/in.ogg").substr(0, 4), "OggS");
    EXPECT_EQ(Slurp(dir / "batch/file.ogg").substr(0, 4), "OggS");

    const std::vector<std::string> before = dir.Files();
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    const Bad bad[] = {
        {{"gaintest", dir / "in.wav", "-"}, "dmfx: standard output needs its format named: -t wav, aiff, flac or ogg\n"},
        {{"gaintest", dir / "in.wav", "-", "-t", "mp3"}, "dmfx: unknown type \"mp3\" for -t; use wav, aiff, flac or ogg\n"},
        {{"gaintest", "-", "-o", dir.Path()}, "dmfx: standard input needs an output file, not -o DIR\n"},
    };
    for (const Bad& b : bad) {
        const RunResult e = Tool(b.args);
        EXPECT_EQ(e.exitStatus, 1) << b.message;
        EXPECT_EQ(e.err, b.message);
        EXPECT_EQ(e.out, "");
    }
    const RunResult notAudio = Shell("echo hello | " + kTool + " gaintest - " + Q(dir / "x.wav"));
    EXPECT_EQ(notAudio.exitStatus, 2);
    EXPECT_EQ(notAudio.err,
              "dmfx: cannot read standard input: not an audio format the tool reads (WAV, AIFF, FLAC, OGG)\n");
    EXPECT_EQ(dir.Files(), before);
}

// -b and -e: the sample formats they ask for, dither at 16 bits only, and
// the combinations a container cannot hold refused.
TEST(Files, SampleSizeAndEncoding) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(1, 2000, kRate, 20), kRate);
    const std::pair<std::vector<std::string>, int> good[] = {
        {{"a.wav"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"b.wav", "-b", "16"}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"c.wav", "-b", "24"}, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {{"d.wav", "-b", "32", "-e", "signed"}, SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {{"e.wav", "-b", "32"}, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {{"f.aiff", "-e", "signed"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {{"g.flac"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"h.flac", "-b", "16"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {{"i.flac", "-e", "signed", "-b", "24"}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& [args, format] : good) {
        std::vector<std::string> a = {"gaintest", dir / "in.wav", dir / args[0]};
        a.insert(a.end(), args.begin() + 1, args.end());
        const RunResult r = Tool(a);
        ASSERT_EQ(r.exitStatus, 0) << args[0] << r.err;
        EXPECT_EQ(InfoOf(dir / args[0]).format, format) << args[0];
    }
    const std::vector<std::string> before = dir.Files();
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"x.wav", "-e", "float", "-b", "16"}, "float samples are 32-bit: -e float goes with -b 32, not -b 16"},
        {{"x.flac", "-e", "float"}, "FLAC holds integer samples only: use -e signed with -b 16 or 24"},
        {{"x.flac", "-b", "32"}, "FLAC holds at most 24-bit samples: use -b 16 or 24"},
        {{"x.ogg", "-b", "16"}, "OGG Vorbis has no sample size or encoding; -b and -e are for WAV, AIFF and FLAC"},
        {{"x.wav", "-b", "8"}, "-b takes 16, 24 or 32, not 8"},
        {{"x.wav", "-e", "unsigned"}, "-e takes float or signed, not \"unsigned\""},
        {{"x.wav", "-b", "many"}, "Could not convert: --bits = many"},
    };
    for (const auto& [args, message] : bad) {
        std::vector<std::string> a = {"gaintest", dir / "in.wav", dir / args[0]};
        a.insert(a.end(), args.begin() + 1, args.end());
        const RunResult r = Tool(a);
        EXPECT_EQ(r.exitStatus, 1) << message;
        EXPECT_NE(r.err.find("dmfx: " + message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(dir.Files(), before);

    // A level a quarter of a 16-bit step: truncation would give silence;
    // triangular dither gives noise of about one step whose mean is the level.
    // At 24 bits the same level is held exactly, without noise.
    const int frames = 40000;
    const float level = 0.25f / 32768.0f;
    WriteAudio(dir / "dc.wav", Planar(1, std::vector<float>(frames, level)), kRate);
    ASSERT_EQ(Tool({"gaintest", dir / "dc.wav", dir / "dc16.wav", "--raw", "-b", "16"}).exitStatus, 0);
    const Planar dithered = ReadAudio(dir / "dc16.wav");
    ASSERT_EQ(dithered[0].size(), static_cast<size_t>(frames));
    double sum = 0, lowest = 0, highest = 0;
    for (float x : dithered[0]) {
        const double steps = x * 32768.0;
        sum += steps;
        lowest = std::min(lowest, steps);
        highest = std::max(highest, steps);
    }
    EXPECT_NEAR(sum / frames, 0.25, 0.02);
    EXPECT_EQ(lowest, -1.0);  // 0.25 - 1 rounds to -1 at least sometimes; never beyond one step
    EXPECT_EQ(highest, 1.0);
    ASSERT_EQ(Tool({"gaintest", dir / "dc.wav", dir / "dc24.wav", "--raw", "-b", "24"}).exitStatus, 0);
    const Planar exact = ReadAudio(dir / "dc24.wav");
    ASSERT_EQ(exact.size(), 1u);
    for (float x : exact[0]) ASSERT_EQ(x, level);
}

}  // namespace
