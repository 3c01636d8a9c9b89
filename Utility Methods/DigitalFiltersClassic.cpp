#include "DigitalFiltersClassic.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kSqrt2 = 1.4142135f;

// The band every Butterworth type starts from.
struct ButterworthBand {
    float lo;         // lower edge, at least 20 Hz
    float hi;         // upper edge, at most sr/2 − 1 Hz
    float beta;       // π·bw/sr, bw widened by 10 Hz and held below sr/2
    float gamma;      // π·(hi + lo)/sr
};

ButterworthBand MakeButterworthBand(float f, float bw, float sr) {
    ButterworthBand band;
    const float nyquist = sr / 2.0f;
    bw = bw + 10.0f;
    if (bw > nyquist) bw = nyquist - 1000.0f;
    float hi = static_cast<float>(static_cast<double>(f) + static_cast<double>(bw) / 2.0);
    if (hi > nyquist) hi = nyquist - 1.0f;
    float lo = static_cast<float>(static_cast<double>(f) - static_cast<double>(bw) / 2.0);
    if (lo < 20.0f) lo = 20.0f;
    band.lo = lo;
    band.hi = hi;
    band.beta = static_cast<float>(kPi * static_cast<double>(bw) / static_cast<double>(sr));
    band.gamma = static_cast<float>(kPi * static_cast<double>(hi + lo) / static_cast<double>(sr));
    return band;
}

void DesignBandPass(const ButterworthBand& band, float* s) {
    float beta = band.beta;
    float C = static_cast<float>(std::tan(static_cast<double>(beta)));
    if (C != C) C = 0.0f;
    if (std::cos(static_cast<double>(beta)) == 0.0) beta = 0.0f;
    const float D =
        static_cast<float>(std::cos(static_cast<double>(band.gamma)) / std::cos(static_cast<double>(beta)));
    const float q = kSqrt2;
    const float C2 = C * C;
    const float D2 = D * D;
    float den = (C2 + q * C) + 1.0f;
    if (den == 0.0f) den = 1.0f;
    s[0] = C2 / den;
    s[1] = (-2.0f * q * C * D - 4.0f * D) / den;
    s[2] = (-2.0f * C2 + 4.0f * D2 + 2.0f) / den;
    s[3] = (2.0f * q * C * D - 4.0f * D) / den;
    s[4] = (C2 - q * C + 1.0f) / den;
}

// A second-order denominator 1 + a1·z⁻¹ + a2·z⁻² is stored as
// u = (1 + a1 + a2)/2 = |1 − p|²/2 and v = (1 − a1 + a2)/2 = |1 + p|²/2 for its
// pole pair p, p*. Any u > 0, v > 0 with u + v < 2 is stable, so rounding to
// float cannot push a pole out, and poles near DC or Nyquist keep their
// precision where a1 and a2 alone would lose it.
void StorePolePair(std::complex<double> pole, float* u, float* v) {
    *u = static_cast<float>(std::norm(1.0 - pole) / 2.0);
    *v = static_cast<float>(std::norm(1.0 + pole) / 2.0);
}

// The single-precision histories cannot hold a pole pair much closer to
// Nyquist than the 20 Hz floor keeps them from DC: the rounding of each
// stored output is amplified past 1 and the filter drifts. Types 2 to 4
// keep their edges that far below Nyquist too.
double HighestEdge(float sr) { return static_cast<double>(sr) / 2.0 - 20.0; }

