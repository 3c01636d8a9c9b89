// Dilatone, the spectral warp effect: every spectral peak of a frame moves,
// with the region around it, to where a power law of its normalised
// frequency puts it. The plug-in class declares the parameters; one kernel
// per channel (DilatoneKernel.h) does the work.
#pragma once

#include "AUEffectBase.h"
#include "DilatoneKernel.h"
#include "DilatoneParameters.h"

// The exported factory, also called directly by hosts linked with the effect.
extern "C" AudioComponentPlugInInterface* DilatoneFactory(const AudioComponentDescription* desc);

constexpr OSStatus kDilatoneVersion = 0x00010000;

class Dilatone : public AUEffectBase {
public:
    using DilatoneKernel = ::DilatoneKernel;

    explicit Dilatone(AudioComponentInstance inComponentInstance);
    ~Dilatone() override;

    OSStatus Version() override { return kDilatoneVersion; }
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override;
    bool SupportsTail() override { return true; }
    // Kernel 0's latency in seconds: known once initialised, before any
    // render call.
    Float64 GetLatency() override;
    AUKernelBase* NewKernel() override;
    AUKernelBase* RemakeKernel(AUKernelBase* old) override;

    // The FFT size a raw "FFT Size" value selects (made safe like Process does).
    static UInt32 FFTSizeForValue(AudioUnitParameterValue value) { return dilatone::FFTSizeForValue(value); }
};
