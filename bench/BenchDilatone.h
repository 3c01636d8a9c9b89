// One channel of Dilatone driven through its kernel, and the bare
// short-time Fourier round trip it is held against.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <vector>

#include "BenchSignals.h"
#include "Dilatone.h"

namespace bench {

// Default parameters but the FFT size.
class DilatoneRig {
public:
    explicit DilatoneRig(unsigned fftSize, double sampleRate = kSampleRate);
    Dilatone::DilatoneKernel& Kernel();
    void Set(AudioUnitParameterID id, float value) { unit.SetParameter(id, value); }
    void Process(const float* in, float* out, size_t frames);

private:
    ComponentInstanceRecord record{};

public:
    Dilatone unit;
};

// The bare round trip at FFT size N, hop N/2, the effect's windows over 2N:
// fold (with the same rotation), FFTW real forward, real inverse, windowed
// overlap-add; nothing else. Reads the whole input and adds into the whole
// output, so no staging copies either. Plans made as the platform makes its own.
class StftBaseline {
public:
    explicit StftBaseline(unsigned fftSize);
    ~StftBaseline();
    StftBaseline(const StftBaseline&) = delete;
    StftBaseline& operator=(const StftBaseline&) = delete;
    // output ends up input.size() + 2N long.
    void Run(const std::vector<float>& input, std::vector<float>& output);

private:
    unsigned N;
    std::vector<float> analysisWindow, synthesisWindow;
    float* frame;
    fftwf_complex* spectrum;
    fftwf_plan forward, inverse;
};

}  // namespace bench
