// The variance modes through the kernel: which hop the amplitude-linked
// modes measure, and which time the LFO reads. One bin-centred sine, alpha
// 1, one frame per render call: the frame's β′ shows as the bin the sine's
// peak lands in, which the test works out from the rules alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "Dilatone.h"
#include "DilatoneKernelTesting.h"

using namespace dilatone;

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

using Params = std::vector<std::pair<AudioUnitParameterID, float>>;

// Where a peak in bin k lands for β′ at alpha 1 (bins = N/2 + 1, H = bins >> 1).
int LandingBin(UInt32 k, UInt32 N, float beta) {
    const UInt32 bins = N / 2 + 1;
    const float x = static_cast<float>(k) * 2.0f / static_cast<float>(bins) + 1.0f;
    float y = static_cast<float>(static_cast<double>(beta) * static_cast<double>(x));
    y = (y - 1.0f) * static_cast<float>(bins >> 1);
    return static_cast<int>(std::ceil(y));
}

// β′ after the quantization of grid q (0: none).
float Quantized(float beta, float q) {
    if (q == 0.0f) return beta;
    const float scale = static_cast<float>(std::pow(1.1, static_cast<double>(100.0f - q)));
    return static_cast<float>(std::trunc(static_cast<double>(beta * scale)) / static_cast<double>(scale));
}

// A sine centred on bin k whose amplitude steps at every hop boundary.
std::vector<float> SteppedSine(UInt32 N, UInt32 k, const std::vector<float>& amplitudes, size_t hops) {
    const UInt32 hop = N / 2;
    std::vector<float> out(hops * hop);
    for (size_t j = 0; j < out.size(); ++j) {
        const double phase = kTwoPi * static_cast<double>(k) * static_cast<double>(j) / N;
        out[j] = amplitudes[(j / hop) % amplitudes.size()] * static_cast<float>(std::sin(phase));
    }
    return out;
}

// One effect at N (menu index), alpha 1; each call renders `slice` frames
// and reports the bin holding the largest stretched value of the call's last
// frame.
class Rig {
public:
    Rig(float fftIndex, const Params& params) : effect(&record) {
        effect.SetParameter(kFFTSize, fftIndex);
        effect.SetParameter(kStretchAlpha, 1.0f);
        for (const auto& [id, value] : params) effect.SetParameter(id, value);
        EXPECT_EQ(effect.DoInitialize(), noErr);
        kernel = static_cast<Dilatone::DilatoneKernel*>(effect.Kernels().at(0));
    }

    int Render(const float* input, UInt32 frames) {
        std::vector<float> out(frames);
        bool silent = true;
        kernel->Process(input, out.data(), frames, 1, silent);
        const DilatoneConfiguration* c = DilatoneKernelTesting::Configuration(*kernel);
        int loudest = -1;
        float most = -1.0f;
        for (UInt32 k = 0; k < c->binCount; ++k) {
            const float power = std::norm(std::complex<float>(c->stretchedReal[k], c->stretchedImag[k]));
            if (power > most) most = power, loudest = static_cast<int>(k);
        }
        return loudest;
    }

    ComponentInstanceRecord record{};
    Dilatone effect;
    Dilatone::DilatoneKernel* kernel = nullptr;
};

float HopMaximum(const float* hop, UInt32 n) {
    float m = 0.0f;
    for (UInt32 i = 0; i < n; ++i) m = std::max(m, std::fabs(hop[i]));
    return m;
}

