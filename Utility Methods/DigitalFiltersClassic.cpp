#include "DigitalFiltersClassic.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The band every Butterworth type starts from.
struct ButterworthBand {
    float lo;  // lower edge, at least 20 Hz
    float hi;  // upper edge, at most sr/2 − 1 Hz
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
    return band;
}

// A second-order denominator 1 + a1·z⁻¹ + a2·z⁻² with the pole pair p, p*
// is stored as two floats that stay small exactly where a1 and a2 would need
// more digits than a float holds: m = 1 − a2 = 1 − |p|², and
// u = (1 + a1 + a2)/2 = |1 − p|²/2 for a pair on the DC side (Re p ≥ 0) or
// −v, v = (1 − a1 + a2)/2 = |1 + p|²/2, for a pair on the Nyquist side. A
// pair is stable when u (or v) > 0, 0 < m < 2 and u + m < 2: rounding either
// float by its last bit keeps that, and moves a narrow band's peak gain by
// about a float's precision, where rounding a2 itself could move it by 10^-3.
void StorePolePair(std::complex<double> pole, float* edge, float* m) {
    if (pole.real() >= 0.0) {
        *edge = static_cast<float>(std::norm(1.0 - pole) / 2.0);
    } else {
        *edge = -static_cast<float>(std::norm(1.0 + pole) / 2.0);
    }
    *m = static_cast<float>(1.0 - std::norm(pole));
}

// Every type keeps its edges between 20 Hz and 20 Hz below Nyquist.
double HighestEdge(float sr) { return static_cast<double>(sr) / 2.0 - 20.0; }

// The edges of the four-pole designs: the band the common rules leave,
// held below HighestEdge. A band the clamps leave empty (centres below about
// 15 Hz or next to Nyquist) keeps the 10 Hz the widening gives any band, at
// that end.
void FourPoleEdges(const ButterworthBand& band, float sr, double* lo, double* hi) {
    *lo = band.lo;
    *hi = std::min(static_cast<double>(band.hi), HighestEdge(sr));
    if (!(*hi > *lo)) {
        if (*lo + 10.0 <= HighestEdge(sr)) {
            *hi = *lo + 10.0;
        } else {
            *hi = HighestEdge(sr);
            *lo = *hi - 10.0;
        }
    }
}

// The four poles shared by the band-pass and the band-reject on the same
// edges: the analogue prototype 1/(s² + √2·s + 1) under the band transform
// with C = tan(w), w the half width, and D = cos(centre)/cos(w) in
// half-angles. Each prototype pole p gives (C − p)·z² + 2pD·z − (C + p) = 0
// (band-reject; the band-pass's (1 − pC)·z² − 2D·z + (1 + pC) = 0 has the
// conjugate roots, the same pairs); its two roots and their conjugates are
// the four poles. Stores the pairs in s[1 … 4] and returns C.
double StoreFourPoles(double lo, double hi, float sr, float* s, double* D) {
    const double halfWidth = kPi * (hi - lo) / sr;
    const double C = std::tan(halfWidth);
    *D = std::cos(kPi * (hi + lo) / sr) / std::cos(halfWidth);
    const std::complex<double> p(-1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0));
    const std::complex<double> root = std::sqrt(p * p * *D * *D + C * C - p * p);
    StorePolePair((-p * *D + root) / (C - p), &s[1], &s[2]);
    StorePolePair((-p * *D - root) / (C - p), &s[3], &s[4]);
    return C;
}

// Fourth-order band-pass, unity gain at the centre and −3 dB at lo and hi:
// the prototype taken to the band by s = (1 − 2D·z⁻¹ + z⁻²)/(C·(1 − z⁻²)).
// Block: s0 gain C²/(C² + √2·C + 1), (s1, s2) and (s3, s4) the two pole
// pairs; the zeros are (1 − z⁻²)², one pair in each section.
void DesignBandPass(const ButterworthBand& band, float sr, float* s) {
    double lo, hi, D;
    FourPoleEdges(band, sr, &lo, &hi);
    const double C = StoreFourPoles(lo, hi, sr, s, &D);
    s[0] = static_cast<float>(C * C / ((C * C + std::sqrt(2.0) * C) + 1.0));
}

// Fourth-order band-reject with −3 dB at lo and hi: the prototype under
// s = C·(1 − z⁻²)/(1 − 2D·z⁻¹ + z⁻²). Block: s0 gain, (s1, s2) and (s3, s4)
// the two pole pairs, and D as the sum s5 + s6 of two floats: a narrow
// band's response at its edges hangs on the zeros at D to more digits than
// one float holds.
void DesignBandReject(const ButterworthBand& band, float sr, float* s) {
    double lo, hi, D;
    FourPoleEdges(band, sr, &lo, &hi);
    const double C = StoreFourPoles(lo, hi, sr, s, &D);
    s[0] = static_cast<float>(1.0 / ((C * C + std::sqrt(2.0) * C) + 1.0));
    s[5] = static_cast<float>(D);
    s[6] = static_cast<float>(D - static_cast<double>(s[5]));
}

