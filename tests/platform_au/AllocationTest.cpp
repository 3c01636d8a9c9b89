// Render must not allocate. Every operator new of this test binary, and of
// the effect libraries it loads, is counted here.
#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EffectHarness.h"

namespace {

TEST(Allocation, SteadyStateRenderAllocatesNothing) {
    auto library = EffectLibrary::Load(GAIN_EFFECT_PATH, "GainTestEffect");
    ASSERT_NE(library, nullptr);
    auto host = library->Open();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->SetFormat(48000, 2), noErr);
    ASSERT_EQ(host->SetMaxFramesPerSlice(512), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    AudioBlock in(2, 512), out(2, 512);
    in.Fill(0.5f);
    ASSERT_EQ(host->Render(in.In(), out.Out(), 512), noErr);

    AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, 0, kParameterEvent_Immediate, {}};
    dmtest::AllocationCounter counter;
    for (int i = 0; i < 50; ++i) {
        event.eventValues.immediate = {static_cast<UInt32>(i * 7), -0.25f * i};
        ASSERT_EQ(host->ScheduleParameters(&event, 1), noErr);
        ASSERT_EQ(host->SetParameter(0, 0.1f * i), noErr);
        ASSERT_EQ(host->Render(in.In(), out.Out(), 512 - i), noErr);
        ASSERT_EQ(host->Render(in.In(), in.Out(), 64), noErr);  // in place
    }
    EXPECT_EQ(counter.Count(), 0);
}

}  // namespace
