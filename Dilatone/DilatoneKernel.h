// Dilatone's per-channel kernel: gathers input in hops of N/2, runs one
// frame per hop (framing, FFT, frame transform, inverse FFT, overlap-add,
// gain) into an output ring, and stages the ring's samples out at the
// latency the slice lengths allow.
#pragma once

#include <atomic>
#include <memory>

#include "AUEffectBase.h"
#include "DilatoneConfiguration.h"
#include "DilatoneParameters.h"

namespace dilatone {

// Where one kernel stands in the stream of its configuration. All of it
// restarts when a configuration is installed.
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
    UInt32 ringAvailable;  // written to the ring and not yet output
    UInt32 sampleCount;    // frames rendered before this call: the LFO's time base
    // Output timing: output sample j (since configuration) is ring sample
    // j + readAhead − N/2, zero while that is negative. readAhead =
    // 2N − latency, from 1 to N/2 (with frames run a hop late, the latency
    // is N/2 more: the ring then lags the exact timing by a hop).
    UInt32 readAhead;
    bool outputStarted;
    UInt32 framesBeforeStart;
    UInt32 zerosOwed;

    // With frames run a hop late: the helper's index of the previous hop's
    // frame, or −1 when that hop's place in the ring is silence.
    int64_t lateFrame;

    // The position of a freshly installed configuration of hop N/2.
    static StreamPosition Start(UInt32 halfSize);
};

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

// Whether any of the samples is not zero (a NaN counts; −0 does not): what
// clears a render call's silence flag.
bool AnySounding(const float* samples, UInt32 count);

}  // namespace dilatone

#include "DilatoneKernelHelper.h"

class DilatoneKernel : public AUKernelBase {
public:
    explicit DilatoneKernel(AUEffectBase* inAudioUnit);
    ~DilatoneKernel() override;

    // Host reset: the next render call configures afresh, and the shared
    // random generator is reseeded.
    void Reset() override;
    void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess, UInt32 inNumChannels,
                 bool& ioSilence) DM_NONBLOCKING override;
    using AUKernelBase::Process;

    void Initialize();
    void Cleanup();

    // Not on the render thread, while no render call runs: how the host will
    // call. liveBlockLength is a live host's block length (0: offline, exact
    // timing); hostPrepares says a host worker brings new configurations
    // through AdoptPrepared. When the host does not prepare, or frames may
    // run a hop late at some FFT size, the kernel joins its instance's helper
    // thread (starting it when no other kernel has): it makes and releases
    // configurations and runs late frames, so that Process never allocates,
    // locks or waits. Returns false if the thread could not be started (the
    // kernel then keeps its old ways).
    bool SetHostTiming(UInt32 liveBlockLength, bool hostPrepares);
    void SetHostContext(UInt32 liveBlockLength, bool hostPrepares) override {
        SetHostTiming(liveBlockLength, hostPrepares);
    }
    bool HasHelper() const { return mHelper != nullptr; }
    bool RunsLate() const { return mLate; }
    // Frames whose output was not ready one hop after their own (their hop
    // was output as silence). Zero unless the helper thread was starved.
    UInt64 LateFramesMissed() const { return mFramesMissed.load(std::memory_order_relaxed); }
    // Tests: whether the helper has run every frame handed to it, and a way
    // to hold it back (as a starved thread would be).
    bool HelperIdle() const { return mHelper == nullptr || mHelper->Idle(); }
    void HoldHelperFrames(bool hold) {
        if (mHelper != nullptr) mHelper->HoldFrames(hold);
    }

    // Installs a configuration made by CreateDilatoneConfiguration and
    // starts it afresh (empty ring, times and counters restarted), as if
    // Process had configured. Returns the previous configuration for the
    // caller to destroy off the render thread. Allocates nothing.
    DilatoneConfiguration* SwapConfiguration(DilatoneConfiguration* configuration);
    // When off, Process never allocates: with no configuration for the
    // selected size it outputs silence until one is swapped in.
    void SetConfiguresOnDemand(bool on) { mConfiguresOnDemand = on; }

    // The preparation hooks of the effect base, over the two above: the key
    // is the FFT size the parameters select when it is not the configured one.
    UInt64 PreparationWanted() const override;
    AUKernelPreparedState* AdoptPrepared(AUKernelPreparedState* state) override;
    void SetPreparesOnDemand(bool on) override { SetConfiguresOnDemand(on); }
    // Off the render thread: a configuration for FFT size key, in the holder
    // AdoptPrepared takes. Null for a size not in the menu, or on failure.
    static AUKernelPreparedState* Prepare(UInt64 key);

    // Frames run either the fast steps (the default) or the plain ones: the
    // library's ShiftIn, Fold, packed FFT, the reference transform,
    // OverlapAdd, ShiftOut. Both give the same samples, bit for bit. The
    // choice takes hold when a configuration is installed (the first render
    // call, a new FFT size, or after Reset).
    void UseReferencePath(bool reference) { mReferenceWanted = reference; }

    // Configured N, 0 when unconfigured.
    UInt32 FFTSize() const { return fftSize; }
    // Output lag behind input in samples; 0 while unconfigured.
    UInt32 LatencySamples() const { return mLatency.load(std::memory_order_relaxed); }
    // Fold time of the next frame, kept reduced modulo N.
    SInt32 AnalysisTime() const { return mStream.analysisTime; }
    // The installed configuration (null when none), for tests: after a fast
    // frame it still holds that frame's peaks and stretched spectrum.
    const DilatoneConfiguration* Configuration() const { return mConfig; }

