// Further designs beside the bank's: a resonator normalised to unit energy,
// Butterworth band-pass, band-reject, high-pass and low-pass, and the FOF
// (formant wave) filter. Each is a setup that writes a coefficient block and
// a per-sample step. Nothing is validated: callers pass 0 < f < sr / 2,
// bandwidth > 0 and sr > 0.
#pragma once

#include <cstdint>

// Two-pole resonator whose impulse response has energy 1, so white noise
// passes at unchanged power. Block of 5 floats: s0 gain, s1 and s2 feedback
// (s2 is the pole radius), s3 = y[n−1], s4 = y[n−2]. The state lives in the
// block, so every setup restarts the resonator from rest.
void ResonSetup(float centerFrequency, float bandwidth, float* coefficients, float sampleRate);
float Reson(float input, float* coefficients);

// ButterworthSetup first widens the band by 10 Hz, then takes the edges
// lo = f − bw/2 (at least 20 Hz) and hi = f + bw/2 (at most sr/2 − 1 Hz).
// Every type then keeps its edges at least 20 Hz below Nyquist, and a
// band-pass or band-reject band the clamps leave empty becomes 10 Hz wide
// at that end. Each design is built from second-order sections whose pole
// pairs are stored so that rounding cannot move a pole onto or outside the
// unit circle, and each section keeps its running outputs to about twice
// float precision (a float and the float of its rounding error), so poles
// crowded near DC or Nyquist settle as designed at any rate.
// The filter must be run with the type its block was designed for; the
// histories start zeroed and are the filter's own.
enum : int16_t {
    kButterworthBandPass = 1,   // 4th order, unity at the centre, −3 dB at lo and hi; 5 coefficients,
                                // input history of 4, output history of 8
    kButterworthBandReject = 2, // 4th order, −3 dB at lo and hi; 7 coefficients, input history of 4,
                                // output history of 8
    kButterworthHighPass = 3,   // 2nd order, −3 dB at lo; 3 coefficients, input history of 2,
                                // output history of 4
    kButterworthLowPass = 4,    // 2nd order, −3 dB at lo; 3 coefficients, input history of 2,
                                // output history of 4
};
// Input history: x[n−1], x[n−2], … Output history of types 1 and 2:
// y[n−1], y[n−2], then the first section's t[n−1], t[n−2], then the rounding
// left out of each of those four; of types 3 and 4: y[n−1], y[n−2], then the
// rounding left out of each.
// Any other type writes nothing, and its filter touches nothing and returns 0.
void ButterworthSetup(int16_t filterType, float centerFrequency, float bandwidth, float sampleRate,
                      float* coefficients);
// Band-pass output is held to −1 … 1 (NaN becomes 0); the other types are not clipped.
float ButterworthFilter(int16_t filterType, float input, const float* coefficients, float* inputHistory,
                        float* outputHistory);

// FOF filter: the difference of two resonators at the same centre frequency,
// each followed by zeros at DC and Nyquist; its impulse response starts at 0.
// bandwidth sets the decay: s0 is the radius of a 60 dB fall in 5 / bandwidth
// seconds (shortened a little as the centre rises).
// The second radius is the first raised to the tenth power, so the second
// resonator dies away ten times as fast and the wave rises over about a 27th
// of the decay time, then decays with the first radius.
// Block of 3 floats: s0, s1 radii, s2 = cos of the centre angle; two output
// histories of 2 floats.
void FOFFilterSetup(float centerFrequency, float bandwidth, float sampleRate, float* coefficients);
float FOFFilter(float input, const float* coefficients, float* history1, float* history2);
