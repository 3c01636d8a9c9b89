// Dilatone's kernel against the frame pipeline spelled out with the plain
// library steps (ShiftIn, Fold, packed real FFT, transform, OverlapAdd,
// ShiftOut), bit for bit over many frames, so that the kernel's own buffer
// handling (longer buffers, FFTs straight from and into the framing) can
// never change a sample. Also the FFT layer's time-order entry points
// against vDSP_fft_zrip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Dilatone.h"
#include "RealFFT.h"

using namespace dilatone;

namespace {

// Gives the same samples for the same n and seed. The middle sine's quadratic phase makes it climb
// from 0.17 to about 0.30 radians per sample over 163840 samples, so successive frames differ and
// a misplaced or repeated frame would show up.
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

// The stream ShiftOut produces, frame after frame, gain applied.
std::vector<float> PlainStream(const std::vector<float>& input, UInt32 N, float gainDb) {
    DilatoneConfiguration* c = CreateDilatoneConfiguration(N);
    EXPECT_NE(c, nullptr);
    const UInt32 half = N / 2;
    // The test sets only FFT size and gain on the effect, so the other values here have to stand
    // for the parameters it leaves untouched. If one that affects the sound differs, the
    // bit-for-bit comparison fails.
    DilatoneSettings s{};
    s.fftSize = N;
    s.loCut = 0;
    s.hiCut = half;
    s.varianceType = kVarTypeNone;
    s.variance = 0.5f;
    s.lfoRate = 1.0f;
    s.quantization = 1.0f;
    s.gain = gainDb;
    s.alpha = 2.0f;
    s.beta = 1.0f;
    s.sampleRate = 44100;
    // 1.1^99, about 12528, raised in double and then rounded to float. The rounding matters
    // because the result is compared for equality.
    const float scale = static_cast<float>(std::pow(1.1, static_cast<double>(100.0f - 1.0f)));
    // The exponent is gainDb / 10, so 6 gives about 3.98 and -3 about 0.50.
    const float gainFactor = static_cast<float>(std::pow(10.0, static_cast<double>(gainDb / 10.0f)));

    std::vector<float> stream;
    std::vector<float> frame(N), timeFrame(N);
    SInt32 time = 0;
    // Each pass consumes and emits N/2 samples. A remainder shorter than N/2 would be dropped, but
    // the caller's 40N samples make exactly 80 hops.
    for (size_t at = 0; at + half <= input.size(); at += half) {
        ShiftIn(input.data() + at, c->analysisBuffer, 2 * N, half, 1.0f);
        const float beta = DilatoneEffectiveBeta(s, input.data() + at, half, 0, scale);
        Fold(c->analysisBuffer, c->analysisWindow, frame.data(), N, time);
        const DSPSplitComplex spectrum{c->spectrumReal, c->spectrumImag};
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(frame.data()), 2, &spectrum, 1, half);
        vDSP_fft_zrip(c->fftSetup, &spectrum, 1, c->fftLog2, kFFTDirection_Forward);
        // vDSP packs the real Nyquist value into imag[0]. It has to be copied to bin N/2 before
        // imag[0] is cleared, leaving N/2 + 1 ordinary bins for the transform.
        c->spectrumReal[half] = c->spectrumImag[0];
        c->spectrumImag[half] = 0.0f;
        c->spectrumImag[0] = 0.0f;
        DilatoneTransformFrame(s, beta, *c);
        // The inverse expects the packed layout again, so the Nyquist real part goes back into
        // imag[0], replacing what the transform left there.
        c->stretchedImag[0] = c->stretchedReal[half];
        const DSPSplitComplex stretched{c->stretchedReal, c->stretchedImag};
        vDSP_fft_zrip(c->fftSetup, &stretched, 1, c->fftLog2, kFFTDirection_Inverse);
        vDSP_ztoc(&stretched, 1, reinterpret_cast<DSPComplex*>(timeFrame.data()), 2, half);
        OverlapAdd(timeFrame.data(), N, c->synthesisWindow, c->synthesisBuffer, time);
        // The pointer for ShiftOut is taken after the resize, since growing the vector can move
        // its storage.
        const size_t base = stream.size();
        stream.resize(base + half);
        ShiftOut(stream.data() + base, c->synthesisBuffer, 2 * N, half);
        // At 0 dB the factor is exactly 1, so skipping the multiply changes no sample.
        if (gainDb != 0.0f)
            for (UInt32 i = 0; i < half; ++i) stream[base + i] *= gainFactor;
        // With a hop of N/2 the time alternates between 0 and N/2, for example 0, 256, 0, 256 when
        // N is 512.
        time = static_cast<SInt32>((time + half) % N);
    }
    DestroyDilatoneConfiguration(c);
    return stream;
}

// fftIndex configures the effect and N the plain pipeline, so both must name the same size: in the
// cases below N is 512 << fftIndex. The slices are the lengths of successive Process calls.
struct PipelineCase {
    float fftIndex;
    UInt32 N;
    std::vector<UInt32> slices;  // repeated
    float gainDb;
};