// Second-order Butterworth at lo by the bilinear transform, K = tan(π·lo/sr).
// Block: s0 the numerator gain, (s1, s2) the pole pair as stored above.
void DesignHighOrLowPass(bool lowPass, const ButterworthBand& band, float sr, float* s) {
    const double lo = std::min(static_cast<double>(band.lo), HighestEdge(sr));
    const double K = std::tan(kPi * lo / static_cast<double>(sr));
    const double den = (1.0 + std::sqrt(2.0) * K) + K * K;
    s[0] = static_cast<float>((lowPass ? K * K : 1.0) / den);
    // a1 = 2·(K² − 1)/den and a2 = (1 − √2·K + K²)/den, so u = 2K²/den,
    // v = 2/den and m = 2√2·K/den without cancellation; the pair sits on
    // the DC side for K ≤ 1 (lo up to sr/4).
    s[1] = static_cast<float>(K <= 1.0 ? 2.0 * K * K / den : -2.0 / den);
    s[2] = static_cast<float>(2.0 * std::sqrt(2.0) * K / den);
}

template <int N>
void Shift(float* history, float value) {
    for (int i = N - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = value;
}

// The running state of a section is kept to about twice float precision, as
// a float and the float of what its rounding left out. Poles near DC or
// Nyquist amplify whatever a history loses by up to 1/u (or 1/v), some 10^7
// at 20 Hz and 384 kHz: a float alone would let a steady input wander by
// tens of percent, or stall the section off its target.
struct HeldPair {
    float* value;      // the section's last two outputs, rounded to float
    float* remainder;  // what each rounding left out
    double First() const { return static_cast<double>(value[0]) + static_cast<double>(remainder[0]); }
    double Second() const { return static_cast<double>(value[1]) + static_cast<double>(remainder[1]); }
    void Push(double next) const {
        value[1] = value[0];
        remainder[1] = remainder[0];
        value[0] = static_cast<float>(next);
        remainder[0] = std::isfinite(value[0]) ? static_cast<float>(next - static_cast<double>(value[0])) : 0.0f;
    }
};

// One pole-pair section on top of its zeros' output: the next output of
// 1/(1 + a1·z⁻¹ + a2·z⁻²), −a1·y1 − a2·y2 written with the stored pair. On
// the DC side −a1 = 2 − m − 2u, on the Nyquist side −a1 = −2 + m + 2v, and
// −a2 = m − 1 on both; the differences (y1 − y2) or sums (y1 + y2) they act
// on are the small quantities near DC or Nyquist.
inline double PolePairStep(double zeros, const HeldPair& y, float edge, float m) {
    const double y1 = y.First(), y2 = y.Second(), md = m;
    if (edge >= 0.0f) {
        const double d = y1 - y2;
        return (((zeros + y1) + d) - 2.0 * static_cast<double>(edge) * y1) - md * d;
    }
    const double sum = y1 + y2;
    return (((zeros - sum) - y1) - 2.0 * static_cast<double>(edge) * y1) + md * sum;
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
        case kButterworthBandPass: DesignBandPass(band, sampleRate, coefficients); break;
        case kButterworthBandReject: DesignBandReject(band, sampleRate, coefficients); break;
        case kButterworthHighPass: DesignHighOrLowPass(false, band, sampleRate, coefficients); break;
        case kButterworthLowPass: DesignHighOrLowPass(true, band, sampleRate, coefficients); break;
    }
}

float ButterworthFilter(int16_t filterType, float x, const float* s, float* xh, float* yh) {
    switch (filterType) {
        case kButterworthBandPass:
        case kButterworthBandReject: {
            // Two sections in turn, t = g·Z/P1·x then y = Z/P2·t, with Z the
            // zero pair of the type: four poles crowded near DC or Nyquist run
            // far better one pair at a time than as one fourth-order recursion.
            const HeldPair y{yh, yh + 4}, t{yh + 2, yh + 6};
            const double x0 = x, x2 = xh[1], t2 = t.Second();
            double zerosX, twoD = 0.0;
            if (filterType == kButterworthBandPass) {
                zerosX = x0 - x2;
            } else {
                twoD = 2.0 * (static_cast<double>(s[5]) + s[6]);
                zerosX = (x0 + x2) - twoD * static_cast<double>(xh[0]);
            }
            double tNext = PolePairStep(static_cast<double>(s[0]) * zerosX, t, s[1], s[2]);
            double zerosT = filterType == kButterworthBandPass ? tNext - t2 : (tNext + t2) - twoD * t.First();
            double yNext = PolePairStep(zerosT, y, s[3], s[4]);
            if (filterType == kButterworthBandPass) {
                // A non-finite input would leave the inner section at NaN for
                // good; it restarts from rest instead, and the output is held
                // to −1 … 1 with NaN read as 0. The held value is what the
                // output history keeps.
                if (!std::isfinite(tNext)) tNext = 0.0;
                if (yNext > 1.0) yNext = 1.0;
                if (yNext < -1.0) yNext = -1.0;
                if (yNext != yNext) yNext = 0.0;
            }
            Shift<4>(xh, x);
            t.Push(tNext);
            y.Push(yNext);
            return static_cast<float>(yNext);
        }
        case kButterworthHighPass:
        case kButterworthLowPass: {
            const HeldPair y{yh, yh + 2};
            const double twice = 2.0 * static_cast<double>(xh[0]);
            const double zeros = filterType == kButterworthLowPass ? (static_cast<double>(x) + twice) + xh[1]
                                                                   : (static_cast<double>(x) - twice) + xh[1];
            const double yNext = PolePairStep(static_cast<double>(s[0]) * zeros, y, s[1], s[2]);
            Shift<2>(xh, x);
            y.Push(yNext);
            return static_cast<float>(yNext);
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
