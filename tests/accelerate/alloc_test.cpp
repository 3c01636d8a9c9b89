// vDSP_fft_zrip must not allocate. Every allocator entry point of the
// process (ours, the C++ runtime's and FFTW's) is routed through counters
// that forward to glibc's own allocator. Sanitizers bring their own
// allocator, so there the check is skipped.
#include <gtest/gtest.h>

#include <fftw3.h>

#include "Accelerate.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <vector>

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
std::atomic<long> allocations{0};
}

#if DM_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *block = p;
    return 0;
}
}
#endif

TEST(FFTAllocation, TransformsAllocateNothing) {
    if (!DM_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocator owned by the sanitizer";

    const long before = allocations.load();
    fftwf_free(fftwf_malloc(64));
    ASSERT_GT(allocations.load(), before) << "the counters do not see FFTW's allocations";

    constexpr vDSP_Length kLog2n = 16;
    FFTSetup setup = vDSP_create_fftsetup(kLog2n, kFFTRadix2);
    ASSERT_NE(setup, nullptr);

    std::vector<float> re(size_t{1} << (kLog2n - 1)), im(re.size());
    for (size_t i = 0; i < re.size(); ++i) {
        re[i] = static_cast<float>(i % 7) - 3.0f;
        im[i] = static_cast<float>(i % 5) - 2.0f;
    }
    DSPSplitComplex z{re.data(), im.data()};
    for (vDSP_Length k = 1; k <= kLog2n; ++k) {
        const long start = allocations.load();
        vDSP_fft_zrip(setup, &z, 1, k, kFFTDirection_Forward);
        vDSP_fft_zrip(setup, &z, 1, k, kFFTDirection_Inverse);
        vDSP_fft_zrip(setup, &z, 2, k - 1 > 0 ? k - 1 : 1, kFFTDirection_Forward);
        EXPECT_EQ(allocations.load(), start) << "log2n " << k;
    }
    vDSP_destroy_fftsetup(setup);
}
