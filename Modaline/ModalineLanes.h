// The bank's fast path: the active filters side by side in the lanes of the
// widest vectors the processor has (16, 8 or 4 floats, chosen at run time),
// every lane doing exactly the scalar step's arithmetic in the same order,
// so the outputs are the same bits. Each block of samples runs every group
// of lanes through the block, then the per-sample sums are formed sample-
// parallel, still adding the filters in ascending order.
#pragma once

namespace modaline {

// Lanes the layouts below reserve: 120 filters rounded up to whole groups of 16.
constexpr int kMaxLanes = 128;
// Samples per block: small enough that a block's outputs for every lane stay in L1.
constexpr int kLaneBlock = 32;
// Samples of comb rows formed at a time: long runs along each ring.
constexpr int kCombSpan = 256;
// Rings up to this long are unrolled into a line for each span.
constexpr int kShortRing = 64;
// Floats of scratch a renderer needs.
constexpr int kLaneScratch = kMaxLanes * kCombSpan + kMaxLanes * kLaneBlock + 8 * (kShortRing + kCombSpan);

// Filter types 1–4 (2 and 3 share a step). Active filter a is lane a % width
// of group a / width. Per group: coefficient slot s (0–4) of lane l at
// (g·5 + s)·width + l; state x[n−1], x[n−2], y[n−1], y[n−2] at (g·4 + k)·width + l.
// Unused lanes hold zeros and are never summed.
struct LaneBank {
    int type;
    int count;
    const float* coefficients;
    float* state;
};

// Comb filters: each comb's ring of past values, read and written as the
// scalar step does, and its DC blocker. Per group: fraction, feedback,
// output level and blocker pole at (g·4 + s)·width + l; the blocker's
// previous input and output at (g·2 + k)·width + l.
struct LaneCombs {
    int count;
    float* const* rings;
    const int* lengths;
    int* positions;
    const float* coefficients;
    float* state;
};

struct LaneRenderer {
    int width;
    // sums[i], i < frames (any count, any alignment): the sum over the
    // active filters, in ascending order, of each filter's output for
    // source[i]; state advances by frames samples. scratch: kLaneScratch
    // floats, 64-byte aligned.
    void (*bank)(const LaneBank& bank, const float* source, float* sums, int frames, float* scratch);
    void (*combs)(const LaneCombs& combs, const float* source, float* sums, int frames, float* scratch);
};

// The renderer of the given width (4, 8 or 16) if this processor runs it,
// else null; width 0 gives the widest it runs.
const LaneRenderer* LaneRendererFor(int width);

}  // namespace modaline
