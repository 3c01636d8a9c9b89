// The packed real FFT on FFTW single precision.
//
// A set-up owns one aligned real buffer of 2^log2n floats and one complex
// buffer of 2^(log2n−1) + 1 bins, and uses a forward (r2c) and an inverse
// (c2r) plan for every size 2^k, 1 <= k <= log2n. The plans are made once
// for the process, the first time a set-up needs their size, and shared by
// every set-up: planning the large sizes is the costliest part of making a
// set-up, and a plan runs on any buffers aligned as FFTW allocates them
// (every buffer here is), from any thread at once. A transform copies the
// caller's packed data into the set-up's buffers, executes the plan on them
// and copies back, so any caller array and any stride work, nothing is
// allocated, and c2r may destroy its input.
#include <fftw3.h>

#include "Accelerate.h"
#include "CPUFeatures.h"
#include "RealFFT.h"

#include <cmath>
#include <mutex>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Bounds both plan arrays and the int size handed to FFTW: 1 << 20 is far below int overflow.
constexpr vDSP_Length kMaxLog2n = 20;

// FFTW's planner keeps global state: plan creation and destruction are
// serialised across all set-ups. Executing a plan needs no lock.
std::mutex& PlannerMutex() {
    // A local static is built on first use, and C++ makes that first use thread-safe, so a set-up
    // created during static initialisation still finds a working mutex.
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// Plans are indexed by exponent: forward[3] is the 8-point plan, while slot 0 and slots above
// log2n stay null. All sizes share the front of the same two buffers, so a transform of one size
// overwrites what another size left there. The null defaults let Release take down a set-up that
// is only partly built.
struct OpaqueFFTSetup {
    vDSP_Length log2n = 0;
    float* samples = nullptr;          // 2^log2n floats
    fftwf_complex* bins = nullptr;     // 2^(log2n−1) + 1 bins
    fftwf_plan forward[kMaxLog2n + 1] = {};
    fftwf_plan inverse[kMaxLog2n + 1] = {};
};

namespace {

// The shared plans of size 2^k, made on buffers of their own that live as
// long as the plans (they are never run on them). Caller holds the planner
// lock. False when FFTW could not make them.
bool SharedPlans(vDSP_Length k, fftwf_plan* forward, fftwf_plan* inverse) {
    static fftwf_plan forwardPlans[kMaxLog2n + 1] = {};
    static fftwf_plan inversePlans[kMaxLog2n + 1] = {};
    if (!forwardPlans[k] || !inversePlans[k]) {
        const size_t n = size_t{1} << k;
        static float* samples[kMaxLog2n + 1] = {};
        static fftwf_complex* bins[kMaxLog2n + 1] = {};
        if (!samples[k]) samples[k] = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
        if (!bins[k]) bins[k] = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
        if (!samples[k] || !bins[k]) return false;
        const int size = static_cast<int>(n);
        if (!forwardPlans[k])
            forwardPlans[k] = fftwf_plan_dft_r2c_1d(size, samples[k], bins[k], FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!inversePlans[k])
            inversePlans[k] = fftwf_plan_dft_c2r_1d(size, bins[k], samples[k], FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!forwardPlans[k] || !inversePlans[k]) return false;
    }
    *forward = forwardPlans[k];
    *inverse = inversePlans[k];
    return true;
}

// Caller holds the planner lock. The shared plans stay.
void Release(OpaqueFFTSetup* setup) {
    fftwf_free(setup->samples);
    fftwf_free(setup->bins);
    delete setup;
}

}  // namespace

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix) {
    if (radix != kFFTRadix2 || log2n < 1 || log2n > kMaxLog2n) return nullptr;

    std::lock_guard<std::mutex> lock(PlannerMutex());
    OpaqueFFTSetup* setup = new (std::nothrow) OpaqueFFTSetup;
    if (!setup) return nullptr;
    setup->log2n = log2n;
    const size_t size = size_t{1} << log2n;
    setup->samples = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
    setup->bins = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
    if (!setup->samples || !setup->bins) {
        Release(setup);
        return nullptr;
    }
    for (vDSP_Length k = 1; k <= log2n; ++k) {
        if (!SharedPlans(k, &setup->forward[k], &setup->inverse[k])) {
            Release(setup);
            return nullptr;
        }
    }
    return setup;
}

