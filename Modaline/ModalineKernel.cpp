// One channel of Modaline: parameter snapshot, scale, glide, redesign, and
// the bank's per-sample sum.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "DenormalGuard.h"
#include "DigitalFilters.h"
#include "Modaline.h"
#include "ModalineDesign.h"
#include "ModalineLanes.h"

using namespace modaline;
using ModalineKernel = Modaline::ModalineKernel;

ModalineKernel::ModalineKernel(AUEffectBase* inAudioUnit) : AUKernelBase(inAudioUnit) {
    stateStride = StateStrideFor(GetSampleRate());
    coefficients.assign(static_cast<size_t>(kMaxFilters) * kCoefficientsPerFilter, 0.0f);
    inputHistory.assign(static_cast<size_t>(kMaxFilters) * stateStride, 0.0f);
    outputHistory.assign(static_cast<size_t>(kMaxFilters) * stateStride, 0.0f);
    sums.assign(kRowFrames, 0.0f);

    // Coefficients (5 slots), state (4) and scratch, each 64-byte aligned.
    constexpr size_t kCoefficientFloats = modaline::kMaxLanes * 5;
    constexpr size_t kStateFloats = modaline::kMaxLanes * 4;
    laneStorage.assign(kCoefficientFloats + kStateFloats + modaline::kLaneScratch + 16, 0.0f);
    const uintptr_t address = reinterpret_cast<uintptr_t>(laneStorage.data());
    laneCoefficients = laneStorage.data() + ((64 - address % 64) % 64) / sizeof(float);
    laneState = laneCoefficients + kCoefficientFloats;
    laneScratch = laneState + kStateFloats;
    lanes = modaline::LaneRendererFor(0);
}

bool ModalineKernel::UseLaneWidth(int width) {
    const modaline::LaneRenderer* renderer = modaline::LaneRendererFor(width);
    if (renderer == nullptr) return false;
    lanes = renderer;
    LayOutLanes();
    return true;
}

int ModalineKernel::LaneWidth() const { return lanes->width; }

ModalineKernel::~ModalineKernel() = default;

void ModalineKernel::Reset() { ClearHistories(); }

void ModalineKernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                             UInt32 /*inNumChannels*/, bool& ioSilence) {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    const Settings s = SanitiseSettings(raw);
    const double sampleRate = GetSampleRate();

    DenormalGuard flushDenormals;
    Prepare(s, inFramesToProcess, sampleRate);

    // Decibels become 10^(dB/10) in this effect, not 10^(dB/20).
    const float gainFactor = static_cast<float>(std::pow(10.0, static_cast<double>(s.gain) / 10.0));
    const float wet = s.mix;
    const float dry = 1.0f - s.mix;
    bool sounding = false;
    bool poisoned = false;
    for (UInt32 start = 0; start < inFramesToProcess; start += kRowFrames) {
        const int n = static_cast<int>(std::min<UInt32>(kRowFrames, inFramesToProcess - start));
        const float* source = inSourceP + start;
        float* destination = inDestP + start;  // may be source: each x is read before its output is written
        if (useReference) {
            RenderReference(source, sums.data(), n);
        } else {
            RenderRowsSlice(source, sums.data(), n);
        }
        for (int i = 0; i < n; ++i) {
            const float sum = sums[i];
            const float x = source[i];
            float out = 0.0f;
            if (std::isfinite(sum)) {
                out = sum * gainFactor;
                if (wet != 1.0f) out = wet * out + dry * x;
                if (!std::isfinite(out)) out = 0.0f;
            } else {
                poisoned = true;
            }
            destination[i] = out;
            sounding |= out != 0.0f;
        }
    }
    // A non-finite value can only enter a filter's history at a sample where
    // that filter's output, and so the sum, is not finite.
    if (poisoned) ClearNonFiniteHistories();
    if (sounding) ioSilence = false;
}

void ModalineKernel::LoadScale(int scale) {
    scaleIntervals[0] = 0;
    modaline::LoadScale(scale, scaleIntervals, &scaleSteps);
}

