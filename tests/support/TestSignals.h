// Test signals every test folder shares, so a seed means the same samples
// wherever it is used: white noise drawn uniformly from [-amplitude,
// amplitude) by std::mt19937 seeded with seed, one sample after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace dmtest {

inline std::vector<float> Noise(size_t frames, uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> samples(frames);
    for (float& x : samples) x = uniform(generator);
    return samples;
}

// Planar noise: channel after channel from the one generator, so channels differ.
inline std::vector<std::vector<float>> NoiseChannels(unsigned channels, size_t frames, uint32_t seed,
                                                     float amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<std::vector<float>> audio(channels, std::vector<float>(frames));
    for (auto& channel : audio)
        for (float& x : channel) x = uniform(generator);
    return audio;
}

}  // namespace dmtest
