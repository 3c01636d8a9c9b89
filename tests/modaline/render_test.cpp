// Ten seconds of stereo white noise through the plug-in library's entry
// points, once per filter type: the output is finite and its strongest
// spectral peaks sit on the default ladder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "EffectHarness.h"

namespace {

// The library is loaded on the first call and kept for the whole process, while each call opens a
// new host from it. A failed load is not retried: later calls return null too, so callers must
// check the result.
std::unique_ptr<EffectHost> Open() {
    static std::unique_ptr<EffectLibrary> library = [] {
        std::string error;
        auto loaded = EffectLibrary::Load(MODALINE_LIBRARY, "Modaline", &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    std::string error;
    auto host = library ? library->Open(&error) : nullptr;
    EXPECT_NE(host, nullptr) << error;
    return host;
}


// In-place forward radix-2 transform, left unscaled. The length must be a power of two, since both
// the index reversal and the doubling of len rely on halving n evenly.
void FFT(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        // Adds one to j with the carry running down from the top bit, so j stays the bit reversal
        // of i. For n = 8, j runs 4, 2, 6, 1, 5, 3, 7.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// Averaged power spectrum of v over segments of n samples.
std::vector<double> PowerSpectrum(const std::vector<float>& v, size_t n) {
    // Powers are summed and not divided by the segment count; the peak search only compares bins,
    // so a common factor does not matter.
    std::vector<double> power(n / 2, 0.0);
    std::vector<std::complex<double>> segment(n);
    // A tail shorter than n is dropped: 441000 samples give 26 segments of 16384 and leave 15016
    // unused.
    for (size_t start = 0; start + n <= v.size(); start += n) {
        for (size_t i = 0; i < n; ++i) {
            // The taper limits leakage, which could otherwise raise false maxima beside a strong
            // peak.
            const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
            segment[i] = v[start + i] * hann;
        }
        FFT(segment);
        for (size_t k = 0; k < n / 2; ++k) power[k] += std::norm(segment[k]);
    }
    return power;
}

// Bins of the strongest local maxima, at least `apart` bins from each other.
std::vector<size_t> StrongestPeaks(const std::vector<double>& power, size_t count, size_t apart) {
    std::vector<size_t> candidates;
    // The end bins are skipped because they lack a neighbour. Equal neighbours both qualify, and
    // the spacing test below thins them out.
    for (size_t k = 1; k + 1 < power.size(); ++k)
        if (power[k] >= power[k - 1] && power[k] >= power[k + 1]) candidates.push_back(k);
    std::sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) { return power[a] > power[b]; });
    std::vector<size_t> peaks;
    for (size_t k : candidates) {
        if (peaks.size() == count) break;
        // Bins are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
        if (std::all_of(peaks.begin(), peaks.end(), [&](size_t p) { return (k > p ? k - p : p - k) >= apart; }))
            peaks.push_back(k);
    }
    return peaks;
}

TEST(ModalineRender, TenSecondsOfNoiseRingAtTheLadderForEveryType) {
    constexpr double sr = 44100.0;
    constexpr UInt32 slice = 512;
    constexpr size_t frames = 10 * 44100;
    constexpr size_t fftSize = 16384;
    const double binHz = sr / fftSize;
    // The default ladder: Dorian over octaves of 200 Hz, 36 filters.
    std::vector<double> ladder;
    const int dorian[] = {0, 2, 3, 5, 7, 9, 10};
    // Integer division picks the octave and the remainder the degree: j = 9 gives 400 Hz raised 3
    // semitones, about 475.7 Hz.
    for (int j = 0; j < 36; ++j) ladder.push_back(200.0 * std::pow(2.0, j / 7) * std::pow(1.0594630944, dorian[j % 7]));

    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> input(2, std::vector<float>(frames));
    for (auto& channel : input)
        for (float& x : channel) x = noise(rng);

    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE(testing::Message() << "filter type " << type);
        // A new host per type keeps one type's ringing out of the next.
        auto host = Open();
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(host->SetFormat(sr, 2), noErr);
        ASSERT_EQ(host->Initialize(), noErr);
        host->SetParameter(5, static_cast<float>(type));
        std::vector<std::vector<float>> output(2, std::vector<float>(frames));
        for (size_t start = 0; start < frames; start += slice) {
            const float* in[] = {input[0].data() + start, input[1].data() + start};
            float* out[] = {output[0].data() + start, output[1].data() + start};
            // The last slice is short: 861 full slices leave 168 frames.
            ASSERT_EQ(host->Render(in, out, static_cast<UInt32>(std::min<size_t>(slice, frames - start))), noErr);
        }
        for (const auto& channel : output) {
            // Checked before the peak search, as NaN powers would break the ordering its sort
            // needs.
            ASSERT_TRUE(std::all_of(channel.begin(), channel.end(), [](float y) { return std::isfinite(y); }));
            const auto peaks = StrongestPeaks(PowerSpectrum(channel, fftSize), 8, 8);
            for (size_t bin : peaks) {
                const double hz = bin * binHz;
                // A comb rings at the multiples of its frequency as well.
                const int harmonics = type == 0 ? 8 : 1;
                // Within two bins, or within the 10 cents either side the band spans.
                bool near = false;
                // Two bins are about 5.4 Hz, so the proportional tolerance takes over above
                // roughly 928 Hz.
                for (double f : ladder)
                    for (int k = 1; k <= harmonics; ++k)
                        near = near || std::fabs(hz - k * f) <= std::max(2.0 * binHz, k * f * 0.0058);
                EXPECT_TRUE(near) << "peak at " << hz << " Hz";
            }
        }
        // The channels get different noise, so identical outputs would mean they were mixed up.
        EXPECT_NE(output[0], output[1]);
    }
}

}  // namespace
