// Inside the frame transform's files only: the step sets built per
// instruction set, and the region walk their region moves share.
#pragma once

#include <cstdint>

#include "DilatoneTransform.h"

namespace dilatone {

namespace sse2 {
extern const TransformSteps kSteps;  // DilatoneTransformSSE2.cpp
}
#if defined(__x86_64__)
namespace avx512 {
extern const TransformSteps kSteps;  // DilatoneTransformAVX512.cpp, built with AVX-512 enabled
}
#endif

// Each file that includes this has its own copy of what follows, so none of
// it can be shared between a file built for AVX-512 and the rest of the
// program (see CPUFeatures.h). For the same reason no std::min or std::max.
namespace {

// One peak's move within bins 0 … N/2: count bins (none when count <= 0)
// from source to target. ClipRegion's part of the region, with its targets
// within the bins, is where the region's targets meet bins 0 … N/2.
struct Placed {
    int64_t source, target, count;
};

inline __attribute__((always_inline)) Placed PlaceRegion(int64_t start, int64_t end, int64_t shift, int64_t bins) {
    const int64_t first = start + shift > 0 ? start + shift : 0;
    const int64_t last = end + shift < bins ? end + shift : bins;
    return {first - shift, first, last - first};
}

// The region of peak p, bins start … end − 1, and its shift: mostly from
// the configuration's cache, which RefreshPeakCaches has made current.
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

}  // namespace
}  // namespace dilatone
