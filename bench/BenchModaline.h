// One channel of Modaline driven through its kernel, and the bank settings
// the goals name.
#pragma once

#include <cstddef>

#include "BenchSignals.h"
#include "Modaline.h"

namespace bench {

class ModalineRig {
public:
    explicit ModalineRig(double sampleRate = kSampleRate);
    Modaline::ModalineKernel& Kernel();
    void Set(AudioUnitParameterID id, float value) { unit.SetParameter(id, value); }
    void Process(const float* in, float* out, size_t frames);

private:
    ComponentInstanceRecord record{};

public:
    Modaline unit;
};

// The default 36 filters, or 120 filters that all sound: a fundamental low
// enough that the octatonic ladder stays below Nyquist for all 120 at 44.1 kHz.
enum class BankSize { Default36, Full120 };
void ConfigureBank(ModalineRig& rig, int filterType, BankSize size);
// Lower-case menu names, for labels and command lines; −1 for an unknown name.
const char* FilterTypeName(int filterType);
int FilterTypeByName(const char* name);

}  // namespace bench
