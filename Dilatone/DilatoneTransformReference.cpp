// The frame transform's steps written as plainly as they are defined: peaks
// examined bin by bin, every region's power worked out afresh, every copy
// target tested, bin-by-bin products and loops. Slow, and the definition the
// fast steps of DilatoneTransform.cpp must match bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "DilatoneTransform.h"

using namespace dilatone;

UInt32 DilatoneTransformFrameReference(const Settings& s, float effectiveBeta, DilatoneConfiguration& c,
                                       const UInt32* phaseDraw) {
    // Magnitudes are always worked out afresh from the spectrum, so whatever the array held before
    // is ignored.
    for (UInt32 k = 0; k < c.binCount; ++k)
        c.magnitudes[k] = std::sqrt(c.spectrumReal[k] * c.spectrumReal[k] + c.spectrumImag[k] * c.spectrumImag[k]);
    const UInt32 peakCount = FindPeaksReference(c.magnitudes, c.binCount, c.peakBins);
    MoveRegionsReference(c, peakCount, s.alpha, effectiveBeta);
    if (s.randomizePhases) RandomizePhasesReference(c, phaseDraw);
    ApplyCutoffsReference(c, s.loCut, s.hiCut);
    return peakCount;
}

namespace dilatone {

UInt32 FindPeaksReference(const float* mag, UInt32 bins, UInt32* peakBins) {
    UInt32 peakCount = 0;
    // k + 2 < bins, unlike k < bins - 2, cannot wrap for a tiny bins. With 5 bins only bin 2 is
    // examined.
    for (UInt32 k = 2; k + 2 < bins;) {
        // Equal neighbours fail the strict comparisons, so a flat top yields no peak; nor does a
        // NaN in any of the five bins.
        if (mag[k] > mag[k - 2] && mag[k] > mag[k - 1] && mag[k] > mag[k + 1] && mag[k] > mag[k + 2]) {
            peakBins[peakCount++] = k;
            // After a peak at 10 the next bin examined is 14. Bins 11 and 12 could not qualify
            // beside it, but 13 could and is passed over.
            k += kPeakSpacing;
        } else {
            k += 1;
        }
    }
    return peakCount;
}

int64_t PeakShiftReference(UInt32 k, UInt32 bins, float alpha, float effectiveBeta) {
    // The operations and their float and double widths mirror PeakShift; regrouping them in one
    // place only could change the last bit and so the bin that ceil picks.
    const float x = static_cast<float>(k) * 2.0f / static_cast<float>(bins) + 1.0f;
    const double power = std::pow(static_cast<double>(x), static_cast<double>(alpha));
    float y = ToFloat(static_cast<double>(effectiveBeta) * power);
    y = (y - 1.0f) * static_cast<float>(bins >> 1);
    // Beyond ±2·bins every target of the region is off the spectrum anyway;
    // the clamp only keeps the conversion to an integer defined.
    const float limit = kPeakPositionLimit * static_cast<float>(bins);
    // NaN is tested first because std::max and std::min would hand it through in this argument
    // order.
    y = std::isnan(y) ? -limit : std::min(std::max(y, -limit), limit);
    return static_cast<int64_t>(std::ceil(y)) - static_cast<int64_t>(k);
}

void MoveRegionsReference(DilatoneConfiguration& c, UInt32 peakCount, float alpha, float effectiveBeta) {
    const UInt32 bins = c.binCount;
    for (UInt32 k = 0; k < bins; ++k) c.stretchedReal[k] = c.stretchedImag[k] = 0.0f;
    int64_t start = 0;
    for (UInt32 p = 0; p < peakCount; ++p) {
        const int64_t k = c.peakBins[p];
        // Regions meet halfway between peaks: with peaks at 10 and 15 the first covers bins 0 … 11
        // and the second starts at 12. The last runs to the end, so every bin belongs to exactly
        // one region.
        const int64_t end = p + 1 < peakCount ? (k + c.peakBins[p + 1]) >> 1 : bins;
        const int64_t shift = PeakShiftReference(c.peakBins[p], bins, alpha, effectiveBeta);
        const RegionMove move = ClipRegion(start, end, shift, bins);
        for (int64_t j = 0; j < move.count; ++j) {
            const int64_t target = move.source + shift + j;
            // Tested for each target even after ClipRegion, so the writes stay in bounds without
            // relying on the clip.
            if (target < 0 || target >= bins) continue;
            c.stretchedReal[target] += c.spectrumReal[move.source + j];
            c.stretchedImag[target] += c.spectrumImag[move.source + j];
        }
        // Moves on even when nothing of the region was copied, as the next one starts here
        // regardless.
        start = end;
    }
}

void RandomizePhasesReference(DilatoneConfiguration& c, const UInt32* draw) {
    const UInt32 bins = c.binCount;
    for (UInt32 k = 0; k < bins; ++k) {
        // Both parts are read before either is written, since the second product still needs the
        // old real part.
        const float re = c.stretchedReal[k], im = c.stretchedImag[k];
        c.stretchedReal[k] = re * c.phasorCos[k] - im * c.phasorSin[k];
        c.stretchedImag[k] = re * c.phasorSin[k] + im * c.phasorCos[k];
    }
    const UInt32 r = draw != nullptr ? *draw : static_cast<UInt32>(rand());
    // One draw serves both tables; entry R becomes entry 0 in each.
    const UInt32 R = std::min(((r % bins) >> 1) + 1, bins >> 1);
    std::rotate(c.phasorCos, c.phasorCos + R, c.phasorCos + bins);
    std::rotate(c.phasorSin, c.phasorSin + R, c.phasorSin + bins);
}

void ApplyCutoffsReference(DilatoneConfiguration& c, UInt32 loCut, UInt32 hiCut) {
    for (UInt32 k = 0; k < c.binCount; ++k) {
        // With 257 bins, loCut 3 and hiCut 200, bins 0 … 2 and 200 … 255 are cleared, while 3 …
        // 199 and 256 stay.
        if (k < loCut || (k >= hiCut && k < c.halfSize)) c.stretchedReal[k] = c.stretchedImag[k] = 0.0f;
    }
}

}  // namespace dilatone
