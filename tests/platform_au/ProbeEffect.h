// An effect built into the test binary whose kernels record what the
// platform hands them, and which throws where a test asks it to.
#pragma once

#include <vector>

#include "AUEffectBase.h"
#include "AUPlugInDispatch.h"

enum class ThrowKind { None, CAX, BadAlloc, Int, Short, Other };

// Throws the kind asked for: CAXException(−10875), bad_alloc, int 7, short −3, runtime_error.
void ThrowAs(ThrowKind kind);

struct ProbeLog {
    struct Call {
        UInt32 channel;
        UInt32 frames;
        float level;  // parameter 0 as the kernel read it
        bool inPlace;
        bool silentIn;
    };
    int liveObjects = 0;
    int kernelsCreated = 0;
    int kernelsDeleted = 0;
    int kernelResets = 0;
    std::vector<Call> calls;
    std::vector<UInt32> channelNumbers;  // SetChannelNum as seen at the first Process of each kernel
    ThrowKind throwInConstructor = ThrowKind::None;
    ThrowKind throwInPostConstructor = ThrowKind::None;
    ThrowKind throwInProcess = ThrowKind::None;
    bool clearsSilence[4] = {false, false, false, false};  // per channel: the kernel reports sound
};
extern ProbeLog gProbe;

// Parameter 0 "Level" is added to every sample; parameter 1 "Mode" has menu strings.
class ProbeEffect : public AUEffectBase {
public:
    explicit ProbeEffect(AudioComponentInstance instance);
    ~ProbeEffect() override;
    void PostConstructor() override;
    OSStatus Version() override { return 0x00010203; }
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override;
    AUKernelBase* NewKernel() override;
};

inline AudioComponentPlugInInterface* ProbeFactory(const AudioComponentDescription* desc) {
    return APFactory<AUBaseLookup, ProbeEffect>::Factory(desc);
}
inline ComponentResult ProbeEntry(ComponentParameters* params, void* object) {
    return ComponentEntryPoint<ProbeEffect>::Dispatch(params, static_cast<ProbeEffect*>(object));
}
