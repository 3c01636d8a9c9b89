// Dilatone's frame transform against its plain version, step by step as
// defined: peaks examined bin by bin, every region's power worked out
// afresh, every target tested, phases multiplied and rotated bin by bin.
// Every set of transform steps this processor runs (TransformStepsFor) is
// held to it. Spectra with plateaus, NaNs, zeros and peaks three bins
// apart, and negative zeros between sparse peaks (a sum with +0 makes them
// +0); alpha and beta changing from frame to frame (the fast path keeps
// powers per alpha and shifts per alpha and beta); random phases and
// cutoffs on some frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "DilatoneTransform.h"
#include "RealFFT.h"

using namespace dilatone;

namespace {

void FillSpectrum(DilatoneConfiguration& c, std::mt19937& rng, int pattern) {
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    const UInt32 bins = c.binCount;
    for (UInt32 k = 0; k < bins; ++k) {
        float m = value(rng);
        if (pattern == 1 && k % 7 < 3) m = 0.5f;                       // plateaus
        if (pattern == 2 && k % 13 == 0) m = NAN;                        // NaNs among peaks
        if (pattern == 3) m = (k % 3 == 0) ? 1.0f + 0.001f * k : 0.0f;  // candidates three apart
        if (pattern == 4 && k > bins / 2) m = 0.0f;                      // silent top
        float im = value(rng) - 0.5f;
        if (pattern == 5 && k % 37 != 5) m = im = -0.0f;                 // signed zeros, long regions
        c.spectrumReal[k] = m;
        c.spectrumImag[k] = k == 0 || k == bins - 1 ? 0.0f : im;
    }
}

bool SameFloats(const float* a, const float* b, UInt32 n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The widths of the step sets, and whether this processor runs each: asked
// of the processor here, not of the code under test.
struct Width {
    int width;
    bool runs;
};
std::vector<Width> EveryWidth() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool has16 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
#else
    const bool has16 = false;
#endif
    return {{4, true}, {16, has16}};
}

TEST(DilatoneFrame, StepSetsAreOfferedWhereTheProcessorRunsThem) {
    int widest = 0;
    for (const Width& w : EveryWidth()) {
        const TransformSteps* steps = TransformStepsFor(w.width);
        EXPECT_EQ(steps != nullptr, w.runs) << w.width;
        if (steps != nullptr) {
            EXPECT_EQ(steps->width, w.width);
        }
        if (w.runs) widest = std::max(widest, w.width);
    }
    ASSERT_NE(TransformStepsFor(0), nullptr);
    EXPECT_EQ(TransformStepsFor(0)->width, widest);
    for (int width : {-4, 1, 2, 8, 32}) EXPECT_EQ(TransformStepsFor(width), nullptr) << width;

    // A configuration starts with the widest, and keeps its steps when asked
    // for a width there is none of.
    DilatoneConfiguration* c = CreateDilatoneConfiguration(512);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->steps, TransformStepsFor(0));
    EXPECT_TRUE(SetDilatoneTransformWidth(*c, 4));
    EXPECT_FALSE(SetDilatoneTransformWidth(*c, 8));
    EXPECT_EQ(c->steps, TransformStepsFor(4));
    DestroyDilatoneConfiguration(c);
}

TEST(DilatoneFrame, TransformMatchesItsPlainVersionAtEveryWidth) {
    struct Step {
        float alpha, beta;
    };
    // Alpha changes in the middle and comes back: the kept powers must follow.
    // Repeated pairs, and a pair coming back, reuse the kept shifts.
    const Step steps[] = {{2.0f, 1.0f}, {2.0f, 0.7f}, {2.0f, 0.7f}, {0.5f, 1.3f}, {0.5f, 1.3f}, {0.5f, 0.5f},
                          {2.0f, 2.9f}, {1.0f, 1.0f}, {5.0f, 0.9f}, {2.0f, 0.7f}, {2.0f, 0.7f}};
    for (const Width& w : EveryWidth()) {
        if (!w.runs) continue;
        for (UInt32 N : {512u, 4096u}) {
            // Both phase tables from the same seed.
            srand(N);
            DilatoneConfiguration* fast = CreateDilatoneConfiguration(N);
            srand(N);
            DilatoneConfiguration* plain = CreateDilatoneConfiguration(N);
            ASSERT_NE(fast, nullptr);
            ASSERT_NE(plain, nullptr);
            ASSERT_TRUE(SetDilatoneTransformWidth(*fast, w.width));
            const UInt32 bins = fast->binCount;
            ASSERT_TRUE(SameFloats(fast->phasorCos, plain->phasorCos, bins));
            std::mt19937 rng(N);
            Settings s{};
            s.fftSize = N;
            int frame = 0;
            for (int pattern = 0; pattern < 6; ++pattern) {
                for (const Step& step : steps) {
                    SCOPED_TRACE(std::to_string(w.width) + " wide, N " + std::to_string(N) + ", frame " +
                                 std::to_string(frame));
                    FillSpectrum(*fast, rng, pattern);
                    std::memcpy(plain->spectrumReal, fast->spectrumReal, bins * sizeof(float));
                    std::memcpy(plain->spectrumImag, fast->spectrumImag, bins * sizeof(float));
                    s.alpha = step.alpha;
                    s.beta = step.beta;
                    s.randomizePhases = frame % 3 == 1;
                    s.loCut = frame % 4 == 2 ? N / 16 : 0;
                    s.hiCut = frame % 5 == 3 ? N / 5 : N / 2;
                    srand(frame);
                    const UInt32 count = DilatoneTransformFrame(s, step.beta, *fast);
                    srand(frame);
                    ASSERT_EQ(count, DilatoneTransformFrameReference(s, step.beta, *plain));
                    ASSERT_EQ(0, std::memcmp(fast->peakBins, plain->peakBins, count * sizeof(UInt32)));
                    ASSERT_TRUE(SameFloats(fast->stretchedReal, plain->stretchedReal, bins));
                    ASSERT_TRUE(SameFloats(fast->stretchedImag, plain->stretchedImag, bins));
                    ASSERT_TRUE(SameFloats(fast->phasorCos, plain->phasorCos, bins));
                    ASSERT_TRUE(SameFloats(fast->phasorSin, plain->phasorSin, bins));
                    ++frame;
                }
            }
            DestroyDilatoneConfiguration(fast);
            DestroyDilatoneConfiguration(plain);
        }
    }
}

