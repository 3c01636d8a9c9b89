// The frame transform's fast steps: peaks found sixteen bins at a time,
// peak shifts kept from frame to frame, region copies restricted to the
// bins they reach, vector routines and block moves.
#include "DilatoneTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace dilatone;

namespace {

// Rotates table left by R entries over count entries: new[i] = old[(i + R) mod count].
void RotateLeft(float* table, UInt32 count, UInt32 R, float* scratch) {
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
            const float u = static_cast<float>(rand()) / 2147483648.0f;
            return s.beta + (u * (2.0f * s.variance) - s.variance);
        }
        case kVarTypeLFO: {
            const float phase = ToFloat(static_cast<double>(s.lfoRate) * 6.2831853072 *
                                        static_cast<double>(sampleCount) / static_cast<double>(s.sampleRate));
            const float swing = s.variance * (1.0f + std::sin(phase));
            return ToFloat(static_cast<double>(s.beta) + static_cast<double>(swing) / 2.0);
        }
        case kVarTypeLinkAmplitude:
        case kVarTypeLinkInvertedAmp: {
            float peak = 0.0f;
            vDSP_maxmgv(hop, 1, &peak, hopLength);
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
    if (s.variance == 0.0f) return s.beta;
    float beta = ModulatedBeta(s, hop, hopLength, sampleCount);
    if (s.quantization != 0.0f) {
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
    const UInt32 peakCount = FindPeaks(c.magnitudes, c.binCount, c.peakBins);
    MoveRegions(c, peakCount, s.alpha, effectiveBeta);
    if (s.randomizePhases) RandomizePhases(c, phaseDraw);
    ApplyCutoffs(c, s.loCut, s.hiCut);
    return peakCount;
}

namespace dilatone {

void Magnitudes(DilatoneConfiguration& c) {
    vDSP_vdist(c.spectrumReal, 1, c.spectrumImag, 1, c.magnitudes, 1, c.binCount);
}

// A bin above its neighbours rules out the next two, so of the candidates,
// found sixteen bins at a time, only one three bins after a peak is passed
// over. Branch-free: whether a candidate is taken is as good as random.
UInt32 FindPeaks(const float* mag, UInt32 bins, UInt32* peakBins) {
    const UInt32 last = bins - 2;
    UInt32 peakCount = 0;
    UInt32 nextExamined = 2;
    auto take = [&](UInt32 k) {
        const bool taken = k >= nextExamined;
        peakBins[peakCount] = k;
        peakCount += taken;
        nextExamined = taken ? k + 4 : nextExamined;
    };
    UInt32 k = 2;
#if defined(__SSE2__)
    for (; k + 16 <= last; k += 16) {
        unsigned bits = 0;
        for (unsigned q = 0; q < 16; q += 4) {
            const __m128 m = _mm_loadu_ps(mag + k + q);
            const __m128 above = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(m, _mm_loadu_ps(mag + k + q - 2)),
                                                       _mm_cmpgt_ps(m, _mm_loadu_ps(mag + k + q - 1))),
                                            _mm_and_ps(_mm_cmpgt_ps(m, _mm_loadu_ps(mag + k + q + 1)),
                                                       _mm_cmpgt_ps(m, _mm_loadu_ps(mag + k + q + 2))));
            bits |= static_cast<unsigned>(_mm_movemask_ps(above)) << q;
        }
        for (; bits != 0; bits &= bits - 1) take(k + static_cast<UInt32>(__builtin_ctz(bits)));
    }
#endif
    for (; k < last; ++k) {
        if (mag[k] > mag[k - 2] && mag[k] > mag[k - 1] && mag[k] > mag[k + 1] && mag[k] > mag[k + 2]) take(k);
    }
    return peakCount;
}

void RefreshPeakCaches(DilatoneConfiguration& c, float alpha, float effectiveBeta) {
    if (!(c.peakPowersAlpha == alpha)) {
        std::fill(c.peakPowers, c.peakPowers + c.halfSize, static_cast<double>(NAN));
        c.peakPowersAlpha = alpha;
    }
    if (!(c.peakShiftAlpha == alpha && c.peakShiftBeta == effectiveBeta) || c.peakShiftStamp == 0) {
        if (++c.peakShiftStamp == 0) {
            std::fill(c.peakShiftStamps, c.peakShiftStamps + c.halfSize, 0u);
            c.peakShiftStamp = 1;
        }
        c.peakShiftAlpha = alpha;
        c.peakShiftBeta = effectiveBeta;
    }
}

// Peaks keep to the same bins from frame to frame, so most shifts come from
// the cache.
int64_t PeakShift(DilatoneConfiguration& c, UInt32 k, float alpha, float effectiveBeta) {
    if (c.peakShiftStamps[k] == c.peakShiftStamp) return c.peakShifts[k];
    const float binsF = static_cast<float>(c.binCount);
    double power = c.peakPowers[k];
    if (std::isnan(power)) {
        const float x = static_cast<float>(k) * 2.0f / binsF + 1.0f;
        power = std::pow(static_cast<double>(x), static_cast<double>(alpha));
        c.peakPowers[k] = power;
    }
    float y = ToFloat(static_cast<double>(effectiveBeta) * power);
    y = (y - 1.0f) * static_cast<float>(c.binCount >> 1);
    const float limit = 2.0f * binsF;
    if (!(y >= -limit)) y = -limit;
    if (y > limit) y = limit;
    const int64_t shift = static_cast<int64_t>(std::ceil(y)) - k;
    c.peakShifts[k] = static_cast<SInt32>(shift);
    c.peakShiftStamps[k] = c.peakShiftStamp;
    return shift;
}

RegionMove ClipRegion(int64_t start, int64_t end, int64_t shift, int64_t bins) {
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
    std::memset(c.stretchedReal, 0, sizeof(float) * bins);
    std::memset(c.stretchedImag, 0, sizeof(float) * bins);
    RefreshPeakCaches(c, alpha, effectiveBeta);
    int64_t start = 0;
    for (UInt32 p = 0; p < peakCount; ++p) {
        const UInt32 k = c.peakBins[p];
        const int64_t end = p + 1 < peakCount ? (k + c.peakBins[p + 1]) >> 1 : bins;
        const int64_t shift = PeakShift(c, k, alpha, effectiveBeta);
        const RegionMove move = ClipRegion(start, end, shift, bins);
        const int64_t first = move.source + shift;
        const int64_t from = std::max<int64_t>(0, -first);
        const int64_t to = std::min<int64_t>(move.count, static_cast<int64_t>(bins) - first);
        float* __restrict targetReal = c.stretchedReal + (first + from);
        float* __restrict targetImag = c.stretchedImag + (first + from);
        const float* __restrict sourceReal = c.spectrumReal + (move.source + from);
        const float* __restrict sourceImag = c.spectrumImag + (move.source + from);
        for (int64_t j = 0; j < to - from; ++j) {
            targetReal[j] += sourceReal[j];
            targetImag[j] += sourceImag[j];
        }
        start = end;
    }
}

void RandomizePhases(DilatoneConfiguration& c, const UInt32* draw) {
    const UInt32 bins = c.binCount;
    const UInt32 H = bins >> 1;
    const DSPSplitComplex stretched{c.stretchedReal, c.stretchedImag};
    const DSPSplitComplex phasors{c.phasorCos, c.phasorSin};
    vDSP_zvmul(&stretched, 1, &phasors, 1, &stretched, 1, bins, 1);
    const UInt32 r = draw != nullptr ? *draw : static_cast<UInt32>(rand());
    UInt32 R = ((r % bins) >> 1) + 1;
    if (R > H) R = H;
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
    if (hiCut < half) {
        std::memset(c.stretchedReal + hiCut, 0, sizeof(float) * (half - hiCut));
        std::memset(c.stretchedImag + hiCut, 0, sizeof(float) * (half - hiCut));
    }
}

}  // namespace dilatone
