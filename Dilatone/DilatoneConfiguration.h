// The storage of Dilatone's kernel: every buffer for FFT sizes up to a
// capacity, made once off the render thread, and the one size selected in
// it. Selecting a size (SelectDilatoneFFTSize) allocates nothing: it
// clears what a fresh set of buffers would hold and draws the random phase
// table, so a size change takes effect on the render thread at the frame it
// is asked for, in every host. Where the kernel stands in the stream is the
// kernel's own (DilatoneKernel.h); this holds storage, the random phase
// table and the frame transform's caches.
#pragma once

#include <cstddef>

#include "Accelerate.h"
#include "AudioUnitTypes.h"
#include "DilatoneParameters.h"
#include "PhaseVocoder.h"

namespace dilatone {
struct TransformSteps;
}

struct DilatoneConfiguration {
    UInt32 capacity;      // the largest N the buffers hold
    UInt32 fftSize;       // N, the selected size
    UInt32 fftLog2;       // log2 N
    FFTSetup fftSetup;    // the selected size's, one of sizeSetups
    // One set-up per menu size up to the capacity, made with the storage, so
    // a transform of N runs on buffers of N (see the buffers' stagger).
    FFTSetup sizeSetups[dilatone::kFFTSizeCount];
    UInt32 halfSize;      // N/2
    UInt32 binCount;      // N/2 + 1
    UInt32 windowLength;  // 2N
    UInt32 ringLength;    // 3N
    // The analysis and synthesis windows slide along these longer buffers by
    // a hop a frame and move back to the start only every few frames.
    UInt32 slideLength;   // 6N

    const float* analysisWindow;   // 2N, shared by every configuration of size N
    const float* synthesisWindow;  // 2N
    float* analysisBuffer;   // slideLength
    float* synthesisBuffer;  // slideLength; zero beyond the live synthesis span
    PhaseVocoderState pvState;  // reset at configuration; no frame step reads it
    float* hopInput;         // N/2: the hop being gathered, on the plain path
    float* outputRing;       // 3N
    float* magnitudes;       // N/2 + 1
    UInt32* peakBins;        // N/2
    double* peakPowers;      // N/2: x^alpha of a peak at bin k, NaN until needed
    SInt32* peakShifts;      // N/2: the shift of a peak at bin k, valid where
    UInt32* peakShiftStamps; //   its stamp equals peakShiftStamp (never kUnstamped)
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

    // The peak picking and region moves the fast frame runs: the widest the
    // processor has from creation on (SetDilatoneTransformWidth chooses).
    const dilatone::TransformSteps* steps;

    // The stamp no worked-out shift carries: zeroed stamps hold it, and
    // peakShiftStamp is never it once a frame has refreshed the caches.
    static constexpr UInt32 kUnstamped = 0;
};

enum class DilatoneConfigurationError { None, Allocation, FFTSetup };

// Not for the render thread. Allocates every buffer for FFT sizes up to
// capacity (a size of the "FFT Size" menu) and touches all of it, so that
// no later size faults a page in on the render thread; creates the FFT
// set-up and the windows of every size up to the capacity. No size is
// selected yet (fftSize 0) and nothing is drawn from the random generator.
// On failure returns null, releases whatever was made and says why in
// *error (if given).
DilatoneConfiguration* CreateDilatoneStorage(UInt32 capacity, DilatoneConfigurationError* error = nullptr);
// Storage another kernel made, as CreateDilatoneStorage leaves it: no size
// selected, the steps chosen for this processor. What the buffers hold is
// left: selecting a size clears all that size reads.
void RecycleDilatoneStorage(DilatoneConfiguration& c);
// Render-thread safe: no allocation, lock or wait. Starts size N (a menu
// size within the capacity) afresh, as newly made buffers would: every
// buffer of size N zeroed, the caches emptied, the phase-vocoder record
// reset, the random phase table drawn from the C library generator (N/2 + 1
// numbers). False, changing nothing, for a size it cannot hold.
bool SelectDilatoneFFTSize(DilatoneConfiguration& configuration, UInt32 N);
// Storage for size N with N selected: a whole configuration in one call.
DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 fftSize, DilatoneConfigurationError* error = nullptr);
void DestroyDilatoneConfiguration(DilatoneConfiguration* configuration);  // null is fine
// Not while a frame runs on the configuration: runs its frames with the
// transform steps of this width from now on (16 or 4; 0 for the widest the
// processor has). False, and nothing changed, if the processor cannot.
bool SetDilatoneTransformWidth(DilatoneConfiguration& configuration, int width);
// The memory a storage of this capacity holds, in bytes (its own buffers
// and FFT scratch; the windows shared by all storages are not counted).
size_t DilatoneStorageBytes(UInt32 capacity);

// Test hook: the allocator (calloc-like) and FFT set-up used by
// CreateDilatoneConfiguration. Null restores the C library / platform ones.
struct DilatoneAllocator {
    void* (*allocate)(size_t count, size_t size);
    FFTSetup (*createFFTSetup)(vDSP_Length log2n, FFTRadix radix);
};
void SetDilatoneAllocator(const DilatoneAllocator* allocator);