void ModalineKernel::Prepare(const Settings& s, UInt32 frames, double sampleRate) {
    bool retuneForced = false;
    if (static_cast<float>(s.scale) != lastScale) {
        lastScale = static_cast<float>(s.scale);
        LoadScale(s.scale);
        retuneForced = true;
    }

    // A new fundamental glides from the last target, not from where a glide
    // under way has got to. The first call tunes at once.
    const float F = s.fundamental;
    const float T = s.interpolationTime;
    if (F != lastFundamental && lastFundamental != -99.0f && T > 0.0f) {
        glideIncrement = static_cast<float>(static_cast<double>(frames) / (sampleRate * static_cast<double>(T)));
        glideSpan = F - lastFundamental;
        glideProgress = glideIncrement;
        glideStart = lastFundamental;
        lastFundamental = F;
        retuneForced = true;
    }
    float F0 = F;
    if (glideProgress > 0.0f) {
        F0 = glideStart + glideSpan * glideProgress;
        glideProgress = glideProgress + glideIncrement;
        if (static_cast<double>(glideProgress) >= 1.0) {
            glideProgress = 0.0f;
            F0 = glideStart + glideSpan;
            retuneForced = true;
        }
    }

    const int N = s.numFilters;
    const bool retune = F0 != lastFundamental || N != lastNumFilters || retuneForced;
    const bool redesign = retune || static_cast<float>(s.filterType) != lastFilterType || s.bandwidth != lastBandwidth;
    if (!redesign) return;

    lastFilterType = static_cast<float>(s.filterType);
    lastBandwidth = s.bandwidth;
    if (scaleSteps == 0 || scaleSteps > kMaxScaleSteps) scaleSteps = 1;
    if (retune) {
        BuildLadder(F0, N, scaleIntervals, scaleSteps, sampleRate, filterFrequencies);
        if (glideProgress == 0.0f) lastFundamental = F0;
        lastNumFilters = N;
    }
    Redesign(s.filterType, s.bandwidth, sampleRate);
}

void ModalineKernel::Redesign(int filterType, float bandwidthCents, double sampleRate) {
    designType = filterType;
    activeCount = 0;
    if (filterType >= 0 && filterType < kFilterTypeCount) {
        const BankDesign design = MakeBankDesign(filterType, bandwidthCents, sampleRate, stateStride);
        for (int j = 0; j < lastNumFilters; ++j) {
            const float f = filterFrequencies[j];
            if (!(f > 0.0f)) continue;
            activeFilters[activeCount++] = j;
            float* block = &coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter];
            DesignFilter(design, block, f);
            if (filterType == kFilterTypeComb) combLength[j] = CombRingLength(block);
        }
    }

    LayOutLanes();
    ClearHistories();
}

// The active filters' coefficients across the renderer's lanes: filter a
// (in ascending order) is lane a % width of group a / width.
void ModalineKernel::LayOutLanes() {
    const int W = lanes->width;
    const bool comb = designType == kFilterTypeComb;
    const int slots = comb ? 4 : 5;
    std::fill(laneCoefficients, laneCoefficients + modaline::kMaxLanes * 5, 0.0f);
    for (int a = 0; a < activeCount; ++a) {
        const int j = activeFilters[a];
        const float* block = &coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter];
        const int g = a / W, l = a % W;
        // A comb's lanes take its fraction, feedback, level and blocker pole.
        for (int s = 0; s < slots; ++s) laneCoefficients[(g * slots + s) * W + l] = block[comb ? s + 1 : s];
        if (comb) {
            laneRings[a] = &outputHistory[static_cast<size_t>(j) * stateStride];
            laneRingLengths[a] = combLength[j];
        }
    }
}

// Only what the filters read: two floats of each history, or a comb's ring.
void ModalineKernel::ClearHistories() {
    for (int j = 0; j < kMaxFilters; ++j) {
        float* in = &inputHistory[static_cast<size_t>(j) * stateStride];
        float* out = &outputHistory[static_cast<size_t>(j) * stateStride];
        in[0] = in[1] = out[0] = out[1] = 0.0f;
    }
    if (designType == kFilterTypeComb) {
        for (int a = 0; a < activeCount; ++a) {
            const int j = activeFilters[a];
            float* ring = &outputHistory[static_cast<size_t>(j) * stateStride];
            std::fill(ring, ring + combLength[j], 0.0f);
            combPosition[j] = 0;
        }
    }
}

void ModalineKernel::ClearNonFiniteHistories() {
    for (int a = 0; a < activeCount; ++a) {
        const int j = activeFilters[a];
        float* in = &inputHistory[static_cast<size_t>(j) * stateStride];
        float* out = &outputHistory[static_cast<size_t>(j) * stateStride];
        const int length = designType == kFilterTypeComb ? combLength[j] : 2;
        bool finite = std::isfinite(in[0]) && std::isfinite(in[1]);
        for (int k = 0; k < length; ++k) finite = finite && std::isfinite(out[k]);
        if (finite) continue;
        in[0] = in[1] = 0.0f;
        std::fill(out, out + length, 0.0f);
        combPosition[j] = 0;
    }
}