void vDSP_destroy_fftsetup(FFTSetup setup) {
    if (!setup) return;
    std::lock_guard<std::mutex> lock(PlannerMutex());
    Release(setup);
}

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n,
                   FFTDirection direction) {
    // Sizes the set-up was not made for, and unknown directions, leave the data alone.
    if (!setup || !c || log2n < 1 || log2n > setup->log2n) return;
    if (direction != kFFTDirection_Forward && direction != kFFTDirection_Inverse) return;

    // Number of packed pairs: log2n = 3 means 8 samples in 4 pairs.
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    float* re = c->realp;
    float* im = c->imagp;
    float* samples = setup->samples;
    fftwf_complex* bins = setup->bins;

    // Example for N = 4: re = {1, 3}, im = {2, 4} unpacks to samples 1, 2, 3, 4. The plain sums
    // are X[0] = 10, X[1] = −2 + 2i and X[2] = −2, so the result is re = {20, −4}, im = {−4, 4}.
    // The inverse branch turns that into 8, 16, 24, 32, which is 2N = 8 times the input.
    if (direction == kFFTDirection_Forward) {
        if (ic == 1) {
            for (vDSP_Length i = 0; i < half; ++i) {
                samples[2 * i] = re[i];
                samples[2 * i + 1] = im[i];
            }
        } else {
            // The index is made signed before multiplying, since ic may be negative: i = 1 with ic
            // = −1 must address element −1.
            for (vDSP_Length i = 0; i < half; ++i) {
                samples[2 * i] = re[static_cast<long>(i) * ic];
                samples[2 * i + 1] = im[static_cast<long>(i) * ic];
            }
        }
        fftwf_execute_dft_r2c(setup->forward[log2n], samples, bins);
        // Every value twice the plain DFT sum; DC and Nyquist (both real)
        // share the first pair.
        re[0] = 2.0f * bins[0][0];
        im[0] = 2.0f * bins[half][0];
        // Starts at 1 because pair 0 is taken by DC and Nyquist. For N = 2 half is 1 and the loop
        // does not run.
        for (vDSP_Length k = 1; k < half; ++k) {
            re[static_cast<long>(k) * ic] = 2.0f * bins[k][0];
            im[static_cast<long>(k) * ic] = 2.0f * bins[k][1];
        }
        return;
    }

    // Undoes the packing: im[0] carries the Nyquist value, so it moves to the real part of the
    // last bin, and both end bins get a zero imaginary part.
    bins[0][0] = re[0];
    bins[0][1] = 0.0f;
    bins[half][0] = im[0];
    bins[half][1] = 0.0f;
    for (vDSP_Length k = 1; k < half; ++k) {
        bins[k][0] = re[static_cast<long>(k) * ic];
        bins[k][1] = im[static_cast<long>(k) * ic];
    }
    fftwf_execute_dft_c2r(setup->inverse[log2n], bins, samples);
    if (ic == 1) {
        for (vDSP_Length i = 0; i < half; ++i) {
            re[i] = samples[2 * i];
            im[i] = samples[2 * i + 1];
        }
    } else {
        for (vDSP_Length i = 0; i < half; ++i) {
            re[static_cast<long>(i) * ic] = samples[2 * i];
            im[static_cast<long>(i) * ic] = samples[2 * i + 1];
        }
    }
}

// The pointer belongs to the set-up and dies with it. vDSP_fft_zrip uses the same buffer, so a
// call to it between filling and transforming replaces the samples.
float* DMRealFFTTimeBuffer(FFTSetup setup) { return setup ? setup->samples : nullptr; }

void DMRealFFTForward(FFTSetup setup, vDSP_Length log2n, float* re, float* im) {
    if (!setup || !re || !im || log2n < 1 || log2n > setup->log2n) return;
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    const fftwf_complex* bins = setup->bins;
    fftwf_execute_dft_r2c(setup->forward[log2n], setup->samples, setup->bins);
    // Runs to half inclusive, so re and im need half + 1 floats: 5 for N = 8.
    for (vDSP_Length k = 0; k <= half; ++k) {
        re[k] = 2.0f * bins[k][0];
        im[k] = 2.0f * bins[k][1];
    }
    im[0] = 0.0f;
    im[half] = 0.0f;
}

