// A delay built for the host tests only, with the latency contract Dilatone
// keeps for its FFT size: the delay is a menu ("Delay": 0, 37, 700 or 4000
// frames) and the latency it reports is the delay in force, from Initialize
// on. A new delay takes over at the start of the first slice (kernel Process
// call) whose parameters select it, and the audio buffered at the old delay
// is discarded: from that frame F on, output frame k is input frame k - L2
// (zeros where k - L2 < F); before it, k - L1. A second parameter, "Gain"
// (dB), moves on the automation's 20 ms grid, so that render calls are cut
// at events that do not change the latency as well.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "AUEffectBase.h"
#include "AUPlugInDispatch.h"

namespace {

constexpr AudioUnitParameterID kDelay = 0;
constexpr AudioUnitParameterID kGain = 1;
constexpr UInt32 kDelays[] = {0, 37, 700, 4000};
constexpr const char* kDelayNames[] = {"0", "37", "700", "4000"};
constexpr int kDelayCount = 4;
constexpr UInt32 kRingFrames = 4096;  // a power of two above the longest delay

UInt32 DelayFor(AudioUnitParameterValue index) {
    const int i = std::clamp(static_cast<int>(std::lround(index)), 0, kDelayCount - 1);
    return kDelays[i];
}

class DelayTestEffect : public AUEffectBase {
public:
    explicit DelayTestEffect(AudioComponentInstance instance) : AUEffectBase(instance, true) {
        CreateElements();
        Globals().UseIndexedParameters(2);
        SetParameter(kDelay, 0.0f);
        SetParameter(kGain, 0.0f);
    }

    OSStatus Version() override { return 0x00010000; }
    Float64 GetLatency() override {
        const auto& kernels = Kernels();
        const UInt32 frames = kernels.empty() || kernels[0] == nullptr
                                  ? DelayFor(GetParameter(kDelay))
                                  : static_cast<const Kernel*>(kernels[0])->Delay();
        return frames / GetSampleRate();
    }

    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override {
        info.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidParameter;
        if (id == kDelay) {
            FillInParameterName(info, CFSTR("Delay"), false);
            info.unit = kAudioUnitParameterUnit_Indexed;
            info.flags |= kAudioUnitParameterFlag_ValuesHaveStrings;
            info.minValue = 0.0f;
            info.maxValue = kDelayCount - 1;
            info.defaultValue = 0.0f;
            return noErr;
        }
        if (id == kGain) {
            FillInParameterName(info, CFSTR("Gain"), false);
            info.unit = kAudioUnitParameterUnit_Decibels;
            info.minValue = -40.0f;
            info.maxValue = 40.0f;
            info.defaultValue = 0.0f;
            return noErr;
        }
        return kAudioUnitErr_InvalidParameter;
    }

    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override {
        if (scope != kAudioUnitScope_Global || id != kDelay) return kAudioUnitErr_InvalidProperty;
        if (outStrings == nullptr) return noErr;
        const void* strings[kDelayCount];
        for (int i = 0; i < kDelayCount; ++i) strings[i] = CFStringMakeConstantString(kDelayNames[i]);
        *outStrings = CFArrayCreate(nullptr, strings, kDelayCount, nullptr);
        return noErr;
    }

    AUKernelBase* NewKernel() override { return new Kernel(this); }

private:
    class Kernel : public AUKernelBase {
    public:
        explicit Kernel(AUEffectBase* unit)
            : AUKernelBase(unit), mRing(kRingFrames, 0.0f), mDelay(DelayFor(GetParameter(kDelay))) {}
        UInt32 Delay() const { return mDelay.load(std::memory_order_relaxed); }
        void Reset() override { std::fill(mRing.begin(), mRing.end(), 0.0f); }
        void Process(const Float32* in, Float32* out, UInt32 frames, UInt32, bool& ioSilence) override {
            const UInt32 delay = DelayFor(GetParameter(kDelay));
            if (delay != Delay()) {  // the new delay from this slice's first frame; the old audio is dropped
                Reset();
                mDelay.store(delay, std::memory_order_relaxed);
            }
            float dB = GetParameter(kGain);
            if (!(dB >= -40.0f)) dB = -40.0f;
            if (dB > 40.0f) dB = 40.0f;
            const float factor = static_cast<float>(std::pow(10.0, dB / 20.0));
            for (UInt32 i = 0; i < frames; ++i) {
                mRing[mWrite & (kRingFrames - 1)] = in[i];
                out[i] = mRing[(mWrite - delay) & (kRingFrames - 1)] * factor;
                ++mWrite;
            }
            ioSilence = false;
        }

    private:
        std::vector<float> mRing;
        UInt32 mWrite = 0;
        std::atomic<UInt32> mDelay;
    };
};

}  // namespace

AUDIOCOMPONENT_ENTRY(DelayTestEffect)
