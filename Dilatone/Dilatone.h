// Dilatone, the spectral warp effect: every spectral peak of a frame moves,
// with the region around it, to where a power law of its normalised
// frequency puts it. The plug-in class declares the parameters; one kernel
// per channel (DilatoneKernel.h) does the work.
#pragma once

#include "DilatoneKernel.h"
#include "DilatoneParameters.h"
#include "TableEffect.h"

// The exported factory, also called directly by hosts linked with the effect.
extern "C" AudioComponentPlugInInterface* DilatoneFactory(const AudioComponentDescription* desc);

constexpr OSStatus kDilatoneVersion = 0x00010000;

class Dilatone : public TableEffect<DilatoneKernel> {
public:
    using DilatoneKernel = ::DilatoneKernel;

    explicit Dilatone(AudioComponentInstance inComponentInstance)
        : TableEffect(inComponentInstance, dilatone::kParameterTable, dilatone::kDefaultOrder) {}

    OSStatus Version() override { return kDilatoneVersion; }
    bool SupportsTail() override { return true; }
    // Kernel 0's latency in seconds: known once initialised, before any
    // render call.
    Float64 GetLatency() override;

    // The FFT size a raw "FFT Size" value selects (made safe like Process does).
    static UInt32 FFTSizeForValue(AudioUnitParameterValue value) { return dilatone::FFTSizeForValue(value); }
};
