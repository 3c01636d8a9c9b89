#include "Dilatone.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <numeric>

#include "DenormalGuard.h"
#include "RealFFT.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace dilatone;

namespace {

constexpr double pi = 3.14159265358979323846;


// ---- configuration allocation ---------------------------------------------------------------

std::atomic<void* (*)(size_t, size_t)> gAllocate{nullptr};
std::atomic<FFTSetup (*)(vDSP_Length, FFTRadix)> gCreateFFTSetup{nullptr};

void* Allocate(size_t count, size_t size) {
    auto allocate = gAllocate.load();
    return allocate != nullptr ? allocate(count, size) : std::calloc(count, size);
}

float* AllocateFloats(size_t count) { return static_cast<float*>(Allocate(count, sizeof(float))); }

// Rotates table left by R entries over count entries: new[i] = old[(i + R) mod count].
void RotateLeft(float* table, UInt32 count, UInt32 R, float* scratch) {
    std::memcpy(scratch, table, sizeof(float) * R);
    std::memmove(table, table + R, sizeof(float) * (count - R));
    std::memcpy(table + count - R, scratch, sizeof(float) * R);
}

// Keeps a frame time reduced modulo N; Fold and OverlapAdd only use it so.
SInt32 AdvanceTime(SInt32 time, UInt32 hop, UInt32 N) {
    int64_t t = (static_cast<int64_t>(time) + hop) % static_cast<int64_t>(N);
    if (t < 0) t += N;
    return static_cast<SInt32>(t);
}

}  // namespace


void SetDilatoneAllocator(const DilatoneAllocator* allocator) {
    gAllocate.store(allocator != nullptr ? allocator->allocate : nullptr);
    gCreateFFTSetup.store(allocator != nullptr ? allocator->createFFTSetup : nullptr);
}

void DestroyDilatoneConfiguration(DilatoneConfiguration* c) {
    if (c == nullptr) return;
    if (c->fftSetup != nullptr) vDSP_destroy_fftsetup(c->fftSetup);
    float* buffers[] = {c->analysisWindow, c->synthesisWindow, c->analysisBuffer, c->synthesisBuffer,
                        c->hopInput, c->outputRing, c->magnitudes,
                        c->spectrumReal, c->spectrumImag, c->stretchedReal, c->stretchedImag,
                        c->phasorCos, c->phasorSin, c->rotationScratch};
    for (float* buffer : buffers) std::free(buffer);
    std::free(c->peakBins);
    std::free(c->peakPowers);
    std::free(c->peakShifts);
    std::free(c->peakShiftStamps);
    if (PhaseVocoderState* state = c->pvState) {
        ReleasePhaseVocoderScratch(state);
        std::free(state->analysisPhase);
        std::free(state->synthesisPhase);
        std::free(state->oscAmp);
        std::free(state->oscFreq);
        std::free(state->oscIndex);
        std::free(state->oscTable);
        std::free(state);
    }
    std::free(c);
}

DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 N, DilatoneConfigurationError* error) {
    if (error != nullptr) *error = DilatoneConfigurationError::None;
    auto fail = [error](DilatoneConfiguration* c, DilatoneConfigurationError why) -> DilatoneConfiguration* {
        DestroyDilatoneConfiguration(c);
        if (error != nullptr) *error = why;
        return nullptr;
    };

    auto* c = static_cast<DilatoneConfiguration*>(Allocate(1, sizeof(DilatoneConfiguration)));
    if (c == nullptr) return fail(nullptr, DilatoneConfigurationError::Allocation);
    const UInt32 half = N / 2;
    const UInt32 bins = half + 1;
    c->fftSize = N;
    c->halfSize = half;
    c->binCount = bins;
    c->windowLength = 2 * N;
    c->ringLength = 3 * N;

    // Every block is made, and tested, before any is used.
    bool ok = true;
    auto floats = [&ok](size_t count) {
        float* p = AllocateFloats(count);
        ok = ok && p != nullptr;
        return p;
    };
    c->analysisWindow = floats(2 * N);
    c->synthesisWindow = floats(2 * N);
    c->slideLength = 6 * N;
    c->analysisStart = 0;
    c->synthesisStart = 0;
    c->analysisBuffer = floats(c->slideLength);
    c->synthesisBuffer = floats(c->slideLength);
    c->pvState = static_cast<PhaseVocoderState*>(Allocate(1, sizeof(PhaseVocoderState)));
    if (PhaseVocoderState* state = c->pvState) {
        state->analysisPhase = floats(bins);
        state->synthesisPhase = floats(bins);
        state->oscAmp = floats(bins);
        state->oscFreq = floats(bins);
        state->oscIndex = floats(bins);
        state->oscTable = floats(8192);
    } else {
        ok = false;
    }
    c->hopInput = floats(half);
    c->outputRing = floats(3 * N);
    c->magnitudes = floats(bins);
    c->peakBins = static_cast<UInt32*>(Allocate(half, sizeof(UInt32)));
    ok = ok && c->peakBins != nullptr;
    c->peakPowers = static_cast<double*>(Allocate(half, sizeof(double)));
    ok = ok && c->peakPowers != nullptr;
    c->peakPowersAlpha = NAN;
    c->peakShifts = static_cast<SInt32*>(Allocate(half, sizeof(SInt32)));
    ok = ok && c->peakShifts != nullptr;
    c->peakShiftStamps = static_cast<UInt32*>(Allocate(half, sizeof(UInt32)));
    ok = ok && c->peakShiftStamps != nullptr;
    c->peakShiftStamp = 0;  // no stamp is current until the first frame
    c->peakShiftAlpha = NAN;
    c->peakShiftBeta = NAN;

    c->fftLog2 = static_cast<UInt32>(std::log2(static_cast<double>(N)));
    c->spectrumReal = floats(bins);
    c->spectrumImag = floats(bins);
    c->stretchedReal = floats(bins);
    c->stretchedImag = floats(bins);
    c->phasorCos = floats(bins);
    c->phasorSin = floats(bins);
    c->rotationScratch = floats(bins >> 1);
    if (!ok) return fail(c, DilatoneConfigurationError::Allocation);

    // One stored random phase per bin, bin 0 first.
    for (UInt32 i = 0; i <= half; ++i) {
        const float u = static_cast<float>(rand()) / 2147483648.0f;
        const float theta = static_cast<float>(2.0 * pi * static_cast<double>(u));
        c->phasorCos[i] = std::cos(theta);
        c->phasorSin[i] = std::sin(theta);
    }

    auto create = gCreateFFTSetup.load();
    c->fftSetup = create != nullptr ? create(c->fftLog2, kFFTRadix2) : vDSP_create_fftsetup(c->fftLog2, kFFTRadix2);
    if (c->fftSetup == nullptr) return fail(c, DilatoneConfigurationError::FFTSetup);

    MakeWindows(c->analysisWindow, c->synthesisWindow, 2 * N, N);
    ResetPhaseVocoder(half, c->pvState);
    return c;
}

// ---- the frame transform -------------------------------------------------------------------

float DilatoneEffectiveBeta(const DilatoneSettings& s, const float* hop, UInt32 hopLength, UInt32 sampleCount,
                            float quantizationScale) {
    if (s.variance == 0.0f) return s.beta;

    float beta = 0.0f;
    switch (s.varianceType) {
        case kVarTypeNone:
            beta = s.beta;
            break;
        case kVarTypeRandom: {
            const float u = static_cast<float>(rand()) / 2147483648.0f;
            beta = s.beta + (u * (2.0f * s.variance) - s.variance);
            break;
        }
        case kVarTypeLFO: {
            const float phase = ToFloat(static_cast<double>(s.lfoRate) * 6.2831853072 *
                                        static_cast<double>(sampleCount) / static_cast<double>(s.sampleRate));
            const float swing = s.variance * (1.0f + std::sin(phase));
            beta = ToFloat(static_cast<double>(s.beta) + static_cast<double>(swing) / 2.0);
            break;
        }
        case kVarTypeLinkAmplitude:
        case kVarTypeLinkInvertedAmp: {
            float peak = 0.0f;
            vDSP_maxmgv(hop, 1, &peak, hopLength);
            const double halfVariance = static_cast<double>(s.variance) / 2.0;
            const double level = static_cast<double>(peak) * halfVariance;
            beta = s.varianceType == kVarTypeLinkAmplitude
                       ? ToFloat(static_cast<double>(s.beta) - halfVariance + level)
                       : ToFloat(static_cast<double>(s.beta) + halfVariance - level);
            break;
        }
        default:
            beta = 0.0f;
            break;
    }

    if (s.quantization != 0.0f) {
        const float scaled = beta * quantizationScale;
        beta = ToFloat(std::trunc(static_cast<double>(scaled)) / static_cast<double>(quantizationScale));
    }
    return beta;
}

