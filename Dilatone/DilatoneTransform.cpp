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
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#include <immintrin.h>
#define DM_TRANSFORM_SIXTEEN 1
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

namespace {

#if defined(DM_TRANSFORM_SIXTEEN)
const bool kSixteen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
}();

// The candidate bits of the 64 bins from 2 + from on; with fewer left, the
// lanes past the last candidate read nothing.
__attribute__((target("avx512f,popcnt"))) inline uint64_t CandidateBits(const float* mag, UInt32 from, UInt32 left) {
    uint64_t x = 0;
    for (UInt32 q = 0; q < 64; q += 16) {
        const UInt32 rest = left > q ? left - q : 0;
        const __mmask16 valid = rest >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << rest) - 1);
        const float* at = mag + 2 + from + q;
        const __m512 m = _mm512_maskz_loadu_ps(valid, at);
        __mmask16 above = _mm512_mask_cmp_ps_mask(valid, m, _mm512_maskz_loadu_ps(valid, at - 2), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_maskz_loadu_ps(valid, at - 1), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_maskz_loadu_ps(valid, at + 1), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_maskz_loadu_ps(valid, at + 2), _CMP_GT_OQ);
        x |= static_cast<uint64_t>(above) << q;
    }
    return x;
}

// The same for a whole word, every lane read.
__attribute__((target("avx512f,popcnt"))) inline uint64_t FullCandidateBits(const float* mag, UInt32 from) {
    uint64_t x = 0;
    for (UInt32 q = 0; q < 64; q += 16) {
        const float* at = mag + 2 + from + q;
        const __m512 m = _mm512_loadu_ps(at);
        __mmask16 above = _mm512_cmp_ps_mask(m, _mm512_loadu_ps(at - 2), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_loadu_ps(at - 1), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_loadu_ps(at + 1), _CMP_GT_OQ);
        above = _mm512_mask_cmp_ps_mask(above, m, _mm512_loadu_ps(at + 2), _CMP_GT_OQ);
        x |= static_cast<uint64_t>(above) << q;
    }
    return x;
}

// Candidates sixteen bins at a time, as bits: bit i of a word stands for
// bin 2 + i. A taken peak rules out the next three bins, and of those only
// the third can be a candidate (a candidate is above the two bins after it),
// so the peaks are the candidates whose bin three below is not a peak:
// T = x & ~(T << 3). A candidate with none three below is a peak; one with
// a candidate three below is a peak exactly when the bin six below is:
// T = A | (B & (T << 6)) with A = x & ~(x << 3), B = x & (x << 3), which
// runs of candidates settle in four doubling steps, without branches. The
// previous word's peaks come in at the bottom.
__attribute__((target("avx512f,popcnt"))) UInt32 FindPeaks16(const float* mag, UInt32 bins, UInt32* peakBins) {
    const UInt32 candidates = bins - 4;  // bins 2 … bins − 3
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    UInt32 peakCount = 0;
    uint64_t previous = 0;  // the previous word's peaks
    for (UInt32 w = 0; w < candidates; w += 64) {
        const uint64_t x = w + 64 <= candidates ? FullCandidateBits(mag, w) : CandidateBits(mag, w, candidates - w);
        uint64_t generate = (x & ~((x << 3) | (previous >> 61))) | (x & (x << 3) & (previous >> 58));
        uint64_t propagate = x & (x << 3);
        generate |= propagate & (generate << 6);
        propagate &= propagate << 6;
        generate |= propagate & (generate << 12);
        propagate &= propagate << 12;
        generate |= propagate & (generate << 24);
        propagate &= propagate << 24;
        generate |= propagate & (generate << 48);
        const uint64_t taken = generate;
        previous = taken;
        // Chunks past the last candidate hold no peak and store nothing.
        for (UInt32 q = 0; q < 64; q += 16) {
            const unsigned chunk = static_cast<unsigned>(taken >> q) & 0xFFFFu;
            const __m512i bin = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(2 + w + q)));
            const unsigned found = static_cast<unsigned>(__builtin_popcount(chunk));
            _mm512_mask_storeu_epi32(peakBins + peakCount, __mmask16((1u << found) - 1),
                                     _mm512_maskz_compress_epi32(__mmask16(chunk), bin));
            peakCount += found;
        }
    }
    return peakCount;
}
#endif

// A bin above its neighbours rules out the next two, so of the candidates,
// found sixteen bins at a time, only one three bins after a peak is passed
// over. Branch-free: whether a candidate is taken is as good as random.
UInt32 FindPeaks4(const float* mag, UInt32 bins, UInt32* peakBins) {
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

}  // namespace

