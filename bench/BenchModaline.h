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

// The default 36 filters at 44.1 kHz, or 120 filters that all sound: the
// octatonic ladder (the scale with the most steps) from the lowest
// fundamental, 10 Hz, spans 15 octaves, so its 120th filter (292 kHz) needs
// a rate above 584 kHz: 705.6 kHz, sixteen times 44.1 kHz. The per-sample
// work does not depend on the rate, only the comb's ring lengths do.
enum class BankSize { Default36, Full120 };
constexpr double kFull120SampleRate = 16 * kSampleRate;
constexpr float kFull120Fundamental = 10.0f;
// Where the benches' glides go and come back from.
constexpr float kFull120GlideTarget = 10.3f;
inline double BankSampleRate(BankSize size) { return size == BankSize::Full120 ? kFull120SampleRate : kSampleRate; }
// The rig must run at BankSampleRate(size).
void ConfigureBank(ModalineRig& rig, int filterType, BankSize size);
// Lower-case menu names, for labels and command lines; −1 for an unknown name.
const char* FilterTypeName(int filterType);
int FilterTypeByName(const char* name);

}  // namespace bench
