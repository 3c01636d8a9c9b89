#include "DilatoneKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "DenormalGuard.h"
#include "DilatoneKernelHelper.h"
#include "DilatoneTransform.h"

using namespace dilatone;

StreamPosition StreamPosition::Start(UInt32 halfSize, UInt32 fixedBlock) {
    StreamPosition p{};
    p.readAhead = fixedBlock > 0 ? std::gcd(fixedBlock, halfSize) : 1;
    p.zerosOwed = halfSize - p.readAhead;
    p.lateFrame = -1;
    p.gatherAt = 4 * halfSize;  // behind the first window, at 0
    return p;
}

UInt32 dilatone::StreamLatency(UInt32 fftSize, UInt32 fixedBlock, bool late) {
    const UInt32 half = fftSize / 2;
    return 2 * fftSize - StreamPosition::Start(half, fixedBlock).readAhead + (late ? half : 0);
}

DilatoneKernel::DilatoneKernel(AUEffectBase* inAudioUnit, DilatoneConfiguration* storage) : AUKernelBase(inAudioUnit) {
    Initialize();
    lastGain = kGainNeverSet;
    // The scale a quantization of −1 (the "never set" mark) would give, so
    // that a host sending exactly −1 gets the formula's value.
    quantizationScale = static_cast<float>(std::pow(1.1, 101.0));

    if (storage != nullptr) {
        RecycleDilatoneStorage(*storage);
        mConfig = storage;
        return;
    }
    DilatoneConfigurationError error = DilatoneConfigurationError::None;
    mConfig = CreateDilatoneStorage(kLargestFFTSize, &error);
    if (mConfig == nullptr) {
        // Silent until the host initialises the effect again.
        if (error == DilatoneConfigurationError::FFTSetup)
            std::printf("\nFFT_Setup failed to allocate enough memory for the real FFT.\n");
        else
            std::printf("\nmalloc failed to allocate memory for the real FFT section of the sample.\n");
        std::fflush(stdout);
    }
}

DilatoneKernel::~DilatoneKernel() {
    // The helper stops first: it may be running a frame on the storage.
    mHelper.reset();
    Cleanup();
}

DilatoneConfiguration* DilatoneKernel::ReleaseStorage() {
    mHelper.reset();  // it may be running a frame on the storage
    DilatoneConfiguration* storage = mConfig;
    mConfig = nullptr;
    mStarted.store(false, std::memory_order_relaxed);
    return storage;
}

size_t DilatoneKernel::StorageBytes() { return DilatoneStorageBytes(kLargestFFTSize); }

bool DilatoneKernel::SetHostTiming(UInt32 liveBlockLength, UInt32 fixedBlockLength) {
    mLiveBlockLength = liveBlockLength;
    mFixedBlockLength = fixedBlockLength;
    const bool needed = RunsFramesLate(kLargestFFTSize, liveBlockLength);
    if (needed && mHelper == nullptr) {
        // The instance's other kernels share one thread: a hop's frames then
        // run back to back after a single wake-up.
        std::shared_ptr<HelperThread> shared;
        if (mAudioUnit != nullptr) {
            for (AUKernelBase* k : mAudioUnit->Kernels()) {
                auto* sibling = dynamic_cast<DilatoneKernel*>(k);
                if (sibling != nullptr && sibling != this && sibling->mHelper != nullptr) {
                    shared = sibling->mHelper->Thread();
                    break;
                }
            }
        }
        mHelper.reset(KernelHelper::Start(*this, shared));
        if (mHelper == nullptr && shared != nullptr) mHelper.reset(KernelHelper::Start(*this));
    }
    // Not during a render call: nothing is in flight. A stream already
    // running restarts with the timing now chosen.
    if (mStarted.load(std::memory_order_relaxed) && HelperIdle()) StartStream(fftSize);
    return !needed || mHelper != nullptr;
}

void DilatoneKernel::Initialize() {
    fftSize = 0;
    mStarted.store(false, std::memory_order_relaxed);
    lastQuantization = kQuantizationNeverSet;
    mConfig = nullptr;
    mLatency.store(0, std::memory_order_relaxed);
}

void DilatoneKernel::Cleanup() {
    DestroyDilatoneConfiguration(mConfig);
    Initialize();
}

