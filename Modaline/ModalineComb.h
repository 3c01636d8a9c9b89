// Modaline's comb: a feedback loop whose whole-sample delay line ends in an
// allpass that supplies the fraction of the period. The allpass is tuned so
// that the loop's phase closes exactly at f (and, where the comb has
// harmonics below a quarter of the sample rate, within a fraction of a cent
// at each of them); being an allpass it leaves every harmonic's level alone,
// so the timbre does not depend on where f falls between two whole delays.
#pragma once

namespace modaline {

// Slots of a comb's coefficient block.
enum CombSlot : int {
    kCombRingLength = 0,  // L: the ring holds the last L values of the loop
    kCombA1 = 1,          // allpass denominator 1 + a1·z⁻¹ + a2·z⁻² + a3·z⁻³
    kCombA2 = 2,
    kCombA3 = 3,
    kCombFeedback = 4,
    kCombLevel = 5,
    kCombPole = 6,    // of the DC and Nyquist blockers (mirror images)
    kCombPeriod = 7,  // sr / f, for the tail time
};

// Floats of the filter's input-history stride a comb keeps its state in.
enum CombState : int {
    kBlockerInput = 0,  // the DC blocker's previous input and output
    kBlockerOutput = 1,
    kNyquistInput = 2,  // the Nyquist blocker's
    kNyquistOutput = 3,
    kAllpassOutput1 = 4,  // the allpass's last three outputs
    kAllpassOutput2 = 5,
    kAllpassOutput3 = 6,
    kCombStateFloats = 7,
};

// Designs a comb for centre f with each peak bandwidthHz wide. The ring
// (at least 3 long) never exceeds stride floats.
void CombSetup(float* c, float f, float bandwidthHz, double sampleRate, int stride);

inline int CombRingLength(const float* c) { return static_cast<int>(c[kCombRingLength]); }

// The loop's allpass over the taps t[0] … t[3], the values L, L − 1, L − 2
// and L − 3 samples back: ((((((a3·t3 + a2·t2) + a1·t1) + t0) − a1·y1) −
// a2·y2) − a3·y3), its outputs shifted on. A first-order design (a2 = a3 = 0)
// delays by L − 1 plus a fraction; on a ring of 3, its unused newest tap
// reads the oldest value (ring and lanes alike), weighted 0.
inline float CombAllpass(const float* c, float t0, float t1, float t2, float t3, float* state) {
    const float y = c[kCombA3] * t3 + c[kCombA2] * t2 + c[kCombA1] * t1 + t0 - c[kCombA1] * state[kAllpassOutput1] -
                    c[kCombA2] * state[kAllpassOutput2] - c[kCombA3] * state[kAllpassOutput3];
    state[kAllpassOutput3] = state[kAllpassOutput2];
    state[kAllpassOutput2] = state[kAllpassOutput1];
    state[kAllpassOutput1] = y;
    return y;
}

// One step of the loop: ring[position] holds the value L samples back, the
// next slots (wrapping) the newer ones. Returns the loop's new value, which
// takes the oldest slot.
inline float CombLoop(const float* c, float* ring, int length, int& position, float* state, float x) {
    auto at = [&](int k) { return position + k >= length ? position + k - length : position + k; };
    const float delayed = CombAllpass(c, ring[position], ring[at(1)], ring[at(2)], ring[at(3)], state);
    const float v = x + c[kCombFeedback] * delayed;
    ring[position] = v;
    position = at(1);
    return v;
}

// The blockers on the loop's value, and the comb's level. A feedback comb
// also peaks at DC, and, when its ring is of even length, at Nyquist (the
// allpass turns by a whole number of half turns there): every such comb of
// the bank would add up in phase at both. The blockers, (1 − z⁻¹) / (1 −
// p·z⁻¹) and (1 + z⁻¹) / (1 + p·z⁻¹), remove those peaks and keep those at k·f.
inline float CombOutput(const float* c, float* state, float v) {
    const float w = v - state[kBlockerInput] + c[kCombPole] * state[kBlockerOutput];
    state[kBlockerInput] = v;
    state[kBlockerOutput] = w;
    const float u = w + state[kNyquistInput] - c[kCombPole] * state[kNyquistOutput];
    state[kNyquistInput] = w;
    state[kNyquistOutput] = u;
    return u * c[kCombLevel];
}

inline float CombStep(const float* c, float* ring, int length, int& position, float* state, float x) {
    return CombOutput(c, state, CombLoop(c, ring, length, position, state, x));
}

}  // namespace modaline
