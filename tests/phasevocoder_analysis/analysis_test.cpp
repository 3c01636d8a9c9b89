// Convert and the resynthesis rules: bin-centre and off-centre frequencies
// through the real framing, phase wrapping, DC and Nyquist frames, a full analysis →
// resynthesis round trip, the two interleaved rules, reuse of Convert's
// arrays across resets, and records of different sizes used side by side.
#include <gtest/gtest.h>

#include "Accelerate/Accelerate.h"
#include "PhaseVocoder.h"
#include "record.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717959;

struct SetupDeleter {
    void operator()(OpaqueFFTSetup* setup) const { vDSP_destroy_fftsetup(setup); }
};

// One channel's framing as the spectral warp kernel runs it: hops of input
// go through ShiftIn, Fold at the running time and the platform FFT; the
// spectrum comes back through the inverse FFT, OverlapAdd and ShiftOut.
class Framing {
  public:
    Framing(uint32_t N, uint32_t hop)
        : N_(N), hop_(hop), log2N_(static_cast<vDSP_Length>(std::lround(std::log2(N)))),
          setup_(vDSP_create_fftsetup(log2N_, kFFTRadix2)), analysisWindow_(2 * N), synthesisWindow_(2 * N),
          input_(2 * N, 0.0f), output_(2 * N, 0.0f), frame_(N), re(N / 2 + 1), im(N / 2 + 1),
          time_(-2 * static_cast<int32_t>(N)) {
        MakeWindows(analysisWindow_.data(), synthesisWindow_.data(), 2 * N, N);
    }

    // Takes one hop of input and leaves its frame's split packed spectrum in re/im.
    void Analyse(const float* hopInput) {
        ShiftIn(hopInput, input_.data(), 2 * N_, hop_, 1.0f);
        Fold(input_.data(), analysisWindow_.data(), frame_.data(), N_, time_);
        const DSPSplitComplex split = {re.data(), im.data()};
        vDSP_ctoz(reinterpret_cast<const DSPComplex*>(frame_.data()), 2, &split, 1, N_ / 2);
        vDSP_fft_zrip(setup_.get(), &split, 1, log2N_, kFFTDirection_Forward);
    }

    // Resynthesises the split packed spectrum in re/im and emits one hop.
    void Synthesise(float* hopOutput) {
        const DSPSplitComplex split = {re.data(), im.data()};
        vDSP_fft_zrip(setup_.get(), &split, 1, log2N_, kFFTDirection_Inverse);
        vDSP_ztoc(&split, 1, reinterpret_cast<DSPComplex*>(frame_.data()), 2, N_ / 2);
        OverlapAdd(frame_.data(), N_, synthesisWindow_.data(), output_.data(), time_);
        ShiftOut(hopOutput, output_.data(), 2 * N_, hop_);
        time_ += static_cast<int32_t>(hop_);
    }

    void Advance() { time_ += static_cast<int32_t>(hop_); }

  private:
    uint32_t N_, hop_;
    vDSP_Length log2N_;
    std::unique_ptr<OpaqueFFTSetup, SetupDeleter> setup_;
    std::vector<float> analysisWindow_, synthesisWindow_, input_, output_, frame_;

  public:
    std::vector<float> re, im;

  private:
    int32_t time_;
};

std::vector<float> Sinusoid(size_t count, double amplitude, double cyclesPerSample, double phase) {
    std::vector<float> x(count);
    for (size_t n = 0; n < count; ++n)
        x[n] = static_cast<float>(amplitude * std::cos(2.0 * kPi * cyclesPerSample * static_cast<double>(n) + phase));
    return x;
}

TEST(Convert, SteadyBinCentreSinusoidReadsItsCentreFrequency) {
    const uint32_t N = 1024, N2 = 512, D = 256, R = 44100;
    const double fundamental = 44100.0 / 1024.0;
    for (uint32_t k : {1u, 37u, 200u, 511u}) {
        SCOPED_TRACE(testing::Message() << "bin " << k);
        Framing framing(N, D);
        Record record(N2);
        const uint32_t warmUp = 2 * N / D;  // hops until the 2N buffer holds only the tone
        const uint32_t frames = 6;
        const std::vector<float> tone = Sinusoid((warmUp + frames) * D, 0.5, static_cast<double>(k) / N, 0.7);
        float firstAmplitude = 0.0f;
        for (uint32_t h = 0; h < warmUp + frames; ++h) {
            framing.Analyse(&tone[h * D]);
            framing.Advance();
            if (h + 1 < warmUp)
                continue;
            Convert(framing.re.data(), framing.im.data(), N2, D, R, &record.state);
            if (h + 1 == warmUp) {
                firstAmplitude = framing.re[k];
                continue;  // measured against a zero phase
            }
            EXPECT_NEAR(framing.im[k], k * fundamental, 2e-3) << "frame " << h;
            EXPECT_NEAR(framing.re[k], firstAmplitude, 1e-5f * firstAmplitude) << "frame " << h;
        }
        EXPECT_EQ(record.state.convertFactor, static_cast<float>(44100.0 / (256.0 * kTwoPi)));
    }
}

