// A Modaline instance with one initialised channel at a given rate, its
// kernel called directly: the fixture of the tests that drive the filter
// bank below the effect's render call.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Modaline.h"

namespace dmtest {

class Bank {
public:
    explicit Bank(double sampleRate = 44100.0) : unit(&record) {
        const AudioStreamBasicDescription format = CanonicalStreamFormat(sampleRate, 1);
        EXPECT_EQ(unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                           sizeof format), noErr);
        EXPECT_EQ(unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format,
                                           sizeof format), noErr);
        EXPECT_EQ(unit.DoInitialize(), noErr);
    }
    Modaline::ModalineKernel& Kernel() { return *static_cast<Modaline::ModalineKernel*>(unit.Kernels().at(0)); }
    void Set(AudioUnitParameterID id, float value) { unit.SetParameter(id, value); }

    // One Process call; silence is the flag as the platform would preset it
    // (false when not given).
    std::vector<float> Run(const std::vector<float>& input, bool* silence = nullptr) {
        std::vector<float> output(input.size());
        bool flag = silence != nullptr ? *silence : false;
        Kernel().Process(input.data(), output.data(), static_cast<UInt32>(input.size()), 1, flag);
        if (silence != nullptr) *silence = flag;
        return output;
    }
    std::vector<float> Run(size_t frames) { return Run(std::vector<float>(frames, 0.0f)); }
    float Frequency(int j) { return Kernel().FilterFrequencies()[j]; }

    ComponentInstanceRecord record{};
    Modaline unit;
};

}  // namespace dmtest
