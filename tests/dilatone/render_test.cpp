// Ten seconds of stereo through the loaded plug-in at every FFT size, in
// 512-frame slices: finite, aligned as reported, and warped as the power
// law says. Heavy: not part of the sanitizer run.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "EffectHarness.h"

namespace {

constexpr double kRate = 44100.0;
constexpr UInt32 kSlice = 512;
constexpr UInt32 kFrames = 862 * kSlice;  // ten seconds, in whole slices
const double kTwoPi = 2.0 * std::acos(-1.0);

// Power of a Hann-windowed stretch of x at frequency f.
double PowerAt(const std::vector<float>& x, size_t from, size_t to, double f) {
    const size_t n = to - from;
    const std::complex<double> step = std::polar(1.0, -kTwoPi * f / kRate);
    std::complex<double> rotor = std::polar(1.0, -kTwoPi * f * static_cast<double>(from) / kRate);
    std::complex<double> sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(n));
        sum += w * static_cast<double>(x[from + i]) * rotor;
        rotor *= step;
        if (i % 4096 == 0) rotor /= std::abs(rotor);
    }
    return std::norm(sum);
}

// Where the default settings (alpha 2, beta just below 1) move a peak in bin k.
int MovedBin(UInt32 k, UInt32 N) {
    const float scale = static_cast<float>(std::pow(1.1, 99.0));
    const double beta = static_cast<float>(std::trunc(static_cast<double>(scale)) / static_cast<double>(scale));
    const UInt32 bins = N / 2 + 1;
    const float x = static_cast<float>(k) * 2.0f / static_cast<float>(bins) + 1.0f;
    const float y = static_cast<float>(beta * std::pow(static_cast<double>(x), 2.0));
    return static_cast<int>(std::ceil((y - 1.0f) * static_cast<float>(bins >> 1)));
}

TEST(Render, TenSecondsOfStereoAtEveryFFTSize) {
    std::string error;
    auto library = EffectLibrary::Load(DILATONE_LIBRARY, "Dilatone", &error);
    ASSERT_NE(library, nullptr) << error;

    for (UInt32 index = 0; index < 8; ++index) {
        const UInt32 N = 512u << index;
        // One sine per octave, 0.3 of a bin above a bin centre, where the
        // picker sees it cleanly. The warp roughly doubles low bins, so the
        // bins alternate 5·2^i and 7·2^i: no sine lands where another sounds.
        std::vector<UInt32> peaks;
        // Sines that the warp would push past Nyquist are left out.
        for (UInt32 i = 0, k = 5; MovedBin(k, N) < static_cast<int>(N / 2) - 8; k = (i % 2 ? 5u : 7u) << ++i)
            peaks.push_back(k);
        ASSERT_GE(peaks.size(), 5u);
        for (UInt32 a : peaks)
            for (UInt32 b : peaks) ASSERT_GT(std::abs(MovedBin(a, N) - static_cast<int>(b)), 1) << a << " onto " << b;
        std::vector<std::vector<float>> input(2, std::vector<float>(kFrames, 0.0f));
        for (size_t c = 0; c < 2; ++c)
            for (UInt32 k : peaks) {
                const double f = (k + 0.3) * kRate / N, phase = 0.7 * static_cast<double>(c + k);
                for (UInt32 j = 0; j < kFrames; ++j)
                    input[c][j] += 0.02f * static_cast<float>(std::sin(kTwoPi * f * j / kRate + phase));
            }

        auto host = library->Open(&error);
        ASSERT_NE(host, nullptr) << error;
        ASSERT_EQ(host->SetFormat(kRate, 2), noErr);
        ASSERT_EQ(host->SetParameter(9, static_cast<float>(index)), noErr);
        ASSERT_EQ(host->Initialize(), noErr);
        std::vector<std::vector<float>> output(2, std::vector<float>(kFrames, 0.0f));
        for (UInt32 at = 0; at < kFrames; at += kSlice) {
            const float* in[2] = {input[0].data() + at, input[1].data() + at};
            float* out[2] = {output[0].data() + at, output[1].data() + at};
            ASSERT_EQ(host->Render(in, out, std::min(kSlice, kFrames - at)), noErr);
        }

        // No block length promised: 2N − 1, output j being ring sample j + 1 − N/2.
        const UInt32 latency = 2 * N - 1;
        EXPECT_DOUBLE_EQ(host->LatencySeconds(), latency / kRate) << N;
        for (size_t c = 0; c < 2; ++c) {
            for (UInt32 j = 0; j < kFrames; ++j) ASSERT_TRUE(std::isfinite(output[c][j])) << N << " at " << j;
            // The first N/2 − 1 samples come before the ring's first; the
            // ring's first frame sounds.
            for (UInt32 j = 0; j < N / 2 - 1; ++j) ASSERT_EQ(output[c][j], 0.0f) << N << " at " << j;
            bool sounding = false;
            for (UInt32 j = N / 2 - 1; j < N - 1; ++j) sounding |= output[c][j] != 0.0f;
            EXPECT_TRUE(sounding) << N << ": the ring's first hop sounds";

            const size_t from = latency + 2 * N;  // past the start-up frames
            for (UInt32 k : peaks) {
                const double f = (k + 0.3) * kRate / N;
                const double moved = f + (MovedBin(k, N) - static_cast<int>(k)) * kRate / N;
                const double there = PowerAt(output[c], from, kFrames, moved);
                const double left = PowerAt(output[c], from, kFrames, f);
                EXPECT_GT(there, 100.0 * left) << "N " << N << ", sine in bin " << k << " expected in bin "
                                               << MovedBin(k, N);
            }
        }
    }
}

}  // namespace
