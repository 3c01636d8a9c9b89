// The portable FFT: rfft and cfft against a double-precision DFT with the
// positive exponent and their scalings, at every power-of-two size up to
// and past 65536 real points; the textbook input signals; bitreverse; and
// forward-then-inverse round trips.
#include <gtest/gtest.h>

#include "PhaseVocoder.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Each test adds its own offset and the log2 size, and prints the sum in its trace, so a failing
// input can be generated again.
constexpr uint32_t kSeed = 20240607;

std::vector<float> Noise(size_t n, uint32_t seed) { return dmtest::Noise(n, seed, 1.0f); }

// e^(sign·2πi·j/M) for every j, so a DFT term's angle is reduced exactly.
struct Roots {
    // Tabulates one full turn of M angles. The sign is left to the lookup, so one table serves
    // both transform directions.
    explicit Roots(uint64_t M) : cosine(M), sine(M) {
        for (uint64_t j = 0; j < M; ++j) {
            cosine[j] = std::cos(2.0 * kPi * static_cast<double>(j) / static_cast<double>(M));
            sine[j] = std::sin(2.0 * kPi * static_cast<double>(j) / static_cast<double>(M));
        }
    }
    // Callers pass products such as k * n, which reach almost 2^33 here and so need 64 bits.
    // Reducing the integer modulo M loses nothing: with M = 8, index 10 becomes 2, a quarter turn.
    std::complex<double> operator()(uint64_t j, int sign) const {
        const uint64_t r = j % cosine.size();
        return {cosine[r], sign * sine[r]};
    }
    std::vector<double> cosine, sine;
};

// Every index when there are few, else the ends, the middle and a random spread.
std::vector<uint64_t> Probes(uint64_t count, uint32_t seed) {
    // The direct DFT costs one pass over the input per probe, so large sizes check 32 indices
    // instead of all. Random picks may repeat an index, which only checks it twice. The fixed
    // picks include count - 1, the Nyquist bin when the count is N + 1.
    std::vector<uint64_t> probes;
    if (count <= 512) {
        for (uint64_t i = 0; i < count; ++i)
            probes.push_back(i);
        return probes;
    }
    for (uint64_t i : {uint64_t{0}, uint64_t{1}, uint64_t{2}, count / 2 - 1, count / 2, count / 2 + 1, count - 2,
                       count - 1})
        probes.push_back(i);
    std::mt19937 generator(seed);
    for (int i = 0; i < 24; ++i)
        probes.push_back(generator() % count);
    return probes;
}

// std::norm is the squared magnitude, so real and imaginary parts both count. The list must not be
// empty, or the division is by zero.
double Rms(const std::vector<std::complex<double>>& values) {
    double sum = 0.0;
    for (const auto& v : values)
        sum += std::norm(v);
    return std::sqrt(sum / static_cast<double>(values.size()));
}

// Single-precision radix-2 error grows slowly with log2 of the size; the
// bound is relative to the RMS of the exact values checked.
double Tolerance(uint64_t size) {
    // Gives 4e-6 for 2 points and 3.6e-5 for 131072.
    return 2e-6 * (1.0 + std::log2(static_cast<double>(size)));
}

TEST(Rfft, ForwardMatchesPositiveExponentDftScaledByOneOverM) {
    for (uint32_t log2M = 1; log2M <= 17; ++log2M) {
        const uint64_t M = uint64_t{1} << log2M;
        // rfft takes half the number of real points, so M floats go in with N = M / 2.
        const uint32_t N = static_cast<uint32_t>(M / 2);
        SCOPED_TRACE(testing::Message() << "M = " << M << ", seed " << kSeed + log2M);
        const std::vector<float> input = Noise(M, kSeed + log2M);
        std::vector<float> x = input;
        rfft(x.data(), N, 1);

        const Roots roots(M);
        const std::vector<uint64_t> bins = Probes(N + 1, kSeed + log2M);
        std::vector<std::complex<double>> exact, got;
        for (uint64_t k : bins) {
            std::complex<double> sum = 0.0;
            for (uint64_t n = 0; n < M; ++n)
                sum += static_cast<double>(input[n]) * roots(k * n, +1);
            exact.push_back(sum / static_cast<double>(M));
            // The packed spectrum keeps the real DC value in x[0] and the real Nyquist value in
            // x[1]. Bins 1 to N - 1 follow as real and imaginary pairs.
            if (k == 0)
                got.emplace_back(x[0], 0.0);
            else if (k == N)
                got.emplace_back(x[1], 0.0);
            else
                got.emplace_back(x[2 * k], x[2 * k + 1]);
        }
        // One absolute bound serves all probed bins, because a bin that happens to be near zero
        // would make an error relative to itself meaningless.
        const double bound = Tolerance(M) * Rms(exact);
        for (size_t i = 0; i < bins.size(); ++i) {
            ASSERT_NEAR(got[i].real(), exact[i].real(), bound) << "bin " << bins[i];
            ASSERT_NEAR(got[i].imag(), exact[i].imag(), bound) << "bin " << bins[i];
        }
    }
}