UInt32 DilatoneTransformFrame(const DilatoneSettings& s, float effectiveBeta, DilatoneConfiguration& b) {
    const UInt32 half = b.halfSize;
    const UInt32 bins = b.binCount;
    const UInt32 H = bins >> 1;

    vDSP_vdist(b.spectrumReal, 1, b.spectrumImag, 1, b.magnitudes, 1, bins);

    // Peaks: strictly above both neighbours on each side; the next three
    // bins after a peak are not examined. A bin above its neighbours rules
    // out the next two, so of these candidates, found sixteen bins at a
    // time, only one three bins after a peak is passed over.
    const float* mag = b.magnitudes;
    const UInt32 last = bins - 2;
    UInt32 peakCount = 0;
    UInt32 nextExamined = 2;
    // Branch-free: whether a candidate is taken is as good as random.
    auto take = [&](UInt32 k) {
        const bool taken = k >= nextExamined;
        b.peakBins[peakCount] = k;
        peakCount += taken;
        nextExamined = taken ? k + 4 : nextExamined;
    };
    UInt32 k = 2;
#if defined(__SSE2__)
    for (; k + 16 <= last; k += 16) {
        unsigned bits = 0;
        for (unsigned q = 0; q < 16; q += 4) {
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

    std::memset(b.stretchedReal, 0, sizeof(float) * bins);
    std::memset(b.stretchedImag, 0, sizeof(float) * bins);

    if (!(b.peakPowersAlpha == s.alpha)) {
        std::fill(b.peakPowers, b.peakPowers + half, static_cast<double>(NAN));
        b.peakPowersAlpha = s.alpha;
    }

    // Shifts kept from earlier frames hold for this alpha and beta only.
    if (!(b.peakShiftAlpha == s.alpha && b.peakShiftBeta == effectiveBeta) || b.peakShiftStamp == 0) {
        if (++b.peakShiftStamp == 0) {
            std::fill(b.peakShiftStamps, b.peakShiftStamps + half, 0u);
            b.peakShiftStamp = 1;
        }
        b.peakShiftAlpha = s.alpha;
        b.peakShiftBeta = effectiveBeta;
    }

    // Each peak's region moves as one block so the peak lands on the power law.
    const float binsF = static_cast<float>(bins);
    const float limit = 2.0f * binsF;
    const int64_t top = bins;
    int64_t start = 0;
    for (UInt32 p = 0; p < peakCount; ++p) {
        const UInt32 k = b.peakBins[p];
        const int64_t end = p + 1 < peakCount ? (k + b.peakBins[p + 1]) >> 1 : bins;

        // Peaks keep to the same bins from frame to frame: each bin's shift
        // is worked out once per alpha and beta, its power once per alpha.
        int64_t shift;
        if (b.peakShiftStamps[k] == b.peakShiftStamp) {
            shift = b.peakShifts[k];
        } else {
            double power = b.peakPowers[k];
            if (std::isnan(power)) {
                const float x = static_cast<float>(k) * 2.0f / binsF + 1.0f;
                power = std::pow(static_cast<double>(x), static_cast<double>(s.alpha));
                b.peakPowers[k] = power;
            }
            float y = ToFloat(static_cast<double>(effectiveBeta) * power);
            y = (y - 1.0f) * static_cast<float>(H);
            // A peak moved beyond ±2·bins takes its whole region off the
            // spectrum, so clamping there changes no result and keeps the
            // integer conversion defined. A NaN position (no usable beta)
            // drops the region.
            if (!(y >= -limit)) y = -limit;
            if (y > limit) y = limit;
            shift = static_cast<int64_t>(std::ceil(y)) - k;
            b.peakShifts[k] = static_cast<SInt32>(shift);
            b.peakShiftStamps[k] = b.peakShiftStamp;
        }

        int64_t source = start;
        int64_t count = 0;
        if (shift > 0) {
            if (end + shift <= top) count = end - start;
            else count = start + shift < top ? top - (start + shift) : 0;
        } else if (start + shift >= 0) {
            count = end - start;
        } else if (end + shift >= 0) {
            source = -shift;
            count = end + shift;
        }
        // Targets outside bins 0 … N/2 are passed over (the clipping leaves none).
        const int64_t first = source + shift;
        const int64_t from = std::max<int64_t>(0, -first);
        const int64_t to = std::min<int64_t>(count, static_cast<int64_t>(half) + 1 - first);
        float* __restrict targetReal = b.stretchedReal + (first + from);
        float* __restrict targetImag = b.stretchedImag + (first + from);
        const float* __restrict sourceReal = b.spectrumReal + (source + from);
        const float* __restrict sourceImag = b.spectrumImag + (source + from);
        for (int64_t j = 0; j < to - from; ++j) {
            targetReal[j] += sourceReal[j];
            targetImag[j] += sourceImag[j];
        }
        start = end;
    }

    if (s.randomizePhases) {
        const DSPSplitComplex stretched{b.stretchedReal, b.stretchedImag};
        const DSPSplitComplex phasors{b.phasorCos, b.phasorSin};
        vDSP_zvmul(&stretched, 1, &phasors, 1, &stretched, 1, bins, 1);
        const UInt32 r = static_cast<UInt32>(rand());
        UInt32 R = ((r % bins) >> 1) + 1;
        if (R > H) R = H;
        RotateLeft(b.phasorCos, bins, R, b.rotationScratch);
        RotateLeft(b.phasorSin, bins, R, b.rotationScratch);
    }

    if (s.loCut > 0) {
        const UInt32 n = std::min(s.loCut, bins);
        std::memset(b.stretchedReal, 0, sizeof(float) * n);
        std::memset(b.stretchedImag, 0, sizeof(float) * n);
    }
    if (s.hiCut < half) {
        std::memset(b.stretchedReal + s.hiCut, 0, sizeof(float) * (half - s.hiCut));
        std::memset(b.stretchedImag + s.hiCut, 0, sizeof(float) * (half - s.hiCut));
    }
    return peakCount;
}

// ---- the plug-in ------------------------------------------------------------------------------

Dilatone::Dilatone(AudioComponentInstance inComponentInstance) : AUEffectBase(inComponentInstance, true) {
    CreateElements();
    Globals().UseIndexedParameters(kDilatoneParameterCount);
    for (AudioUnitParameterID id : kDefaultOrder) SetParameter(id, DefaultOf(id));
}

Dilatone::~Dilatone() = default;

OSStatus Dilatone::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                   UInt32& outDataSize, Boolean& outWritable) {
    return AUEffectBase::GetPropertyInfo(id, scope, elem, outDataSize, outWritable);
}

OSStatus Dilatone::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) {
    return AUEffectBase::GetProperty(id, scope, elem, outData);
}

