// The standalone JACK programs on a dummy JACK server the test starts
// itself (a server name of its own): their
// ports appear, noise that ecasound plays through them comes out processed
// for a few seconds, and SIGTERM ends them cleanly. Without a server they
// exit 1 saying so.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JackServer.h"
#include "Processes.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "TestTools.h"

namespace {

using dpftest::Child;
using dpftest::RunTool;
using dmtest::Audio;

struct Program {
    const char* file;    // in the build's bin folder
    const char* client;  // the JACK client's name
};

void PrintTo(const Program& p, std::ostream* out) { *out << p.file; }

class JackProgram : public testing::TestWithParam<Program> {
protected:
    void SetUp() override {
        for (const char* tool : {"jackd", "jack_lsp", "ecasound"})
            if (!dmtest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup)";
        ASSERT_FALSE(mDir.Path().empty());
        // One name for every run of this build tree, another tree's runs
        // (another checkout tested at the same time) another; a dead
        // server's name when dead servers fill JACK's registry. The tests
        // that start a server take turns (RESOURCE_LOCK jack).
        const size_t tree = std::hash<std::string>{}(DM_STANDALONE_DIR) % 100000;
        mEnv = {"JACK_DEFAULT_SERVER=" + dmtest::JackServerName("dmtest-programs-" + std::to_string(tree)),
                "JACK_NO_AUDIO_RESERVATION=1"};
    }
    std::string Program() const { return std::string(DM_STANDALONE_DIR) + "/" + GetParam().file; }
    std::string Ports() { return RunTool({"jack_lsp"}, mDir / "lsp.log", 10, mEnv).output; }
    bool Eventually(const std::string& port, double seconds) {
        for (int i = 0; i < seconds * 10; ++i) {
            if (Ports().find(port) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    dpftest::ScratchDir mDir;
    std::vector<std::string> mEnv;
};

TEST_P(JackProgram, WithoutAServerExitsOneSayingSo) {
    dpftest::ToolRun run = RunTool({Program()}, mDir / "alone.log", 20, mEnv);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Unable to connect to the JACK server"), std::string::npos) << run.output;
}

TEST_P(JackProgram, ProcessesWhatComesInAndQuitsOnSigterm) {
    const std::string server = mEnv[0].substr(mEnv[0].find('=') + 1);
    Child jackd({"jackd", "-r", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"}, mEnv, mDir / "jackd.log");
    ASSERT_TRUE(jackd.Started());
    ASSERT_TRUE(Eventually("system:playback_1", 10)) << jackd.Output();

    Child program({Program()}, mEnv, mDir / "program.log");
    ASSERT_TRUE(program.Started());
    const std::string client = GetParam().client;
    ASSERT_TRUE(Eventually(client + ":out_r", 10)) << program.Output();
    const std::string ports = Ports();
    for (const char* port : {":in_l", ":in_r", ":out_l", ":out_r"})
        EXPECT_NE(ports.find(client + port), std::string::npos) << ports;

    // Three seconds of noise in, what comes out recorded.
    const Audio noise = dmtest::NoiseChannels(2, 48000 * 3, 91, 0.3f);
    dmtest::WriteWav(mDir / "play.wav", noise, 48000);
    Child ecasound({"ecasound", "-q", "-t:2.5", "-f:f32_le,2,48000", "-a:play", "-i", mDir / "play.wav", "-o",
                    "jack," + client, "-a:rec", "-i", "jack," + client, "-o", mDir / "rec.wav"},
                   mEnv, mDir / "ecasound.log");
    ASSERT_TRUE(ecasound.Started());
    EXPECT_EQ(ecasound.Wait(30), 0) << ecasound.Output();
    EXPECT_TRUE(program.Running()) << program.Output();

    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(10), 0) << program.Output();
    EXPECT_FALSE(program.Running());
    // A server that ends on its own gives back its entry in JACK's registry.
    jackd.Signal(SIGTERM);
    EXPECT_EQ(jackd.Wait(10), 0) << jackd.Output();

    const Audio got = dmtest::ReadAudio(mDir / "rec.wav");
    ASSERT_EQ(got.size(), 2u);
    ASSERT_GT(got[0].size(), 48000u * 2);
    for (int ch = 0; ch < 2; ++ch) {
        double energy = 0, apart = 0;
        for (size_t i = 0; i < got[ch].size(); ++i) {
            ASSERT_TRUE(std::isfinite(got[ch][i]));
            energy += double(got[ch][i]) * got[ch][i];
            apart += std::fabs(got[ch][i] - noise[ch][i]);
        }
        EXPECT_GT(energy / got[ch].size(), 1e-6) << "channel " << ch << " is silent";
        EXPECT_GT(apart, 1.0) << "channel " << ch << " is the input: nothing processed it";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, JackProgram,
                         testing::Values(Program{"dilatone-jack", "Dilatone"}, Program{"modaline-jack", "Modaline"}),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.client); });

}  // namespace
