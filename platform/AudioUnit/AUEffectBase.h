// An effect: one input bus, one output bus with equal channel counts, one
// kernel per channel, bypass, and the render that runs every kernel.
#pragma once

#include <vector>

#include "AUBase.h"

class AUEffectBase;

// What a kernel needs before it can render new parameter values (buffers
// for a new size), built off the render thread by a host that has a
// worker thread:
//   render thread:  key = kernel->PreparationWanted()        (0: nothing)
//   worker thread:  state = effect->PrepareKernelState(key)
//   render thread:  old = kernel->AdoptPrepared(state)
//   worker thread:  delete old
class AUKernelPreparedState {
public:
    virtual ~AUKernelPreparedState() = default;
};

// The per-channel processor of an effect. The effect base owns it.
class AUKernelBase {
public:
    explicit AUKernelBase(AUEffectBase* inAudioUnit) : mAudioUnit(inAudioUnit) {}
    virtual ~AUKernelBase() = default;
    AUKernelBase(const AUKernelBase&) = delete;
    AUKernelBase& operator=(const AUKernelBase&) = delete;

    // Clears the channel's history after a host reset.
    virtual void Reset() {}
    // Processes one slice of one channel. ioSilence is preset to the input's
    // silence; the output is marked silent only if every kernel leaves it set.
    virtual void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess,
                         UInt32 inNumChannels, bool& ioSilence) DM_NONBLOCKING;
    // Integer forms: unsupported, they throw CAXException(−4).
    virtual void Process(const SInt32* inSourceP, SInt32* inDestP, UInt32 inFramesToProcess,
                         UInt32 inNumChannels, bool& ioSilence);
    virtual void Process(const SInt16* inSourceP, SInt16* inDestP, UInt32 inFramesToProcess,
                         UInt32 inNumChannels, bool& ioSilence);

    // Render thread. Non-zero when the current parameters need a prepared
    // state this kernel does not hold; the key says which to the effect.
    virtual UInt64 PreparationWanted() const { return 0; }
    // Render thread, allocates nothing: installs a state made by the
    // effect's PrepareKernelState and returns what it replaces (to be
    // deleted off the render thread), or the state itself if unused.
    virtual AUKernelPreparedState* AdoptPrepared(AUKernelPreparedState* state) { return state; }
    // Off: Process never allocates; until a prepared state arrives it
    // renders what the effect renders while unprepared. On by default.
    virtual void SetPreparesOnDemand(bool /*on*/) {}
    // Not on the render thread, while no render call runs: how the host will
    // call. liveBlockLength is the block length of a live host (0 when it
    // renders offline or does not say); hostPrepares says whether a worker
    // thread of the host runs PrepareKernelState. A kernel may start threads
    // of its own here; it stops them when deleted.
    virtual void SetHostContext(UInt32 /*liveBlockLength*/, bool /*hostPrepares*/) {}

    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
    Float64 GetSampleRate() const;
    void SetChannelNum(UInt32 channel) { mChannelNum = channel; }
    UInt32 GetChannelNum() const { return mChannelNum; }

protected:
    AUEffectBase* mAudioUnit;
    UInt32 mChannelNum = 0;
};

class AUEffectBase : public AUBase {
public:
    explicit AUEffectBase(AudioComponentInstance inInstance, bool inProcessesInPlace = true);
    ~AUEffectBase() override;

    // Equal, non-zero input and output channel counts or −10868; then one
    // kernel per channel (NewKernel for missing ones, surplus deleted), each
    // told its channel number.
    OSStatus Initialize() override;
    // Deletes every kernel.
    void Cleanup() override;
    // Resets every kernel, then the base.
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement elem) override;
    // No input → −10876; bypass passes the input through; otherwise every
    // kernel's float Process once per slice.
    OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                    UInt32 nFrames) DM_NONBLOCKING override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                         const void* inData, UInt32 inDataSize) override;

    virtual AUKernelBase* NewKernel() { return nullptr; }
    // Any thread but the render thread; reads no kernel. Builds the state a
    // kernel's PreparationWanted key names; null when there is none.
    virtual AUKernelPreparedState* PrepareKernelState(UInt64 /*key*/) { return nullptr; }

    bool IsBypassEffect() const { return mBypassEffect; }
    void SetBypassEffect(bool bypass) { mBypassEffect = bypass; }
    bool ProcessesInPlace() const { return mProcessesInPlace; }
    UInt32 GetNumberOfChannels() const;
    // The kernels, one per channel while initialised (for tests and latency queries).
    const std::vector<AUKernelBase*>& Kernels() const { return mKernelList; }

private:
    std::vector<AUKernelBase*> mKernelList;
    bool mBypassEffect = false;
};
