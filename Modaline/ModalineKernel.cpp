// One channel of Modaline: parameter snapshot, scale, glide, redesign, and
// the bank's per-sample sum.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "DenormalGuard.h"
#include "DigitalFilters.h"
#include "ModalineKernel.h"
#include "ModalineDesign.h"
#include "ModalineLanes.h"

using namespace modaline;

// The lanes take a comb's blocker states, the first floats of its input
// history, as their state rows, in the space the other designs' rows use.
static_assert(kCombStateFloats <= ModalineKernel::kInputStride);
static_assert(kBlockerInput == 0 && kBlockerOutput == 1 && kNyquistInput == 2 && kNyquistOutput == 3 &&
              kCombStateRows == 4 && kCombStateRows <= kBankStateRows);
// Every stride holds a bank filter's output history; a layout row holds
// every slot its step reads.
static_assert(kCombStateFloats >= kBankOutputHistory && kBankCoefficientRows == kBankFormSlot + 1);

ModalineKernel::ModalineKernel(AUEffectBase* inAudioUnit, ModalineKernel* recycled) : AUKernelBase(inAudioUnit) {
    stateStride = StateStrideFor(GetSampleRate());
    if (recycled != nullptr) {
        // Each is filled below as a new one would be, without allocating.
        coefficients.swap(recycled->coefficients);
        inputHistory.swap(recycled->inputHistory);
        mSums.swap(recycled->mSums);
        mLaneStorage.swap(recycled->mLaneStorage);
        mLaneHeld.swap(recycled->mLaneHeld);
        // The output history is not cleared: every design clears what the
        // filters will read of it before they read it (ClearHistories), and
        // a kernel runs none before its first design.
        if (recycled->stateStride == stateStride) outputHistory.swap(recycled->outputHistory);
    }
    coefficients.assign(static_cast<size_t>(kMaxFilters) * kCoefficientsPerFilter, 0.0f);
    inputHistory.assign(static_cast<size_t>(kMaxFilters) * kInputStride, 0.0f);
    // Zeroed by the system page by page as they are first touched: at high
    // rates the strides are long (a tenth of a second each), and only the
    // combs' rings use more than the first two floats, and only up to their
    // length.
    if (outputHistory == nullptr) {
        outputHistory.reset(static_cast<float*>(std::calloc(static_cast<size_t>(kMaxFilters) * stateStride, sizeof(float))));
        if (outputHistory == nullptr) throw std::bad_alloc();
    }
    mSums.assign(kRowFrames, 0.0f);

    // Coefficient rows (the widest layout's), state rows and scratch, each
    // 64-byte aligned.
    constexpr size_t kCoefficientFloats = modaline::kMaxLanes * kLaneCoefficientRows;
    constexpr size_t kStateFloats = modaline::kMaxLanes * kBankStateRows;
    mLaneStorage.assign(kCoefficientFloats + kStateFloats + modaline::kLaneScratch + 16, 0.0f);
    const uintptr_t address = reinterpret_cast<uintptr_t>(mLaneStorage.data());
    mLaneCoefficients = mLaneStorage.data() + ((64 - address % 64) % 64) / sizeof(float);
    mLaneState = mLaneCoefficients + kCoefficientFloats;
    mLaneScratch = mLaneState + kStateFloats;
    mLaneHeld.assign(static_cast<size_t>(modaline::kMaxLanes) * kBankHeldRows, 0.0);
    mLanes = modaline::LaneRendererFor(0);
}

bool ModalineKernel::UseLaneWidth(int width) {
    const modaline::LaneRenderer* renderer = modaline::LaneRendererFor(width);
    if (renderer == nullptr) return false;
    mLanes = renderer;
    LayOutLanes();
    return true;
}

int ModalineKernel::LaneWidth() const { return mLanes->width; }

ModalineKernel::~ModalineKernel() = default;

void ModalineKernel::Reset() { ClearHistories(); }

void ModalineKernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                             UInt32 /*inNumChannels*/, bool& ioSilence) {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    const modaline::Settings s = SanitiseSettings(raw);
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
        if (mUseReference) {
            RenderReference(source, mSums.data(), n);
        } else {
            RenderRowsSlice(source, mSums.data(), n);
        }
        for (int i = 0; i < n; ++i) {
            const float sum = mSums[i];
            const float x = source[i];
            poisoned |= !std::isfinite(sum);
            // A failed wet sum (not finite, or overflowing with the gain)
            // counts as silence, and a dry mix is the input whatever the
            // filters do.
            const float wetOut = sum * gainFactor;
            float out;
            if (wet == 0.0f) {
                out = x;
            } else if (!std::isfinite(wetOut)) {
                out = wet == 1.0f ? 0.0f : dry * x;
            } else {
                out = wet == 1.0f ? wetOut : wet * wetOut + dry * x;
            }
            if (!std::isfinite(out)) out = 0.0f;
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

// A new fundamental glides from the last target, not from where a glide
// under way has got to. The first call tunes at once. Returns the
// fundamental this call tunes to.
float ModalineKernel::Glide(float F, float T, UInt32 frames, double sampleRate, bool& retuneForced) {
    if (F != lastFundamental && lastFundamental != kNeverSet && T > 0.0f) {
        glideIncrement = static_cast<float>(static_cast<double>(frames) / (sampleRate * static_cast<double>(T)));
        glideSpan = F - lastFundamental;
        glideProgress = glideIncrement;
        glideStart = lastFundamental;
        lastFundamental = F;
        retuneForced = true;
    }
    // Ranges keep the glide finite; should it ever fail, the bank moves to
    // the new target at once rather than going silent.
    const bool finite = std::isfinite(glideStart + glideSpan * glideProgress) && std::isfinite(glideIncrement);
    if (glideProgress > 0.0f && !finite) {
        glideProgress = 0.0f;
        lastFundamental = F;
        retuneForced = true;
    }
    if (!(glideProgress > 0.0f)) return F;
    float F0 = glideStart + glideSpan * glideProgress;
    glideProgress = glideProgress + glideIncrement;
    if (static_cast<double>(glideProgress) >= 1.0) {
        glideProgress = 0.0f;
        F0 = glideStart + glideSpan;
        retuneForced = true;
    }
    return F0;
}

void ModalineKernel::Prepare(const modaline::Settings& s, UInt32 frames, double sampleRate) {
    bool retuneForced = false;
    if (static_cast<float>(s.scale) != lastScale) {
        lastScale = static_cast<float>(s.scale);
        LoadScale(s.scale);
        retuneForced = true;
    }

    const float F0 = Glide(s.fundamental, s.interpolationTime, frames, sampleRate, retuneForced);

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
    Redesign(FilterTypeFromMenu(s.filterType), s.bandwidth, sampleRate);
}

void ModalineKernel::Redesign(FilterType type, float bandwidthCents, double sampleRate) {
    mDesignType = type;
    const BankDesign design = MakeBankDesign(type, bandwidthCents, sampleRate, stateStride);
    mActiveCount = DesignBank(design, filterFrequencies, lastNumFilters, coefficients.data(), mActiveFilters);
    if (type == FilterType::Comb) {
        for (int a = 0; a < mActiveCount; ++a) {
            const int j = mActiveFilters[a];
            mCombLength[j] = CombRingLength(&coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter]);
        }
    }

    LayOutLanes();
    ClearHistories();
}

// The active filters' coefficients across the renderer's lanes, in
// ascending order.
void ModalineKernel::LayOutLanes() {
    const int W = mLanes->width;
    const bool comb = mDesignType == FilterType::Comb;
    const int rows = comb ? kCombCoefficientRows : kBankCoefficientRows;
    std::fill(mLaneCoefficients, mLaneCoefficients + modaline::kMaxLanes * kLaneCoefficientRows, 0.0f);
    for (int a = 0; a < mActiveCount; ++a) {
        const int j = mActiveFilters[a];
        const float* block = &coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter];
        // A comb's lanes take its allpass, feedback, level and blocker pole.
        for (int s = 0; s < rows; ++s) mLaneCoefficients[LaneSlot(a, s, rows, W)] = block[comb ? s + 1 : s];
        if (comb) {
            mLaneRings[a] = &outputHistory.get()[static_cast<size_t>(j) * stateStride];
            mLaneAllpasses[a] = &inputHistory[static_cast<size_t>(j) * kInputStride + kAllpassOutput1];
            mLaneRingLengths[a] = mCombLength[j];
        }
    }
}