// A steady tone off its bin's centre reads its own frequency in the bin that
// holds it and in both neighbours of the main lobe, on either side of the
// centre: the deviation is measured with the sign of the forward FFT's
// phase advance, not mirrored about the centre.
TEST(Convert, OffCentreToneReadsItsOwnFrequency) {
    const uint32_t N = 1024, N2 = 512, D = 256, R = 44100;
    const double binWidth = 44100.0 / 1024.0;
    for (double hz : {1000.0, 1010.0, 990.0, 5000.3, 100.0 * binWidth - 0.4 * binWidth, 300.0 * binWidth + 0.45 * binWidth}) {
        SCOPED_TRACE(testing::Message() << hz << " Hz");
        Framing framing(N, D);
        Record record(N2);
        const uint32_t warmUp = 2 * N / D;
        const uint32_t frames = 4;
        const std::vector<float> tone = Sinusoid((warmUp + frames) * D, 0.5, hz / R, 1.1);
        const uint32_t k = static_cast<uint32_t>(std::lround(hz / binWidth));
        for (uint32_t h = 0; h < warmUp + frames; ++h) {
            framing.Analyse(&tone[h * D]);
            framing.Advance();
            if (h + 1 < warmUp) continue;
            Convert(framing.re.data(), framing.im.data(), N2, D, R, &record.state);
            if (h + 1 == warmUp) continue;  // measured against a zero phase
            for (uint32_t bin : {k - 1, k, k + 1}) {
                EXPECT_NEAR(framing.im[bin], hz, 0.05) << "frame " << h << ", bin " << bin;
            }
        }
    }
}

// The wrap runs in double and stores float after each step; only strictly
// beyond ±π (the double constant) is a difference moved.
TEST(Convert, PhaseDifferenceWrapsIntoPlusMinusPi) {
    const float belowPi = std::nextafter(static_cast<float>(kPi), 0.0f);
    ASSERT_LT(belowPi, kPi);
    ASSERT_GT(static_cast<float>(kPi), kPi);  // the float nearest π lies above it
    struct Case {
        float difference;
        float wrapped;
    };
    const Case cases[] = {
        {belowPi, belowPi},
        {-belowPi, -belowPi},
        {static_cast<float>(kPi), static_cast<float>(static_cast<float>(kPi) - kTwoPi)},
        {3.2f, static_cast<float>(3.2f - kTwoPi)},
        {-7.0f, static_cast<float>(-7.0 + kTwoPi)},
        {20.0f, static_cast<float>(static_cast<float>(static_cast<float>(20.0 - kTwoPi) - kTwoPi) - kTwoPi)},
        {0.25f, 0.25f},
    };
    const uint32_t N2 = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "difference " << c.difference);
        Record record(N2);
        // Bin 1 is real and positive, angle 0: the difference is minus the stored phase.
        record.analysisPhase[1] = -c.difference;
        std::vector<float> re = {0, 1, 0, 0, 0}, im(N2 + 1, 0.0f);
        Convert(re.data(), im.data(), N2, 100, 8000, &record.state);
        // The wrapped difference of negated angles is minus the deviation.
        const float expected = -c.wrapped * record.state.convertFactor + record.state.binFrequency[1];
        EXPECT_EQ(im[1], expected);
        EXPECT_EQ(record.analysisPhase[1], 0.0f);  // this frame's phase is the next reference
    }
}