void DilatoneKernel::Reset() {
    mStarted.store(false, std::memory_order_relaxed);
    mStream.ringAvailable = 0;
    lastGain = kGainNeverSet;
    lastQuantization = kQuantizationNeverSet;
    srand(static_cast<unsigned>(time(nullptr)));
}

// The settings are remade only when a raw value or the sample rate changed
// (compared as bits: a NaN the host keeps sending is no change).
void DilatoneKernel::ReadSettings(Settings& s) {
    AudioUnitParameterValue raw[kDilatoneParameterCount];
    for (AudioUnitParameterID id = 0; id < kDilatoneParameterCount; ++id) raw[id] = GetParameter(id);
    const double sampleRate = GetSampleRate();
    if (!mSettingsKept || std::memcmp(raw, mRawSettings, sizeof raw) != 0 ||
        std::memcmp(&sampleRate, &mSettingsSampleRate, sizeof sampleRate) != 0) {
        mKeptSettings = SanitiseSettings(raw, sampleRate);
        std::memcpy(mRawSettings, raw, sizeof raw);
        mSettingsSampleRate = sampleRate;
        mSettingsKept = true;
    }
    s = mKeptSettings;
}

// ---- streams ----------------------------------------------------------------------------------

// Starts FFT size N afresh in the storage: on the render thread, allocating
// nothing. Only between frames: a frame still on the helper holds the
// storage (callers check).
bool DilatoneKernel::StartStream(UInt32 N) {
    if (mConfig == nullptr || !SelectDilatoneFFTSize(*mConfig, N)) return false;
    fftSize = N;
    lastQuantization = kQuantizationNeverSet;
    mReference = mReferenceWanted;
    mLate = LateAt(N);
    mStream = StreamPosition::Start(mConfig->halfSize, mFixedBlockLength);
    mLatency.store(StreamLatency(N, mFixedBlockLength, mLate), std::memory_order_relaxed);
    mStarted.store(true, std::memory_order_release);
    return true;
}

bool DilatoneKernel::LateAt(UInt32 N) const { return mHelper != nullptr && RunsFramesLate(N, mLiveBlockLength); }

UInt32 DilatoneKernel::LatencySamples() const {
    if (mConfig == nullptr) return 0;
    if (mStarted.load(std::memory_order_acquire)) return mLatency.load(std::memory_order_relaxed);
    // No stream yet: the one the next call starts, with the size selected now.
    const UInt32 N = mAudioUnit != nullptr ? FFTSizeForValue(GetParameter(kFFTSize)) : FFTSizeForValue(DefaultOf(kFFTSize));
    return StreamLatency(N, mFixedBlockLength, LateAt(N));
}

// ---- the render call --------------------------------------------------------------------------

void DilatoneKernel::UpdateFactors(const Settings& s) {
    if (!(s.gain == lastGain)) {
        gainFactor = ToFloat(std::pow(10.0, static_cast<double>(s.gain / 10.0f)));
        lastGain = s.gain;
    }
}

namespace {

// Rendering offline, the input streams from memory and the output goes back
// to it: the next hop's input and the output are fetched into the cache
// while a frame runs (at most a few kilobytes, so as not to push the frame's
// own buffers out).
void Prefetch(const float* samples, UInt32 count, bool forWriting) {
    const UInt32 n = std::min(count, UInt32{2048});
    for (UInt32 i = 0; i < n; i += 16) {
        if (forWriting)
            __builtin_prefetch(samples + i, 1, 3);
        else
            __builtin_prefetch(samples + i, 0, 3);
    }
}

}  // namespace