OSStatus Dilatone::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) {
    return kParameterTable.FillInfo(scope, id, outInfo);
}

OSStatus Dilatone::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) {
    return kParameterTable.ValueStrings(scope, id, outStrings);
}

Float64 Dilatone::GetLatency() {
    const auto& kernels = Kernels();
    if (kernels.empty() || kernels[0] == nullptr) return 0.0;
    const Float64 rate = GetSampleRate();
    if (!(rate > 0.0)) return 0.0;
    return static_cast<const DilatoneKernel*>(kernels[0])->LatencySamples() / rate;
}

AUKernelBase* Dilatone::NewKernel() { return new DilatoneKernel(this); }

UInt32 Dilatone::FFTSizeForValue(AudioUnitParameterValue value) { return dilatone::FFTSizeForValue(value); }

// ---- the kernel -------------------------------------------------------------------------------

Dilatone::DilatoneKernel::DilatoneKernel(AUEffectBase* inAudioUnit) : AUKernelBase(inAudioUnit) {
    Initialize();
    lastGain = 99999.0f;
    // The scale a quantization of −1 (the "never set" mark) would give, so
    // that a host sending exactly −1 gets the formula's value.
    quantizationScale = static_cast<float>(std::pow(1.1, 101.0));
}

Dilatone::DilatoneKernel::~DilatoneKernel() { Cleanup(); }