TEST(Rfft, InverseMatchesUnscaledInverseDft) {
    for (uint32_t log2M = 1; log2M <= 17; ++log2M) {
        const uint64_t M = uint64_t{1} << log2M;
        const uint32_t N = static_cast<uint32_t>(M / 2);
        SCOPED_TRACE(testing::Message() << "M = " << M << ", seed " << kSeed + 100 + log2M);
        const std::vector<float> spectrum = Noise(M, kSeed + 100 + log2M);
        std::vector<float> x = spectrum;
        rfft(x.data(), N, 0);

        const Roots roots(M);
        const std::vector<uint64_t> samples = Probes(M, kSeed + log2M);
        std::vector<std::complex<double>> exact, got;
        for (uint64_t n : samples) {
            // DC adds the same amount to every sample and Nyquist alternates in sign. For M = 2
            // and spectrum {a, b} the loop below is empty and the result is a + b, a - b. Each
            // inner bin counts as twice its real part because its mirrored conjugate is not
            // stored.
            double sum = spectrum[0] + ((n % 2 == 0) ? 1.0 : -1.0) * spectrum[1];
            for (uint64_t k = 1; k < N; ++k)
                sum += 2.0 * (std::complex<double>(spectrum[2 * k], spectrum[2 * k + 1]) * roots(k * n, -1)).real();
            exact.emplace_back(sum, 0.0);
            got.emplace_back(x[n], 0.0);
        }
        const double bound = Tolerance(M) * Rms(exact);
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(got[i].real(), exact[i].real(), bound) << "sample " << samples[i];
    }
}

TEST(Cfft, BothDirectionsMatchDftWithTheirScalings) {
    for (uint32_t log2NC = 0; log2NC <= 16; ++log2NC) {
        const uint64_t NC = uint64_t{1} << log2NC;
        const Roots roots(NC);
        const std::vector<uint64_t> bins = Probes(NC, kSeed + 200 + log2NC);
        for (uint8_t forward : {uint8_t{1}, uint8_t{0}}) {
            SCOPED_TRACE(testing::Message() << "NC = " << NC << (forward ? " forward" : " inverse") << ", seed "
                                            << kSeed + 200 + log2NC);
            const std::vector<float> input = Noise(2 * NC, kSeed + 200 + log2NC);
            std::vector<float> x = input;
            cfft(x.data(), static_cast<uint32_t>(NC), forward);

            // The two scales cancel over a round trip: an unscaled forward and inverse pair
            // multiplies by NC, and 1/(2 NC) * 2 * NC = 1.
            const double scale = forward ? 1.0 / static_cast<double>(2 * NC) : 2.0;
            const int sign = forward ? +1 : -1;
            std::vector<std::complex<double>> exact, got;
            for (uint64_t k : bins) {
                std::complex<double> sum = 0.0;
                for (uint64_t n = 0; n < NC; ++n)
                    sum += std::complex<double>(input[2 * n], input[2 * n + 1]) * roots(k * n, sign);
                exact.push_back(scale * sum);
                got.emplace_back(x[2 * k], x[2 * k + 1]);
            }
            // Uses 2 * NC, the number of floats, which is the real size whose rfft has NC complex
            // points.
            const double bound = Tolerance(2 * NC) * Rms(exact);
            for (size_t i = 0; i < bins.size(); ++i) {
                ASSERT_NEAR(got[i].real(), exact[i].real(), bound) << "bin " << bins[i];
                ASSERT_NEAR(got[i].imag(), exact[i].imag(), bound) << "bin " << bins[i];
            }
        }
    }
}