TEST(Convert, DcAndNyquistFramesOfEitherSign) {
    const uint32_t N2 = 8, D = 4, R = 8000;
    for (float a : {2.0f, -2.0f}) {
        for (float b : {3.0f, -3.0f}) {
            SCOPED_TRACE(testing::Message() << "DC " << a << ", Nyquist " << b);
            Record record(N2);
            for (int frame = 0; frame < 3; ++frame) {
                std::vector<float> re(N2 + 1, 0.0f), im(N2 + 1, 0.0f);
                re[0] = a;
                im[0] = b;
                Convert(re.data(), im.data(), N2, D, R, &record.state);
                EXPECT_EQ(re[0], std::fabs(a));
                EXPECT_EQ(re[N2], std::fabs(b));
                ASSERT_TRUE(std::isfinite(im[0]) && std::isfinite(im[N2]));
                if (frame > 0) {
                    EXPECT_EQ(im[0], 0.0f) << "frame " << frame;
                    EXPECT_EQ(im[N2], 4000.0f) << "frame " << frame;
                }
            }
        }
    }
}

// Analysis then resynthesis at equal hops gives back the tone the plain
// framing gives back: same frequency, same level, at a bin centre and off
// it on either side (the deviation's sign must agree between the two).
TEST(Unconvert, RoundTripThroughFramingReproducesASteadyTone) {
  for (const double k : {37.0, 37.3, 36.6}) {
    SCOPED_TRACE(testing::Message() << "tone at bin " << k);
    const uint32_t N = 1024, N2 = 512, D = 256, R = 44100;
    const uint32_t hops = 40;
    const std::vector<float> tone = Sinusoid(hops * D, 0.5, k / N, 0.3);

    Framing plain(N, D), vocoded(N, D);
    Record record(N2);
    std::vector<float> plainOut(hops * D), vocodedOut(hops * D);
    for (uint32_t h = 0; h < hops; ++h) {
        plain.Analyse(&tone[h * D]);
        plain.Synthesise(&plainOut[h * D]);
        vocoded.Analyse(&tone[h * D]);
        Convert(vocoded.re.data(), vocoded.im.data(), N2, D, R, &record.state);
        Unconvert(vocoded.re.data(), vocoded.im.data(), N2, D, R, &record.state);
        vocoded.Synthesise(&vocodedOut[h * D]);
    }

    // Least-squares fit of the tone over the steady tail of each output.
    const double omega = 2.0 * kPi * k / N;
    auto fit = [&](const std::vector<float>& y, double& amplitude, double& residual) {
        const size_t begin = 4 * N, end = y.size();
        double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
        for (size_t n = begin; n < end; ++n) {
            const double c = std::cos(omega * n), s = std::sin(omega * n);
            cc += c * c, ss += s * s, cs += c * s, yc += y[n] * c, ys += y[n] * s;
        }
        const double det = cc * ss - cs * cs;
        const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
        amplitude = std::hypot(a, b);
        double sum = 0;
        for (size_t n = begin; n < end; ++n) {
            const double e = y[n] - (a * std::cos(omega * n) + b * std::sin(omega * n));
            sum += e * e;
        }
        residual = std::sqrt(sum / static_cast<double>(end - begin));
    };
    double plainAmplitude, plainResidual, vocodedAmplitude, vocodedResidual;
    fit(plainOut, plainAmplitude, plainResidual);
    fit(vocodedOut, vocodedAmplitude, vocodedResidual);
    ASSERT_GT(plainAmplitude, 0.1);
    EXPECT_LT(plainResidual, 1e-4 * plainAmplitude);
    EXPECT_NEAR(vocodedAmplitude / plainAmplitude, 1.0, 1e-4);
    EXPECT_LT(vocodedResidual, 1e-4 * vocodedAmplitude);
  }
}

TEST(Unconvert, CentreFrequenciesKeepTheRunningPhase) {
    const uint32_t N2 = 4, I = 3, R = 1000;
    Record record(N2);
    std::vector<float> re(N2 + 1, 1.0f), im(N2 + 1, 0.0f);
    Convert(re.data(), im.data(), N2, I, R, &record.state);

    const std::vector<float> phases = {0.0f, 100.0f, -40.0f, 7.5f, 250.0f};
    const std::vector<float> amplitudes = {1.0f, 2.0f, 0.5f, 3.0f, 4.0f};
    record.synthesisPhase = phases;
    record.state.synthesisPhase = record.synthesisPhase.data();
    re = amplitudes;
    for (uint32_t k = 0; k <= N2; ++k)
        im[k] = record.state.binFrequency[k];
    Unconvert(re.data(), im.data(), N2, I, R, &record.state);

    const float factor = static_cast<float>(I * kTwoPi / R);
    for (uint32_t k = 0; k <= N2; ++k) {
        SCOPED_TRACE(testing::Message() << "bin " << k);
        EXPECT_EQ(record.synthesisPhase[k], phases[k]);
        const float angle = phases[k] * -factor;
        EXPECT_EQ(re[k], std::cos(angle) * amplitudes[k]);
        if (k > 0) {
            EXPECT_EQ(im[k], -(std::sin(angle) * amplitudes[k]));
        }
    }
    EXPECT_EQ(im[0], re[N2]);  // the Nyquist real part rides in im[0]
}