// The amplitude-linked modes measure the largest |sample| of the hop that
// completed the frame: not its first sample (0 here: every hop starts at a
// zero crossing), not the hop before it.
TEST(VarianceModes, LinkedModesMeasureTheMaximumOfTheCompletingHop) {
    const UInt32 N = 512, hop = N / 2, k = 10;
    const std::vector<float> amplitudes = {0.9f, 0.2f, 0.6f, 1.0f, 0.1f, 0.5f, 0.75f, 0.3f, 0.95f, 0.05f};
    const std::vector<float> input = SteppedSine(N, k, amplitudes, 40);
    struct Case {
        UInt32 type;
        float beta, variance, q;
    };
    for (const Case& c : {Case{kVarTypeLinkAmplitude, 1.5f, 1.0f, 0.0f}, Case{kVarTypeLinkInvertedAmp, 1.5f, 1.0f, 0.0f},
                          Case{kVarTypeLinkAmplitude, 1.6f, 0.8f, 60.0f}}) {
        Rig rig(0, {{kVarType, static_cast<float>(c.type)},
                    {kStretchBeta, c.beta},
                    {kStretchBetaVar, c.variance},
                    {kVarianceQuantization, c.q}});
        int moved = 0;
        for (size_t at = 0; at < input.size(); at += hop) {
            const double m = HopMaximum(input.data() + at, hop);
            const double halfVariance = static_cast<double>(c.variance) / 2.0;
            const double linked = c.type == kVarTypeLinkAmplitude ? c.beta - halfVariance + m * halfVariance
                                                                 : c.beta + halfVariance - m * halfVariance;
            const int expected = LandingBin(k, N, Quantized(static_cast<float>(linked), c.q));
            ASSERT_EQ(rig.Render(input.data() + at, hop), expected) << "type " << c.type << ", hop " << at / hop;
            moved += expected != static_cast<int>(k);
        }
        EXPECT_GT(moved, 30);
    }
}

// The LFO reads the kernel's frames rendered before the call: one count per
// call, shared by every frame of the call, restarted by every configuration.
TEST(VarianceModes, LFOPhaseFollowsTheFramesRenderedBeforeEachCall) {
    const float beta = 1.0f, variance = 1.0f, rate = 20.0f, q = 50.0f;
    const auto expectedBin = [&](UInt32 N, UInt32 k, double sampleCount) {
        const float phi = static_cast<float>(static_cast<double>(rate) * 6.2831853072 * sampleCount / kRate);
        const float swing = variance * (1.0f + std::sin(phi));
        return LandingBin(k, N, Quantized(static_cast<float>(static_cast<double>(beta) + swing / 2.0), q));
    };
    Rig rig(0, {{kVarType, kVarTypeLFO}, {kStretchBeta, beta}, {kStretchBetaVar, variance}, {kLFORate, rate},
                {kVarianceQuantization, q}});
    // Calls of one hop, then of two hops (both frames read the call's start),
    // then a new FFT size and a reset: each starts the count again at 0.
    struct Stage {
        float fftIndex;
        UInt32 N, k, hopsPerCall, calls;
        bool resetFirst;
    };
    const Stage stages[] = {{0, 512, 10, 1, 60, false}, {0, 512, 10, 2, 30, false}, {1, 1024, 20, 1, 40, false},
                            {1, 1024, 20, 1, 20, true}};
    double rendered = 0;  // frames since the configuration
    for (const Stage& st : stages) {
        if (st.resetFirst) rig.effect.Reset(kAudioUnitScope_Global, 0);
        if (st.resetFirst || st.N != rig.kernel->FFTSize()) rendered = 0;
        rig.effect.SetParameter(kFFTSize, st.fftIndex);
        const UInt32 frames = st.hopsPerCall * st.N / 2;
        const std::vector<float> input = SteppedSine(st.N, st.k, {0.5f}, st.hopsPerCall * st.calls);
        int distinct = 0, last = -1;
        for (UInt32 call = 0; call < st.calls; ++call) {
            const int expected = expectedBin(st.N, st.k, rendered);
            ASSERT_EQ(rig.Render(input.data() + call * frames, frames), expected)
                << "N " << st.N << ", call " << call << (st.resetFirst ? " after a reset" : "");
            distinct += expected != last;
            last = expected;
            rendered += frames;
        }
        EXPECT_GT(distinct, static_cast<int>(st.calls) / 2) << "the LFO must move the peak";
    }
}

}  // namespace