private:
    void ReadSettings(dilatone::Settings& settings);
    void UpdateFactors(const dilatone::Settings& settings);
    bool Configure(UInt32 N);
    bool ConfigureInRender(UInt32 N);
    void StartConfiguration();
    void ProcessChunk(const dilatone::Settings& settings, const Float32* source, Float32* dest, UInt32 frames,
                      bool& ioSilence);
    float* HopDestination();
    void CompleteHop(const dilatone::Settings& settings, const float* hop);
    bool InstallWanted(UInt32 N);
    // One frame on the configuration's own buffers; hop gathered in place.
    // finished receives the frame's N/2 output samples, gain applied.
    // phaseDraw: the random number of the phase rotation, drawn by CompleteHop.
    void RunFrame(const dilatone::Settings& settings, float beta, UInt32 phaseDraw, float gain, float* finished);
    void RunReferenceFrame(const dilatone::Settings& settings, float beta, UInt32 phaseDraw, float gain,
                           float* finished);
    void RunHandedFrame(const dilatone::KernelHelper::Slot& slot);
    void AdvanceFrameTimes();
    void AdvanceRing();
    friend class dilatone::KernelHelper;
    void StageOutput(Float32* dest, UInt32 frames, bool& ioSilence);
    void PublishLatency();

    DilatoneConfiguration* mConfig = nullptr;
    UInt32 fftSize = 0;
    dilatone::StreamPosition mStream{};
    float lastGain = 99999.0f;
    float gainFactor = 1.0f;
    float lastQuantization = -1.0f;
    float quantizationScale;
    // The raw values and sample rate the kept settings were made from.
    AudioUnitParameterValue mRawSettings[dilatone::kDilatoneParameterCount] = {};
    double mSettingsSampleRate = 0.0;
    bool mSettingsKept = false;
    dilatone::Settings mKeptSettings{};

    bool mReferenceWanted = false;
    bool mReference = false;  // the path of the installed configuration
    bool mConfiguresOnDemand = true;
    bool mFailureReported = false;
    std::atomic<UInt32> mLatency{0};

    std::unique_ptr<dilatone::KernelHelper> mHelper;
    UInt32 mLiveBlockLength = 0;
    bool mHostPrepares = true;
    bool mLate = false;  // the installed configuration runs frames a hop late
    std::atomic<UInt64> mFramesMissed{0};
};
