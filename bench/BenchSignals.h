// Signals and timing the benchmarks and the ratio tool share.
#pragma once

#include <cstddef>
#include <vector>

namespace bench {

constexpr double kSampleRate = 44100.0;

// Chords of decaying harmonic tones (many spectral peaks), a new chord every
// 0.75 s, over a faint noise floor. Deterministic.
std::vector<float> MusicLike(size_t frames, double sampleRate = kSampleRate);
std::vector<float> Noise(size_t frames, unsigned seed, float amplitude = 0.5f);
// One sample of 1.0, then silence.
std::vector<float> ImpulseThenSilence(size_t frames);

// Seconds on a monotonic clock.
double Now();
double Median(std::vector<double> values);

// Runs the whole input through a rig's kernel in slices.
template <class Rig>
void RunSlices(Rig& rig, const std::vector<float>& in, std::vector<float>& out, size_t slice = 512) {
    out.resize(in.size());
    for (size_t at = 0; at < in.size(); at += slice) {
        const size_t n = slice < in.size() - at ? slice : in.size() - at;
        rig.Process(in.data() + at, out.data() + at, n);
    }
}

}  // namespace bench
