// The frame transform's steps four bins at a time, with SSE2 (every x86-64
// processor has it): peaks from four-wide compares, regions added as
// four-wide sums. Built for a processor without SSE2, the same loops take
// every bin one at a time.
#include "DilatoneTransformSteps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dilatone::sse2 {
namespace {

static_assert(kPeakNeighbours == 2, "the compares below look two bins each way");

// A bin above its neighbours rules out the next two, so of the candidates,
// found sixteen bins at a time, only one three bins after a peak is passed
// over. Branch-free: whether a candidate is taken is as good as random.
UInt32 FindPeaks(const float* mag, UInt32 bins, UInt32* peakBins) {
    if (bins < 2 * kPeakNeighbours + 1) return 0;
    const UInt32 last = bins - kPeakNeighbours;  // candidates end before it
    UInt32 peakCount = 0;
    UInt32 nextExamined = kPeakNeighbours;
    auto take = [&](UInt32 k) {
        const bool taken = k >= nextExamined;
        peakBins[peakCount] = k;
        peakCount += taken;
        nextExamined = taken ? k + kPeakSpacing : nextExamined;
    };
    UInt32 k = kPeakNeighbours;
#if defined(__SSE2__)
    constexpr UInt32 kBatch = 16;  // candidates a batch of compares leaves as bits
    for (; k + kBatch <= last; k += kBatch) {
        unsigned bits = 0;
        for (unsigned q = 0; q < kBatch; q += 4) {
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

// Regions are a few bins long on average: whole groups of four as one sum
// each, then the rest bin by bin. Target plus source in that order, as the
// plain step adds.
void AddRegions(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
    const PeakRegions regions(c, peakCount, alpha, effectiveBeta);
    int64_t start = 0;
    for (UInt32 p = 0; p < peakCount; ++p) {
        const Placed r = regions.Next(p, start);
        if (r.count <= 0) continue;
        float* __restrict targetReal = c.stretchedReal + r.target;
        float* __restrict targetImag = c.stretchedImag + r.target;
        const float* __restrict sourceReal = c.spectrumReal + r.source;
        const float* __restrict sourceImag = c.spectrumImag + r.source;
        int64_t j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= r.count; j += 4) {
            _mm_storeu_ps(targetReal + j, _mm_add_ps(_mm_loadu_ps(targetReal + j), _mm_loadu_ps(sourceReal + j)));
            _mm_storeu_ps(targetImag + j, _mm_add_ps(_mm_loadu_ps(targetImag + j), _mm_loadu_ps(sourceImag + j)));
        }
#endif
        for (; j < r.count; ++j) {
            targetReal[j] += sourceReal[j];
            targetImag[j] += sourceImag[j];
        }
    }
}

}  // namespace

extern const TransformSteps kSteps{4, FindPeaks, AddRegions};

}  // namespace dilatone::sse2
