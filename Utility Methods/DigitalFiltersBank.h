// The four second-order designs the filter bank runs. Each is a setup that
// writes a filter's coefficient block and a per-sample step that reads it
// with the caller's histories (element 0 the previous value, element 1 the
// one before). Setups never touch histories; steps never write coefficients.
// Nothing is validated: callers pass 0 < f < sr / 2, bandwidth > 0, sr > 0,
// and 0 < radius < 1 for the constant-gain design.
//
// Each setup first forms the direct recursion's coefficients in single
// precision, as described at each design below. Where rounding them to
// float moves the filter it describes (a pole onto or past the unit circle,
// the centre by more than 2 cents, the gain at the centre by more than
// 0.5 dB), as it does for low centres at high sample rates and for the
// narrowest bands, the setup stores the same design in the pole-pair form
// instead: the zeros b0 + b2·z⁻² and the pole pair p, p* as u = |1 − p|²/2
// and m = 1 − |p|², each worked out in double and rounded once. Those two
// stay small exactly where the direct coefficients would need more digits
// than a float holds, and no rounding of them can make the pair unstable.
// Its steps run in double and keep their last two outputs as doubles: a
// float state could not hold the decay of a pole that close to 1.
//
// A block's slot 5 says which form it holds; every setup writes it. Output
// histories are 4 floats: the direct form's y[n−1] and y[n−2] (it leaves
// the other two alone), or the pole-pair form's y[n−1] and y[n−2] as
// doubles, each copied bit for bit into two floats (HeldOutput).
#pragma once

#include <cstdint>
#include <cstring>

// Floats reserved per filter in a bank's coefficient array.
constexpr int kCoefficientsPerFilter = 10;

// The form slot, and its values. Pole-pair blocks hold s0 = b0, s1 = b2,
// s2 = u, s3 = m, s4 = 0.
constexpr int kBankFormSlot = 5;
constexpr float kDirectForm = 0.0f;
constexpr float kPolePairForm = 1.0f;
// Floats of output history a bank filter uses.
constexpr int kBankOutputHistory = 4;

// Two-pole resonator with unity gain at centerFrequency (direct form: slots
// 0–2; output history only).
void SPKitResonSetup(float* coefficients, float centerFrequency, float bandwidth, float sampleRate);
float SPKitReson(const float* coefficients, float* outputHistory, float input);

// Second-order Butterworth band-pass by the bilinear transform (direct form:
// slots 0–4).
void SPKitButterworthSetup(float* coefficients, float centerFrequency, float bandwidth, float sampleRate);
float SPKitButterworthFilter(const float* coefficients, float* inputHistory, float* outputHistory, float input);

// Biquad response types of BiQuadSetup.
enum : int32_t {
    kBiQuadBandPass = 1,
    kBiQuadNotch = 2,
    kBiQuadHighPass = 3,
    kBiQuadLowPass = 4,
    kBiQuadPeaking = 99,
    kBiQuadLowShelf = 100,
    kBiQuadHighShelf = 101,
};
// Cookbook biquads (direct form: slots 0–4, b0, b1, b2, a1, a2 over a0).
// gainDB is used by the peaking and shelf types only, bandwidth (Hz) by all
// but the shelves. An unknown type stores a pass-through. Only the band-pass
// (the bank's) takes the pole-pair form where its direct form fails.
void BiQuadSetup(int32_t filterType, float* coefficients, float gainDB, float centerFrequency, float bandwidth,
                 float sampleRate);
float BiQuad(const float* coefficients, float* inputHistory, float* outputHistory, float input);

// Poles at radius R and ±centerFrequency, zeros at ±√R (direct form: slots
// 0–2); the gain at the centre is 1 / (1 − R) for every frequency.
void ConstantGainSetup(float* coefficients, float centerFrequency, float radius, float sampleRate);
float ConstantGainFilter(const float* coefficients, float* inputHistory, float* outputHistory, float input);

// The per-sample steps, inline so a bank can run them in its own loops.
inline bool IsPolePairForm(const float* c) { return c[kBankFormSlot] != kDirectForm; }

inline float SPKitResonStep(const float* c, float* yh, float x) {
    const float y = c[0] * x - c[1] * yh[0] - c[2] * yh[1];
    yh[1] = yh[0];
    yh[0] = y;
    return y;
}

inline float BiQuadStep(const float* c, float* xh, float* yh, float x) {
    const float y = c[0] * x + c[1] * xh[0] + c[2] * xh[1] - c[3] * yh[0] - c[4] * yh[1];
    xh[1] = xh[0];
    xh[0] = x;
    yh[1] = yh[0];
    yh[0] = y;
    return y;
}

inline float ConstantGainStep(const float* c, float* xh, float* yh, float x) {
    const float y = x - c[0] * xh[1] + c[1] * yh[0] - c[2] * yh[1];
    xh[1] = xh[0];
    xh[0] = x;
    yh[1] = yh[0];
    yh[0] = y;
    return y;
}

// The pole-pair form's output k samples back (k = 0 or 1), and its store.
inline double HeldOutput(const float* yh, int k) {
    double y;
    std::memcpy(&y, yh + 2 * k, sizeof y);
    return y;
}
inline void HoldOutput(float* yh, int k, double y) { std::memcpy(yh + 2 * k, &y, sizeof y); }

// The pole pair's feedback in double, −a1 = 2 − 2u − m and −a2 = m − 1,
// from the stored u and m: they carry u and m to within about 2·10^−16,
// where float a1 and a2 would lose them below 6·10^−8.
inline double PolePairFeedback1(const float* c) {
    return (2.0 - 2.0 * static_cast<double>(c[2])) - static_cast<double>(c[3]);
}
inline double PolePairFeedback2(const float* c) { return static_cast<double>(c[3]) - 1.0; }

// The pole pair's next output on top of its zeros' output, in double;
// returns it rounded to float.
inline float PolePairStep(const float* c, double zeros, float* yh) {
    const double y1 = HeldOutput(yh, 0), y2 = HeldOutput(yh, 1);
    const double y = (zeros + PolePairFeedback1(c) * y1) + PolePairFeedback2(c) * y2;
    HoldOutput(yh, 1, y1);
    HoldOutput(yh, 0, y);
    return static_cast<float>(y);
}

// The resonator has no zeros: b0·x.
inline float PolePairResonStep(const float* c, float* yh, float x) {
    return PolePairStep(c, static_cast<double>(c[0]) * static_cast<double>(x), yh);
}

// b0·x + b2·x[n−2]: the band-passes' zeros at DC and Nyquist, the
// constant-gain design's at ±√R.
inline float PolePairZerosStep(const float* c, float* xh, float* yh, float x) {
    const double zeros = static_cast<double>(c[0]) * static_cast<double>(x) +
                         static_cast<double>(c[1]) * static_cast<double>(xh[1]);
    xh[1] = xh[0];
    xh[0] = x;
    return PolePairStep(c, zeros, yh);
}
