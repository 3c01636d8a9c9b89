// The project's own real-FFT entry points, beside vDSP_fft_zrip on the same
// set-ups: for callers that want time samples in order and bins unpacked,
// which the platform routine does not offer. They share its FFTW plans.
#pragma once

#include "Accelerate.h"

// The same real FFT for callers that hold time samples in order and want the
// bins unpacked, with no packing passes: the set-up's own time buffer
// (2^log2n floats, null for a null set-up) is filled by the caller before
// DMRealFFTForward and holds the result of DMRealFFTInverse.
// Forward: re[k], im[k] = 2·X[k] for 0 <= k <= N/2, im[0] = im[N/2] = 0;
// the time buffer's contents are lost. Inverse: bins 0 … N/2 from re and im
// (im[0] and im[N/2] taken as 0) → the unscaled inverse sum in time order,
// the values vDSP_fft_zrip gives. Same set-up and size rules as
// vDSP_fft_zrip (anything else leaves the data alone). Allocates nothing.
float* DMRealFFTTimeBuffer(FFTSetup setup);
void DMRealFFTForward(FFTSetup setup, vDSP_Length log2n, float* re, float* im);
void DMRealFFTInverse(FFTSetup setup, vDSP_Length log2n, const float* re, const float* im);
// DMRealFFTForward, and mag[k] = sqrt(re[k]·re[k] + im[k]·im[k]) for the
// same bins, in float (what vDSP_vdist gives on re and im) in the same pass.
void DMRealFFTForwardMagnitudes(FFTSetup setup, vDSP_Length log2n, float* re, float* im, float* mag);
