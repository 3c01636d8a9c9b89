// One configuration of Dilatone's kernel: every buffer for one FFT size N,
// made in one piece outside the render path when a host can (a worker
// thread), or on demand by the kernel. Where the kernel stands in the stream
// is the kernel's own (DilatoneKernel.h); this holds storage, the random
// phase table and the frame transform's caches.
#pragma once

#include <cstddef>

#include "Accelerate.h"
#include "AudioUnitTypes.h"
#include "PhaseVocoder.h"

struct DilatoneConfiguration {
    UInt32 fftSize;       // N
    UInt32 fftLog2;       // log2 N
    FFTSetup fftSetup;
    UInt32 halfSize;      // N/2
    UInt32 binCount;      // N/2 + 1
    UInt32 windowLength;  // 2N
    UInt32 ringLength;    // 3N
    // The analysis and synthesis windows slide along these longer buffers by
    // a hop a frame and move back to the start only every few frames.
    UInt32 slideLength;   // 6N

    float* analysisWindow;   // 2N
    float* synthesisWindow;  // 2N
    float* analysisBuffer;   // slideLength
    float* synthesisBuffer;  // slideLength; zero beyond the live synthesis span
    PhaseVocoderState pvState;  // reset at configuration; no frame step reads it
    float* hopInput;         // N/2: the hop being gathered, on the plain path
    float* outputRing;       // 3N
    float* magnitudes;       // N/2 + 1
    UInt32* peakBins;        // N/2
    double* peakPowers;      // N/2: x^alpha of a peak at bin k, NaN until needed
    SInt32* peakShifts;      // N/2: the shift of a peak at bin k, valid where
    UInt32* peakShiftStamps; //   its stamp equals peakShiftStamp
    float* spectrumReal;     // N/2 + 1
    float* spectrumImag;
    float* stretchedReal;    // N/2 + 1
    float* stretchedImag;
    float* phasorCos;        // N/2 + 1
    float* phasorSin;
    float* rotationScratch;  // N/4

    double peakPowersAlpha;  // the alpha peakPowers hold powers of
    UInt32 peakShiftStamp;   // bumped whenever alpha or beta changes
    float peakShiftAlpha;
    float peakShiftBeta;
};

enum class DilatoneConfigurationError { None, Allocation, FFTSetup };

// Allocates every buffer zero-filled, draws the random phase table from the
// C library generator, creates the FFT set-up, makes the windows and resets
// the phase-vocoder record. On failure returns null, releases whatever was
// made and says why in *error (if given). Not for the render thread.
DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 fftSize, DilatoneConfigurationError* error = nullptr);
void DestroyDilatoneConfiguration(DilatoneConfiguration* configuration);  // null is fine

// Test hook: the allocator (calloc-like) and FFT set-up used by
// CreateDilatoneConfiguration. Null restores the C library / platform ones.
struct DilatoneAllocator {
    void* (*allocate)(size_t count, size_t size);
    FFTSetup (*createFFTSetup)(vDSP_Length log2n, FFTRadix radix);
};
void SetDilatoneAllocator(const DilatoneAllocator* allocator);
