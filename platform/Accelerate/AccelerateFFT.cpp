// The packed real FFT on FFTW single precision.
//
// A set-up owns one aligned real buffer of 2^log2n floats, one complex
// buffer of 2^(log2n−1) + 1 bins, and a forward (r2c) and an inverse (c2r)
// plan for every size 2^k, 1 <= k <= log2n, all made on those buffers when
// the set-up is created. A transform copies the caller's packed data into
// the buffers, executes the plan and copies back, so any caller array and
// any stride work, nothing is allocated, and c2r may destroy its input.
#include <fftw3.h>

#include "Accelerate.h"
#include "RealFFT.h"

#include <mutex>
#include <new>

namespace {

constexpr vDSP_Length kMaxLog2n = 20;

// FFTW's planner keeps global state: plan creation and destruction are
// serialised across all set-ups. Executing a plan needs no lock.
std::mutex& PlannerMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

struct OpaqueFFTSetup {
    vDSP_Length log2n = 0;
    float* samples = nullptr;          // 2^log2n floats
    fftwf_complex* bins = nullptr;     // 2^(log2n−1) + 1 bins
    fftwf_plan forward[kMaxLog2n + 1] = {};
    fftwf_plan inverse[kMaxLog2n + 1] = {};
};

namespace {

// Caller holds the planner lock.
void Release(OpaqueFFTSetup* setup) {
    for (vDSP_Length k = 0; k <= kMaxLog2n; ++k) {
        if (setup->forward[k]) fftwf_destroy_plan(setup->forward[k]);
        if (setup->inverse[k]) fftwf_destroy_plan(setup->inverse[k]);
    }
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
        const int n = 1 << k;
        setup->forward[k] = fftwf_plan_dft_r2c_1d(n, setup->samples, setup->bins, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        setup->inverse[k] = fftwf_plan_dft_c2r_1d(n, setup->bins, setup->samples, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        if (!setup->forward[k] || !setup->inverse[k]) {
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

    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    float* re = c->realp;
    float* im = c->imagp;
    float* samples = setup->samples;
    fftwf_complex* bins = setup->bins;

    if (direction == kFFTDirection_Forward) {
        if (ic == 1) {
            for (vDSP_Length i = 0; i < half; ++i) {
                samples[2 * i] = re[i];
                samples[2 * i + 1] = im[i];
            }
        } else {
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
        for (vDSP_Length k = 1; k < half; ++k) {
            re[static_cast<long>(k) * ic] = 2.0f * bins[k][0];
            im[static_cast<long>(k) * ic] = 2.0f * bins[k][1];
        }
        return;
    }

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

float* DMRealFFTTimeBuffer(FFTSetup setup) { return setup ? setup->samples : nullptr; }

void DMRealFFTForward(FFTSetup setup, vDSP_Length log2n, float* re, float* im) {
    if (!setup || !re || !im || log2n < 1 || log2n > setup->log2n) return;
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    const fftwf_complex* bins = setup->bins;
    fftwf_execute_dft_r2c(setup->forward[log2n], setup->samples, setup->bins);
    for (vDSP_Length k = 0; k <= half; ++k) {
        re[k] = 2.0f * bins[k][0];
        im[k] = 2.0f * bins[k][1];
    }
    im[0] = 0.0f;
    im[half] = 0.0f;
}

void DMRealFFTInverse(FFTSetup setup, vDSP_Length log2n, const float* re, const float* im) {
    if (!setup || !re || !im || log2n < 1 || log2n > setup->log2n) return;
    const vDSP_Length half = vDSP_Length{1} << (log2n - 1);
    fftwf_complex* bins = setup->bins;
    for (vDSP_Length k = 0; k <= half; ++k) {
        bins[k][0] = re[k];
        bins[k][1] = im[k];
    }
    bins[0][1] = 0.0f;
    bins[half][1] = 0.0f;
    fftwf_execute_dft_c2r(setup->inverse[log2n], bins, setup->samples);
}
