#include "Modaline.h"

#include "ModalineDesign.h"

using namespace modaline;

// The bank's longest 60 dB ring at the current parameters, designed the way
// a kernel would design it at this sample rate, without its glide.
Float64 Modaline::GetTailTime() {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    return BankRingSeconds(SanitiseSettings(raw), GetSampleRate());
}