// Only what the filters read: two floats of input history and four of
// output history, or a comb's ring and state.
void ModalineKernel::ClearHistories() {
    for (int j = 0; j < kMaxFilters; ++j) {
        float* in = &inputHistory[static_cast<size_t>(j) * kInputStride];
        float* out = &outputHistory.get()[static_cast<size_t>(j) * stateStride];
        in[0] = in[1] = 0.0f;
        std::fill(out, out + kBankOutputHistory, 0.0f);
    }
    if (mDesignType == FilterType::Comb) {
        for (int a = 0; a < mActiveCount; ++a) {
            const int j = mActiveFilters[a];
            float* in = &inputHistory[static_cast<size_t>(j) * kInputStride];
            std::fill(in, in + kCombStateFloats, 0.0f);
            // A glide redesigns every call: clearing each whole ring (up to
            // a tenth of a second of samples each) would cost as much as the
            // call. The ring is zero from here on; ClearCombRingsAhead makes
            // it so just before its values are read.
            mCombZeros[j] = mCombLength[j];
            mCombPosition[j] = 0;
        }
    }
}

// A slice of `frames` samples reads each ring's values from its position on
// (the oldest) and the three after it (the allpass's taps): those still owed
// a clearing are cleared now. The slice writes over the first `frames` of
// them, which are then no longer owed. The ring is written from slot 0 on
// after a clearing, so the owed values lie between the position and the
// ring's end, never wrapping.
void ModalineKernel::ClearCombRingsAhead(int frames) {
    if (mDesignType != FilterType::Comb) return;
    for (int a = 0; a < mActiveCount; ++a) {
        const int j = mActiveFilters[a];
        const int owed = mCombZeros[j];
        if (owed == 0) continue;
        float* ahead = &outputHistory.get()[static_cast<size_t>(j) * stateStride + mCombPosition[j]];
        std::fill(ahead, ahead + std::min(owed, frames + 3), 0.0f);
        mCombZeros[j] = owed - std::min(owed, frames);
    }
}

void ModalineKernel::ClearNonFiniteHistories() {
    for (int a = 0; a < mActiveCount; ++a) {
        const int j = mActiveFilters[a];
        float* in = &inputHistory[static_cast<size_t>(j) * kInputStride];
        float* out = &outputHistory.get()[static_cast<size_t>(j) * stateStride];
        const bool comb = mDesignType == FilterType::Comb;
        const bool pair = !comb && IsPolePairForm(&coefficients[static_cast<size_t>(j) * kCoefficientsPerFilter]);
        const int length = comb ? mCombLength[j] : kBankOutputHistory;
        const int states = comb ? kCombStateFloats : 2;
        bool finite = true;
        for (int k = 0; k < states; ++k) finite = finite && std::isfinite(in[k]);
        if (pair) {
            // Doubles that a float output cannot hold poison the sum as surely.
            for (int k = 0; k < 2; ++k) finite = finite && std::isfinite(static_cast<float>(HeldOutput(out, k)));
        } else {
            for (int k = 0; k < length; ++k) finite = finite && std::isfinite(out[k]);
        }
        if (finite) continue;
        std::fill(in, in + states, 0.0f);
        std::fill(out, out + length, 0.0f);
        mCombPosition[j] = 0;
        mCombZeros[j] = 0;
    }
}

void ModalineKernel::RenderReference(const float* source, float* out, int frames) {
    ClearCombRingsAhead(frames);
    const float* c = coefficients.data();
    float* ih = inputHistory.data();
    float* oh = outputHistory.get();
    const size_t stride = static_cast<size_t>(stateStride);
    for (int i = 0; i < frames; ++i) {
        const float x = source[i];
        float sum = 0.0f;
        for (int a = 0; a < mActiveCount; ++a) {
            const int j = mActiveFilters[a];
            const float* block = c + static_cast<size_t>(j) * kCoefficientsPerFilter;
            float* xh = ih + j * kInputStride;
            float* yh = oh + j * stride;
            switch (mDesignType) {
                case FilterType::Comb: sum += CombStep(block, yh, mCombLength[j], mCombPosition[j], xh, x); break;
                case FilterType::Reson: sum += SPKitReson(block, yh, x); break;
                case FilterType::Butterworth: sum += SPKitButterworthFilter(block, xh, yh, x); break;
                case FilterType::Biquad: sum += BiQuad(block, xh, yh, x); break;
                case FilterType::ConstantGain: sum += ConstantGainFilter(block, xh, yh, x); break;
                case FilterType::None: break;
            }
        }
        out[i] = sum;
    }
}

