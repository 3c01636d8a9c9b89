/*
 * Initialises a one-channel unit, feeds its kernel directly and sets up its filter bank. Filter
 * types are plain indices, translated to and from names through one table.
 */
#include "BenchModaline.h"

#include <cstring>
#include <stdexcept>

using namespace modaline;

namespace bench {

ModalineRig::ModalineRig(double sampleRate) : unit(&record) {
    const AudioStreamBasicDescription format = CanonicalStreamFormat(sampleRate, 1);
    // The first nonzero status ends the chain, so initialisation runs only with both formats
    // accepted.
    if (unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format) ||
        unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format) ||
        unit.DoInitialize()) {
        throw std::runtime_error("bench: Modaline did not initialise");
    }
}

Modaline::ModalineKernel& ModalineRig::Kernel() {
    return *static_cast<Modaline::ModalineKernel*>(unit.Kernels().at(0));
}

void ModalineRig::Process(const float* in, float* out, size_t frames) {
    bool silence = false;
    Kernel().Process(in, out, static_cast<UInt32>(frames), 1, silence);
}

void ConfigureBank(ModalineRig& rig, int filterType, BankSize size) {
    rig.Set(kFilterType, static_cast<float>(filterType));
    rig.Set(kInterpolationTime, 0.0f);
    // Other sizes leave scale, fundamental and filter count as the rig already has them, so a rig
    // once set to Full120 stays there.
    if (size == BankSize::Full120) {
        rig.Set(kScale, 10.0f);  // octatonic
        rig.Set(kFundamental, kFull120Fundamental);
        rig.Set(kNumFilters, 120.0f);
    }
}

namespace {
// The position is the filter type number, so reordering changes both lookups.
const char* const kTypeNames[kFilterTypeCount] = {"comb", "reson", "butterworth", "biquad", "constant-gain"};
}

const char* FilterTypeName(int filterType) {
    return filterType >= 0 && filterType < kFilterTypeCount ? kTypeNames[filterType] : "none";
}

int FilterTypeByName(const char* name) {
    for (int type = 0; type < kFilterTypeCount; ++type)
        if (std::strcmp(name, kTypeNames[type]) == 0) return type;
    // Matching is exact and case-sensitive; −1 passed to FilterTypeName gives "none".
    return -1;
}

}  // namespace bench
