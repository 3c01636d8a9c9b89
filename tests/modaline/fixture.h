// A Modaline instance with one initialised channel, its kernel called
// directly, and white noise from a seeded generator.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Modaline.h"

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

    // One Process call; silence is the flag as the platform would preset it.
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

inline std::vector<float> Noise(size_t frames, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(rng);
    return v;
}

inline std::vector<float> Impulse(size_t frames) {
    std::vector<float> v(frames, 0.0f);
    if (frames > 0) v[0] = 1.0f;
    return v;
}
