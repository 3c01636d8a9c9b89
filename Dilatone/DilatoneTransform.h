// Dilatone's frame transform: what a frame does between the forward and the
// inverse FFT, one function per step, and the effective beta that drives it.
// Each optimised step has its plain, literal version beside it (the
// …Reference functions, DilatoneTransformReference.cpp); the two agree bit
// for bit, and the kernel can run either (DilatoneKernel::UseReferencePath).
// The steps with vector versions, peak picking and the region moves, are
// built once per instruction set (TransformSteps) and the configuration
// runs the set it holds: the widest the processor has unless a test chose.
// Throughout, bins = N/2 + 1 and H = bins >> 1 = N/4.
#pragma once

#include <cstdint>

#include "DilatoneConfiguration.h"
#include "DilatoneParameters.h"

// β′ of one frame. hop is the hop that completed the frame (N/2 samples);
// sampleCount the kernel's frames rendered before the current call. Draws
// one random number in the "Random" mode.
float DilatoneEffectiveBeta(const dilatone::Settings& settings, const float* hop, UInt32 hopLength,
                            UInt32 sampleCount, float quantizationScale);

// Builds stretchedReal/Imag (bins 0 … N/2) from spectrumReal/Imag of the
// configuration: peaks, region moves, phase randomisation, cutoffs. Returns
// the number of peaks found (their bins in peakBins). phaseDraw, when given,
// is the random number the phase rotation uses, drawn by the caller (a frame
// run on another thread keeps the draws in the render call's order);
// otherwise it is drawn here.
UInt32 DilatoneTransformFrame(const dilatone::Settings& settings, float effectiveBeta, DilatoneConfiguration& buffers,
                              const UInt32* phaseDraw = nullptr);
// The same when magnitudes already holds |spectrum[k]| for every bin (the
// forward FFT wrote them with the spectrum, DMRealFFTForwardMagnitudes).
UInt32 DilatoneTransformFrameFromMagnitudes(const dilatone::Settings& settings, float effectiveBeta,
                                            DilatoneConfiguration& buffers, const UInt32* phaseDraw = nullptr);
// The same, every step in its plain version; touches none of the caches.
UInt32 DilatoneTransformFrameReference(const dilatone::Settings& settings, float effectiveBeta,
                                       DilatoneConfiguration& buffers, const UInt32* phaseDraw = nullptr);

namespace dilatone {

// magnitudes[k] = |spectrum[k]| for every bin.
void Magnitudes(DilatoneConfiguration& c);

// Peak picking: a bin strictly above its kPeakNeighbours neighbours on each
// side is a peak, and the bins after it up to kPeakSpacing − 1 away are not
// examined. Bins 2 … bins − 3 are candidates (none when bins < 5). Writes
// the peaks' bins in ascending order, returns their count.
constexpr UInt32 kPeakNeighbours = 2;
constexpr UInt32 kPeakSpacing = 4;  // the least distance between two peaks
UInt32 FindPeaksReference(const float* magnitudes, UInt32 bins, UInt32* peakBins);

// Where the power law moves a peak in bin k, as a shift in bins:
// ceil((float(β′ · x^alpha) − 1) · H) − k with x = k · 2 / bins + 1. A
// position beyond ±kPeakPositionLimit·bins (or NaN) is taken as that
// limit: its whole region leaves the spectrum either way.
constexpr float kPeakPositionLimit = 2.0f;
int64_t PeakShiftReference(UInt32 k, UInt32 bins, float alpha, float effectiveBeta);
// The same through the configuration's caches: a bin's power is worked out
// once per alpha, its shift once per alpha and beta.
int64_t PeakShift(DilatoneConfiguration& c, UInt32 k, float alpha, float effectiveBeta);
// Invalidates the caches PeakShift reads when alpha or beta changed.
void RefreshPeakCaches(DilatoneConfiguration& c, float alpha, float effectiveBeta);

// The part of peak p's region (bins start … end − 1) that stays within bins
// 0 … N/2 once moved by shift: source bins source … source + count − 1.
struct RegionMove {
    int64_t source;
    int64_t count;
};
RegionMove ClipRegion(int64_t start, int64_t end, int64_t shift, int64_t bins);

// Clears stretchedReal/Imag and adds every peak's region into it, moved,
// with the configuration's steps.
void MoveRegions(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta);
void MoveRegionsReference(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta);

// The steps built for one instruction set. Each does exactly what the plain
// step does, bit for bit.
struct TransformSteps {
    int width;  // bins handled at once: 16 (AVX-512) or 4 (SSE2)
    // FindPeaksReference's contract.
    UInt32 (*findPeaks)(const float* magnitudes, UInt32 bins, UInt32* peakBins);
    // MoveRegions' work once stretchedReal/Imag are cleared and the peak
    // caches refreshed (RefreshPeakCaches): every region added in, moved.
    void (*addRegions)(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta);
};

// The steps of the given width (16 or 4) if this processor runs them, else
// null; width 0 gives the widest it runs.
const TransformSteps* TransformStepsFor(int width);

// Multiplies every stretched bin by its stored unit phasor, then draws one
// random rotation R in 1 … N/4 (from *draw when given) and rotates both
// phasor tables left by R.
void RandomizePhases(DilatoneConfiguration& c, const UInt32* draw = nullptr);
void RandomizePhasesReference(DilatoneConfiguration& c, const UInt32* draw = nullptr);

// Clears bins 0 … loCut − 1 and hiCut … N/2 − 1; never bin N/2.
void ApplyCutoffs(DilatoneConfiguration& c, UInt32 loCut, UInt32 hiCut);
void ApplyCutoffsReference(DilatoneConfiguration& c, UInt32 loCut, UInt32 hiCut);

}  // namespace dilatone