UInt32 FindPeaks(const float* mag, UInt32 bins, UInt32* peakBins) {
    if (bins < 5) return 0;
#if defined(DM_TRANSFORM_SIXTEEN)
    if (kSixteen) return FindPeaks16(mag, bins, peakBins);
#endif
    return FindPeaks4(mag, bins, peakBins);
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

namespace {

// One peak's move within bins 0 … N/2: count bins (none when count <= 0)
// from source to target. ClipRegion's part of the region, with its targets
// within the bins, is where the region's targets meet bins 0 … N/2.
struct Placed {
    int64_t source, target, count;
};

inline __attribute__((always_inline)) Placed PlaceRegion(int64_t start, int64_t end, int64_t shift, int64_t bins) {
    const int64_t first = std::max<int64_t>(start + shift, 0);
    const int64_t last = std::min<int64_t>(end + shift, bins);
    return {first - shift, first, last - first};
}

// The region of peak p, bins start … end − 1, and its shift.
struct PeakRegions {
    DilatoneConfiguration& c;
    const UInt32* peaks;
    const UInt32* stamps;
    const SInt32* shifts;
    UInt32 stamp;
    UInt32 peakCount;
    int64_t bins;
    float alpha, beta;

    PeakRegions(DilatoneConfiguration& configuration, UInt32 count, float a, float b)
        : c(configuration), peaks(c.peakBins), stamps(c.peakShiftStamps), shifts(c.peakShifts),
          stamp(c.peakShiftStamp), peakCount(count), bins(c.binCount), alpha(a), beta(b) {}

    inline __attribute__((always_inline)) Placed Next(UInt32 p, int64_t& start) const {
        const UInt32 k = peaks[p];
        const int64_t end = p + 1 < peakCount ? (k + peaks[p + 1]) >> 1 : bins;
        const int64_t shift = stamps[k] == stamp ? shifts[k] : PeakShift(c, k, alpha, beta);
        const Placed placed = PlaceRegion(start, end, shift, bins);
        start = end;
        return placed;
    }
};

#if defined(DM_TRANSFORM_SIXTEEN)
// Regions are mostly a few bins long: each is added as sixteen-bin blocks,
// the last one masked, so a region costs a load, an add and a store or two
// rather than a loop's set-up and remainder. Targets above every target
// written so far still hold the cleared zeros: the sum is then the source
// plus +0 (which makes −0 into +0, as the sum does), without reading the
// target back just after the previous region's store.
__attribute__((target("avx512f"))) void MoveRegions16(DilatoneConfiguration& c, UInt32 peakCount, float alpha,
                                                      float effectiveBeta) {
    const PeakRegions regions(c, peakCount, alpha, effectiveBeta);
    float* const stretchedReal = c.stretchedReal;
    float* const stretchedImag = c.stretchedImag;
    const float* const spectrumReal = c.spectrumReal;
    const float* const spectrumImag = c.spectrumImag;
    const __m512 zero = _mm512_setzero_ps();
    int64_t start = 0;
    int64_t written = 0;  // every target from here up is still zero
    for (UInt32 p = 0; p < peakCount; ++p) {
        const Placed r = regions.Next(p, start);
        if (r.count <= 0) continue;
        float* targetReal = stretchedReal + r.target;
        float* targetImag = stretchedImag + r.target;
        const float* sourceReal = spectrumReal + r.source;
        const float* sourceImag = spectrumImag + r.source;
        const bool untouched = r.target >= written;
        written = std::max(written, r.target + r.count);
        int64_t j = 0;
        if (untouched) {
            for (; j + 16 < r.count; j += 16) {
                _mm512_storeu_ps(targetReal + j, _mm512_add_ps(_mm512_loadu_ps(sourceReal + j), zero));
                _mm512_storeu_ps(targetImag + j, _mm512_add_ps(_mm512_loadu_ps(sourceImag + j), zero));
            }
            const __mmask16 rest = __mmask16((1u << (r.count - j)) - 1);  // 1 … 16 bins
            _mm512_mask_storeu_ps(targetReal + j, rest,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(rest, sourceReal + j), zero));
            _mm512_mask_storeu_ps(targetImag + j, rest,
                                  _mm512_add_ps(_mm512_maskz_loadu_ps(rest, sourceImag + j), zero));
            continue;
        }
        for (; j + 16 < r.count; j += 16) {
            _mm512_storeu_ps(targetReal + j,
                             _mm512_add_ps(_mm512_loadu_ps(targetReal + j), _mm512_loadu_ps(sourceReal + j)));
            _mm512_storeu_ps(targetImag + j,
                             _mm512_add_ps(_mm512_loadu_ps(targetImag + j), _mm512_loadu_ps(sourceImag + j)));
        }
        const __mmask16 rest = __mmask16((1u << (r.count - j)) - 1);
        _mm512_mask_storeu_ps(targetReal + j, rest,
                              _mm512_add_ps(_mm512_maskz_loadu_ps(rest, targetReal + j),
                                            _mm512_maskz_loadu_ps(rest, sourceReal + j)));
        _mm512_mask_storeu_ps(targetImag + j, rest,
                              _mm512_add_ps(_mm512_maskz_loadu_ps(rest, targetImag + j),
                                            _mm512_maskz_loadu_ps(rest, sourceImag + j)));
    }
}
#endif

void MoveRegions4(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
    const PeakRegions regions(c, peakCount, alpha, effectiveBeta);
    int64_t start = 0;
    for (UInt32 p = 0; p < peakCount; ++p) {
        const Placed r = regions.Next(p, start);
        if (r.count <= 0) continue;
        float* __restrict targetReal = c.stretchedReal + r.target;
        float* __restrict targetImag = c.stretchedImag + r.target;
        const float* __restrict sourceReal = c.spectrumReal + r.source;
        const float* __restrict sourceImag = c.spectrumImag + r.source;
        for (int64_t j = 0; j < r.count; ++j) {
            targetReal[j] += sourceReal[j];
            targetImag[j] += sourceImag[j];
        }
    }
}

}  // namespace

// Each peak's region moves as one block so the peak lands on the power law.
// The copy runs only over the targets within bins 0 … N/2.
void MoveRegions(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
    const UInt32 bins = c.binCount;
    std::memset(c.stretchedReal, 0, sizeof(float) * bins);
    std::memset(c.stretchedImag, 0, sizeof(float) * bins);
    RefreshPeakCaches(c, alpha, effectiveBeta);
#if defined(DM_TRANSFORM_SIXTEEN)
    if (kSixteen) return MoveRegions16(c, peakCount, alpha, effectiveBeta);
#endif
    MoveRegions4(c, peakCount, alpha, effectiveBeta);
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
