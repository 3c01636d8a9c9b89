// Modaline: a bank of up to 120 band-pass filters per channel, tuned to a
// scale laid over octaves of a fundamental that glides to each new value.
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


class Modaline : public AUEffectBase {
public:
    explicit Modaline(AudioComponentInstance inComponentInstance);
    ~Modaline() override;

    OSStatus Version() override { return 0x00010000; }
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override;
    // The bank rings on after its input stops; hosts must keep rendering.
    bool SupportsTail() override { return true; }
    // Seconds the bank, as the current parameters design it, takes to ring
    // down by 60 dB.
    Float64 GetTailTime() override;
    AUKernelBase* NewKernel() override;
    AUKernelBase* RemakeKernel(AUKernelBase* old) override;

    using Settings = modaline::Settings;

    class ModalineKernel : public AUKernelBase {
    public:
        // recycled: a kernel of the same effect whose allocations this one
        // takes (it is left with none, only to be deleted); the new kernel
        // is exactly as one made without it.
        explicit ModalineKernel(AUEffectBase* inAudioUnit, ModalineKernel* recycled = nullptr);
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
        void UseReferencePath(bool reference) { useReference = reference; }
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
        int ActiveFilterCount() const { return activeCount; }
        float GlideProgress() const { return glideProgress; }

        // Floats of each filter's input history.
        static constexpr int kInputStride = 8;

        // Process runs longer slices in pieces of this size.
        static constexpr int kRowFrames = 256;

    private:
        void LoadScale(int scale);
        void Prepare(const Settings& s, UInt32 frames, double sampleRate);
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

        // Filter j's coefficient block starts at 10·j; its output history
        // (a comb's ring) at j·stateStride, its input history (a comb's
        // blocker and allpass states) at j·kInputStride.
        float filterFrequencies[modaline::kMaxFilters] = {};
        std::unique_ptr<float, decltype(&std::free)> outputHistory{nullptr, &std::free};
        std::vector<float> inputHistory;
        float lastScale = -99.0f;
        float lastFundamental = -99.0f;
        float lastFilterType = -99.0f;
        float lastBandwidth = -99.0f;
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
        modaline::FilterType designType = modaline::FilterType::None;
        // Active filters in ascending order, and their count.
        int activeFilters[modaline::kMaxFilters] = {};
        int activeCount = 0;
        // Comb filters: ring length (floats of the output history stride)
        // and write position. A comb keeps its blocker's and allpass's state
        // at the start of its input history stride (ModalineComb.h).
        int combLength[modaline::kMaxFilters] = {};
        int combPosition[modaline::kMaxFilters] = {};
        // How many of a comb's ring values, from its position on in the
        // order they are read, are zero since its last clearing but not yet
        // written so: a redesign clears only what the next slices read.
        int combZeros[modaline::kMaxFilters] = {};

        // Fast path (ModalineLanes.h): the renderer, the active filters'
        // coefficients and state laid out across its lanes, the combs' rings,
        // ring lengths and allpass states in active order, and its scratch. One 64-byte
        // aligned block holds the floats.
        const modaline::LaneRenderer* lanes = nullptr;
        bool useReference = false;
        std::vector<float> laneStorage;
        float* laneCoefficients = nullptr;
        float* laneState = nullptr;
        std::vector<double> laneHeld;  // pole-pair filters' outputs, kMaxLanes × 2
        float* laneScratch = nullptr;
        float* laneRings[modaline::kMaxFilters] = {};
        float* laneAllpasses[modaline::kMaxFilters] = {};
        int laneRingLengths[modaline::kMaxFilters] = {};
        int lanePositions[modaline::kMaxFilters] = {};
        std::vector<float> sums;  // kRowFrames
    };
};

extern "C" AudioComponentPlugInInterface* ModalineFactory(const AudioComponentDescription* desc);
