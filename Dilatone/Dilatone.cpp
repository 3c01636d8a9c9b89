#include "Dilatone.h"

using namespace dilatone;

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

AUKernelBase* Dilatone::RemakeKernel(AUKernelBase* old) {
    auto* kernel = dynamic_cast<DilatoneKernel*>(old);
    DilatoneConfiguration* storage = kernel != nullptr ? kernel->ReleaseStorage() : nullptr;
    return storage != nullptr ? new DilatoneKernel(this, storage) : nullptr;
}

