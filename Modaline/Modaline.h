// Modaline: a bank of up to 120 band-pass filters per channel, tuned to a
// scale laid over octaves of a fundamental that glides to each new value.
// The plug-in class declares the parameters; one kernel per channel
// (ModalineKernel.h) does the work.
#pragma once

#include "ModalineKernel.h"
#include "ModalineParameters.h"
#include "TableEffect.h"

// The exported factory, also called directly by hosts linked with the effect.
extern "C" AudioComponentPlugInInterface* ModalineFactory(const AudioComponentDescription* desc);

class Modaline : public TableEffect<ModalineKernel> {
public:
    using ModalineKernel = ::ModalineKernel;

    explicit Modaline(AudioComponentInstance inComponentInstance)
        : TableEffect(inComponentInstance, modaline::kParameterTable, modaline::kDefaultOrder) {}

    OSStatus Version() override { return 0x00010000; }
    // The bank rings on after its input stops; hosts must keep rendering.
    bool SupportsTail() override { return true; }
    // Seconds the bank, as the current parameters design it, takes to ring
    // down by 60 dB.
    Float64 GetTailTime() override;
};
