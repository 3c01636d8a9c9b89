/*
 * Runs an audio effect that adds parameter 0 to its samples and records what it sees in the shared
 * gProbe. A test sets the throw and silence fields of gProbe first, drives the effect, then reads
 * the counters and call records. ThrowAs serves the constructor, PostConstructor and the kernels'
 * Process, so one set of exception kinds can be raised at each stage. As gProbe is global, its
 * contents carry over between effects until a test resets it.
 */
#include "ProbeEffect.h"

#include <stdexcept>

ProbeLog gProbe;

void ThrowAs(ThrowKind kind) {
    switch (kind) {
        case ThrowKind::None: return;
        case ThrowKind::CAX: throw CAXException("probe", kAudioUnitErr_FailedInitialization);
        case ThrowKind::BadAlloc: throw std::bad_alloc();
        case ThrowKind::Int: throw 7;
        case ThrowKind::Short: throw static_cast<short>(-3);
        case ThrowKind::Other: throw std::runtime_error("probe");
    }
}

namespace {
class ProbeKernel : public AUKernelBase {
public:
    explicit ProbeKernel(AUEffectBase* unit) : AUKernelBase(unit) { ++gProbe.kernelsCreated; }
    ~ProbeKernel() override { ++gProbe.kernelsDeleted; }
    void Reset() override { ++gProbe.kernelResets; }
    void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool& ioSilence) override {
        // Throwing first means that a failed call leaves no record in gProbe.calls and writes no
        // samples.
        ThrowAs(gProbe.throwInProcess);
        const float level = GetParameter(0);
        gProbe.calls.push_back({GetChannelNum(), frames, level, in == out, ioSilence});
        for (UInt32 i = 0; i < frames; ++i) out[i] = in[i] + level;
        // clearsSilence has four entries, so the channel number is checked before it is used as an
        // index.
        if (GetChannelNum() < 4 && gProbe.clearsSilence[GetChannelNum()]) ioSilence = false;
    }
};
}  // namespace

ProbeEffect::ProbeEffect(AudioComponentInstance instance) : AUEffectBase(instance, true) {
    // This must come before the count: an object whose constructor throws gets no destructor call,
    // so liveObjects would stay one too high.
    ThrowAs(gProbe.throwInConstructor);
    ++gProbe.liveObjects;
    CreateElements();
    Globals().UseIndexedParameters(2);
    SetParameter(0, 0.0f);
    SetParameter(1, 1.0f);
}

ProbeEffect::~ProbeEffect() { --gProbe.liveObjects; }

void ProbeEffect::PostConstructor() { ThrowAs(gProbe.throwInPostConstructor); }

OSStatus ProbeEffect::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) {
    info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (scope != kAudioUnitScope_Global || id > 1) return kAudioUnitErr_InvalidParameter;
    if (id == 0) {
        // A made string the host must release.
        FillInParameterName(info, CFStringCreateWithCString(nullptr, "Level", kCFStringEncodingUTF8), true);
        info.unit = kAudioUnitParameterUnit_Generic;
        info.minValue = -1.0f;
        info.maxValue = 1.0f;
    } else {
        FillInParameterName(info, CFSTR("Mode"), false);
        info.unit = kAudioUnitParameterUnit_Indexed;
        info.minValue = 0.0f;
        info.maxValue = 2.0f;
        info.defaultValue = 1.0f;
    }
    return noErr;
}

OSStatus ProbeEffect::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) {
    if (scope != kAudioUnitScope_Global || id != 1) return kAudioUnitErr_InvalidProperty;
    // A null array is a query whether strings exist, answered without creating any.
    if (outStrings == nullptr) return noErr;
    const void* strings[] = {CFSTR("Soft"), CFSTR("Medium"), CFSTR("Hard")};
    *outStrings = CFArrayCreate(nullptr, strings, 3, nullptr);
    return noErr;
}

AUKernelBase* ProbeEffect::NewKernel() { return new ProbeKernel(this); }
