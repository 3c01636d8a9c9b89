// --seed: the effects' random draws (Dilatone's "Random" variance type and
// "Randomize phases") repeat exactly for a seed, per file, whatever renders
// at the same time; without a seed every run differs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "Seed.h"

namespace {

using namespace clitest;

const std::string kTool = DMFX_TOOL;
constexpr int kRate = 22050;

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<std::string> kRandomModes = {"--set", "variance_type=random", "--set", "randomize_phases=on",
                                               "--set", "fft_size=1024", "-q"};

RunResult Dilatone(const std::vector<std::string>& files, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"dilatone"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), kRandomModes.begin(), kRandomModes.end());
    args.insert(args.end(), more.begin(), more.end());
    return RunProcess(kTool, args);
}

TEST(Seed, TheSameSeedGivesTheSameBytesAndNoSeedADifferentRun) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(2, kRate / 2, kRate), kRate);
    for (const char* name : {"a.wav", "b.wav"}) {
        // A second apart: nothing in the file may carry the time of writing.
        if (name[0] == 'b') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const RunResult r = Dilatone({dir / "in.wav", dir / name}, {"--seed", "42", "-v"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "dmfx: seed 42\n");
    }
    EXPECT_EQ(Bytes(dir / "a.wav"), Bytes(dir / "b.wav"));
    ASSERT_EQ(Dilatone({dir / "in.wav", dir / "c.wav"}, {"--seed", "43"}).exitStatus, 0);
    EXPECT_NE(Bytes(dir / "a.wav"), Bytes(dir / "c.wav"));

    // Without --seed: a new seed each run, shown by -v, and giving it back repeats the run.
    std::vector<std::string> seeds;
    for (const char* name : {"u1.wav", "u2.wav"}) {
        const RunResult r = Dilatone({dir / "in.wav", dir / name}, {"-v"});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, std::regex("dmfx: seed ([0-9]+)\n"))) << r.err;
        seeds.push_back(m[1]);
    }
    EXPECT_NE(seeds[0], seeds[1]);
    EXPECT_NE(Bytes(dir / "u1.wav"), Bytes(dir / "u2.wav"));
    ASSERT_EQ(Dilatone({dir / "in.wav", dir / "again.wav"}, {"--seed", seeds[0]}).exitStatus, 0);
    EXPECT_EQ(Bytes(dir / "again.wav"), Bytes(dir / "u1.wav"));
    // Quiet without -v.
    const RunResult quiet = Dilatone({dir / "in.wav", dir / "d.wav"}, {"--seed", "1"});
    EXPECT_EQ(quiet.err, "");
}

TEST(Seed, EachFileOfAParallelBatchDrawsItsOwnSequence) {
    ScratchFolder dir;
    const Planar input = TestSignal(2, 2 * kRate, kRate);
    const std::vector<std::string> names = {"one.wav", "two.wav", "three.wav", "four.wav"};
    for (const std::string& name : names) WriteAudio(dir / name, input, kRate);
    ASSERT_EQ(RunProcess("/bin/mkdir", {dir / "out"}).exitStatus, 0);
    ASSERT_EQ(Dilatone({dir / "one.wav", dir / "alone.wav"}, {"--seed", "7"}).exitStatus, 0);
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back(dir / name);
    // Two threads for four files: each thread's second file runs on the
    // instance its first one left, started afresh.
    files.insert(files.end(), {"-o", dir / "out", "-j", "2"});
    const RunResult r = Dilatone(files, {"--seed", "7"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The same input and seed: every file of the batch is the single run, byte for byte.
    const std::string alone = Bytes(dir / "alone.wav");
    ASSERT_FALSE(alone.empty());
    for (const std::string& name : names) EXPECT_EQ(Bytes(dir / ("out/" + name)), alone) << name;
}

TEST(Seed, AFileGeneratorDrawsWhatSrandStartsWhateverElseDraws) {
    constexpr int kDraws = 50;
    std::srand(99);
    std::vector<int> expected(kDraws);
    for (int& v : expected) v = std::rand();

    dmfx::FileGenerator a(99u), b(99u), unseeded(std::nullopt);
    std::vector<int> fromA, fromB;
    std::srand(5);
    const int shared = std::rand();
    for (int i = 0; i < kDraws; ++i) {
        {
            dmfx::FileGenerator::Turn turn(a);
            fromA.push_back(std::rand());
        }
        std::rand();  // draws from the process's own state in between
        dmfx::FileGenerator::Turn turn(b);
        fromB.push_back(std::rand());
    }
    EXPECT_EQ(fromA, expected);
    EXPECT_EQ(fromB, expected);
    // The process's state went on as if the files had never drawn; without a seed nothing is swapped.
    std::srand(5);
    EXPECT_EQ(std::rand(), shared);
    for (int i = 0; i < kDraws; ++i) std::rand();
    const int next = std::rand();
    std::srand(5);
    for (int i = 0; i < kDraws + 1; ++i) std::rand();
    {
        dmfx::FileGenerator::Turn turn(unseeded);
        EXPECT_EQ(std::rand(), next);
    }
}

TEST(Seed, BadSeedsAreRefusedAndNothingIsWritten) {
    ScratchFolder dir;
    WriteAudio(dir / "in.wav", TestSignal(1, 1000, kRate), kRate);
    for (const std::string seed : {"-1", "abc", "4294967296", "1.5", "", "12345678901"}) {
        const RunResult r = Dilatone({dir / "in.wav", dir / "out.wav"}, {"--seed", seed});
        EXPECT_EQ(r.exitStatus, 1) << seed;
        EXPECT_NE(r.err.find("--seed needs a whole number from 0 to 4294967295, not \"" + seed + "\""),
                  std::string::npos)
            << seed << ": " << r.err;
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.wav"}) << seed;
    }
    EXPECT_EQ(Dilatone({dir / "in.wav", dir / "out.wav"}, {"--seed", "4294967295"}).exitStatus, 0);
}

}  // namespace