void Dilatone::DilatoneKernel::Initialize() {
    fftSize = 0;
    lastQuantization = -1.0f;
    mConfig = nullptr;
    mLatency.store(0, std::memory_order_relaxed);
}

void Dilatone::DilatoneKernel::Cleanup() {
    DestroyDilatoneConfiguration(mConfig);
    Initialize();
}

void Dilatone::DilatoneKernel::Reset() {
    ringAvailable = 0;
    fftSize = 0;
    lastGain = 99999.0f;
    lastQuantization = -1.0f;
    mLatency.store(0, std::memory_order_relaxed);
    srand(static_cast<unsigned>(time(nullptr)));
}

void Dilatone::DilatoneKernel::ReadSettings(DilatoneSettings& s) const {
    AudioUnitParameterValue raw[kDilatoneParameterCount];
    for (AudioUnitParameterID id = 0; id < kDilatoneParameterCount; ++id) raw[id] = GetParameter(id);
    s = SanitiseSettings(raw, GetSampleRate());
}

bool Dilatone::DilatoneKernel::Configure(UInt32 N) {
    hopFill = 0;
    ringReadPos = 0;
    ringWritePos = 0;
    Cleanup();

    DilatoneConfigurationError error = DilatoneConfigurationError::None;
    DilatoneConfiguration* configuration = CreateDilatoneConfiguration(N, &error);
    if (configuration == nullptr) {
        // Stay unconfigured and silent; the next call tries again. Said once
        // until a configuration succeeds.
        if (!mFailureReported) {
            if (error == DilatoneConfigurationError::FFTSetup)
                std::printf("\nFFT_Setup failed to allocate enough memory for the real FFT.\n");
            else
                std::printf("\nmalloc failed to allocate memory for the real FFT section of the sample.\n");
            std::fflush(stdout);
            mFailureReported = true;
        }
        return false;
    }
    mFailureReported = false;
    mConfig = configuration;
    StartConfiguration();
    return true;
}

// The one place a render call may allocate and take the FFT planner's lock:
// a configuration made on demand, for hosts that prepare none off the
// render thread.
bool Dilatone::DilatoneKernel::ConfigureInRender(UInt32 N) {
    RealtimeExemption configuring;
    return Configure(N);
}

DilatoneConfiguration* Dilatone::DilatoneKernel::SwapConfiguration(DilatoneConfiguration* configuration) {
    DilatoneConfiguration* previous = mConfig;
    mConfig = configuration;
    if (configuration == nullptr) {
        Initialize();
        return previous;
    }
    lastQuantization = -1.0f;
    StartConfiguration();
    return previous;
}

void Dilatone::DilatoneKernel::StartConfiguration() {
    const DilatoneConfiguration& c = *mConfig;
    fftSize = c.fftSize;
    halfSize = c.halfSize;
    ringLength = c.ringLength;
    // −2N, kept reduced modulo N.
    analysisTime = 0;
    synthesisTime = 0;
    hopFill = 0;
    ringWritePos = 0;
    ringReadPos = 0;
    ringAvailable = 0;
    sampleCount = 0;
    mReadAhead = halfSize;
    mOutputStarted = false;
    mFramesBeforeStart = 0;
    mZerosOwed = 0;
    PublishLatency();
}

void Dilatone::DilatoneKernel::PublishLatency() {
    mLatency.store(fftSize != 0 ? 2 * fftSize - mReadAhead : 0, std::memory_order_relaxed);
}

