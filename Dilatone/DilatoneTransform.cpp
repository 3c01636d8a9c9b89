// The frame transform's fast steps: peak shifts kept from frame to frame,
// region copies restricted to the bins they reach, vector routines and
// block moves; and the choice among the step sets built per instruction set
// (DilatoneTransformSSE2.cpp, DilatoneTransformAVX512.cpp).
#include "DilatoneTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CPUFeatures.h"
#include "DilatoneTransformSteps.h"
#include "RandomTools.h"

using namespace dilatone;

namespace {

// Rotates table left by R entries over count entries: new[i] = old[(i + R) mod count].
void RotateLeft(float* table, UInt32 count, UInt32 R, float* scratch) {
    // The first R entries are set aside because the memmove overwrites them. scratch must hold R
    // floats, and R may not exceed count or the unsigned count - R wraps. With count 5 and R 2, a
    // b c d e becomes c d e a b.
    std::memcpy(scratch, table, sizeof(float) * R);
    std::memmove(table, table + R, sizeof(float) * (count - R));
    std::memcpy(table + count - R, scratch, sizeof(float) * R);
}

// The β′ of the variance modes, before quantization.
float ModulatedBeta(const Settings& s, const float* hop, UInt32 hopLength, UInt32 sampleCount) {
    switch (s.varianceType) {
        case kVarTypeNone:
            return s.beta;
        case kVarTypeRandom: {
            // u = 0.5 leaves beta as it is; 0 gives beta − variance and 1 gives beta + variance.
            const float u = RandomUnit();
            return s.beta + (u * (2.0f * s.variance) - s.variance);
        }
        case kVarTypeLFO: {
            // The phase comes straight from the running sample count, so no oscillator state is
            // kept. At 1 Hz and 44100 Hz, sample 11025 is a quarter cycle: the sine is 1, swing is
            // twice the variance and β′ is beta + variance. At sine −1 it is beta itself, so the
            // LFO moves β′ to one side of beta only.
            const float phase = ToFloat(static_cast<double>(s.lfoRate) * 6.2831853072 *
                                        static_cast<double>(sampleCount) / static_cast<double>(s.sampleRate));
            const float swing = s.variance * (1.0f + std::sin(phase));
            return ToFloat(static_cast<double>(s.beta) + static_cast<double>(swing) / 2.0);
        }
        case kVarTypeLinkAmplitude:
        case kVarTypeLinkInvertedAmp: {
            float peak = 0.0f;
            vDSP_maxmgv(hop, 1, &peak, hopLength);
            // Amplitude 0 gives beta − variance/2 and amplitude 1 gives beta; the inverted mode
            // starts at beta + variance/2 and falls to beta. The peak is not limited, so a hop
            // louder than 1 goes on past beta.
            const double halfVariance = static_cast<double>(s.variance) / 2.0;
            const double level = static_cast<double>(peak) * halfVariance;
            return s.varianceType == kVarTypeLinkAmplitude
                       ? ToFloat(static_cast<double>(s.beta) - halfVariance + level)
                       : ToFloat(static_cast<double>(s.beta) + halfVariance - level);
        }
        default:
            return 0.0f;
    }
}

}  // namespace

float DilatoneEffectiveBeta(const Settings& s, const float* hop, UInt32 hopLength, UInt32 sampleCount,
                            float quantizationScale) {
    // Leaves before any random draw and before quantization, so a beta without variance is never
    // rounded to a step.
    if (s.variance == 0.0f) return s.beta;
    float beta = ModulatedBeta(s, hop, hopLength, sampleCount);
    if (s.quantization != 0.0f) {
        // Rounds toward zero to multiples of 1/quantizationScale: with scale 10, 1.27 becomes 1.2
        // and −1.27 becomes −1.2. s.quantization only switches this on here; the scale must not be
        // 0, as 0/0 would make β′ NaN.
        const float scaled = beta * quantizationScale;
        beta = ToFloat(std::trunc(static_cast<double>(scaled)) / static_cast<double>(quantizationScale));
    }
    return beta;
}

