// One channel of Modaline: parameter snapshot, scale, glide, redesign, and
// the bank's per-sample sum.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DenormalGuard.h"
#include "DigitalFilters.h"
#include "Modaline.h"
#include "ModalineDesign.h"

using namespace modaline;
using ModalineKernel = Modaline::ModalineKernel;

namespace {

// Eight filters side by side. Each lane does exactly the scalar step's
// arithmetic in the same order, so the results are the same bits.
typedef float Lanes __attribute__((vector_size(32)));

// One group of lanes over a slice: state holds x[n−1], x[n−2], y[n−1],
// y[n−2] per lane. Built for AVX as well, taken when the processor has it;
// neither build fuses operations, so both give the same bits.
__attribute__((target_clones("avx", "default"))) void RunGroup(int type, const float* c, Lanes* state,
                                                                 const float* source, int frames, Lanes* outputs) {
    Lanes c0, c1, c2, c3, c4;  // slot by slot; the copy need not be aligned
    std::memcpy(&c0, c, sizeof c0);
    std::memcpy(&c1, c + 8, sizeof c1);
    std::memcpy(&c2, c + 16, sizeof c2);
    std::memcpy(&c3, c + 24, sizeof c3);
    std::memcpy(&c4, c + 32, sizeof c4);
    Lanes x0 = state[0], x1 = state[1], y0 = state[2], y1 = state[3];
    switch (type) {
        case kFilterTypeReson:
            for (int i = 0; i < frames; ++i) {
                const float x = source[i];
                const Lanes y = c0 * x - c1 * y0 - c2 * y1;
                y1 = y0;
                y0 = y;
                outputs[i] = y;
            }
            break;
        case kFilterTypeButterworth:
        case kFilterTypeBiquad:
            for (int i = 0; i < frames; ++i) {
                const float x = source[i];
                const Lanes y = c0 * x + c1 * x0 + c2 * x1 - c3 * y0 - c4 * y1;
                x1 = x0;
                x0 = x - Lanes{};  // x in every lane
                y1 = y0;
                y0 = y;
                outputs[i] = y;
            }
            break;
        case kFilterTypeConstantGain:
            for (int i = 0; i < frames; ++i) {
                const float x = source[i];
                const Lanes y = x - c0 * x1 + c1 * y0 - c2 * y1;
                x1 = x0;
                x0 = x - Lanes{};
                y1 = y0;
                y0 = y;
                outputs[i] = y;
            }
            break;
        default: break;
    }
    state[0] = x0, state[1] = x1, state[2] = y0, state[3] = y1;
}

}  // namespace

ModalineKernel::ModalineKernel(AUEffectBase* inAudioUnit) : AUKernelBase(inAudioUnit) {
    stateStride = StateStrideFor(GetSampleRate());
    coefficients.assign(static_cast<size_t>(kMaxFilters) * kCoefficientsPerFilter, 0.0f);
    inputHistory.assign(static_cast<size_t>(kMaxFilters) * stateStride, 0.0f);
    outputHistory.assign(static_cast<size_t>(kMaxFilters) * stateStride, 0.0f);
    groupCoefficients.assign(static_cast<size_t>(kMaxFilters / kLanes) * kGroupSlots * kLanes, 0.0f);
    rows.assign(static_cast<size_t>(kMaxFilters) * kRowFrames, 0.0f);
    sums.assign(kRowFrames, 0.0f);
}

ModalineKernel::~ModalineKernel() = default;

void ModalineKernel::Reset() { ClearHistories(); }

void ModalineKernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                             UInt32 /*inNumChannels*/, bool& ioSilence) {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    const Settings s = Modaline::SanitiseSettings(raw);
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
        for (int j = 0; j < lastNumFilters; ++j) {
            const float f = filterFrequencies[j];
            if (!(f > 0.0f)) continue;
            activeFilters[activeCount++] = j;
            float* block = &coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter];
            DesignFilter(filterType, block, f, bandwidthCents, sampleRate, stateStride);
            if (filterType == kFilterTypeComb) combLength[j] = CombRingLength(block);
        }
    }

    // The fast path's copy, slot by slot across lanes.
    groupCount = (activeCount + kLanes - 1) / kLanes;
    std::fill(groupCoefficients.begin(), groupCoefficients.end(), 0.0f);
    for (int a = 0; a < activeCount; ++a) {
        const float* block = &coefficients[static_cast<size_t>(activeFilters[a]) * kCoefficientsPerFilter];
        const int group = a / kLanes;
        const int lane = a % kLanes;
        for (int slot = 0; slot < kGroupSlots; ++slot) {
            groupCoefficients[(static_cast<size_t>(group) * kGroupSlots + slot) * kLanes + lane] = block[slot];
        }
    }
    ClearHistories();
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
    if (designType == kFilterTypeComb) {
        // Combs run filter after filter per sample, as in the reference:
        // their rows gained nothing.
        RenderReference(source, out, frames);
        return;
    } else if (designType > kFilterTypeComb && designType < kFilterTypeCount) {
        RenderGroups(source, frames);
    }
    // Sample-parallel sums, each still adding the filters in ascending order.
    std::fill(out, out + frames, 0.0f);
    if (designType < 0 || designType >= kFilterTypeCount) return;
    for (int a = 0; a < activeCount; ++a) {
        const float* row = &rows[static_cast<size_t>(a) * kRowFrames];
        for (int i = 0; i < frames; ++i) out[i] += row[i];
    }
}

void ModalineKernel::RenderGroups(const float* source, int frames) {
    alignas(32) Lanes outputs[kRowFrames];
    const size_t stride = static_cast<size_t>(stateStride);
    for (int g = 0; g < groupCount; ++g) {
        const float* c = &groupCoefficients[static_cast<size_t>(g) * kGroupSlots * kLanes];
        const int lanes = std::min(kLanes, activeCount - g * kLanes);
        Lanes x0 = {}, x1 = {}, y0 = {}, y1 = {};
        for (int l = 0; l < lanes; ++l) {
            const size_t j = static_cast<size_t>(activeFilters[g * kLanes + l]);
            x0[l] = inputHistory[j * stride];
            x1[l] = inputHistory[j * stride + 1];
            y0[l] = outputHistory[j * stride];
            y1[l] = outputHistory[j * stride + 1];
        }
        Lanes state[4] = {x0, x1, y0, y1};
        RunGroup(designType, c, state, source, frames, outputs);
        x0 = state[0], x1 = state[1], y0 = state[2], y1 = state[3];
        for (int l = 0; l < lanes; ++l) {
            const size_t j = static_cast<size_t>(activeFilters[g * kLanes + l]);
            inputHistory[j * stride] = x0[l];
            inputHistory[j * stride + 1] = x1[l];
            outputHistory[j * stride] = y0[l];
            outputHistory[j * stride + 1] = y1[l];
            float* row = &rows[static_cast<size_t>(g * kLanes + l) * kRowFrames];
            for (int i = 0; i < frames; ++i) row[i] = outputs[i][l];
        }
    }
}