void Dilatone::DilatoneKernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                                       UInt32 /*inNumChannels*/, bool& ioSilence) {
    DenormalGuard denormalGuard;
    DilatoneSettings s;
    ReadSettings(s);

    if (!(s.gain == lastGain)) {
        gainFactor = ToFloat(std::pow(10.0, static_cast<double>(s.gain / 10.0f)));
        lastGain = s.gain;
    }

    if (fftSize != s.fftSize && (!mConfiguresOnDemand || !ConfigureInRender(s.fftSize))) {
        if (inFramesToProcess > 0) std::memset(inDestP, 0, sizeof(Float32) * inFramesToProcess);
        return;
    }

    if (!(s.quantization == lastQuantization)) {
        lastQuantization = s.quantization;
        if (s.quantization != 0.0f)
            quantizationScale = ToFloat(std::pow(1.1, static_cast<double>(100.0f - s.quantization)));
    }

    // Until output begins, the latency follows the slice lengths seen so far:
    // the largest read-ahead that every one of them keeps gap-free.
    if (!mOutputStarted && inFramesToProcess > 0) {
        mReadAhead = std::gcd(mReadAhead, inFramesToProcess);
        PublishLatency();
    }

    // Long slices run in pieces of 3N/2 frames, a whole number of hops, so
    // the ring never overfills and the piece boundaries add no gap.
    const UInt32 piece = 3 * halfSize;
    for (UInt32 done = 0; done < inFramesToProcess;) {
        const UInt32 n = std::min(inFramesToProcess - done, piece);
        ProcessChunk(s, inSourceP + done, inDestP + done, n, ioSilence);
        done += n;
    }
    sampleCount += inFramesToProcess;
}

void Dilatone::DilatoneKernel::ProcessChunk(const DilatoneSettings& s, const Float32* source, Float32* dest,
                                            UInt32 frames, bool& ioSilence) {
    // The hop being gathered goes straight behind the analysis window.
    float* hopInput = mConfig->analysisBuffer + mConfig->analysisStart + 2 * fftSize;
    for (UInt32 p = 0; p < frames;) {
        const UInt32 n = std::min(frames - p, halfSize - hopFill);
        std::memcpy(hopInput + hopFill, source + p, sizeof(float) * n);
        p += n;
        hopFill = (hopFill + n) % halfSize;
        if (hopFill == 0) {
            RunFrame(s);
            hopInput = mConfig->analysisBuffer + mConfig->analysisStart + 2 * fftSize;
        }
    }
    StageOutput(dest, frames, ioSilence);
}

void Dilatone::DilatoneKernel::RunFrame(const DilatoneSettings& s) {
    DilatoneConfiguration& c = *mConfig;
    const UInt32 N = c.fftSize;
    const UInt32 half = c.halfSize;

    // The hop just gathered completes the window (what ShiftIn would make).
    c.analysisStart += half;
    const float* analysisWindow = c.analysisBuffer + c.analysisStart;
    const float beta = DilatoneEffectiveBeta(s, analysisWindow + 2 * N - half, half, sampleCount, quantizationScale);
    // The frame folds straight into the FFT's own buffer and the inverse is
    // overlap-added from it: no packing or copying passes between.
    float* timeOrder = DMRealFFTTimeBuffer(c.fftSetup);
    Fold(analysisWindow, c.analysisWindow, timeOrder, N, analysisTime);
    DMRealFFTForward(c.fftSetup, c.fftLog2, c.spectrumReal, c.spectrumImag);

    DilatoneTransformFrame(s, beta, c);

    DMRealFFTInverse(c.fftSetup, c.fftLog2, c.stretchedReal, c.stretchedImag);
    float* synthesisWindow = c.synthesisBuffer + c.synthesisStart;
    OverlapAdd(timeOrder, N, c.synthesisWindow, synthesisWindow, synthesisTime);
    float* finished = c.outputRing + ringWritePos;
    std::memcpy(finished, synthesisWindow, sizeof(float) * half);
    c.synthesisStart += half;
    if (s.gain != 0.0f) vDSP_vsmul(finished, 1, &gainFactor, finished, 1, half);

    // Room for the next hop behind each window, or both move back to the start.
    if (c.analysisStart + 2 * N + half > c.slideLength) {
        std::memmove(c.analysisBuffer, c.analysisBuffer + c.analysisStart, sizeof(float) * 2 * N);
        c.analysisStart = 0;
    }
    if (c.synthesisStart + 2 * N > c.slideLength) {
        const UInt32 live = 2 * N - half;
        std::memmove(c.synthesisBuffer, c.synthesisBuffer + c.synthesisStart, sizeof(float) * live);
        std::memset(c.synthesisBuffer + live, 0, sizeof(float) * c.synthesisStart);
        c.synthesisStart = 0;
    }

    ringWritePos = (ringWritePos + half) % ringLength;
    ringAvailable += half;
    analysisTime = AdvanceTime(analysisTime, half, N);
    synthesisTime = AdvanceTime(synthesisTime, half, N);
}

