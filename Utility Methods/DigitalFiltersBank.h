// The four second-order designs the filter bank runs. Each is a setup that
// writes a filter's coefficient block and a per-sample step that reads it
// with the caller's histories (element 0 the previous value, element 1 the
// one before). Setups never touch histories; steps never write coefficients.
// Nothing is validated: callers pass 0 < f < sr / 2, bandwidth > 0, sr > 0,
// and 0 < radius < 1 for the constant-gain design.
#pragma once

#include <cstdint>

// Floats reserved per filter in a bank's coefficient array.
constexpr int kCoefficientsPerFilter = 10;

// Two-pole resonator with unity gain at centerFrequency (slots 0–2; output
// history only).
void SPKitResonSetup(float* coefficients, float centerFrequency, float bandwidth, float sampleRate);
float SPKitReson(const float* coefficients, float* outputHistory, float input);

// Second-order Butterworth band-pass by the bilinear transform (slots 0–4).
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
// Cookbook biquads (slots 0–4: b0, b1, b2, a1, a2 over a0). gainDB is used by
// the peaking and shelf types only, bandwidth (Hz) by all but the shelves.
// An unknown type stores a pass-through.
void BiQuadSetup(int32_t filterType, float* coefficients, float gainDB, float centerFrequency, float bandwidth,
                 float sampleRate);
float BiQuad(const float* coefficients, float* inputHistory, float* outputHistory, float input);

// Poles at radius R and ±centerFrequency, zeros at ±√R (slots 0–2); the gain
// at the centre is 1 / (1 − R) for every frequency.
void ConstantGainSetup(float* coefficients, float centerFrequency, float radius, float sampleRate);
float ConstantGainFilter(const float* coefficients, float* inputHistory, float* outputHistory, float input);

// The per-sample steps, inline so a bank can run them in its own loops.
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
