// Additive resynthesis: one table-lookup cosine oscillator per bin, gliding
// linearly from the previous frame's amplitude and frequency across the hop.
#include "PhaseVocoder.h"

#include <cmath>

namespace {

constexpr int64_t kTableLength = 8192;
constexpr float kTableLengthF = 8192.0f;
constexpr double kTwoPi = 6.28318530717959;

// Table slot for a position in 0 ≤ p < 8192. Anything else reads slot 0
// rather than outside the table.
inline int64_t TableSlot(float p) {
    return (p >= 0.0f && p < kTableLengthF) ? static_cast<int64_t>(p) : 0;
}

// Brings a position back into 0 ≤ p < 8192. Taking 8192 away one step at a
// time is exact below 2^37 but never ends above it (p − 8192 rounds back to
// p), so what one step leaves goes as a remainder, which is exact too: the
// result is the value the step loop reaches wherever it ends, +0 included.
inline float WrapPosition(float p) {
    if (p >= kTableLengthF) {
        p -= kTableLengthF;
        if (p >= kTableLengthF) p = std::fmod(p, kTableLengthF);
    } else if (p < 0.0f) {
        p += kTableLengthF;
        if (p < 0.0f) {
            p = std::fmod(p, kTableLengthF);  // −8192 < p ≤ 0, −0 for whole turns
            p = p < 0.0f ? p + kTableLengthF : 0.0f;
        }
    }
    // A tiny negative position plus 8192 can round to 8192 itself, which is
    // the same phase as 0.
    if (p >= kTableLengthF) p = 0.0f;
    return p;
}

}  // namespace

void OscBank(float* C, uint32_t N2, uint32_t sampleRate, uint32_t hop, float* output, float pitch, float threshold,
             PhaseVocoderState* state) {
    if (state->oscBankFirst) {
        state->oscBankFirst = 0;
        for (int64_t n = 0; n < kTableLength; ++n)
            state->oscTable[n] = static_cast<float>(static_cast<double>(N2) *
                                                    std::cos(kTwoPi * static_cast<double>(n) / 8192.0));
        if (static_cast<double>(pitch) > 1.0)
            state->oscCount = static_cast<int64_t>(std::trunc(static_cast<float>(N2) / pitch));
        else
            state->oscCount = N2;
        state->oscHopInverse = static_cast<float>(1.0 / static_cast<double>(hop));
        state->oscIncrementScale = pitch * static_cast<float>(kTableLength) / static_cast<float>(sampleRate);
    }

    const float* table = state->oscTable;
    const float hopInverse = state->oscHopInverse;
    const float increment = state->oscIncrementScale;

    for (int64_t k = 0; k < state->oscCount; ++k) {
        float* amplitude = &C[2 * k];
        float* frequency = &C[2 * k + 1];

        *frequency = *frequency * increment;
        float f = state->oscFreq[k];
        const float fstep = (*frequency - f) * hopInverse;

        if (threshold > *amplitude)
            *amplitude = 0.0f;
        float a = state->oscAmp[k];
        const float astep = (*amplitude - a) * hopInverse;

        float p = state->oscIndex[k];
        // A glide from or to a non-finite increment has no position to read:
        // the oscillator stays silent for the hop and keeps its position.
        const bool finite = std::isfinite(f) && std::isfinite(fstep);
        if (finite && !(astep == 0.0f && a == 0.0f)) {
            for (uint32_t n = 0; n < hop; ++n) {
                output[n] = output[n] + a * table[TableSlot(p)];
                p = WrapPosition(p + f);
                a = a + astep;
                f = f + fstep;
            }
        }

        state->oscAmp[k] = *amplitude;
        state->oscFreq[k] = *frequency;
        state->oscIndex[k] = p;
    }
}
