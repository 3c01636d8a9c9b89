/*
 * Synthesises the test signals the benchmarks feed to the effects, and supplies the clock and
 * median that reduce repeated runs to one figure. The generators seed their random engines afresh
 * on every call and keep no state, so two sides of a comparison given the same arguments get the
 * same samples.
 */
#include "BenchSignals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace bench {

std::vector<float> MusicLike(size_t frames, double sampleRate) {
    // A minor, F major, C major, G major: four-note voicings over two octaves.
    static const double kChords[4][4] = {
        {110.0, 220.0, 261.63, 329.63},
        {87.31, 174.61, 220.0, 261.63},
        {130.81, 196.0, 261.63, 329.63},
        {98.0, 196.0, 246.94, 293.66},
    };
    constexpr int kHarmonics = 24;
    constexpr double kTwoPi = 6.283185307179586;
    const size_t chordLength = static_cast<size_t>(0.75 * sampleRate);
    std::vector<float> out(frames, 0.0f);
    // The last chord is cut at the end of the buffer; at 44.1 kHz a chord is 33075 frames, so
    // 40000 frames hold one whole chord and 6925 frames of the next.
    for (size_t start = 0, chord = 0; start < frames; start += chordLength, ++chord) {
        const size_t end = std::min(frames, start + chordLength);
        for (double f0 : kChords[chord % 4]) {
            for (int h = 1; h <= kHarmonics; ++h) {
                // Slightly stretched partials, as a plucked string has.
                const double f = f0 * h * std::sqrt(1.0 + 1.0e-4 * h * h);
                // f rises with h, so every later partial would be too high as well; the limit
                // keeps them below Nyquist.
                if (f >= 0.45 * sampleRate) break;
                // Per-sample factor: partial 1 falls by e in 1/1.9 s, partial 24 in 1/11.1 s.
                const double decay = std::exp(-(1.5 + 0.4 * h) / sampleRate);
                const double step = kTwoPi * f / sampleRate;
                double envelope = 0.06 / h;
                for (size_t i = start; i < end; ++i) {
                    out[i] += static_cast<float>(envelope * std::sin(step * static_cast<double>(i - start) + h));
                    envelope *= decay;
                }
            }
        }
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0e-3f, 1.0e-3f);
    for (float& x : out) x += noise(rng);
    return out;
}

std::vector<float> Noise(size_t frames, unsigned seed, float amplitude) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (float& x : out) x = value(rng);
    return out;
}

std::vector<float> ImpulseThenSilence(size_t frames) {
    std::vector<float> out(frames, 0.0f);
    if (frames > 0) out[0] = 1.0f;
    return out;
}

double Now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 1, 2, 3, 10 gives 2.5.
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace bench
