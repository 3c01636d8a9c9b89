// Dilatone's per-channel kernel: gathers input in hops of N/2, runs one
// frame per hop (framing, FFT, frame transform, inverse FFT, overlap-add,
// gain) into an output ring, and stages the ring's samples out at the
// latency the slice lengths allow.
#pragma once

#include <atomic>
#include <memory>

#include "AUEffectBase.h"
#include "DilatoneConfiguration.h"
#include "DilatoneKernelHelper.h"
#include "DilatoneParameters.h"

namespace dilatone {

// Where one kernel stands in the stream of its FFT size. All of it
// restarts when a size is started (the first call, a new size, a reset).
struct StreamPosition {
    // Fold and OverlapAdd times of the next frame (−2N at the start), kept
    // reduced modulo N.
    SInt32 analysisTime;
    SInt32 synthesisTime;
    // The analysis window is analysisBuffer[analysisStart …+2N); likewise the
    // synthesis span, zero from synthesisStart + 3N/2 on.
    UInt32 analysisStart;
    UInt32 synthesisStart;
    UInt32 hopFill;        // samples of the hop gathered so far, 0 … N/2 − 1
    UInt32 ringWritePos;
    UInt32 ringReadPos;
    // Written to the ring and not yet output; below zero only when a host
    // broke its block-length promise and output ran ahead of the frames: the
    // samples it passed are skipped as they come, so the timing holds.
    int64_t ringAvailable;
    UInt32 sampleCount;    // frames rendered before this call: the LFO's time base
    // Output timing, fixed for the stream: output sample j (since the start)
    // is ring sample j + readAhead − N/2, zero while that is negative; the
    // first N/2 − readAhead samples are zeros still owed.
    UInt32 readAhead;
    UInt32 zerosOwed;

    // With frames run a hop late: the helper's index of the previous hop's
    // frame, or −1 when that hop's place in the ring is silence.
    int64_t lateFrame;
    // Also with frames run a hop late, and the render thread's: where in
    // analysisBuffer the fast path gathers the next hop (the window itself,
    // analysisStart, is the helper's then and runs behind), and the ring's
    // hops that are silence whatever they hold (bit p: ring samples p·N/2 on)
    // because their frame was not ready when due and may still be writing.
    UInt32 gatherAt;
    UInt32 silentHops;

    // The position of a freshly started stream of hop N/2. With a host that
    // promises every call fixedBlock frames, output may read as far ahead as
    // every such call keeps gap-free (the largest common divisor of the block
    // and the hop); without the promise, one sample, which any mix of call
    // lengths keeps gap-free.
    static StreamPosition Start(UInt32 halfSize, UInt32 fixedBlock);
};

// The latency of a stream, in samples: 2N − read-ahead, and a hop more when
// frames run a hop late. One value for the stream, whatever the lengths of
// the calls: it changes only with the FFT size, the sample rate or what the
// host states about its calls.
UInt32 StreamLatency(UInt32 fftSize, UInt32 fixedBlock, bool late);

// A live host's block length from which a configuration runs its frames a
// hop late: when N ≥ kLateFrameBlocks × the block length, a whole frame in
// one call would take too large a share of that call's deadline (about a
// fifth at N = 16384 and 64-frame blocks on a current x86 core), so the
// frame goes to the instance's helper thread and its output joins the ring
// one hop later, adding N/2 to the latency. Below that, and whenever the
// host states no block length (offline rendering), frames run in the call
// that completes their hop: the exact timing. Late frames assume calls no
// longer than a hop (N/2 ≥ 128 × the block length, so any host keeping near
// its stated length): a call that completes two hops finds the first one's
// frame still running, and that hop is output as silence.
constexpr UInt32 kLateFrameBlocks = 256;
inline bool RunsFramesLate(UInt32 fftSize, UInt32 liveBlockLength) {
    return liveBlockLength > 0 && static_cast<uint64_t>(fftSize) >= static_cast<uint64_t>(kLateFrameBlocks) * liveBlockLength;
}

// The frames' analysis window slides along its longer buffer a hop a frame:
// where a frame's window, at start while the frame runs, stands after it:
// still there, or back at the buffer's start when the next hop would not fit
// behind it.
UInt32 WindowStartAfterFrame(const DilatoneConfiguration& c, UInt32 start);

// Whether any of the samples is not zero (a NaN counts; −0 does not): what
// clears a render call's silence flag.
bool AnySounding(const float* samples, UInt32 count);

}  // namespace dilatone

class DilatoneKernel : public AUKernelBase {
public:
    // Makes the storage for every FFT size (off the render thread, as the
    // effect base makes kernels when initialised). If that fails the kernel
    // says so once and renders silence.
    // storage: the storage of a kernel of the same effect (ReleaseStorage),
    // taken instead of making new; the kernel is exactly as one made without.
    explicit DilatoneKernel(AUEffectBase* inAudioUnit, DilatoneConfiguration* storage = nullptr);
    ~DilatoneKernel() override;