namespace {

// Bins 1 … n of the r2c output, doubled, split into re and im, with their
// magnitudes. Float throughout, no fused multiply-add: the bits of the
// separate passes.
void SplitWithMagnitudes(const float* bins, float* re, float* im, float* mag, vDSP_Length n) {
    vDSP_Length k = 0;
#if defined(__SSE2__)
    const __m128 two = _mm_set1_ps(2.0f);
    for (; k + 4 <= n; k += 4) {
        const __m128 lo = _mm_loadu_ps(bins + 2 * k);
        const __m128 hi = _mm_loadu_ps(bins + 2 * k + 4);
        const __m128 r = _mm_mul_ps(two, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 i = _mm_mul_ps(two, _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_ps(re + k, r);
        _mm_storeu_ps(im + k, i);
        _mm_storeu_ps(mag + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(i, i))));
    }
#endif
    for (; k < n; ++k) {
        const float r = 2.0f * bins[2 * k];
        const float i = 2.0f * bins[2 * k + 1];
        re[k] = r;
        im[k] = i;
        mag[k] = std::sqrt(r * r + i * i);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void SplitWithMagnitudes16(const float* bins, float* re, float* im, float* mag,
                                                               vDSP_Length n) {
    vDSP_Length k = 0;
    const __m512 two = _mm512_set1_ps(2.0f);
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    for (; k + 16 <= n; k += 16) {
        const __m512 lo = _mm512_loadu_ps(bins + 2 * k);
        const __m512 hi = _mm512_loadu_ps(bins + 2 * k + 16);
        const __m512 r = _mm512_mul_ps(two, _mm512_permutex2var_ps(lo, evens, hi));
        const __m512 i = _mm512_mul_ps(two, _mm512_permutex2var_ps(lo, odds, hi));
        _mm512_storeu_ps(re + k, r);
        _mm512_storeu_ps(im + k, i);
        _mm512_storeu_ps(mag + k, _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(r, r), _mm512_mul_ps(i, i))));
    }
    // The last 1 … 15 bins, masked: lanes past them read and write nothing.
    if (k < n) {
        const unsigned left = static_cast<unsigned>(n - k);
        const __mmask16 lanes = __mmask16((1u << left) - 1);
        const __mmask16 low = left >= 8 ? __mmask16(0xFFFF) : __mmask16((1u << (2 * left)) - 1);
        const __mmask16 high = left > 8 ? __mmask16((1u << (2 * (left - 8))) - 1) : __mmask16(0);
        const __m512 lo = _mm512_maskz_loadu_ps(low, bins + 2 * k);
        const __m512 hi = _mm512_maskz_loadu_ps(high, bins + 2 * k + 16);
        const __m512 r = _mm512_mul_ps(two, _mm512_permutex2var_ps(lo, evens, hi));
        const __m512 i = _mm512_mul_ps(two, _mm512_permutex2var_ps(lo, odds, hi));
        _mm512_mask_storeu_ps(re + k, lanes, r);
        _mm512_mask_storeu_ps(im + k, lanes, i);
        _mm512_mask_storeu_ps(mag + k, lanes,
                              _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(r, r), _mm512_mul_ps(i, i))));
    }
}

const bool kSplitsSixteen = DMCPUHasAVX512F();
#endif

}  // namespace

void DMRealFFTForwardMagnitudes(FFTSetup setup, vDSP_Length log2n, float* re, float* im, float* mag) {
    if (!setup || !re || !im || !mag || log2n < 1 || log2n > setup->log2n) return;
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    const fftwf_complex* bins = setup->bins;
    fftwf_execute_dft_r2c(setup->forward[log2n], setup->samples, setup->bins);
    const float* pairs = reinterpret_cast<const float*>(bins + 1);
#if defined(__x86_64__)
    if (kSplitsSixteen)
        SplitWithMagnitudes16(pairs, re + 1, im + 1, mag + 1, half - 1);
    else
#endif
        SplitWithMagnitudes(pairs, re + 1, im + 1, mag + 1, half - 1);
    // DC and Nyquist: real, imaginary parts set to zero as DMRealFFTForward does.
    for (vDSP_Length k : {vDSP_Length{0}, half}) {
        const float r = 2.0f * bins[k][0];
        const float i = 0.0f;
        re[k] = r;
        im[k] = i;
        mag[k] = std::sqrt(r * r + i * i);
    }
}

namespace {

// bins[k] = (re[k], im[k]) for k < n.
void Interleave(const float* re, const float* im, float* bins, vDSP_Length n) {
    for (vDSP_Length k = 0; k < n; ++k) {
        bins[2 * k] = re[k];
        bins[2 * k + 1] = im[k];
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void Interleave16(const float* re, const float* im, float* bins, vDSP_Length n) {
    const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    vDSP_Length k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512 r = _mm512_loadu_ps(re + k);
        const __m512 i = _mm512_loadu_ps(im + k);
        _mm512_storeu_ps(bins + 2 * k, _mm512_permutex2var_ps(r, low, i));
        _mm512_storeu_ps(bins + 2 * k + 16, _mm512_permutex2var_ps(r, high, i));
    }
    Interleave(re + k, im + k, bins + 2 * k, n - k);
}
#endif

}  // namespace

void DMRealFFTInverse(FFTSetup setup, vDSP_Length log2n, const float* re, const float* im) {
    if (!setup || !re || !im || log2n < 1 || log2n > setup->log2n) return;
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    fftwf_complex* bins = setup->bins;
#if defined(__x86_64__)
    if (kSplitsSixteen)
        Interleave16(re, im, reinterpret_cast<float*>(bins), half + 1);
    else
#endif
        Interleave(re, im, reinterpret_cast<float*>(bins), half + 1);
    bins[0][1] = 0.0f;
    bins[half][1] = 0.0f;
    fftwf_execute_dft_c2r(setup->inverse[log2n], bins, setup->samples);
}