void Dilatone::DilatoneKernel::StageOutput(Float32* dest, UInt32 frames, bool& ioSilence) {
    const UInt32 half = halfSize;
    if (!mOutputStarted) {
        if (static_cast<uint64_t>(mFramesBeforeStart) + frames + mReadAhead <= half) {
            std::memset(dest, 0, sizeof(Float32) * frames);
            mFramesBeforeStart += frames;
            return;
        }
        mOutputStarted = true;
        mZerosOwed = half - mReadAhead - mFramesBeforeStart;
    }

    UInt32 zeros = std::min(mZerosOwed, frames);
    UInt32 fromRing = frames - zeros;
    if (ringAvailable < fromRing && mReadAhead > 1) {
        // This slice pattern outruns the latency chosen when output began:
        // raise it once, to the most any pattern needs (2N − 1).
        mZerosOwed += mReadAhead - 1;
        mReadAhead = 1;
        PublishLatency();
        zeros = std::min(mZerosOwed, frames);
        fromRing = frames - zeros;
    }
    // With a read-ahead of 1 the ring always holds enough; never read past it.
    const UInt32 shortfall = fromRing > ringAvailable ? fromRing - ringAvailable : 0;
    fromRing -= shortfall;

    if (zeros > 0) std::memset(dest, 0, sizeof(Float32) * zeros);
    mZerosOwed -= zeros;

    Float32* out = dest + zeros;
    const float* ring = mConfig->outputRing;
    const UInt32 first = std::min(fromRing, ringLength - ringReadPos);
    std::memcpy(out, ring + ringReadPos, sizeof(Float32) * first);
    std::memcpy(out + first, ring, sizeof(Float32) * (fromRing - first));
    ringReadPos = (ringReadPos + fromRing) % ringLength;
    ringAvailable -= fromRing;
    if (shortfall > 0) std::memset(out + fromRing, 0, sizeof(Float32) * shortfall);

    // The host may drop output it believes silent: say when it is not.
    for (UInt32 i = 0; i < fromRing; ++i) {
        if (out[i] != 0.0f) {
            ioSilence = false;
            break;
        }
    }
}

// ---- preparation off the render thread ----------------------------------------------------

namespace {

// A configuration on its way into a kernel, or out of one.
struct PreparedConfiguration : AUKernelPreparedState {
    explicit PreparedConfiguration(DilatoneConfiguration* c) : configuration(c) {}
    ~PreparedConfiguration() override { DestroyDilatoneConfiguration(configuration); }
    DilatoneConfiguration* configuration;
};

}  // namespace

AUKernelPreparedState* Dilatone::PrepareKernelState(UInt64 key) {
    if (std::find(kFFTSizeArray, kFFTSizeArray + kFFTSizeCount, key) == kFFTSizeArray + kFFTSizeCount) return nullptr;
    DilatoneConfiguration* configuration = CreateDilatoneConfiguration(static_cast<UInt32>(key));
    if (configuration == nullptr) return nullptr;
    auto* state = new (std::nothrow) PreparedConfiguration(configuration);
    if (state == nullptr) DestroyDilatoneConfiguration(configuration);
    return state;
}

UInt64 Dilatone::DilatoneKernel::PreparationWanted() const {
    const UInt32 N = Dilatone::FFTSizeForValue(GetParameter(kFFTSize));
    return N != fftSize ? N : 0;
}

AUKernelPreparedState* Dilatone::DilatoneKernel::AdoptPrepared(AUKernelPreparedState* state) {
    auto* prepared = dynamic_cast<PreparedConfiguration*>(state);
    if (prepared == nullptr || prepared->configuration == nullptr) return state;
    // The same holder carries the old configuration back out.
    prepared->configuration = SwapConfiguration(prepared->configuration);
    return prepared;
}
