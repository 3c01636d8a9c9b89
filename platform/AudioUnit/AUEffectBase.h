// An effect: one input bus, one output bus with equal channel counts, one
// kernel per channel, bypass, and the render that runs every kernel.
#pragma once

#include <vector>

#include "AUBase.h"

class AUEffectBase;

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

    // Not on the render thread, while no render call runs: how the host will
    // call (told when the kernel is made and whenever the host says anew).
    // A kernel may start threads of its own here; it stops them when deleted.
    virtual void SetHostTiming(const AUHostTiming& /*timing*/) {}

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
    // A new kernel, as NewKernel makes it, built from the allocations of old
    // (which the effect then deletes); null when the effect cannot, and old
    // is left as it was. For kAudioUnitProperty_StartAfresh.
    virtual AUKernelBase* RemakeKernel(AUKernelBase* /*old*/) { return nullptr; }
    // What the host said of its render calls (kAudioUnitProperty_HostTiming).
    const AUHostTiming& HostTiming() const { return mHostTiming; }

    bool IsBypassEffect() const { return mBypassEffect; }
    void SetBypassEffect(bool bypass) { mBypassEffect = bypass; }
    bool ProcessesInPlace() const { return mProcessesInPlace; }
    UInt32 GetNumberOfChannels() const;
    // The kernels, one per channel while initialised (for tests and latency queries).
    const std::vector<AUKernelBase*>& Kernels() const { return mKernelList; }

private:
    OSStatus StartAfresh();

    std::vector<AUKernelBase*> mKernelList;
    bool mBypassEffect = false;
    AUHostTiming mHostTiming{};
};