void ModalineKernel::RenderReference(const float* source, float* out, int frames) {
    const float* c = coefficients.data();
    float* ih = inputHistory.data();
    float* oh = outputHistory.data();
    const size_t stride = static_cast<size_t>(stateStride);
    for (int i = 0; i < frames; ++i) {
        const float x = source[i];
        float sum = 0.0f;
        for (int a = 0; a < activeCount; ++a) {
            const int j = activeFilters[a];
            const float* block = c + static_cast<size_t>(j) * kCoefficientsPerFilter;
            float* xh = ih + j * stride;
            float* yh = oh + j * stride;
            switch (designType) {
                case kFilterTypeComb: sum += CombStep(block, yh, combLength[j], combPosition[j], xh, x); break;
                case kFilterTypeReson: sum += SPKitReson(block, yh, x); break;
                case kFilterTypeButterworth: sum += SPKitButterworthFilter(block, xh, yh, x); break;
                case kFilterTypeBiquad: sum += BiQuad(block, xh, yh, x); break;
                case kFilterTypeConstantGain: sum += ConstantGainFilter(block, xh, yh, x); break;
                default: break;
            }
        }
        out[i] = sum;
    }
}

void ModalineKernel::RenderRows(const float* source, float* out, int frames) {
    for (int start = 0; start < frames; start += kRowFrames) {
        RenderRowsSlice(source + start, out + start, std::min(kRowFrames, frames - start));
    }
}

void ModalineKernel::RenderRowsSlice(const float* source, float* out, int frames) {
    if (designType < 0 || designType >= kFilterTypeCount || activeCount == 0) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    // The histories stay where the reference keeps them; the lanes take a
    // copy for the slice and hand it back.
    const int W = lanes->width;
    const size_t stride = static_cast<size_t>(stateStride);
    if (designType == kFilterTypeComb) {
        for (int a = 0; a < activeCount; ++a) {
            const size_t j = static_cast<size_t>(activeFilters[a]);
            const int g = a / W, l = a % W;
            lanePositions[a] = combPosition[j];
            laneState[(g * 2 + 0) * W + l] = inputHistory[j * stride];
            laneState[(g * 2 + 1) * W + l] = inputHistory[j * stride + 1];
        }
        const modaline::LaneCombs combs{activeCount, laneRings, laneRingLengths, lanePositions, laneCoefficients,
                                        laneState};
        lanes->combs(combs, source, out, frames, laneScratch);
        for (int a = 0; a < activeCount; ++a) {
            const size_t j = static_cast<size_t>(activeFilters[a]);
            const int g = a / W, l = a % W;
            combPosition[j] = lanePositions[a];
            inputHistory[j * stride] = laneState[(g * 2 + 0) * W + l];
            inputHistory[j * stride + 1] = laneState[(g * 2 + 1) * W + l];
        }
        return;
    }
    for (int a = 0; a < activeCount; ++a) {
        const size_t j = static_cast<size_t>(activeFilters[a]);
        const int g = a / W, l = a % W;
        laneState[(g * 4 + 0) * W + l] = inputHistory[j * stride];
        laneState[(g * 4 + 1) * W + l] = inputHistory[j * stride + 1];
        laneState[(g * 4 + 2) * W + l] = outputHistory[j * stride];
        laneState[(g * 4 + 3) * W + l] = outputHistory[j * stride + 1];
    }
    const modaline::LaneBank bank{designType, activeCount, laneCoefficients, laneState};
    lanes->bank(bank, source, out, frames, laneScratch);
    // The resonator keeps no input history.
    const bool inputs = designType != kFilterTypeReson;
    for (int a = 0; a < activeCount; ++a) {
        const size_t j = static_cast<size_t>(activeFilters[a]);
        const int g = a / W, l = a % W;
        if (inputs) {
            inputHistory[j * stride] = laneState[(g * 4 + 0) * W + l];
            inputHistory[j * stride + 1] = laneState[(g * 4 + 1) * W + l];
        }
        outputHistory[j * stride] = laneState[(g * 4 + 2) * W + l];
        outputHistory[j * stride + 1] = laneState[(g * 4 + 3) * W + l];
    }
}
