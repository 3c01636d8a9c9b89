// The comb's tuning and timbre, measured on its impulse response: the peak
// of the response's spectrum near each multiple of f, and its height.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "DigitalFilters.h"
#include "ModalineDesign.h"

using namespace modaline;

namespace {

// |DTFT| of v at frequency hz.
double Magnitude(const std::vector<float>& v, double hz, double sr) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI * hz / sr);
    std::complex<double> sum = 0.0, w = 1.0;
    for (float x : v) {
        sum += static_cast<double>(x) * w;
        w *= turn;
    }
    return std::abs(sum);
}

struct Peak {
    double cents;  // from the target
    double magnitude;
};

// The strongest response within a third of f either side of target, by
// golden-section search (the comb's response has one peak there).
Peak PeakNear(const std::vector<float>& response, double target, double f, double sr) {
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = target - f / 3.0, hi = target + f / 3.0;
    auto m = [&](double hz) { return Magnitude(response, hz, sr); };
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo), ma = m(a), mb = m(b);
    while (hi - lo > target * 1e-5) {
        if (ma > mb) {
            hi = b, b = a, mb = ma, a = hi - g * (hi - lo), ma = m(a);
        } else {
            lo = a, a = b, ma = mb, b = lo + g * (hi - lo), mb = m(b);
        }
    }
    const double hz = 0.5 * (lo + hi);
    return {1200.0 * std::log2(hz / target), m(hz)};
}

// One comb's impulse response until it has decayed by 100 dB, run as the
// bank designs and runs it (also above the fundamental's range, where the
// ladder's upper filters reach).
std::vector<float> CombResponse(double sr, float f, float cents) {
    const int stride = StateStrideFor(sr);
    const BankDesign design = MakeBankDesign(FilterType::Comb, cents, sr, stride);
    float block[kCoefficientsPerFilter] = {};
    DesignFilter(design, block, f);
    std::vector<float> ring(stride, 0.0f), state(kCombStateFloats, 0.0f);
    int position = 0;
    // Feedback per period exp(−π·bw / f), bw = 2·f·(2^(cents / 1200) − 1).
    const double perPeriod = M_PI * 2.0 * (std::pow(2.0, cents / 1200.0) - 1.0);
    const double periods = std::log(1e5) / perPeriod + 8.0;
    std::vector<float> response(static_cast<size_t>(periods * sr / f));
    for (size_t i = 0; i < response.size(); ++i)
        response[i] = CombStep(block, ring.data(), CombRingLength(block), position, state.data(), i == 0 ? 1.0f : 0.0f);
    return response;
}

// The fundamental within 1 cent from 10 Hz to 0.45·sr, and the harmonics
// below sr / 4 within 3 cents (the first, middle and last of them).
TEST(ModalineComb, InTuneFromTenHertzToNearNyquist) {
    for (double sr : {8000.0, 44100.0, 96000.0, 192000.0}) {
        std::vector<double> fs;
        for (double f = 10.0; f < 0.45 * sr; f *= 2.3) fs.push_back(f);
        // Just above sr / 8 (two harmonics below sr / 4), 6.4 kHz, 0.45·sr.
        for (double f : {sr / 8.0 * 1.01, 6400.0, 0.45 * sr})
            if (f <= 0.45 * sr) fs.push_back(f);
        for (double fd : fs) {
            const float f = static_cast<float>(fd);
            // Wide bands keep the lowest combs' responses short.
            const auto response = CombResponse(sr, f, f < 100.0f ? 50.0f : 10.0f);
            const Peak fundamental = PeakNear(response, f, f, sr);
            EXPECT_LE(std::fabs(fundamental.cents), 1.0) << f << " Hz at " << sr;
            const int highest = static_cast<int>(std::ceil(sr / 4.0 / f)) - 1;
            for (int k : {2, (highest + 2) / 2, highest}) {
                if (k < 2 || k > highest) continue;
                EXPECT_LE(std::fabs(PeakNear(response, k * fd, fd, sr).cents), 3.0)
                    << f << " Hz × " << k << " at " << sr;
            }
        }
    }
}

// Each harmonic below sr / 4 as loud, within 1 dB, as the same harmonic of
// the comb a semitone away, over an octave of semitones whose delays take
// every kind of fraction.
TEST(ModalineComb, HarmonicLevelsDoNotDependOnTheDelaysFraction) {
    for (const auto& [sr, from] : {std::pair<double, double>{44100.0, 1500.0}, {48000.0, 700.0}, {8000.0, 300.0}}) {
        std::vector<std::vector<double>> levels;
        for (int semitone = 0; semitone <= 12; ++semitone) {
            const float f = static_cast<float>(from * std::pow(2.0, semitone / 12.0));
            const auto response = CombResponse(sr, f, 10.0f);
            std::vector<double> dB;
            for (int k = 1; k * static_cast<double>(f) < sr / 4.0; ++k)
                dB.push_back(20.0 * std::log10(PeakNear(response, k * static_cast<double>(f), f, sr).magnitude));
            levels.push_back(dB);
        }
        for (size_t s = 1; s < levels.size(); ++s)
            for (size_t k = 0; k < levels[s].size() && k < levels[s - 1].size(); ++k)
                EXPECT_NEAR(levels[s][k], levels[s - 1][k], 1.0)
                    << "harmonic " << k + 1 << " at " << from << " Hz + " << s << " semitones, " << sr;
    }
}

}  // namespace