TEST(Rfft, TextbookSignalsLandInTheirBins) {
    struct Case {
        const char* name;
        std::function<double(uint64_t n, uint64_t M)> signal;
        // Slots follow the packed layout: 0 is DC, 1 is Nyquist, 2 and 3 are the real and
        // imaginary parts of bin 1. A unit cosine or sine shows only 0.5, the other half belonging
        // to the mirrored bin.
        size_t slot;  // the one non-zero entry of the packed spectrum
        float value;
    };
    const Case cases[] = {
        {"ones", [](uint64_t, uint64_t) { return 1.0; }, 0, 1.0f},
        {"alternating", [](uint64_t n, uint64_t) { return n % 2 == 0 ? 1.0 : -1.0; }, 1, 1.0f},
        {"cosine", [](uint64_t n, uint64_t M) { return std::cos(2.0 * kPi * static_cast<double>(n) / M); }, 2, 0.5f},
        // The exponent is positive, so a sine shows +0.5, not −0.5.
        {"sine", [](uint64_t n, uint64_t M) { return std::sin(2.0 * kPi * static_cast<double>(n) / M); }, 3, 0.5f},
    };
    for (uint64_t M : {uint64_t{16}, uint64_t{65536}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", M = " << M);
            std::vector<float> x(M);
            for (uint64_t n = 0; n < M; ++n)
                x[n] = static_cast<float>(c.signal(n, M));
            rfft(x.data(), static_cast<uint32_t>(M / 2), 1);
            // Every entry is checked, so energy leaking into any other bin fails as well as a
            // wrong peak.
            for (size_t i = 0; i < M; ++i)
                ASSERT_NEAR(x[i], i == c.slot ? c.value : 0.0f, 2e-6f) << "entry " << i;
        }
    }
}

TEST(Rfft, ForwardThenInverseRestoresTheInput) {
    // Needs no reference DFT, so it can afford all samples and one size more than the tests above,
    // up to 262144 points.
    for (uint32_t log2M = 1; log2M <= 18; ++log2M) {
        const uint64_t M = uint64_t{1} << log2M;
        SCOPED_TRACE(testing::Message() << "M = " << M << ", seed " << kSeed + 300 + log2M);
        const std::vector<float> input = Noise(M, kSeed + 300 + log2M);
        std::vector<float> x = input;
        rfft(x.data(), static_cast<uint32_t>(M / 2), 1);
        rfft(x.data(), static_cast<uint32_t>(M / 2), 0);
        float worst = 0.0f;
        for (uint64_t n = 0; n < M; ++n)
            worst = std::max(worst, std::fabs(x[n] - input[n]));
        // The limit is absolute and grows with the number of stages, from 3e-6 at 2 points to
        // 5.4e-5 at the largest size.
        EXPECT_LT(worst, 3e-6 * log2M);
    }
}

// With NC = 1 the sum has a single term, leaving the factors 1/2 forward and 2 inverse. Both are
// powers of two, so the results are exact and compared with EXPECT_EQ.
TEST(Cfft, SinglePointOnlyScales) {
    float x[2] = {3.0f, -5.0f};
    cfft(x, 1, 1);
    EXPECT_EQ(x[0], 1.5f);
    EXPECT_EQ(x[1], -2.5f);
    cfft(x, 1, 0);
    EXPECT_EQ(x[0], 3.0f);
    EXPECT_EQ(x[1], -5.0f);
}

TEST(Bitreverse, EightPointsSwapOneFourAndThreeSix) {
    float x[16];
    for (int c = 0; c < 8; ++c) {
        // Real and imaginary parts carry different values, 10 apart, so a swap that moved only one
        // half of a complex element would be caught.
        x[2 * c] = static_cast<float>(c);
        x[2 * c + 1] = static_cast<float>(10 + c);
    }
    // The length argument counts floats, 16 for eight complex points.
    bitreverse(x, 16);
    // Reversing three index bits turns 1 (001) into 4 (100) and 3 (011) into 6 (110). Indices 0,
    // 2, 5 and 7 read the same both ways and stay put.
    const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(x[2 * c], static_cast<float>(expected[c])) << "element " << c;
        EXPECT_EQ(x[2 * c + 1], static_cast<float>(10 + expected[c])) << "element " << c;
    }
}

}  // namespace