TEST(UnconvertIntegerModification, MultipliesTheAnalysisPhases) {
    const uint32_t N2 = 6;
    Record record(N2);
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> uniform(-3.0f, 3.0f);
    std::vector<float> C(2 * N2 + 2);
    for (uint32_t k = 0; k <= N2; ++k) {
        record.analysisPhase[k] = uniform(generator);
        C[2 * k] = 1.0f + static_cast<float>(k);
        C[2 * k + 1] = 12345.0f;  // never read
    }
    for (float x : {0.0f, 2.0f}) {
        SCOPED_TRACE(testing::Message() << "x = " << x);
        std::vector<float> S(2 * N2, -99.0f);
        UnconvertIntegerModification(C.data(), S.data(), x, N2, &record.state);
        for (uint32_t i = 1; i < N2; ++i) {
            const double phi = x * record.analysisPhase[i];
            EXPECT_EQ(S[2 * i], static_cast<float>(C[2 * i] * std::cos(phi))) << "bin " << i;
            EXPECT_EQ(S[2 * i + 1], static_cast<float>(C[2 * i] * std::sin(phi))) << "bin " << i;
        }
        const double phi0 = x * record.analysisPhase[0];
        const double phiN = x * record.analysisPhase[N2];
        EXPECT_EQ(S[0], static_cast<float>(C[0] * std::cos(phi0)));
        EXPECT_EQ(S[1], static_cast<float>(C[2 * N2] * std::cos(phiN)));
        if (x == 0.0f) {
            EXPECT_EQ(S[2], C[2]);
            EXPECT_EQ(S[3], 0.0f);
            EXPECT_EQ(S[1], C[2 * N2]);
        }
    }
}

TEST(UnconvertPhaseLocked, AdvancesEachBinByHopTimesFrequency) {
    const uint32_t N2 = 4, I = 8;
    Record record(N2);
    const std::vector<float> start = {0.5f, -1.0f, 2.0f, 0.25f, 3.0f};
    record.synthesisPhase = start;
    record.state.synthesisPhase = record.synthesisPhase.data();
    std::vector<float> C = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0};

    std::vector<float> S(2 * N2);
    UnconvertPhaseLocked(C.data(), S.data(), N2, I, &record.state);  // all frequencies 0
    EXPECT_EQ(record.state.unconvertFirst, 0);
    for (uint32_t k = 0; k <= N2; ++k) {
        EXPECT_EQ(record.synthesisPhase[k], start[k]) << "bin " << k;
        const float real = static_cast<float>(C[2 * k] * std::cos(static_cast<double>(start[k])));
        EXPECT_EQ(k == N2 ? S[1] : S[2 * k], real) << "bin " << k;
        if (k > 0 && k < N2) {
            EXPECT_EQ(S[2 * k + 1], static_cast<float>(C[2 * k] * std::sin(static_cast<double>(start[k]))));
        }
    }

    for (uint32_t k = 0; k <= N2; ++k)
        C[2 * k + 1] = 0.1f * static_cast<float>(k + 1);
    UnconvertPhaseLocked(C.data(), S.data(), N2, I, &record.state);
    for (uint32_t k = 0; k <= N2; ++k) {
        const float phase = start[k] + static_cast<float>(I) * C[2 * k + 1];
        EXPECT_EQ(record.synthesisPhase[k], phase) << "bin " << k;
        EXPECT_EQ(k == N2 ? S[1] : S[2 * k], static_cast<float>(C[2 * k] * std::cos(static_cast<double>(phase))));
    }
}

std::vector<float> RandomSpectrum(uint32_t N2, std::mt19937& generator) {
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(2 * N2 + 2);
    for (float& v : x)
        v = uniform(generator);
    return x;
}

// Runs Convert on a fresh record and returns its output, as the reference
// for a record that has been through other sizes.
std::vector<float> ConvertFresh(const std::vector<float>& spectrum, uint32_t N2, uint32_t D, uint32_t R) {
    Record fresh(N2);
    std::vector<float> re(spectrum.begin(), spectrum.begin() + N2 + 1), im(spectrum.begin() + N2 + 1, spectrum.end());
    Convert(re.data(), im.data(), N2, D, R, &fresh.state);
    re.insert(re.end(), im.begin(), im.end());
    return re;
}