void ModalineKernel::RenderRowsSlice(const float* source, float* out, int frames) {
    if (mDesignType == FilterType::None || mActiveCount == 0) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    // The histories stay where the reference keeps them; the lanes take a
    // copy for the slice and hand it back.
    const int W = mLanes->width;
    const size_t stride = static_cast<size_t>(stateStride);
    if (mDesignType == FilterType::Comb) {
        ClearCombRingsAhead(frames);
        for (int a = 0; a < mActiveCount; ++a) {
            const size_t j = static_cast<size_t>(mActiveFilters[a]);
            mLanePositions[a] = mCombPosition[j];
            for (int k = 0; k < kCombStateRows; ++k) mLaneState[LaneSlot(a, k, kCombStateRows, W)] = inputHistory[j * kInputStride + k];
        }
        const modaline::LaneCombs combs{mActiveCount,   stateStride,    mLaneRings,        mLaneRingLengths,
                                        mLanePositions, mLaneAllpasses, mLaneCoefficients, mLaneState};
        mLanes->combs(combs, source, out, frames, mLaneScratch);
        for (int a = 0; a < mActiveCount; ++a) {
            const size_t j = static_cast<size_t>(mActiveFilters[a]);
            mCombPosition[j] = mLanePositions[a];
            for (int k = 0; k < kCombStateRows; ++k) inputHistory[j * kInputStride + k] = mLaneState[LaneSlot(a, k, kCombStateRows, W)];
        }
        return;
    }
    // A direct filter's outputs go to the state rows, a pole-pair filter's
    // doubles to the held rows; the other rows of each lane stay zero.
    for (int a = 0; a < mActiveCount; ++a) {
        const size_t j = static_cast<size_t>(mActiveFilters[a]);
        const float* out = &outputHistory.get()[j * stride];
        const bool pair = IsPolePairForm(&coefficients[j * kCoefficientsPerFilter]);
        mLaneState[LaneSlot(a, kInput1, kBankStateRows, W)] = inputHistory[j * kInputStride];
        mLaneState[LaneSlot(a, kInput2, kBankStateRows, W)] = inputHistory[j * kInputStride + 1];
        mLaneState[LaneSlot(a, kOutput1, kBankStateRows, W)] = pair ? 0.0f : out[0];
        mLaneState[LaneSlot(a, kOutput2, kBankStateRows, W)] = pair ? 0.0f : out[1];
        mLaneHeld[LaneSlot(a, 0, kBankHeldRows, W)] = pair ? HeldOutput(out, 0) : 0.0;
        mLaneHeld[LaneSlot(a, 1, kBankHeldRows, W)] = pair ? HeldOutput(out, 1) : 0.0;
    }
    // The last group's unused lanes run the steps on zero coefficients: from
    // zero state, both keep them at zero.
    for (int a = mActiveCount; a % W != 0; ++a) {
        for (int k = 0; k < kBankStateRows; ++k) mLaneState[LaneSlot(a, k, kBankStateRows, W)] = 0.0f;
        for (int k = 0; k < kBankHeldRows; ++k) mLaneHeld[LaneSlot(a, k, kBankHeldRows, W)] = 0.0;
    }
    const modaline::LaneBank bank{mDesignType, mActiveCount, mLaneCoefficients, mLaneState, mLaneHeld.data()};
    mLanes->bank(bank, source, out, frames, mLaneScratch);
    // The resonator keeps no input history.
    const bool inputs = mDesignType != FilterType::Reson;
    for (int a = 0; a < mActiveCount; ++a) {
        const size_t j = static_cast<size_t>(mActiveFilters[a]);
        float* out = &outputHistory.get()[j * stride];
        if (inputs) {
            inputHistory[j * kInputStride] = mLaneState[LaneSlot(a, kInput1, kBankStateRows, W)];
            inputHistory[j * kInputStride + 1] = mLaneState[LaneSlot(a, kInput2, kBankStateRows, W)];
        }
        if (IsPolePairForm(&coefficients[j * kCoefficientsPerFilter])) {
            HoldOutput(out, 0, mLaneHeld[LaneSlot(a, 0, kBankHeldRows, W)]);
            HoldOutput(out, 1, mLaneHeld[LaneSlot(a, 1, kBankHeldRows, W)]);
        } else {
            out[0] = mLaneState[LaneSlot(a, kOutput1, kBankStateRows, W)];
            out[1] = mLaneState[LaneSlot(a, kOutput2, kBankStateRows, W)];
        }
    }
}