void DilatoneKernel::Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                             UInt32 /*inNumChannels*/, bool& ioSilence) {
    // The first hop's input is on its way while the settings are read.
    Prefetch(inSourceP, inFramesToProcess, false);
    DenormalGuard denormalGuard;
    Settings s;
    ReadSettings(s);
    UpdateFactors(s);

    // A new size (or the first call, or the first after a reset) starts
    // here, at this call's first frame, whoever calls and however. A frame
    // still running on the helper holds the storage: until it is done (a
    // starved helper), the call is silent.
    if ((!mStarted.load(std::memory_order_relaxed) || fftSize != s.fftSize) && !(HelperIdle() && StartStream(s.fftSize))) {
        if (inFramesToProcess > 0) std::memset(inDestP, 0, sizeof(Float32) * inFramesToProcess);
        return;
    }

    if (!(s.quantization == lastQuantization)) {
        lastQuantization = s.quantization;
        if (s.quantization != 0.0f)
            quantizationScale = ToFloat(std::pow(1.1, static_cast<double>(100.0f - s.quantization)));
    }

    // Long slices run in pieces of 3N/2 frames, a whole number of hops, so
    // the ring never overfills and the piece boundaries add no gap.
    const UInt32 piece = 3 * mConfig->halfSize;
    for (UInt32 done = 0; done < inFramesToProcess;) {
        const UInt32 n = std::min(inFramesToProcess - done, piece);
        ProcessChunk(s, inSourceP + done, inDestP + done, n, ioSilence);
        done += n;
    }
    mStream.sampleCount += inFramesToProcess;
}

// The fast path gathers the hop straight behind the analysis window of its
// frame; the plain path into a hop buffer that ShiftIn appends.
float* DilatoneKernel::HopDestination() {
    if (mLate) return mReference ? mHelper->Gather() : mConfig->analysisBuffer + mStream.gatherAt;
    if (mReference) return mConfig->hopInput;
    return mConfig->analysisBuffer + mStream.analysisStart + 2 * fftSize;
}

void DilatoneKernel::ProcessChunk(const Settings& s, const Float32* source, Float32* dest, UInt32 frames,
                                  bool& ioSilence) {
    const UInt32 half = mConfig->halfSize;
    Prefetch(dest, frames, true);
    float* hopInput = HopDestination();
    for (UInt32 p = 0; p < frames;) {
        const UInt32 n = std::min(frames - p, half - mStream.hopFill);
        std::memcpy(hopInput + mStream.hopFill, source + p, sizeof(float) * n);
        p += n;
        mStream.hopFill = (mStream.hopFill + n) % half;
        if (mStream.hopFill == 0) {
            Prefetch(source + p, std::min(frames - p, half), false);
            CompleteHop(s, hopInput);
            hopInput = HopDestination();
        }
    }
    StageOutput(dest, frames, ioSilence);
}

// A complete hop: its frame runs now, or (frames a hop late) goes to the
// helper while the previous hop's frame, run meanwhile, joins the ring. The
// random draws of the frame happen here either way, in the render call's
// order, so both timings draw the same numbers.
void DilatoneKernel::CompleteHop(const Settings& s, const float* hop) {
    const UInt32 half = mConfig->halfSize;
    const float beta = DilatoneEffectiveBeta(s, hop, half, mStream.sampleCount, quantizationScale);
    const UInt32 phaseDraw = s.randomizePhases ? static_cast<UInt32>(rand()) : 0;
    if (!mLate) {
        float* finished = mConfig->outputRing + mStream.ringWritePos;
        if (mReference)
            RunReferenceFrame(s, hop, beta, phaseDraw, gainFactor, finished);
        else
            RunFrame(s, beta, phaseDraw, gainFactor, finished);
        AdvanceFrameTimes();
    } else {
        // Nothing is copied on the way. The frame writes straight into the
        // ring hop after this one's, which is not read before the next hop
        // completes (what is unread then, this hop with it, is under 2N of
        // the ring's 3N). The next hop is gathered behind this frame's
        // window as it will stand after the frame: a slide buffer of 6N
        // keeps it clear of the windows of the three frames that can be in
        // flight, and of the move back to the start that one of them may
        // make.
        float* next = mConfig->outputRing + (mStream.ringWritePos + half) % mConfig->ringLength;
        const int64_t handed =
            mHelper->Hand(s, beta, phaseDraw, gainFactor, half, mReference ? hop : nullptr, next);
        if (handed >= 0 && !mReference) {
            const UInt32 N = fftSize;
            mStream.gatherAt = WindowStartAfterFrame(*mConfig, mStream.gatherAt - 2 * N + half) + 2 * N;
        }
        // The helper had the whole hop to run the previous frame. If it did
        // not (starved of CPU), that hop is output as silence, and its place
        // in the ring is not read while the frame may still be writing it:
        // the stream keeps its timing.
        const UInt32 place = 1u << (mStream.ringWritePos / half);
        if (mHelper->Ran(mStream.lateFrame)) {
            mStream.silentHops &= ~place;
        } else {
            mStream.silentHops |= place;
            if (mStream.lateFrame >= 0) mFramesMissed.fetch_add(1, std::memory_order_relaxed);
        }
        if (handed < 0) mFramesMissed.fetch_add(1, std::memory_order_relaxed);
        mStream.lateFrame = handed;
    }
    AdvanceRing();
}

