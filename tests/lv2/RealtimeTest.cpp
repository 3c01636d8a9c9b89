// run() must not allocate, even when a parameter change needs new buffers:
// with a worker, those are made on the worker's thread. Every allocator
// entry point of the process (the bundles' included) is counted while
// run() and the worker's responses are under way. Sanitizers bring their
// own allocator, so there the check is skipped.
#include <gtest/gtest.h>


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

}  // namespace