// Fourth-order band-reject with −3 dB at lo and hi: the analogue prototype
// 1/(s² + √2·s + 1) under s = tan(w)·(1 − z⁻²)/(1 − 2D·z⁻¹ + z⁻²), w the
// half width and D = cos(centre)/cos(w) in half-angles. Block: s0 gain,
// (s1, s2) and (s3, s4) the two pole pairs, and D as the sum s5 + s6 of two
// floats: a narrow band's response at its edges hangs on the zeros at D to
// more digits than one float holds.
void DesignBandReject(const ButterworthBand& band, float sr, float* s) {
    double lo = band.lo;
    double hi = std::min(static_cast<double>(band.hi), HighestEdge(sr));
    // A band the clamps leave empty (centres below about 15 Hz or next to
    // Nyquist) keeps the 10 Hz the widening gives any band, at that end.
    if (!(hi > lo)) {
        if (lo + 10.0 <= HighestEdge(sr)) {
            hi = lo + 10.0;
        } else {
            hi = HighestEdge(sr);
            lo = hi - 10.0;
        }
    }
    const double halfWidth = kPi * (hi - lo) / sr;
    const double C = std::tan(halfWidth);
    const double D = std::cos(kPi * (hi + lo) / sr) / std::cos(halfWidth);

    // Each prototype pole p gives (C − p)·z² + 2pD·z − (C + p) = 0; its two
    // roots and their conjugates are the four poles.
    const std::complex<double> p(-1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    const std::complex<double> root = std::sqrt(p * p * D * D + C * C - p * p);
    const std::complex<double> pole1 = (-p * D + root) / (C - p);
    const std::complex<double> pole2 = (-p * D - root) / (C - p);

    s[0] = static_cast<float>(1.0 / ((C * C + std::sqrt(2.0) * C) + 1.0));
    StorePolePair(pole1, &s[1], &s[2]);
    StorePolePair(pole2, &s[3], &s[4]);
    s[5] = static_cast<float>(D);
    s[6] = static_cast<float>(D - static_cast<double>(s[5]));
}

// Second-order Butterworth at lo by the bilinear transform, K = tan(π·lo/sr).
// Block: s0 the numerator gain, (s1, s2) the pole pair as above.
void DesignHighOrLowPass(bool lowPass, const ButterworthBand& band, float sr, float* s) {
    const double lo = std::min(static_cast<double>(band.lo), HighestEdge(sr));
    const double K = std::tan(kPi * lo / static_cast<double>(sr));
    const double den = (1.0 + std::sqrt(2.0) * K) + K * K;
    s[0] = static_cast<float>((lowPass ? K * K : 1.0) / den);
    s[1] = static_cast<float>(2.0 * K * K / den);
    s[2] = static_cast<float>(2.0 / den);
}

template <int N>
void Shift(float* history, float value) {
    for (int i = N - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = value;
}

}  // namespace

void ResonSetup(float centerFrequency, float bandwidth, float* c, float sampleRate) {
    const double sr = sampleRate;
    c[4] = 0.0f;
    c[3] = 0.0f;
    c[2] = static_cast<float>(std::exp(-(2.0 * kPi) * static_cast<double>(bandwidth) / sr));
    const float a = static_cast<float>(1.0 - static_cast<double>(c[2]));
    const float b = c[2] + 1.0f;
    c[1] = static_cast<float>((4.0 * static_cast<double>(c[2]) / static_cast<double>(b)) *
                              std::cos(2.0 * kPi * static_cast<double>(centerFrequency) / sr));
    const float energyScale = a / b * (b * b - c[1] * c[1]);
    c[0] = static_cast<float>(std::sqrt(static_cast<double>(energyScale)));
}

float Reson(float input, float* c) {
    const float y = (c[0] * input + c[1] * c[3]) - c[2] * c[4];
    c[4] = c[3];
    c[3] = y;
    return y;
}

void ButterworthSetup(int16_t filterType, float centerFrequency, float bandwidth, float sampleRate,
                      float* coefficients) {
    if (filterType < kButterworthBandPass || filterType > kButterworthLowPass) return;
    const ButterworthBand band = MakeButterworthBand(centerFrequency, bandwidth, sampleRate);
    switch (filterType) {
        case kButterworthBandPass: DesignBandPass(band, coefficients); break;
        case kButterworthBandReject: DesignBandReject(band, sampleRate, coefficients); break;
        case kButterworthHighPass: DesignHighOrLowPass(false, band, sampleRate, coefficients); break;
        case kButterworthLowPass: DesignHighOrLowPass(true, band, sampleRate, coefficients); break;
    }
}

float ButterworthFilter(int16_t filterType, float x, const float* s, float* xh, float* yh) {
    float y;
    switch (filterType) {
        case kButterworthBandPass: {
            y = s[0] * x - (2.0f * s[0]) * xh[1] + s[0] * xh[3] - s[1] * yh[0] - s[2] * yh[1] - s[3] * yh[2] -
                s[4] * yh[3];
            if (y > 1.0f) y = 1.0f;
            if (y < -1.0f) y = -1.0f;
            if (y != y) y = 0.0f;
            Shift<4>(xh, x);
            Shift<4>(yh, y);
            return y;
        }
        case kButterworthBandReject: {
            // Two sections, t = g·Z/P1·x then y = Z/P2·t with Z the zero pair:
            // four poles crowded near DC or Nyquist cannot run from a
            // single-precision y history alone (its rounding is amplified past
            // 1), each section on its own can. outputHistory holds y[n−1],
            // y[n−2], t[n−1], t[n−2].
            const double g = s[0], u1 = s[1], v1 = s[2], u2 = s[3], v2 = s[4];
            const double twoD = 2.0 * (static_cast<double>(s[5]) + s[6]);
            const double x1 = xh[0], x2 = xh[1];
            const double y1 = yh[0], y2 = yh[1], t1 = yh[2], t2 = yh[3];
            const double zerosX = (static_cast<double>(x) + x2) - twoD * x1;
            const float t = static_cast<float>(((g * zerosX + t2) - u1 * (t1 + t2)) + v1 * (t1 - t2));
            const double zerosT = (static_cast<double>(t) + t2) - twoD * t1;
            y = static_cast<float>(((zerosT + y2) - u2 * (y1 + y2)) + v2 * (y1 - y2));
            Shift<4>(xh, x);
            Shift<2>(yh, y);
            Shift<2>(yh + 2, t);
            return y;
        }
        case kButterworthHighPass:
        case kButterworthLowPass: {
            // −a1·y1 − a2·y2 written with u and v: y2 − u·(y1 + y2) + v·(y1 − y2).
            const float twice = filterType == kButterworthLowPass ? 2.0f * xh[0] : -2.0f * xh[0];
            y = s[0] * ((x + twice) + xh[1]) + yh[1] - s[1] * (yh[0] + yh[1]) + s[2] * (yh[0] - yh[1]);
            Shift<2>(xh, x);
            Shift<2>(yh, y);
            return y;
        }
        default: return 0.0f;
    }
}

void FOFFilterSetup(float centerFrequency, float bandwidth, float sampleRate, float* c) {
    const float k = 5.0f / bandwidth;
    const float theta =
        static_cast<float>(2.0 * kPi * static_cast<double>(centerFrequency) / static_cast<double>(sampleRate));
    const float e = static_cast<float>(std::sin(static_cast<double>(theta)) - 3.0);
    const float exponent = e / (k * sampleRate);
    c[0] = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    c[1] = static_cast<float>(std::pow(static_cast<double>(c[0]), 10.0));
    c[2] = static_cast<float>(std::cos(static_cast<double>(theta)));
}

float FOFFilter(float x, const float* c, float* h1, float* h2) {
    const float y1 = (x + 2.0f * c[0] * c[2] * h1[0]) - c[0] * c[0] * h1[1];
    const float d1 = y1 - h1[1];
    h1[1] = h1[0];
    h1[0] = y1;
    const float y2 = (x + 2.0f * c[1] * c[2] * h2[0]) - c[1] * c[1] * h2[1];
    const float d2 = y2 - h2[1];
    h2[1] = h2[0];
    h2[0] = y2;
    return d1 - d2;
}
