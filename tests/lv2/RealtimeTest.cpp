// run() must not allocate, even when a parameter change needs new buffers:
// with a worker, those are made on the worker's thread. Every allocator
// entry point of the process (the bundles' included) is counted while
// run() and the worker's responses are under way. Sanitizers bring their
// own allocator, so there the check is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AllocationCounter.h"
#include "LV2TestHost.h"

namespace {

TEST(LV2Realtime, RunAllocatesNothingAcrossParameterChanges) {
    if (!dmtest::CountsMallocFamily()) GTEST_SKIP() << "allocations cannot be counted under a sanitizer";
    struct Change {
        const char* symbol;
        float value;
    };
    struct Case {
        const EffectUnderTest* effect;
        std::vector<Change> changes;  // one per round
    };
    const Case cases[] = {
        {&DilatoneUnderTest(), {{"fft_size", 1}, {"fft_size", 0}, {"randomize_phases", 1}, {"fft_size", 2}, {"gain", 6}}},
        {&ModalineUnderTest(), {{"filter_type", 2}, {"fundamental_frequency", 300}, {"scale", 4}, {"number_of_filters", 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect->displayName);
        auto plugin = LV2Plugin::Load(*c.effect, 2, 48000, HostOptions{true, true, 256, 256});
        ASSERT_NE(plugin, nullptr);
        if (c.effect == &DilatoneUnderTest()) plugin->SetControl("fft_size", 0);
        plugin->Activate();
        std::vector<std::vector<float>> in = Noise(2, 256, 23), out(2, std::vector<float>(256));
        plugin->ConnectAudio(in, out);
        plugin->RunConnected(256);

        long allocations = 0;
        for (const Change& change : c.changes) {
            plugin->SetControl(change.symbol, change.value);
            {
                dmtest::AllocationCounter counter;
                for (int i = 0; i < 8; ++i) plugin->RunConnected(256);
                plugin->RunConnected(0);
                allocations += counter.Count();
            }
            plugin->Worker().Work();  // the worker's thread may allocate
            {
                dmtest::AllocationCounter counter;
                for (int i = 0; i < 8; ++i) plugin->RunConnected(256);
                allocations += counter.Count();
            }
            plugin->Worker().Work();
        }
        EXPECT_EQ(allocations, 0);
    }
}

// No worker: Dilatone's kernels make new sizes on a thread of their own, so
// run() still allocates nothing, and the new size does arrive (the latency
// port follows it). Only the calling thread's allocations are counted.
TEST(LV2Realtime, RunAllocatesNothingWithoutAWorker) {
    if (!dmtest::CountsMallocFamily()) GTEST_SKIP() << "allocations cannot be counted under a sanitizer";
    for (const HostOptions& options : {HostOptions{false, true, 0, 0}, HostOptions{false, true, 64, 64}}) {
        SCOPED_TRACE(testing::Message() << "nominal block " << options.nominalBlock);
        auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, options);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl("fft_size", 0);
        plugin->Activate();
        std::vector<std::vector<float>> in = Noise(2, 64, 23), out(2, std::vector<float>(64));
        plugin->ConnectAudio(in, out);
        plugin->RunConnected(64);

        long allocations = 0;
        for (float index : {1.0f, 7.0f, 5.0f, 0.0f}) {
            const UInt32 N = 512u << static_cast<int>(index);
            // The port says 2N − 64 (or N/2 more when frames run late) once
            // the new size is in.
            const float latency = static_cast<float>(2 * N - 64 + (options.nominalBlock > 0 && N >= 16384 ? N / 2 : 0));
            plugin->SetControl("fft_size", index);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            bool arrived = false;
            {
                dmtest::AllocationCounter counter(true);
                while (!arrived && std::chrono::steady_clock::now() < until) {
                    plugin->RunConnected(64);
                    arrived = plugin->Latency() == latency;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                for (int i = 0; i < 200; ++i) plugin->RunConnected(64);
                allocations += counter.Count();
            }
            EXPECT_TRUE(arrived) << "N " << N << ": latency " << plugin->Latency();
        }
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace
