// Dilatone's frame transform against its literal definition: peaks examined
// bin by bin, every region's power worked out afresh, every target tested.
// Spectra with plateaus, NaNs, zeros and peaks three bins apart; alpha and
// beta changing from frame to frame (the powers are kept per alpha).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Dilatone.h"

namespace {

// Steps 1–4 of the transform, written as plainly as they are defined.
void LiteralTransform(const DilatoneSettings& s, float beta, const DilatoneConfiguration& c, std::vector<float>& re,
                      std::vector<float>& im, std::vector<UInt32>& peaks) {
    const UInt32 half = c.halfSize, bins = c.binCount, H = bins >> 1;
    std::vector<float> mag(bins);
    for (UInt32 k = 0; k < bins; ++k)
        mag[k] = std::sqrt(c.spectrumReal[k] * c.spectrumReal[k] + c.spectrumImag[k] * c.spectrumImag[k]);
    peaks.clear();
    for (UInt32 k = 2; k < bins - 2;) {
        if (mag[k] > mag[k - 2] && mag[k] > mag[k - 1] && mag[k] > mag[k + 1] && mag[k] > mag[k + 2]) {
            peaks.push_back(k);
            k += 4;
        } else {
            k += 1;
        }
    }
    re.assign(bins, 0.0f);
    im.assign(bins, 0.0f);
    int64_t start = 0;
    for (size_t p = 0; p < peaks.size(); ++p) {
        const int64_t k = peaks[p];
        const int64_t end = p + 1 < peaks.size() ? (k + peaks[p + 1]) >> 1 : bins;
        const float x = static_cast<float>(k) * 2.0f / static_cast<float>(bins) + 1.0f;
        float y = static_cast<float>(static_cast<double>(beta) * std::pow(static_cast<double>(x), static_cast<double>(s.alpha)));
        y = (y - 1.0f) * static_cast<float>(H);
        const int64_t shift = static_cast<int64_t>(std::ceil(y)) - k;
        int64_t source = start, count = 0;
        if (shift > 0) count = end + shift <= bins ? end - start : (start + shift < bins ? bins - (start + shift) : 0);
        else if (start + shift >= 0) count = end - start;
        else if (end + shift >= 0) source = -shift, count = end + shift;
        for (int64_t j = 0; j < count; ++j) {
            const int64_t target = source + shift + j;
            if (target < 0 || target > half) continue;
            re[target] += c.spectrumReal[source + j];
            im[target] += c.spectrumImag[source + j];
        }
        start = end;
    }
}

void FillSpectrum(DilatoneConfiguration& c, std::mt19937& rng, int pattern) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const UInt32 bins = c.binCount;
    for (UInt32 k = 0; k < bins; ++k) {
        float m = value(rng);
        if (pattern == 1 && k % 7 < 3) m = 0.5f;                       // plateaus
        if (pattern == 2 && k % 13 == 0) m = NAN;                        // NaNs among peaks
        if (pattern == 3) m = (k % 3 == 0) ? 1.0f + 0.001f * k : 0.0f;  // candidates three apart
        if (pattern == 4 && k > bins / 2) m = 0.0f;                      // silent top
        c.spectrumReal[k] = m;
        c.spectrumImag[k] = k == 0 || k == bins - 1 ? 0.0f : value(rng) - 0.5f;
    }
}

TEST(DilatoneFrame, TransformMatchesItsLiteralDefinition) {
    struct Step {
        float alpha, beta;
    };
    // Alpha changes in the middle and comes back: the kept powers must follow.
    // Repeated pairs, and a pair coming back, reuse the kept shifts.
    const Step steps[] = {{2.0f, 1.0f}, {2.0f, 0.7f}, {2.0f, 0.7f}, {0.5f, 1.3f}, {0.5f, 1.3f}, {0.5f, 0.5f},
                          {2.0f, 2.9f}, {1.0f, 1.0f}, {5.0f, 0.9f}, {2.0f, 0.7f}, {2.0f, 0.7f}};
    for (UInt32 N : {512u, 4096u}) {
        DilatoneConfiguration* c = CreateDilatoneConfiguration(N);
        ASSERT_NE(c, nullptr);
        std::mt19937 rng(N);
        DilatoneSettings s{};
        s.fftSize = N;
        s.loCut = 0;
        s.hiCut = N / 2;
        int frame = 0;
        for (int pattern = 0; pattern < 5; ++pattern) {
            for (const Step& step : steps) {
                FillSpectrum(*c, rng, pattern);
                s.alpha = step.alpha;
                s.beta = step.beta;
                std::vector<float> re, im;
                std::vector<UInt32> peaks;
                LiteralTransform(s, step.beta, *c, re, im, peaks);
                const UInt32 count = DilatoneTransformFrame(s, step.beta, *c);
                ASSERT_EQ(count, peaks.size()) << "N " << N << ", frame " << frame;
                ASSERT_EQ(0, std::memcmp(c->peakBins, peaks.data(), count * sizeof(UInt32))) << "frame " << frame;
                ASSERT_EQ(0, std::memcmp(c->stretchedReal, re.data(), re.size() * sizeof(float))) << "frame " << frame;
                ASSERT_EQ(0, std::memcmp(c->stretchedImag, im.data(), im.size() * sizeof(float))) << "frame " << frame;
                ++frame;
            }
        }
        DestroyDilatoneConfiguration(c);
    }
}

}  // namespace
