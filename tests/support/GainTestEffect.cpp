// A tiny effect for the tests of the platform layer and the hosts: one
// "Gain" parameter in decibels, a kernel that multiplies. It reports a
// latency and a tail (without delaying anything) so hosts' compensation
// can be tested.
#include <cmath>

#include "AUEffectBase.h"
#include "AUPlugInDispatch.h"

namespace {

constexpr AudioUnitParameterID kGain = 0;
constexpr double kReportedLatencyFrames = 32.0;
constexpr double kReportedTailSeconds = 0.125;

class GainTestEffect : public AUEffectBase {
public:
    explicit GainTestEffect(AudioComponentInstance instance) : AUEffectBase(instance, true) {
        CreateElements();
        Globals().UseIndexedParameters(1);
        SetParameter(kGain, 0.0f);
    }

    OSStatus Version() override { return 0x00010000; }
    bool SupportsTail() override { return true; }
    Float64 GetTailTime() override { return kReportedTailSeconds; }
    Float64 GetLatency() override { return kReportedLatencyFrames / GetSampleRate(); }

    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override {
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        if (scope != kAudioUnitScope_Global || id != kGain) return kAudioUnitErr_InvalidParameter;
        FillInParameterName(info, CFSTR("Gain"), false);
        info.unit = kAudioUnitParameterUnit_Decibels;
        info.minValue = -40.0f;
        info.maxValue = 40.0f;
        info.defaultValue = 0.0f;
        return noErr;
    }

    AUKernelBase* NewKernel() override { return new Kernel(this); }

private:
    class Kernel : public AUKernelBase {
    public:
        explicit Kernel(AUEffectBase* unit) : AUKernelBase(unit) {}
        void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool& ioSilence) override {
            float dB = GetParameter(kGain);
            if (!(dB >= -40.0f)) dB = -40.0f;  // NaN too
            if (dB > 40.0f) dB = 40.0f;
            const float factor = static_cast<float>(std::pow(10.0, dB / 20.0));
            for (UInt32 i = 0; i < frames; ++i) out[i] = in[i] * factor;
            // Silence in, silence out: the flag stays as preset.
            (void)ioSilence;
        }
    };
};

}  // namespace

AUDIOCOMPONENT_ENTRY(GainTestEffect)
