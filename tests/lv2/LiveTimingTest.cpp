// What a live host sees: the block length it states decides whether
// Dilatone runs its frames a hop late (at N ≥ 256 × the block length); the
// latency port reports the extra hop, and the audio is the exact timing's
// delayed by it, bit for bit. Hosts that state no block length keep the
// exact timing. A new FFT size is in from the run() that follows its change.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "LV2TestHost.h"

namespace {

// Renders in blocks of `block`, pausing after each the way a live host's
// blocks are spaced (shortened: a hop of N/2 still lasts far longer than a
// frame takes on the helper).
std::vector<std::vector<float>> RenderPaced(LV2Plugin& plugin, const std::vector<std::vector<float>>& input,
                                            uint32_t block) {
    std::vector<std::vector<float>> out(input.size());
    for (size_t at = 0; at < input[0].size(); at += block) {
        Append(out, plugin.Run(Slice(input, at, block)));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return out;
}

TEST(LV2LiveTiming, LateFramesAreTheExactOutputDelayedByAHop) {
    struct Case {
        float fftIndex;
        uint32_t N;
        HostOptions late;  // block length stated
        uint32_t block;
    };
    const Case cases[] = {
        {5, 16384, HostOptions{false, true, 64, 64}, 64},   // no worker, nominal and maximum 64
        {5, 16384, HostOptions{true, true, 0, 64}, 64},     // worker, nominal only
        {6, 32768, HostOptions{true, true, 128, 0}, 128},   // maximum only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N " << c.N << " block " << c.block << " worker " << c.late.worker);
        auto late = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, c.late);
        auto exact = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, HostOptions{true, true, 0, 0});
        ASSERT_NE(late, nullptr);
        ASSERT_NE(exact, nullptr);
        for (LV2Plugin* p : {late.get(), exact.get()}) {
            p->SetControl("fft_size", c.fftIndex);
            p->Activate();
        }
        const auto input = Noise(2, 5 * c.N, 31);
        const auto lateOut = RenderPaced(*late, input, c.block);
        const auto exactOut = RenderPaced(*exact, input, c.block);
        EXPECT_EQ(exact.get()->Latency(), static_cast<float>(2 * c.N - 1));
        EXPECT_EQ(late.get()->Latency(), static_cast<float>(2 * c.N - 1 + c.N / 2));
        bool sound = false;
        for (unsigned ch = 0; ch < 2; ++ch) {
            for (size_t j = 0; j < input[0].size(); ++j) {
                const float expected = j >= c.N / 2 ? exactOut[ch][j - c.N / 2] : 0.0f;
                ASSERT_EQ(std::memcmp(&lateOut[ch][j], &expected, sizeof(float)), 0) << "channel " << ch << " sample " << j;
                sound = sound || std::fabs(expected) > 0.01f;
            }
        }
        EXPECT_TRUE(sound);
    }
}

// A new size while frames are running late: in from the next run() (the
// helper, paced as in a live host, is done with the last frame), the
// latency with it, and the output stays finite.
TEST(LV2LiveTiming, SizeChangesWhileFramesRunLate) {
    auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, HostOptions{false, true, 64, 64});
    ASSERT_NE(plugin, nullptr);
    plugin->SetControl("fft_size", 5);
    plugin->Activate();
    const auto input = Noise(2, 64, 4);
    for (const auto& [index, N] : {std::pair<float, uint32_t>{6, 32768}, {5, 16384}, {2, 2048}, {7, 65536}}) {
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(AllFinite(plugin->Run(input)));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        plugin->SetControl("fft_size", index);
        ASSERT_TRUE(AllFinite(plugin->Run(input)));
        EXPECT_EQ(plugin->Latency(), static_cast<float>(2 * N - 1 + (N >= 16384 ? N / 2 : 0))) << "N " << N;
    }
}

TEST(LV2LiveTiming, NoBlockLengthOrLongBlocksKeepTheExactTiming) {
    for (const HostOptions& options : {HostOptions{false, true, 0, 0}, HostOptions{true, true, 4096, 512}}) {
        auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 1, 48000, options);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl("fft_size", 7);
        plugin->Activate();
        plugin->Run(Noise(1, 512, 2));
        EXPECT_EQ(plugin->Latency(), static_cast<float>(2 * 65536 - 1));
    }
}

}  // namespace