TEST(Convert, ReusesItsArraysWhenTheyFitAndReplacesThemWhenNot) {
    const uint32_t D = 16, R = 48000;
    Record record(128);
    std::mt19937 generator(5);
    auto run = [&](uint32_t N2) {
        ResetPhaseVocoder(N2, &record.state);
        const std::vector<float> spectrum = RandomSpectrum(N2, generator);
        std::vector<float> re(spectrum.begin(), spectrum.begin() + N2 + 1),
            im(spectrum.begin() + N2 + 1, spectrum.end());
        Convert(re.data(), im.data(), N2, D, R, &record.state);
        re.insert(re.end(), im.begin(), im.end());
        EXPECT_EQ(re, ConvertFresh(spectrum, N2, D, R)) << "N2 = " << N2;
    };

    run(64);
    EXPECT_EQ(record.state.scratchBins, 65u);
    const float* binFrequency = record.state.binFrequency;
    const float* polarScratch = record.state.polarScratch;
    const float* phaseScratch = record.state.phaseScratch;

    run(32);  // fits: kept
    EXPECT_EQ(record.state.scratchBins, 65u);
    EXPECT_EQ(record.state.binFrequency, binFrequency);
    EXPECT_EQ(record.state.polarScratch, polarScratch);
    EXPECT_EQ(record.state.phaseScratch, phaseScratch);

    run(128);  // too small: replaced (the sanitizer build checks the old ones were freed)
    EXPECT_EQ(record.state.scratchBins, 129u);

    ReleasePhaseVocoderScratch(&record.state);
    EXPECT_EQ(record.state.binFrequency, nullptr);
    EXPECT_EQ(record.state.polarScratch, nullptr);
    EXPECT_EQ(record.state.phaseScratch, nullptr);
    EXPECT_EQ(record.state.scratchBins, 0u);
    ReleasePhaseVocoderScratch(&record.state);  // a second release is harmless
}

// Two channels with different sizes, hops, rates and pitch factors, whose
// first calls interleave, each get what they would get alone.
TEST(PhaseVocoderState, RecordsOfDifferentSizesDoNotDisturbEachOther) {
    struct Channel {
        uint32_t N2, D, I, R;
        float pitch;
    };
    const Channel channels[2] = {{512, 256, 128, 44100, 1.0f}, {64, 16, 32, 48000, 2.0f}};
    const int frames = 3;

    // Every call's output of one channel, in order.
    auto step = [](const Channel& c, Record& record, std::mt19937& generator, std::vector<float>& trace) {
        std::vector<float> spectrum = RandomSpectrum(c.N2, generator);
        float* re = spectrum.data();
        float* im = spectrum.data() + c.N2 + 1;
        Convert(re, im, c.N2, c.D, c.R, &record.state);
        trace.insert(trace.end(), spectrum.begin(), spectrum.end());
        Unconvert(re, im, c.N2, c.I, c.R, &record.state);
        trace.insert(trace.end(), spectrum.begin(), spectrum.end());

        std::vector<float> frame = RandomSpectrum(c.N2, generator);
        for (uint32_t k = 0; k <= c.N2; ++k) {
            frame[2 * k] = std::fabs(frame[2 * k]);
            frame[2 * k + 1] = 5000.0f * (frame[2 * k + 1] + 1.0f);
        }
        std::vector<float> out(c.I, 0.0f);
        OscBank(frame.data(), c.N2, c.R, c.I, out.data(), c.pitch, 0.01f, &record.state);
        trace.insert(trace.end(), out.begin(), out.end());
    };

    std::vector<float> alone[2], together[2];
    for (int ch = 0; ch < 2; ++ch) {
        Record record(channels[ch].N2);
        std::mt19937 generator(100 + ch);
        for (int f = 0; f < frames; ++f)
            step(channels[ch], record, generator, alone[ch]);
    }
    {
        Record records[2] = {Record(channels[0].N2), Record(channels[1].N2)};
        std::mt19937 generators[2] = {std::mt19937(100), std::mt19937(101)};
        for (int f = 0; f < frames; ++f)
            for (int ch = 0; ch < 2; ++ch)
                step(channels[ch], records[ch], generators[ch], together[ch]);
    }
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);
}

}  // namespace
