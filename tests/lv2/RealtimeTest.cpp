// run() must not allocate, even when a parameter change needs new buffers:
// with a worker, those are made on the worker's thread. Every allocator
// entry point of the process (the bundles' included) is counted while
// run() and the worker's responses are under way. Sanitizers bring their
// own allocator, so there the check is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

#include "LV2TestHost.h"

#if defined(__SANITIZE_ADDRESS__)
#define DM_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DM_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef DM_COUNT_ALLOCATIONS
#define DM_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
void Count() {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

#if DM_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    Count();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    Count();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    *block = __libc_memalign(alignment, size);
    return *block != nullptr || size == 0 ? 0 : ENOMEM;
}
}
#endif

namespace {

struct Counted {
    Counted() {
        gAllocations = 0;
        gCounting = true;
    }
    ~Counted() { gCounting = false; }
};

TEST(LV2Realtime, RunAllocatesNothingAcrossParameterChanges) {
#if !DM_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocations cannot be counted under a sanitizer";
#endif
    struct Change {
        const char* symbol;
        float value;
    };
    struct Case {
        const EffectUnderTest* effect;
        std::vector<Change> changes;  // one per round
    };
    const Case cases[] = {
        {&kDilatone, {{"fft_size", 1}, {"fft_size", 0}, {"randomize_phases", 1}, {"fft_size", 2}, {"gain", 6}}},
        {&kModaline, {{"filter_type", 2}, {"fundamental_frequency", 300}, {"scale", 4}, {"number_of_filters", 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.effect->bundle);
        auto plugin = LV2Plugin::Load(*c.effect, 2, 48000, HostOptions{true, true, 256, 256});
        ASSERT_NE(plugin, nullptr);
        if (c.effect == &kDilatone) plugin->SetControl("fft_size", 0);
        plugin->Activate();
        std::vector<std::vector<float>> in = Noise(2, 256, 23), out(2, std::vector<float>(256));
        plugin->ConnectAudio(in, out);
        plugin->RunConnected(256);

        long allocations = 0;
        for (const Change& change : c.changes) {
            plugin->SetControl(change.symbol, change.value);
            {
                Counted counted;
                for (int i = 0; i < 8; ++i) plugin->RunConnected(256);
                plugin->RunConnected(0);
                allocations += gAllocations.load();
            }
            plugin->Worker().Work();  // the worker's thread may allocate
            {
                Counted counted;
                for (int i = 0; i < 8; ++i) plugin->RunConnected(256);
                allocations += gAllocations.load();
            }
            plugin->Worker().Work();
        }
        EXPECT_EQ(allocations, 0);
    }
}

}  // namespace
