// Render must not allocate. Every operator new of this test binary, and of
// the effect libraries it loads, is counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "EffectHarness.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// GCC takes the malloc/free pairing of a replacement operator for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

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
    const long before = gAllocations.load();
    for (int i = 0; i < 50; ++i) {
        event.eventValues.immediate = {static_cast<UInt32>(i * 7), -0.25f * i};
        ASSERT_EQ(host->ScheduleParameters(&event, 1), noErr);
        ASSERT_EQ(host->SetParameter(0, 0.1f * i), noErr);
        ASSERT_EQ(host->Render(in.In(), out.Out(), 512 - i), noErr);
        ASSERT_EQ(host->Render(in.In(), in.Out(), 64), noErr);  // in place
    }
    EXPECT_EQ(gAllocations.load() - before, 0);
}

}  // namespace
