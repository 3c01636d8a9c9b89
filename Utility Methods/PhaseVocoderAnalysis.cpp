// Amplitude/frequency analysis of packed half spectra and the three
// resynthesis rules that turn amplitude/frequency frames back into spectra.
#include "PhaseVocoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Accelerate/Accelerate.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The decimal literal the phase arithmetic has always used, not 2π in full.
constexpr double kTwoPi = 6.28318530717959;

// Gives the record three arrays of at least `bins` entries (polarScratch twice
// that). Arrays made for an earlier, larger frame are kept: a reset followed
// by the same or a smaller size allocates nothing.
void EnsureConvertScratch(PhaseVocoderState* state, vDSP_Length bins) {
    if (state->binFrequency != nullptr && state->polarScratch != nullptr && state->phaseScratch != nullptr &&
        state->scratchBins >= bins)
        return;
    ReleasePhaseVocoderScratch(state);
    state->binFrequency = static_cast<float*>(std::malloc(bins * sizeof(float)));
    state->polarScratch = static_cast<float*>(std::malloc(2 * bins * sizeof(float)));
    state->phaseScratch = static_cast<float*>(std::malloc(bins * sizeof(float)));
    if (state->binFrequency != nullptr && state->polarScratch != nullptr && state->phaseScratch != nullptr)
        state->scratchBins = static_cast<uint32_t>(bins);
}

// Writes one bin of an interleaved packed spectrum; the Nyquist bin's real
// part goes to S[1], over whatever bin 0 left there.
inline void WritePackedBin(float* S, uint64_t k, uint32_t N2, float amplitude, float phase) {
    const double a = amplitude;
    const double phi = phase;
    if (k == N2) {
        S[1] = static_cast<float>(a * std::cos(phi));
        return;
    }
    S[2 * k] = static_cast<float>(a * std::cos(phi));
    S[2 * k + 1] = static_cast<float>(a * std::sin(phi));
}

}  // namespace

void ReleasePhaseVocoderScratch(PhaseVocoderState* state) {
    std::free(state->binFrequency);
    std::free(state->polarScratch);
    std::free(state->phaseScratch);
    state->binFrequency = nullptr;
    state->polarScratch = nullptr;
    state->phaseScratch = nullptr;
    state->scratchBins = 0;
}

void Convert(float* re, float* im, uint32_t N2, uint32_t analysisHop, uint32_t sampleRate, PhaseVocoderState* state) {
    const vDSP_Length bins = static_cast<vDSP_Length>(N2) + 1;

    if (state->convertFirst) {
        state->convertFirst = 0;
        const uint32_t twiceN2 = 2u * N2;
        state->convertFundamental = static_cast<float>(sampleRate) / static_cast<float>(twiceN2);
        state->convertFactor =
            static_cast<float>(static_cast<double>(sampleRate) / (static_cast<double>(analysisHop) * kTwoPi));
        EnsureConvertScratch(state, bins);
        const float rampStart = 0.0f;
        const float rampEnd = static_cast<float>(N2) * state->convertFundamental;
        vDSP_vgen(&rampStart, &rampEnd, state->binFrequency, 1, bins);
    }

    // The Nyquist real part travels in im[0]; give it its own bin.
    re[N2] = im[0];
    im[N2] = 0.0f;
    im[0] = 0.0f;

    const DSPSplitComplex spectrum = {re, im};
    DSPComplex* pairs = reinterpret_cast<DSPComplex*>(state->polarScratch);
    vDSP_ztoc(&spectrum, 1, pairs, 2, bins);
    vDSP_polar(state->polarScratch, 2, state->polarScratch, 2, bins);
    vDSP_ctoz(pairs, 2, &spectrum, 1, bins);

    vDSP_vneg(im, 1, im, 1, bins);
    std::memcpy(state->phaseScratch, im, bins * sizeof(float));
    vDSP_vsub(state->analysisPhase, 1, im, 1, im, 1, bins);
    std::memcpy(state->analysisPhase, state->phaseScratch, bins * sizeof(float));

    // Strict comparisons: a difference of exactly ±π is left as it is.
    for (vDSP_Length k = 0; k < bins; ++k) {
        while (im[k] > kPi)
            im[k] = static_cast<float>(static_cast<double>(im[k]) - kTwoPi);
        while (im[k] < -kPi)
            im[k] = static_cast<float>(static_cast<double>(im[k]) + kTwoPi);
    }

    // The frames come from a negative-exponent forward FFT, whose angles
    // advance with frequency: the difference of the negated angles is minus
    // the deviation from the bin centre. Flipping it here (and the running
    // phase in Unconvert) reads an off-centre tone at its own frequency
    // instead of mirrored about the centre.
    const float deviationFactor = -state->convertFactor;
    vDSP_vsmul(im, 1, &deviationFactor, im, 1, bins);
    vDSP_vadd(im, 1, state->binFrequency, 1, im, 1, bins);
}

void Unconvert(float* re, float* im, uint32_t N2, uint32_t synthesisHop, uint32_t sampleRate,
               PhaseVocoderState* state) {
    const vDSP_Length bins = static_cast<vDSP_Length>(N2) + 1;

    if (state->unconvertFirst) {
        state->unconvertFirst = 0;
        state->unconvertFactor =
            static_cast<float>(static_cast<double>(synthesisHop) * kTwoPi / static_cast<double>(sampleRate));
        state->unconvertSize = static_cast<int32_t>(N2 + 1);
    }

    // The running phase accumulates deviations from the bin centres, in hertz.
    vDSP_vsub(state->binFrequency, 1, im, 1, im, 1, bins);
    vDSP_vadd(im, 1, state->synthesisPhase, 1, state->synthesisPhase, 1, bins);
    // Deviations now carry the sign of the analysis FFT's phase advance; the
    // synthesis angle is its negative, so (A·cos, −A·sin) of it advances the
    // inverse transform's bin the way the analysed tone advanced.
    const float angleFactor = -state->unconvertFactor;
    vDSP_vsmul(state->synthesisPhase, 1, &angleFactor, im, 1, bins);

    vvcosf(state->polarScratch, im, &state->unconvertSize);
    vvsinf(state->phaseScratch, im, &state->unconvertSize);

    vDSP_vmul(state->phaseScratch, 1, re, 1, im, 1, bins);
    vDSP_vneg(im, 1, im, 1, bins);
    vDSP_vmul(state->polarScratch, 1, re, 1, re, 1, bins);

    im[0] = re[N2];
}

void UnconvertIntegerModification(const float* C, float* S, float x, uint32_t N2, PhaseVocoderState* state) {
    for (uint64_t i = 0; i <= N2; ++i) {
        const float phase = x * state->analysisPhase[i];
        WritePackedBin(S, i, N2, C[2 * i], phase);
    }
}

// Every bin is synthesised as a peak, each with its own running phase.
void UnconvertPhaseLocked(const float* C, float* S, uint32_t N2, uint32_t synthesisHop, PhaseVocoderState* state) {
    if (state->unconvertFirst)
        state->unconvertFirst = 0;
    const float hop = static_cast<float>(synthesisHop);
    for (uint64_t k = 0; k <= N2; ++k) {
        const float phase = state->synthesisPhase[k] + hop * C[2 * k + 1];
        state->synthesisPhase[k] = phase;
        WritePackedBin(S, k, N2, C[2 * k], phase);
    }
}
