// The bank's fast path: the active filters side by side in the lanes of the
// widest vectors the processor has (16, 8 or 4 floats, chosen at run time),
// every lane doing exactly the scalar step's arithmetic in the same order,
// so the outputs are the same bits. Each block of samples runs every group
// of lanes through the block, then the per-sample sums are formed sample-
// parallel, still adding the filters in ascending order.
#pragma once

#include "ModalineParameters.h"

namespace modaline {

// Lanes per vector of the widest renderer.
constexpr int kWidestLanes = 16;
// Lanes the layouts below reserve: every filter, in whole groups of the widest.
constexpr int kMaxLanes = (kMaxFilters + kWidestLanes - 1) / kWidestLanes * kWidestLanes;
// Samples per block: small enough that a block's outputs for every lane stay in L1.
constexpr int kLaneBlock = 32;
// Samples a short comb group runs through between reading and writing its
// rings, and the rows of its line: the part of each ring the span reads,
// then the span's new values.
constexpr int kCombSpan = 8 * kLaneBlock;
constexpr int kShortLineRows = 2 * kCombSpan + 4;
// Floats per lane of a comb group's staging rows: the part of a ring a span
// reads, in whole vectors, twice over where it wraps, then the span's sums
// or values.
constexpr int kCombStageFloats = 2 * (kCombSpan + 32);
// Rows of a long comb group's taps: a span's and its three, in whole
// squares of the widest renderer.
constexpr int kCombTapRows = (kCombSpan + 3 + kWidestLanes - 1) / kWidestLanes * kWidestLanes;
// Floats of one block's loop values, every group's.
constexpr int kCombBlockFloats = kMaxLanes * kLaneBlock;
// Comb groups with short rings run side by side, this many at a time.
constexpr int kShortGroups = 4;
// A renderer's scratch, part by part (offsets in floats), each sized for the
// widest renderer. The combs take: their loop values for a span (lane-major,
// block by block), one block's outputs after the blockers, the short groups'
// lines, one group's rings staged contiguously per lane, and the long
// groups' taps, lane-interleaved. The bank's block outputs take the first part.
constexpr int kScratchSpanValues = 0;
constexpr int kScratchBlockOutputs = kScratchSpanValues + kCombSpan * kMaxLanes;
constexpr int kScratchShortLines = kScratchBlockOutputs + kCombBlockFloats;
constexpr int kScratchStage = kScratchShortLines + kShortGroups * kShortLineRows * kWidestLanes;
constexpr int kScratchTaps = kScratchStage + kCombStageFloats * kWidestLanes;
// Floats of scratch a renderer needs.
constexpr int kLaneScratch = kScratchTaps + kCombTapRows * kMaxLanes;

// Every lane layout: active filter a is lane a % width of group a / width,
// and a group's rows follow one another, each row one value per lane. Row k
// of group g of a layout with `rows` rows per group begins at LaneRow(...).
constexpr int LaneRow(int g, int k, int rows, int width) { return (g * rows + k) * width; }
// Where row k holds active filter a's value.
constexpr int LaneSlot(int a, int k, int rows, int width) { return LaneRow(a / width, k, rows, width) + a % width; }

// Rows per group of each layout, and the state rows of the bank's filters.
constexpr int kBankCoefficientRows = 6;
constexpr int kBankStateRows = 4;
constexpr int kCombCoefficientRows = 6;
constexpr int kCombStateRows = 4;
constexpr int kLaneCoefficientRows = kCombCoefficientRows > kBankCoefficientRows ? kCombCoefficientRows
                                                                                  : kBankCoefficientRows;
enum CombCoefficientRow : int { kRowA1 = 0, kRowA2 = 1, kRowA3 = 2, kRowFeedback = 3, kRowLevel = 4, kRowPole = 5 };
enum BankStateRow : int { kInput1 = 0, kInput2 = 1, kOutput1 = 2, kOutput2 = 3 };
constexpr int kBankHeldRows = 2;

// The filters of the "Filter type" menu but the comb (Butterworth and Biquad
// share a step). Coefficient row s holds slot s (0–5) of each filter's
// block, row 5 its form. State rows x[n−1], x[n−2], y[n−1], y[n−2] (the
// direct form's outputs); held rows, of doubles, a pole-pair filter's
// y[n−1] and y[n−2]. A group with pole-pair filters runs their step in
// double, and with both forms both steps, each lane keeping its own. Unused
// lanes hold zeros and are never summed.
struct LaneBank {
    FilterType type;
    int count;
    const float* coefficients;
    float* state;
    double* held;
};

// Comb filters: each comb's ring of past values and its allpass's last
// three outputs, read and written as the scalar step does, and its DC
// blocker. Coefficient rows: allpass a1–a3, feedback, output level and
// blocker pole (block slots 1–6); state rows: the DC and then the Nyquist
// blocker's previous input and output.
struct LaneCombs {
    int count;
    int capacity;  // floats from each ring's start that may be read, L or more
    float* const* rings;
    const int* lengths;
    int* positions;
    float* const* allpasses;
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
