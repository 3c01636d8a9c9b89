// One channel of Modaline: up to 120 band-pass filters tuned to a scale
// laid over octaves of a fundamental that glides to each new value, summed
// for each sample.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "AUEffectBase.h"
#include "AudioUnitTypes.h"
#include "ModalineParameters.h"

namespace modaline {
struct LaneRenderer;
}

class ModalineKernel : public AUKernelBase {
public:
    // recycled: a kernel of the same effect whose allocations this one
    // takes (it is left with none, only to be deleted); the new kernel is
    // exactly as one made without it.
    explicit ModalineKernel(AUEffectBase* inAudioUnit, ModalineKernel* recycled = nullptr);
    // A new kernel from old's allocations (TableEffect::RemakeKernel).
    static ModalineKernel* Remade(AUEffectBase* inAudioUnit, ModalineKernel& old) {
        return new ModalineKernel(inAudioUnit, &old);
    }
    ~ModalineKernel() override;

    // Clears every history the filters read; tuning, designs and a glide stay.
    void Reset() override;
    using AUKernelBase::Process;
    void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess, UInt32 inNumChannels,
                 bool& ioSilence) DM_NONBLOCKING override;

    // The bank's sum for each sample, filter by filter in ascending order
    // within each sample: the definition the fast path must match bit for bit.
    void RenderReference(const float* source, float* sums, int frames);
    // Which of the two Process uses (the rows by default).
    void UseReferencePath(bool reference) { mUseReference = reference; }
    // Runs the rows at this many lanes (4, 8 or 16; 0 for the widest the
    // processor has). False, and nothing changed, if the processor cannot.
    bool UseLaneWidth(int width);
    int LaneWidth() const;

    // State, for tests.
    const float* FilterFrequencies() const { return filterFrequencies; }
    const float* Coefficients() const { return coefficients.data(); }
    const float* InputHistory() const { return inputHistory.data(); }
    const float* OutputHistory() const { return outputHistory.get(); }
    int StateStride() const { return stateStride; }
    int ActiveFilterCount() const { return mActiveCount; }
    float GlideProgress() const { return glideProgress; }

    // Floats of each filter's input history.
    static constexpr int kInputStride = 8;

    // Process runs longer slices in pieces of this size.
    static constexpr int kRowFrames = 256;

private:
    void LoadScale(int scale);
    void Prepare(const modaline::Settings& s, UInt32 frames, double sampleRate);
    float Glide(float fundamental, float seconds, UInt32 frames, double sampleRate, bool& retuneForced);
    void Redesign(modaline::FilterType type, float bandwidthCents, double sampleRate);
    void ClearHistories();
    void ClearNonFiniteHistories();
    void ClearCombRingsAhead(int frames);
    // The same sums for up to kRowFrames samples, faster: the filters run
    // side by side in the lanes of the widest vectors the processor has,
    // each writing its outputs for a block of samples, then the sums run
    // sample-parallel in filter order.
    void RenderRowsSlice(const float* source, float* out, int frames);
    void LayOutLanes();

    // What lastScale, lastFundamental, lastFilterType and lastBandwidth hold
    // before the first call acts on the parameters: below every fundamental
    // and bandwidth the ranges allow, so that call tunes and designs the
    // bank, at once rather than gliding.
    static constexpr float kNeverSet = -99.0f;

    // Filter j's coefficient block starts at 10·j; its output history
    // (a comb's ring) at j·stateStride, its input history (a comb's
    // blocker and allpass states) at j·kInputStride.
    float filterFrequencies[modaline::kMaxFilters] = {};
    std::unique_ptr<float, decltype(&std::free)> outputHistory{nullptr, &std::free};
    std::vector<float> inputHistory;
    float lastScale = kNeverSet;
    float lastFundamental = kNeverSet;
    float lastFilterType = kNeverSet;
    float lastBandwidth = kNeverSet;
    int32_t scaleIntervals[modaline::kMaxScaleSteps] = {};
    uint32_t scaleSteps = 0;
    int32_t lastNumFilters = 0;
    int32_t stateStride = 2;
    std::vector<float> coefficients;
    float glideProgress = 0.0f;
    float glideIncrement = 0.0f;
    float glideSpan = 0.0f;
    float glideStart = 0.0f;

    // The design the filters run (set at each redesign).
    modaline::FilterType mDesignType = modaline::FilterType::None;
    // Active filters in ascending order, and their count.
    int mActiveFilters[modaline::kMaxFilters] = {};
    int mActiveCount = 0;
    // Comb filters: ring length (floats of the output history stride)
    // and write position. A comb keeps its blocker's and allpass's state
    // at the start of its input history stride (ModalineComb.h).
    int mCombLength[modaline::kMaxFilters] = {};
    int mCombPosition[modaline::kMaxFilters] = {};
    // How many of a comb's ring values, from its position on in the
    // order they are read, are zero since its last clearing but not yet
    // written so: a redesign clears only what the next slices read.
    int mCombZeros[modaline::kMaxFilters] = {};

    // Fast path (ModalineLanes.h): the renderer, the active filters'
    // coefficients and state laid out across its lanes, the combs' rings,
    // ring lengths and allpass states in active order, and its scratch. One 64-byte
    // aligned block holds the floats.
    const modaline::LaneRenderer* mLanes = nullptr;
    bool mUseReference = false;
    std::vector<float> mLaneStorage;
    float* mLaneCoefficients = nullptr;
    float* mLaneState = nullptr;
    std::vector<double> mLaneHeld;  // pole-pair filters' outputs, kMaxLanes × 2
    float* mLaneScratch = nullptr;
    float* mLaneRings[modaline::kMaxFilters] = {};
    float* mLaneAllpasses[modaline::kMaxFilters] = {};
    int mLaneRingLengths[modaline::kMaxFilters] = {};
    int mLanePositions[modaline::kMaxFilters] = {};
    std::vector<float> mSums;  // kRowFrames
};
