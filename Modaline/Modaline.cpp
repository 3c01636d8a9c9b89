// The Modaline plug-in: its eight parameters, the scale and filter-type
// menus, tail time, and one kernel per channel.
#include "Modaline.h"

#include "ModalineDesign.h"

using namespace modaline;

Modaline::Modaline(AudioComponentInstance inComponentInstance) : AUEffectBase(inComponentInstance, true) {
    CreateElements();
    Globals().UseIndexedParameters(kModalineParameterCount);
    for (AudioUnitParameterID id : kDefaultOrder) SetParameter(id, kParameterTable.Default(id));
}

Modaline::~Modaline() = default;

OSStatus Modaline::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                   UInt32& outDataSize, Boolean& outWritable) {
    return AUEffectBase::GetPropertyInfo(id, scope, elem, outDataSize, outWritable);
}

OSStatus Modaline::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) {
    return AUEffectBase::GetProperty(id, scope, elem, outData);
}

OSStatus Modaline::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) {
    return kParameterTable.FillInfo(scope, id, outInfo);
}

OSStatus Modaline::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) {
    return kParameterTable.ValueStrings(scope, id, outStrings);
}

AUKernelBase* Modaline::NewKernel() { return new ModalineKernel(this); }

AUKernelBase* Modaline::RemakeKernel(AUKernelBase* old) {
    auto* kernel = dynamic_cast<ModalineKernel*>(old);
    return kernel != nullptr ? new ModalineKernel(this, kernel) : nullptr;
}


// The bank's longest 60 dB ring at the current parameters, designed the way
// a kernel would design it at this sample rate, without its glide.
Float64 Modaline::GetTailTime() {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    return BankRingSeconds(SanitiseSettings(raw), GetSampleRate());
}