UInt32 DilatoneTransformFrame(const Settings& s, float effectiveBeta, DilatoneConfiguration& c, const UInt32* phaseDraw) {
    Magnitudes(c);
    return DilatoneTransformFrameFromMagnitudes(s, effectiveBeta, c, phaseDraw);
}

UInt32 DilatoneTransformFrameFromMagnitudes(const Settings& s, float effectiveBeta, DilatoneConfiguration& c,
                                            const UInt32* phaseDraw) {
    // Peaks are picked from magnitudes alone, so these must belong to the spectrum now in the
    // configuration. The cutoffs come after the moves because they count bins of the stretched
    // spectrum, not of the input.
    const UInt32 peakCount = c.steps->findPeaks(c.magnitudes, c.binCount, c.peakBins);
    MoveRegions(c, peakCount, s.alpha, effectiveBeta);
    if (s.randomizePhases) RandomizePhases(c, phaseDraw);
    ApplyCutoffs(c, s.loCut, s.hiCut);
    return peakCount;
}

namespace dilatone {

void Magnitudes(DilatoneConfiguration& c) {
    vDSP_vdist(c.spectrumReal, 1, c.spectrumImag, 1, c.magnitudes, 1, c.binCount);
}

void RefreshPeakCaches(DilatoneConfiguration& c, float alpha, float effectiveBeta) {
    // Powers depend on alpha but not on beta, so a β′ that changes every frame leaves them valid.
    // NaN marks an empty slot; pow cannot produce it for a finite alpha, since x is at least 1.
    if (!(c.peakPowersAlpha == alpha)) {
        std::fill(c.peakPowers, c.peakPowers + c.halfSize, static_cast<double>(NAN));
        c.peakPowersAlpha = alpha;
    }
    // A new stamp makes every cached shift stale at once, without touching the table.
    if (!(c.peakShiftAlpha == alpha && c.peakShiftBeta == effectiveBeta) ||
        c.peakShiftStamp == DilatoneConfiguration::kUnstamped) {
        // When the counter comes round to kUnstamped, old stamps could match again, so the table
        // is cleared and the counter steps past the marker.
        if (++c.peakShiftStamp == DilatoneConfiguration::kUnstamped) {
            std::fill(c.peakShiftStamps, c.peakShiftStamps + c.halfSize, DilatoneConfiguration::kUnstamped);
            ++c.peakShiftStamp;
        }
        c.peakShiftAlpha = alpha;
        c.peakShiftBeta = effectiveBeta;
    }
}

// Peaks keep to the same bins from frame to frame, so most shifts come from
// the cache.
int64_t PeakShift(DilatoneConfiguration& c, UInt32 k, float alpha, float effectiveBeta) {
    // A hit checks the stamp only, not alpha or beta, so RefreshPeakCaches must have run with the
    // same two values.
    if (c.peakShiftStamps[k] == c.peakShiftStamp) return c.peakShifts[k];
    const float binsF = static_cast<float>(c.binCount);
    double power = c.peakPowers[k];
    if (std::isnan(power)) {
        const float x = static_cast<float>(k) * 2.0f / binsF + 1.0f;
        power = std::pow(static_cast<double>(x), static_cast<double>(alpha));
        c.peakPowers[k] = power;
    }
    // With 257 bins, alpha 2 and beta 1, bin 64 has x ≈ 1.498 and power ≈ 2.244, so y ≈ 159.25,
    // the target is 160 and the shift 96. With alpha 1, y ≈ 63.75 and ceil brings it back to 64, a
    // shift of 0.
    float y = ToFloat(static_cast<double>(effectiveBeta) * power);
    y = (y - 1.0f) * static_cast<float>(c.binCount >> 1);
    const float limit = kPeakPositionLimit * binsF;
    // Written as a negated comparison so that NaN also ends up at −limit; the cast below would be
    // undefined for NaN or infinity.
    if (!(y >= -limit)) y = -limit;
    if (y > limit) y = limit;
    const int64_t shift = static_cast<int64_t>(std::ceil(y)) - k;
    c.peakShifts[k] = static_cast<SInt32>(shift);
    c.peakShiftStamps[k] = c.peakShiftStamp;
    return shift;
}

RegionMove ClipRegion(int64_t start, int64_t end, int64_t shift, int64_t bins) {
    // With 257 bins, region 100 … 109 shifted by 150 keeps 7 bins, sources 100 … 106 onto 250 …
    // 256. Region 3 … 9 shifted by −5 keeps sources 5 … 9 onto 0 … 4.
    if (shift > 0) {
        if (end + shift <= bins) return {start, end - start};
        return {start, start + shift < bins ? bins - (start + shift) : 0};
    }
    if (start + shift >= 0) return {start, end - start};
    if (end + shift >= 0) return {-shift, end + shift};
    return {start, 0};
}

// Each peak's region moves as one block so the peak lands on the power law.
// The copy runs only over the targets within bins 0 … N/2.
void MoveRegions(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
    const UInt32 bins = c.binCount;
    // Regions are added, not stored, since moved regions can overlap; leftovers of the last frame
    // would be summed in. Without peaks the result stays all zero.
    std::memset(c.stretchedReal, 0, sizeof(float) * bins);
    std::memset(c.stretchedImag, 0, sizeof(float) * bins);
    RefreshPeakCaches(c, alpha, effectiveBeta);
    c.steps->addRegions(c, peakCount, alpha, effectiveBeta);
}

void RandomizePhases(DilatoneConfiguration& c, const UInt32* draw) {
    const UInt32 bins = c.binCount;
    const UInt32 H = bins >> 1;
    const DSPSplitComplex stretched{c.stretchedReal, c.stretchedImag};
    const DSPSplitComplex phasors{c.phasorCos, c.phasorSin};
    // The multiplication comes before the rotation, so this frame uses the tables the previous
    // rotation left. The final 1 selects the plain product, not the conjugate one.
    vDSP_zvmul(&stretched, 1, &phasors, 1, &stretched, 1, bins, 1);
    const UInt32 r = draw != nullptr ? *draw : static_cast<UInt32>(rand());
    // With 257 bins, r = 10 gives R = 6, while r = 256 gives 129 and is held to H = 128. scratch
    // therefore never needs more than H floats.
    UInt32 R = ((r % bins) >> 1) + 1;
    if (R > H) R = H;
    // Both tables turn by the same R, or cosines and sines would no longer pair up as unit
    // phasors.
    RotateLeft(c.phasorCos, bins, R, c.rotationScratch);
    RotateLeft(c.phasorSin, bins, R, c.rotationScratch);
}

void ApplyCutoffs(DilatoneConfiguration& c, UInt32 loCut, UInt32 hiCut) {
    const UInt32 half = c.halfSize;
    if (loCut > 0) {
        const UInt32 n = std::min(loCut, c.binCount);
        std::memset(c.stretchedReal, 0, sizeof(float) * n);
        std::memset(c.stretchedImag, 0, sizeof(float) * n);
    }
    // The test also keeps the unsigned half - hiCut from wrapping.
    if (hiCut < half) {
        std::memset(c.stretchedReal + hiCut, 0, sizeof(float) * (half - hiCut));
        std::memset(c.stretchedImag + hiCut, 0, sizeof(float) * (half - hiCut));
    }
}

const TransformSteps* TransformStepsFor(int width) {
#if defined(__x86_64__)
    // The bit-word picker counts its peaks with POPCNT, which processors
    // with AVX-512 have.
    const TransformSteps* const sixteen = DMCPUHasAVX512F() && DMCPUHasPOPCNT() ? &avx512::kSteps : nullptr;
#else
    const TransformSteps* const sixteen = nullptr;
#endif
    // Width 16 can give null where the processor lacks the instructions, and so does an unknown
    // width; 0 falls back to the four-bin set instead.
    switch (width) {
        case 0: return sixteen != nullptr ? sixteen : &sse2::kSteps;
        case 16: return sixteen;
        case 4: return &sse2::kSteps;
        default: return nullptr;
    }
}

}  // namespace dilatone