// The picker alone, at every width, over every spectrum pattern: every
// length below 24 bins (no candidate, one, part of a block and a whole
// one), then lengths 13 apart, which leave every remainder of the four-,
// sixteen- and 64-bin blocks.
TEST(DilatoneFrame, PeakPickingMatchesItsPlainVersionAtEveryWidth) {
    std::mt19937 rng(7);
    for (const Width& w : EveryWidth()) {
        if (!w.runs) continue;
        const TransformSteps* steps = TransformStepsFor(w.width);
        ASSERT_NE(steps, nullptr);
        for (UInt32 N : {512u, 1024u}) {
            DilatoneConfiguration* c = CreateDilatoneConfiguration(N);
            ASSERT_NE(c, nullptr);
            for (int pattern = 0; pattern < 6; ++pattern) {
                FillSpectrum(*c, rng, pattern);
                Magnitudes(*c);
                for (UInt32 bins = 0; bins <= c->binCount; bins += bins < 24 ? 1 : 13) {
                    std::vector<UInt32> fast(N / 2), plain(N / 2);
                    const UInt32 count = steps->findPeaks(c->magnitudes, bins, fast.data());
                    ASSERT_EQ(count, FindPeaksReference(c->magnitudes, bins, plain.data()))
                        << w.width << " wide, bins " << bins;
                    fast.resize(count);
                    plain.resize(count);
                    ASSERT_EQ(fast, plain) << w.width << " wide, pattern " << pattern << ", bins " << bins;
                }
            }
            DestroyDilatoneConfiguration(c);
        }
    }
}

}  // namespace

// The forward FFT that writes magnitudes with the bins gives the bins of
// DMRealFFTForward and the magnitudes vDSP_vdist gives on them, bit for bit,
// at every size (remainders of the 4- and 16-wide passes included), on input
// with denormal-sized, huge and zero stretches.
TEST(DilatoneFrame, ForwardWithMagnitudesMatchesTheSeparatePasses) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (vDSP_Length log2n = 1; log2n <= 13; ++log2n) {
        SCOPED_TRACE(testing::Message() << "log2n " << log2n);
        const UInt32 n = 1u << log2n, bins = n / 2 + 1;
        FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
        ASSERT_NE(setup, nullptr);
        std::vector<float> input(n);
        for (UInt32 i = 0; i < n; ++i) {
            const float x = value(rng);
            input[i] = i % 7 == 3 ? x * 1e-30f : i % 11 == 5 ? x * 1e18f : i % 13 == 0 ? 0.0f : x;
        }
        std::vector<float> re(bins), im(bins), mag(bins), re2(bins, -1.0f), im2(bins, -1.0f), mag2(bins, -1.0f);
        std::memcpy(DMRealFFTTimeBuffer(setup), input.data(), sizeof(float) * n);
        DMRealFFTForward(setup, log2n, re.data(), im.data());
        vDSP_vdist(re.data(), 1, im.data(), 1, mag.data(), 1, bins);
        std::memcpy(DMRealFFTTimeBuffer(setup), input.data(), sizeof(float) * n);
        DMRealFFTForwardMagnitudes(setup, log2n, re2.data(), im2.data(), mag2.data());
        EXPECT_EQ(0, std::memcmp(re.data(), re2.data(), sizeof(float) * bins));
        EXPECT_EQ(0, std::memcmp(im.data(), im2.data(), sizeof(float) * bins));
        EXPECT_EQ(0, std::memcmp(mag.data(), mag2.data(), sizeof(float) * bins));
        vDSP_destroy_fftsetup(setup);
    }
}
