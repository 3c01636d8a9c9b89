// A steady render call of either effect allocates nothing; Dilatone
// allocates only in the call that configures it. The effects are opened
// through their factories and rendered the way a host renders them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "EffectHost.h"

extern "C" AudioComponentPlugInInterface* DilatoneFactory(const AudioComponentDescription* desc);
extern "C" AudioComponentPlugInInterface* ModalineFactory(const AudioComponentDescription* desc);

namespace {
std::atomic<long> gAllocations{0};
}

// Our own code reaches malloc and friends through these (see CMakeLists.txt).
extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void* __real_aligned_alloc(size_t alignment, size_t size);
int __real_posix_memalign(void** p, size_t alignment, size_t size);
void* __wrap_malloc(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_realloc(p, size);
}
void* __wrap_aligned_alloc(size_t alignment, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_aligned_alloc(alignment, size);
}
int __wrap_posix_memalign(void** p, size_t alignment, size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __real_posix_memalign(p, alignment, size);
}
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
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr UInt32 kMaxFrames = 1024;

struct Stereo {
    Stereo() : left(kMaxFrames, 0.25f), right(kMaxFrames, -0.25f), outLeft(kMaxFrames), outRight(kMaxFrames) {
        for (UInt32 i = 0; i < kMaxFrames; ++i) left[i] = right[i] = (i % 37) * 0.02f - 0.3f;
    }
    std::vector<float> left, right, outLeft, outRight;
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
};

std::unique_ptr<EffectHost> Open(AudioComponentFactoryFunction factory) {
    auto host = EffectHost::Open(factory);
    EXPECT_NE(host, nullptr);
    if (!host) return nullptr;
    EXPECT_EQ(host->SetFormat(44100, 2), noErr);
    EXPECT_EQ(host->SetMaxFramesPerSlice(kMaxFrames), noErr);
    EXPECT_EQ(host->Initialize(), noErr);
    return host;
}

// Allocations made by the calls f makes.
template <class F>
long Counted(F&& f) {
    const long before = gAllocations.load();
    f();
    return gAllocations.load() - before;
}

TEST(SteadyRender, ModalineAllocatesNothing) {
    auto host = Open(ModalineFactory);
    ASSERT_NE(host, nullptr);
    Stereo audio;
    // Every redesign, a glide, each filter type and odd slices: all from
    // arrays made when the kernels were.
    const long made = Counted([&] {
        for (int call = 0; call < 60; ++call) {
            if (call == 5) host->SetParameter(3, 120);    // number of filters
            if (call == 10) host->SetParameter(0, 0.7f);  // fundamental: 120 sounding
            if (call == 12) host->SetParameter(2, 10);    // scale
            if (call == 20) host->SetParameter(1, 0.05f); // interpolation time
            if (call == 21) host->SetParameter(0, 0.9f);  // a glide
            if (call % 8 == 0) host->SetParameter(5, (call / 8) % 5);  // filter type
            if (call == 40) host->SetParameter(4, 3.0f);  // bandwidth
            ASSERT_EQ(host->Render(audio.in, audio.out, call % 2 ? 1024 : 333), noErr);
        }
        ASSERT_EQ(host->Render(audio.in, audio.out, 0), noErr);
    });
    EXPECT_EQ(made, 0);
}

TEST(SteadyRender, DilatoneAllocatesOnlyWhenItConfigures) {
    auto host = Open(DilatoneFactory);
    ASSERT_NE(host, nullptr);
    Stereo audio;
    EXPECT_GT(Counted([&] { ASSERT_EQ(host->Render(audio.in, audio.out, 512), noErr); }), 0);
    EXPECT_EQ(Counted([&] {
                  for (int call = 0; call < 40; ++call) {
                      if (call == 10) host->SetParameter(8, 1);     // randomize phases
                      if (call == 20) host->SetParameter(0, 0.7f);  // alpha: new powers, same arrays
                      if (call == 25) host->SetParameter(2, 1);     // random variance
                      ASSERT_EQ(host->Render(audio.in, audio.out, call % 3 ? 512 : 1000), noErr);
                  }
              }),
              0);
    // A new FFT size configures again in the next call, and only there.
    host->SetParameter(9, 0);
    EXPECT_GT(Counted([&] { ASSERT_EQ(host->Render(audio.in, audio.out, 256), noErr); }), 0);
    EXPECT_EQ(Counted([&] {
                  for (int call = 0; call < 20; ++call) ASSERT_EQ(host->Render(audio.in, audio.out, 256), noErr);
              }),
              0);
}

}  // namespace