// Helper thread: one handed frame, on the configuration's own buffers.
void DilatoneKernel::RunHandedFrame(const dilatone::KernelHelper::Slot& slot) {
    if (mReference)
        RunReferenceFrame(slot.settings, slot.hop, slot.beta, slot.phaseDraw, slot.gain, slot.out);
    else
        RunFrame(slot.settings, slot.beta, slot.phaseDraw, slot.gain, slot.out);  // its hop is in place
    AdvanceFrameTimes();
}

// ---- output staging and the latency rule ------------------------------------------------------

void DilatoneKernel::StageOutput(Float32* dest, UInt32 frames, bool& ioSilence) {
    StreamPosition& at = mStream;
    const UInt32 ringLength = mConfig->ringLength;

    const UInt32 zeros = std::min(at.zerosOwed, frames);
    if (zeros > 0) std::memset(dest, 0, sizeof(Float32) * zeros);
    at.zerosOwed -= zeros;

    // The read-ahead keeps the ring ahead of every call the host said it
    // makes. A call that breaks that promise finds samples not made yet:
    // those are silence, and are passed over when they come, so everything
    // after stays where the latency puts it.
    const UInt32 wanted = frames - zeros;
    const UInt32 fromRing = static_cast<UInt32>(std::clamp<int64_t>(at.ringAvailable, 0, wanted));

    Float32* out = dest + zeros;
    const float* ring = mConfig->outputRing;
    if (at.silentHops == 0) {
        const UInt32 first = std::min(fromRing, ringLength - at.ringReadPos);
        // The host may drop output it believes silent: say when it is not. The
        // ring is scanned, not the copy just stored (its loads would wait for
        // the stores).
        if (AnySounding(ring + at.ringReadPos, first) || AnySounding(ring, fromRing - first)) ioSilence = false;
        std::memcpy(out, ring + at.ringReadPos, sizeof(Float32) * first);
        std::memcpy(out + first, ring, sizeof(Float32) * (fromRing - first));
    } else {
        // Hop by hop (the ring's end is a hop's end), the silent ones unread.
        const UInt32 half = mConfig->halfSize;
        UInt32 from = at.ringReadPos;
        for (UInt32 done = 0; done < fromRing;) {
            const UInt32 hop = from / half;
            const UInt32 n = std::min(fromRing - done, (hop + 1) * half - from);
            if ((at.silentHops >> hop) & 1u) {
                std::memset(out + done, 0, sizeof(Float32) * n);
            } else {
                if (AnySounding(ring + from, n)) ioSilence = false;
                std::memcpy(out + done, ring + from, sizeof(Float32) * n);
            }
            done += n;
            from = (from + n) % ringLength;
        }
    }
    if (wanted > fromRing) std::memset(out + fromRing, 0, sizeof(Float32) * (wanted - fromRing));
    at.ringReadPos = static_cast<UInt32>((at.ringReadPos + static_cast<uint64_t>(wanted)) % ringLength);
    at.ringAvailable -= wanted;
}

// Sixteen samples a test, so that silence (scanned to the end) costs little
// more than sound.
bool dilatone::AnySounding(const float* samples, UInt32 count) {
    UInt32 i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    for (; i + 16 <= count; i += 16) {
        // Not-equal is true for NaN, as != is.
        const float* s = samples + i;
        const __m128 a = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(s), zero), _mm_cmpneq_ps(_mm_loadu_ps(s + 4), zero));
        const __m128 b = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(s + 8), zero), _mm_cmpneq_ps(_mm_loadu_ps(s + 12), zero));
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) return true;
    }
#endif
    for (; i < count; ++i)
        if (samples[i] != 0.0f) return true;
    return false;
}
