// The frame transform's steps sixteen bins at a time, with AVX-512: peaks
// picked as 64-bit words of candidates, regions added as masked sixteen-bin
// blocks. This file is built with AVX-512 enabled and runs only where
// TransformStepsFor finds it: everything in it but kSteps stays local to it
// (CPUFeatures.h says why), which the test dilatone_avx512_symbols_are_local
// checks. Sanitizer builds run it too.
#if defined(__x86_64__)

#include <immintrin.h>

#include "DilatoneTransformSteps.h"

namespace dilatone::avx512 {
namespace {

static_assert(kPeakNeighbours == 2, "the compares below look two bins each way");
static_assert(kPeakSpacing == 4, "the doubling steps below settle a word for this spacing");

constexpr UInt32 kLanes = 16;
constexpr UInt32 kWordBins = 64;  // candidates per word of bits

// The candidate bits of the word of bins from 2 + from on; with fewer than a
// word left, the lanes past the last candidate read nothing.
inline uint64_t CandidateBits(const float* mag, UInt32 from, UInt32 left) {
    uint64_t x = 0;
    for (UInt32 q = 0; q < kWordBins; q += kLanes) {
        const UInt32 rest = left > q ? left - q : 0;
        const __mmask16 valid = rest >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << rest) - 1);
        const float* at = mag + kPeakNeighbours + from + q;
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
inline uint64_t FullCandidateBits(const float* mag, UInt32 from) {
    uint64_t x = 0;
    for (UInt32 q = 0; q < kWordBins; q += kLanes) {
        const float* at = mag + kPeakNeighbours + from + q;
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
UInt32 FindPeaks(const float* mag, UInt32 bins, UInt32* peakBins) {
    if (bins < 2 * kPeakNeighbours + 1) return 0;
    constexpr unsigned S = kPeakSpacing - 1;            // 3: the candidate a peak passes over
    const UInt32 candidates = bins - 2 * kPeakNeighbours;  // bins 2 … bins − 3
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    UInt32 peakCount = 0;
    uint64_t previous = 0;  // the previous word's peaks
    for (UInt32 w = 0; w < candidates; w += kWordBins) {
        const uint64_t x = w + kWordBins <= candidates ? FullCandidateBits(mag, w)
                                                       : CandidateBits(mag, w, candidates - w);
        uint64_t generate = (x & ~((x << S) | (previous >> (kWordBins - S)))) |
                            (x & (x << S) & (previous >> (kWordBins - 2 * S)));
        uint64_t propagate = x & (x << S);
        generate |= propagate & (generate << 2 * S);
        propagate &= propagate << 2 * S;
        generate |= propagate & (generate << 4 * S);
        propagate &= propagate << 4 * S;
        generate |= propagate & (generate << 8 * S);
        propagate &= propagate << 8 * S;
        generate |= propagate & (generate << 16 * S);
        const uint64_t taken = generate;
        previous = taken;
        // Chunks past the last candidate hold no peak and store nothing.
        for (UInt32 q = 0; q < kWordBins; q += kLanes) {
            const unsigned chunk = static_cast<unsigned>(taken >> q) & 0xFFFFu;
            const __m512i bin = _mm512_add_epi32(lanes, _mm512_set1_epi32(static_cast<int>(kPeakNeighbours + w + q)));
            const unsigned found = static_cast<unsigned>(__builtin_popcount(chunk));
            _mm512_mask_storeu_epi32(peakBins + peakCount, __mmask16((1u << found) - 1),
                                     _mm512_maskz_compress_epi32(__mmask16(chunk), bin));
            peakCount += found;
        }
    }
    return peakCount;
}

// Regions are mostly a few bins long: each is added as sixteen-bin blocks,
// the last one masked, so a region costs a load, an add and a store or two
// rather than a loop's set-up and remainder. Targets above every target
// written so far still hold the cleared zeros: the sum is then the source
// plus +0 (which makes −0 into +0, as the sum does), without reading the
// target back just after the previous region's store.
void AddRegions(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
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
        written = r.target + r.count > written ? r.target + r.count : written;
        int64_t j = 0;
        if (untouched) {
            for (; j + kLanes < r.count; j += kLanes) {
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
        for (; j + kLanes < r.count; j += kLanes) {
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

}  // namespace

extern const TransformSteps kSteps{16, FindPeaks, AddRegions};

}  // namespace dilatone::avx512

#endif
