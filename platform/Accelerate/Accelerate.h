// Vector routines and the real FFT the effects and the library rely on,
// each giving exactly the result its comment states. Plain loops in the
// order stated; the real FFT runs on FFTW (single precision). All routines
// are real-time safe except vDSP_create_fftsetup / vDSP_destroy_fftsetup.
// Strides are signed element counts: element i of p is p[i·stride], counted
// from the pointer passed in (so a negative stride walks down from it).
// Output may be the same array as an input with the same stride.
#pragma once

#include <cstddef>

using vDSP_Length = unsigned long;
using vDSP_Stride = long;

struct DSPComplex {
    float real;
    float imag;
};
struct DSPSplitComplex {
    float* realp;
    float* imagp;
};

struct OpaqueFFTSetup;
using FFTSetup = OpaqueFFTSetup*;
using FFTDirection = int;
using FFTRadix = int;
enum : int { kFFTDirection_Forward = 1, kFFTDirection_Inverse = -1 };
enum : int { kFFTRadix2 = 0, kFFTRadix3 = 1, kFFTRadix5 = 2 };
enum : int { vDSP_HANN_DENORM = 0, vDSP_HANN_NORM = 2, vDSP_HALF_WINDOW = 1 };

// Creates a set-up for real FFTs of 2^k points, for every 1 <= k <= log2n
// (radix 2 only, log2n from 1 to 20). FFTW plans are made here, never
// during a transform; plan creation and destruction are serialised across
// threads. Returns null on failure (other radix, log2n out of range, no
// memory). Separate set-ups may run transforms on separate threads at once;
// one set-up serves one thread at a time (it owns the transform's scratch).
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

// In-place real FFT of N = 2^log2n points held packed in split form:
// time sample 2i in realp[i], 2i+1 in imagp[i], i < N/2 (ic = stride).
// Forward: realp[0] = 2·X[0] (DC), imagp[0] = 2·X[N/2] (Nyquist), and
// (realp[k], imagp[k]) = 2·X[k] for 0 < k < N/2, X[k] = Σ x[n]·e^(−2πikn/N).
// Inverse: takes that packed form and returns the unscaled inverse sum
// packed the same way, so forward then inverse multiplies a signal by 2N.
// Any stride ic works. A null set-up, log2n of 0 or beyond the set-up's,
// or another direction leaves the data untouched. Allocates nothing.
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n, FFTDirection direction);

// c[ic·i] (interleaved pairs; ic counts floats, 2 for contiguous pairs) → split z[iz·i].
void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n);
// split z[iz·i] → interleaved c[ic·i] (ic counts floats).
void vDSP_ztoc(const DSPSplitComplex* z, vDSP_Stride iz, DSPComplex* c, vDSP_Stride ic, vDSP_Length n);

void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n);      // c = a·b
void vDSP_vma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c, vDSP_Stride ic, float* d, vDSP_Stride id, vDSP_Length n); // d = a·b + c (product rounded, then sum)
void vDSP_vmma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c, vDSP_Stride ic, const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n); // e = a·b + c·d (each product rounded, then the sum)
void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n); // c = a·(*b)
void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n);      // c = a + b
void vDSP_vsub(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);      // c = a − b (b first!)
void vDSP_vneg(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);                                      // c = −a
void vDSP_vdist(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n);     // c = sqrtf(a·a + b·b), in float
// c = a·b (conjugate = 1) or conj(a)·b (conjugate = −1); re = ar·br − ai·bi, im = ar·bi + ai·br.
// Any conjugate other than −1 multiplies plainly. c may be a or b.
void vDSP_zvmul(const DSPSplitComplex* a, vDSP_Stride ia, const DSPSplitComplex* b, vDSP_Stride ib, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length n, int conjugate);
// *c = max |a[ia·i]|; 0 for n = 0. NaN elements are passed over.
void vDSP_maxmgv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n);
// flag vDSP_HANN_DENORM: c[i] = 0.5·(1 − cos(2πi/n)), periodic, computed in double
// (double π) and rounded once: w[0] = 0, w[n/4] = 0.5, w[n/2] = 1 exactly for n a multiple of 4.
// vDSP_HANN_NORM scales that by 0.8165; vDSP_HALF_WINDOW (or'd) fills only i <= (n+1)/2.
void vDSP_hann_window(float* c, vDSP_Length n, int flag);
// Ramp from *a to *b inclusive over n values: c[i] = *a + i·(*b − *a)/(n − 1),
// each value formed in double and rounded once; c[n−1] = *b, and c[0] = *a for n = 1.
void vDSP_vgen(const float* a, const float* b, float* c, vDSP_Stride ic, vDSP_Length n);
// Interleaved (x, y) pairs → (sqrtf(x·x + y·y), atan2f(y, x)); strides count floats (2 for contiguous pairs).
// May run in place (c = a, same stride).
void vDSP_polar(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n);

// y[i] = cosf(x[i]) / sinf(x[i]) for i < *n.
void vvcosf(float* y, const float* x, const int* n);
void vvsinf(float* y, const float* x, const int* n);