    // Host reset: the next render call starts its size afresh (empty
    // buffers, a new phase table drawn from the reseeded generator), and the
    // shared random generator is reseeded.
    void Reset() override;
    void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess, UInt32 inNumChannels,
                 bool& ioSilence) DM_NONBLOCKING override;
    using AUKernelBase::Process;

    void Initialize();
    void Cleanup();

    // Not on the render thread, while no render call runs: how the host will
    // call. A live block length from which frames run a hop late at some FFT
    // size starts (or joins) the instance's helper thread that runs them, so
    // Process stays short; false if that thread could not be started (frames
    // then run in the call). A fixed block length lets the latency be
    // shorter (StreamPosition::Start). A stream already started restarts
    // with the timing now stated.
    bool SetHostTiming(UInt32 liveBlockLength, UInt32 fixedBlockLength = 0);
    void SetHostTiming(const AUHostTiming& timing) override {
        SetHostTiming(timing.liveBlockLength, timing.fixedBlockLength);
    }
    bool HasHelper() const { return mHelper != nullptr; }
    bool RunsLate() const { return mLate; }
    // Frames whose output was not ready one hop after their own (their hop
    // was output as silence). Zero unless the helper thread was starved.
    UInt64 LateFramesMissed() const { return mFramesMissed.load(std::memory_order_relaxed); }

    // Frames run either the fast steps (the default) or the plain ones: the
    // library's ShiftIn, Fold, packed FFT, the reference transform,
    // OverlapAdd, ShiftOut. Both give the same samples, bit for bit. The
    // choice takes hold when a stream starts (the first render call, a new
    // FFT size, or after Reset).
    void UseReferencePath(bool reference) { mReferenceWanted = reference; }
    // The fast frames' peak picking and region moves at this many bins at a
    // time (16 or 4; 0 for the widest the processor has), from the next
    // frame on; only while no frame runs. False, and nothing changed, if the
    // processor cannot or the storage could not be made.
    bool UseTransformWidth(int width) { return mConfig != nullptr && SetDilatoneTransformWidth(*mConfig, width); }

    // Selected N, 0 before the first render call, after Reset and when the
    // storage could not be made.
    UInt32 FFTSize() const { return mStarted.load(std::memory_order_relaxed) ? fftSize : 0; }
    // Output lag behind input in samples: the running stream's, or before
    // the first call (and after Reset) the one the next call starts with the
    // FFT size selected now, so hosts know it before they render. 0 when
    // the storage could not be made.
    UInt32 LatencySamples() const;
    // The memory one kernel holds for its buffers, in bytes.
    static size_t StorageBytes();
    // Stops the helper and gives up the storage, for a kernel made from it;
    // this one then renders silence and is only to be deleted.
    DilatoneConfiguration* ReleaseStorage();
    // A new kernel on old's storage (TableEffect::RemakeKernel); null when old has none.
    static DilatoneKernel* Remade(AUEffectBase* inAudioUnit, DilatoneKernel& old) {
        DilatoneConfiguration* storage = old.ReleaseStorage();
        return storage != nullptr ? new DilatoneKernel(inAudioUnit, storage) : nullptr;
    }

private:
    friend struct DilatoneKernelTesting;

    // Whether the helper has run every frame handed to it.
    bool HelperIdle() const { return mHelper == nullptr || mHelper->Idle(); }

    void ReadSettings(dilatone::Settings& settings);
    void UpdateFactors(const dilatone::Settings& settings);
    bool StartStream(UInt32 N);
    void ProcessChunk(const dilatone::Settings& settings, const Float32* source, Float32* dest, UInt32 frames,
                      bool& ioSilence);
    float* HopDestination();
    void CompleteHop(const dilatone::Settings& settings, const float* hop);
    // One frame on the configuration's own buffers; hop gathered in place.
    // finished receives the frame's N/2 output samples, gain applied.
    // phaseDraw: the random number of the phase rotation, drawn by CompleteHop.
    void RunFrame(const dilatone::Settings& settings, float beta, UInt32 phaseDraw, float gain, float* finished);
    // The same step by step; hop: the N/2 samples gathered for it.
    void RunReferenceFrame(const dilatone::Settings& settings, const float* hop, float beta, UInt32 phaseDraw,
                           float gain, float* finished);
    void RunHandedFrame(const dilatone::KernelHelper::Slot& slot);
    void AdvanceFrameTimes();
    void AdvanceRing();
    friend class dilatone::KernelHelper;
    void StageOutput(Float32* dest, UInt32 frames, bool& ioSilence);
    bool LateAt(UInt32 N) const;

    DilatoneConfiguration* mConfig = nullptr;
    UInt32 fftSize = 0;
    // A stream of fftSize runs; false before the first call and after Reset.
    std::atomic<bool> mStarted{false};
    dilatone::StreamPosition mStream{};
    // What lastGain and lastQuantization hold before a value was seen: no
    // host value equals them, so the first call works out both factors.
    static constexpr float kGainNeverSet = 99999.0f;
    static constexpr float kQuantizationNeverSet = -1.0f;
    float lastGain = kGainNeverSet;
    float gainFactor = 1.0f;
    float lastQuantization = kQuantizationNeverSet;
    float quantizationScale;
    // The raw values and sample rate the kept settings were made from.
    AudioUnitParameterValue mRawSettings[dilatone::kDilatoneParameterCount] = {};
    double mSettingsSampleRate = 0.0;
    bool mSettingsKept = false;
    dilatone::Settings mKeptSettings{};

    bool mReferenceWanted = false;
    bool mReference = false;  // the path of the running stream
    std::atomic<UInt32> mLatency{0};

    std::unique_ptr<dilatone::KernelHelper> mHelper;
    UInt32 mLiveBlockLength = 0;
    UInt32 mFixedBlockLength = 0;
    bool mLate = false;  // the running stream runs frames a hop late
    std::atomic<UInt64> mFramesMissed{0};
};
