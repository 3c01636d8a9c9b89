// vDSP_fft_zrip must not allocate. Every allocator entry point of the
// process (ours, the C++ runtime's and FFTW's) is routed through counters
// that forward to glibc's own allocator. Sanitizers bring their own
// allocator, so there the check is skipped.
#include <gtest/gtest.h>

#include <fftw3.h>

#include "Accelerate.h"
#include "AllocationCounter.h"

#include <vector>

TEST(FFTAllocation, TransformsAllocateNothing) {
    if (!dmtest::CountsMallocFamily()) GTEST_SKIP() << "allocator owned by the sanitizer";

    {
        dmtest::AllocationCounter counter;
        fftwf_free(fftwf_malloc(64));
        ASSERT_GT(counter.Count(), 0) << "the counters do not see FFTW's allocations";
    }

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
        dmtest::AllocationCounter counter;
        vDSP_fft_zrip(setup, &z, 1, k, kFFTDirection_Forward);
        vDSP_fft_zrip(setup, &z, 1, k, kFFTDirection_Inverse);
        vDSP_fft_zrip(setup, &z, 2, k - 1 > 0 ? k - 1 : 1, kFFTDirection_Forward);
        EXPECT_EQ(counter.Count(), 0) << "log2n " << k;
    }
    vDSP_destroy_fftsetup(setup);
}