TEST(DilatonePipeline, KernelMatchesThePlainFrameSteps) {
    const PipelineCase cases[] = {
        {0, 512, {512}, 0.0f},
        {0, 512, {256, 768, 512}, 6.0f},
        {3, 4096, {512}, 0.0f},
        {3, 4096, {1024, 3072, 6144}, -3.0f},  // pieces longer than 3N/2 too
        {1, 1024, {4096, 1024}, 0.0f},
    };
    for (const PipelineCase& pc : cases) {
        SCOPED_TRACE("N = " + std::to_string(pc.N) + ", first slice " + std::to_string(pc.slices[0]));
        // Enough frames for the kernel's buffers to wrap several times.
        const size_t length = static_cast<size_t>(pc.N) * 40;
        const std::vector<float> input = MusicLike(length, pc.N);

        ComponentInstanceRecord record{};
        Dilatone effect(&record);
        effect.SetParameter(kFFTSize, pc.fftIndex);
        effect.SetParameter(kGain, pc.gainDb);
        ASSERT_EQ(effect.DoInitialize(), noErr);
        auto* kernel = static_cast<Dilatone::DilatoneKernel*>(effect.Kernels().at(0));
        std::vector<float> output(length, 0.0f);
        size_t at = 0;
        for (size_t i = 0; at < length; ++i) {
            // Cycles through the slice lengths and clips the last one. With N = 512 and slices
            // 256, 768, 512, thirteen rounds cover 19968 of 20480 samples; the rest goes as 256
            // and a 768 cut to 256.
            const size_t n = std::min<size_t>(pc.slices[i % pc.slices.size()], length - at);
            bool silent = true;
            kernel->Process(input.data() + at, output.data() + at, static_cast<UInt32>(n), 1, silent);
            at += n;
        }
        const long latency = kernel->LatencySamples();
        ASSERT_GT(latency, 0);

        const std::vector<float> stream = PlainStream(input, pc.N, pc.gainDb);
        // Output sample j is stream sample j + 3N/2 − latency.
        const long offset = 3 * static_cast<long>(pc.N) / 2 - latency;
        long compared = 0, sounding = 0;
        for (long j = 0; j < static_cast<long>(length); ++j) {
            // A negative r lies before the stream's first sample, where the kernel must output
            // exact zeros. With a positive offset the stream runs out before the output does,
            // which ends the loop.
            const long r = j + offset;
            if (r >= static_cast<long>(stream.size())) break;
            const float expected = r < 0 ? 0.0f : stream[r];
            ASSERT_EQ(output[j], expected) << "sample " << j;
            ++compared;
            sounding += expected != 0.0f;
        }
        // These two checks keep the loop from passing emptily: nearly the whole output must have
        // been compared, and more than half of the expected samples must be non-zero.
        EXPECT_GT(compared, static_cast<long>(length) - 2 * static_cast<long>(pc.N));
        EXPECT_GT(sounding, compared / 2);
    }
}

}  // namespace

namespace {

TEST(FFTLayer, TimeOrderEntryPointsGiveThePackedTransformsValues) {
    FFTSetup setup = vDSP_create_fftsetup(10, kFFTRadix2);
    ASSERT_NE(setup, nullptr);
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Sizes 2, 4, 64 and 1024, the last being the largest the set-up covers. At N = 2 there are
    // only the DC and Nyquist bins, so the loop over k below does nothing.
    for (vDSP_Length log2n : {1ul, 2ul, 6ul, 10ul}) {
        const size_t N = size_t{1} << log2n, half = N / 2;
        std::vector<float> x(N);
        for (float& v : x) v = value(generator);

        // Packed forward, unpacked by hand.
        std::vector<float> pr(half), pi(half);
        const DSPSplitComplex packed{pr.data(), pi.data()};
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &packed, 1, half);
        vDSP_fft_zrip(setup, &packed, 1, log2n, kFFTDirection_Forward);
        // Prefilled with -7 so that the zero checks on im[0] and im[half] prove the forward call
        // writes them.
        std::vector<float> re(half + 1, -7.0f), im(half + 1, -7.0f);
        // The set-up's time buffer takes samples in plain order, so no split into even and odd is
        // needed. It must be filled before the forward call, which gets no input pointer.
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
        // Assigning the same number of elements does not reallocate, so the pointers held in
        // packed stay valid. The random im[0] and im[half] never reach the packed reference: pi[0]
        // is overwritten with the Nyquist real part and im[half] is not copied.
        pr.assign(re.begin(), re.begin() + half);
        pi.assign(im.begin(), im.begin() + half);
        pi[0] = re[half];
        vDSP_fft_zrip(setup, &packed, 1, log2n, kFFTDirection_Inverse);
        DMRealFFTInverse(setup, log2n, re.data(), im.data());
        const float* t = DMRealFFTTimeBuffer(setup);
        // The packed inverse leaves even samples in the real array and odd ones in the imaginary
        // array, while the time buffer holds them interleaved.
        for (size_t i = 0; i < half; ++i) {
            EXPECT_EQ(t[2 * i], pr[i]) << i;
            EXPECT_EQ(t[2 * i + 1], pi[i]) << i;
        }
    }
    // Sizes beyond the set-up leave the bins alone.
    std::vector<float> re(1025, 3.0f), im(1025, 3.0f);
    // 2^11 points would need 1025 bins, which is why the arrays have that length although the
    // set-up stops at 2^10.
    DMRealFFTForward(setup, 11, re.data(), im.data());
    EXPECT_EQ(re[0], 3.0f);
    EXPECT_EQ(DMRealFFTTimeBuffer(nullptr), nullptr);
    vDSP_destroy_fftsetup(setup);
}

}  // namespace
