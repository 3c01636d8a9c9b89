// Dilatone's kernel against its plain path (UseReferencePath): the frame
// pipeline spelled out with the library steps (ShiftIn, Fold, packed real
// FFT, the plain transform, OverlapAdd, ShiftOut), bit for bit over many
// frames and with the transform steps of every width the processor runs, so
// that the kernel's own buffer handling (longer buffers, FFTs straight from
// and into the framing) can never change a sample. Also the FFT layer's
// time-order entry points against vDSP_fft_zrip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Dilatone.h"
#include "DilatoneTransform.h"
#include "RealFFT.h"

using namespace dilatone;

namespace {

std::vector<float> MusicLike(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i);
        out[i] = static_cast<float>(0.3 * std::sin(0.031 * t) + 0.2 * std::sin(0.17 * t + 0.0000004 * t * t) +
                                    0.1 * std::sin(0.9 * t)) +
                 noise(generator);
    }
    return out;
}

using Params = std::vector<std::pair<AudioUnitParameterID, float>>;

struct PipelineCase {
    float fftIndex;
    UInt32 N;
    std::vector<UInt32> slices;  // repeated
    Params params;
};

// The kernel's output for the input, on the plain path (width −1) or the
// fast one with the transform steps of that width. All start from the same
// seed of the shared generator.
constexpr int kPlainPath = -1;
std::vector<float> Render(const PipelineCase& pc, const std::vector<float>& input, int width) {
    ComponentInstanceRecord record{};
    Dilatone effect(&record);
    effect.SetParameter(kFFTSize, pc.fftIndex);
    for (const auto& [id, value] : pc.params) effect.SetParameter(id, value);
    EXPECT_EQ(effect.DoInitialize(), noErr);
    auto* kernel = static_cast<Dilatone::DilatoneKernel*>(effect.Kernels().at(0));
    kernel->UseReferencePath(width == kPlainPath);
    if (width != kPlainPath) {
        EXPECT_TRUE(kernel->UseTransformWidth(width));
    }
    srand(99);
    std::vector<float> output(input.size(), 0.0f);
    size_t at = 0;
    for (size_t i = 0; at < input.size(); ++i) {
        const size_t n = std::min<size_t>(pc.slices[i % pc.slices.size()], input.size() - at);
        bool silent = true;
        kernel->Process(input.data() + at, output.data() + at, static_cast<UInt32>(n), 1, silent);
        at += n;
    }
    EXPECT_GT(kernel->LatencySamples(), 0u);
    return output;
}

TEST(DilatonePipeline, KernelMatchesThePlainFrameSteps) {
    const PipelineCase cases[] = {
        {0, 512, {512}, {}},
        {0, 512, {256, 768, 512}, {{kGain, 6.0f}}},
        {3, 4096, {512}, {}},
        {3, 4096, {1024, 3072, 6144}, {{kGain, -3.0f}}},  // pieces longer than 3N/2 too
        {1, 1024, {4096, 1024}, {}},
        {0, 512, {100}, {{kRandomizePhases, 1}, {kVarType, kVarTypeRandom}, {kStretchBetaVar, 0.7f}}},
        {1, 1024, {333}, {{kVarType, kVarTypeLFO}, {kLFORate, 7}, {kLoBinCutoff, 5}, {kHiBinCutoff, 60}}},
        {0, 512, {256}, {{kVarType, kVarTypeLinkAmplitude}, {kStretchBetaVar, 1.5f}, {kVarianceQuantization, 0}}},
        {0, 512, {700}, {{kVarType, kVarTypeLinkInvertedAmp}, {kStretchAlpha, 0.6f}, {kStretchBeta, 1.7f}}},
    };
    for (const PipelineCase& pc : cases) {
        SCOPED_TRACE("N = " + std::to_string(pc.N) + ", first slice " + std::to_string(pc.slices[0]) + ", " +
                     std::to_string(pc.params.size()) + " parameters set");
        // Enough frames for the kernel's buffers to wrap several times.
        const size_t length = static_cast<size_t>(pc.N) * 40;
        const std::vector<float> input = MusicLike(length, pc.N);
        const std::vector<float> plain = Render(pc, input, kPlainPath);
        long sounding = 0;
        for (float x : plain) sounding += x != 0.0f;
        EXPECT_GT(sounding, static_cast<long>(length) / 2);
        for (int width : {4, 16}) {
            if (TransformStepsFor(width) == nullptr) continue;  // this processor lacks it
            const std::vector<float> fast = Render(pc, input, width);
            for (size_t j = 0; j < length; ++j) ASSERT_EQ(fast[j], plain[j]) << width << " wide, sample " << j;
        }
    }
}

}  // namespace

namespace {

TEST(FFTLayer, TimeOrderEntryPointsGiveThePackedTransformsValues) {
    FFTSetup setup = vDSP_create_fftsetup(10, kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (vDSP_Length log2n : {1ul, 2ul, 6ul, 10ul}) {
        const size_t N = size_t{1} << log2n, half = N / 2;
        std::vector<float> x(N);
        for (float& v : x) v = value(generator);

        // Packed forward, unpacked by hand.
        std::vector<float> pr(half), pi(half);
        const DSPSplitComplex packed{pr.data(), pi.data()};
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &packed, 1, half);
        vDSP_fft_zrip(setup, &packed, 1, log2n, kFFTDirection_Forward);
        std::vector<float> re(half + 1, -7.0f), im(half + 1, -7.0f);
        std::copy(x.begin(), x.end(), DMRealFFTTimeBuffer(setup));
        DMRealFFTForward(setup, log2n, re.data(), im.data());
        EXPECT_EQ(re[0], pr[0]);
        EXPECT_EQ(re[half], pi[0]);
        EXPECT_EQ(im[0], 0.0f);
        EXPECT_EQ(im[half], 0.0f);
        for (size_t k = 1; k < half; ++k) {
            EXPECT_EQ(re[k], pr[k]) << k;
            EXPECT_EQ(im[k], pi[k]) << k;
        }

        // Inverse of arbitrary bins; the unused imaginary parts must be ignored.
        for (size_t k = 0; k <= half; ++k) re[k] = value(generator), im[k] = value(generator);
        pr.assign(re.begin(), re.begin() + half);
        pi.assign(im.begin(), im.begin() + half);
        pi[0] = re[half];
        vDSP_fft_zrip(setup, &packed, 1, log2n, kFFTDirection_Inverse);
        DMRealFFTInverse(setup, log2n, re.data(), im.data());
        const float* t = DMRealFFTTimeBuffer(setup);
        for (size_t i = 0; i < half; ++i) {
            EXPECT_EQ(t[2 * i], pr[i]) << i;
            EXPECT_EQ(t[2 * i + 1], pi[i]) << i;
        }
    }
    // Sizes beyond the set-up leave the bins alone.
    std::vector<float> re(1025, 3.0f), im(1025, 3.0f);
    DMRealFFTForward(setup, 11, re.data(), im.data());
    EXPECT_EQ(re[0], 3.0f);
    EXPECT_EQ(DMRealFFTTimeBuffer(nullptr), nullptr);
    vDSP_destroy_fftsetup(setup);
}

}  // namespace
