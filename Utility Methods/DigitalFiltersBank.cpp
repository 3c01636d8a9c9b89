#include "DigitalFiltersBank.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;

// How far the rounded direct form may move a design before the pole-pair
// form takes its place. At 44.1 and 48 kHz, for bands of 8 cents and more,
// the direct form stays within these from about 40 Hz (resonator, constant
// gain), 75 Hz (Butterworth) and 90 Hz (biquad) up; below, and at higher
// rates, the rounding moves a centre by tens or hundreds of cents and a
// peak by up to 50 dB.
constexpr double kCentreToleranceCents = 2.0;
constexpr double kGainToleranceDecibels = 0.5;
// As ratios (a glide redesigns every filter every call).
const double kCentreRatio = std::exp2(kCentreToleranceCents / 1200.0);
const double kGainRatio = std::pow(10.0, kGainToleranceDecibels / 20.0);

// The direct form's denominator 1 + a1·z⁻¹ + a2·z⁻², from its floats.
struct Denominator {
    double a1, a2;
};

// Both roots of z² + a1·z + a2 inside the unit circle.
bool Stable(const Denominator& d) { return d.a2 < 1.0 && 1.0 + d.a1 + d.a2 > 0.0 && 1.0 - d.a1 + d.a2 > 0.0; }

// Whether the angle whose cosine is given lies within the tolerance of w
// (false for a cosine beyond ±1: no such centre).
bool CentreHolds(double cosine, double w) {
    const double ratio = std::acos(cosine) / w;
    return ratio <= kCentreRatio && ratio * kCentreRatio >= 1.0;
}

bool GainHolds(double gain) { return gain <= kGainRatio && gain * kGainRatio >= 1.0; }

// The peak of b0 / D lies where cos ω = −a1·(1 + a2) / (4·a2), at height
// b0 / ((1 − a2)·√(1 − a1² / (4·a2))).
bool AllPoleHolds(float b0, const Denominator& d, double w) {
    const double peak = static_cast<double>(b0) / ((1.0 - d.a2) * std::sqrt(1.0 - d.a1 * d.a1 / (4.0 * d.a2)));
    return Stable(d) && CentreHolds(-d.a1 * (1.0 + d.a2) / (4.0 * d.a2), w) && GainHolds(peak);
}

// The peak of b0·(1 − z⁻²) / D lies where cos ω = −a1 / (1 + a2), at
// height 2·b0 / (1 − a2).
bool BandPassHolds(float b0, const Denominator& d, double w) {
    return Stable(d) && CentreHolds(-d.a1 / (1.0 + d.a2), w) && GainHolds(2.0 * static_cast<double>(b0) / (1.0 - d.a2));
}

// The poles' angle: cos ω = −a1 / (2·√a2). The gain there is 1 / (1 − R)
// within the rounding of R·R, whatever the angle.
bool PoleAngleHolds(const Denominator& d, double w) {
    return Stable(d) && CentreHolds(-d.a1 / (2.0 * std::sqrt(d.a2)), w);
}

void StorePolePair(float* c, float b0, float b2, double u, double m) {
    c[0] = b0;
    c[1] = b2;
    c[2] = static_cast<float>(u);
    c[3] = static_cast<float>(m);
    c[4] = 0.0f;
    c[kBankFormSlot] = kPolePairForm;
}

// The band-passes' pair from the common form of their denominators:
// 1 + a1 + a2 = 4·sin²(w/2) / (1 + k) and 1 − a2 = 2k / (1 + k), with k
// = tan(π·bw / sr) for the Butterworth and α for the biquad. Their peak,
// 2·b0 / m, is 1 for b0 = m / 2 of the stored m.
void StoreBandPassPair(float* c, double w, double k) {
    const double half = std::sin(w / 2.0);
    const float m = static_cast<float>(2.0 * k / (1.0 + k));
    const float b0 = m / 2.0f;
    StorePolePair(c, b0, -b0, 2.0 * half * half / (1.0 + k), m);
}

}  // namespace

// Every setup below rounds to float exactly where its design says so; the
// double intermediates are deliberate, not incidental.

void SPKitResonSetup(float* c, float centerFrequency, float bandwidth, float sampleRate) {
    const float q = bandwidth / sampleRate;
    c[2] = static_cast<float>(std::exp(-2.0 * kPi * static_cast<double>(q)));
    const float p = centerFrequency / sampleRate;
    const double s2 = c[2];
    c[1] = static_cast<float>((-4.0 * s2 / (1.0 + s2)) * std::cos(2.0 * kPi * static_cast<double>(p)));
    const float t = c[1] * c[1];
    c[0] = static_cast<float>((1.0 - s2) * std::sqrt(1.0 - static_cast<double>(t) / (4.0 * s2)));
    c[kBankFormSlot] = kDirectForm;
    const double w = 2.0 * kPi * static_cast<double>(centerFrequency) / static_cast<double>(sampleRate);
    if (AllPoleHolds(c[0], {c[1], c[2]}, w)) return;

    // r = exp(−2π·bw / sr) is the pole radius squared; 1 + a1 + a2 =
    // ((1 − r)² + 8r·sin²(w/2)) / (1 + r), and the gain that makes the peak 1
    // is (1 − r)·√((1 − r)² + 4r·sin²w) / (1 + r).
    const double oneMinusR = -std::expm1(-2.0 * kPi * static_cast<double>(bandwidth) / static_cast<double>(sampleRate));
    const double r = 1.0 - oneMinusR;
    const double half = std::sin(w / 2.0), full = std::sin(w);
    const double u = (oneMinusR * oneMinusR + 8.0 * r * half * half) / (2.0 * (1.0 + r));
    const double b0 = oneMinusR * std::sqrt(oneMinusR * oneMinusR + 4.0 * r * full * full) / (1.0 + r);
    StorePolePair(c, static_cast<float>(b0), 0.0f, u, oneMinusR);
}

float SPKitReson(const float* c, float* outputHistory, float input) {
    return IsPolePairForm(c) ? PolePairResonStep(c, outputHistory, input) : SPKitResonStep(c, outputHistory, input);
}

void SPKitButterworthSetup(float* c, float centerFrequency, float bandwidth, float sampleRate) {
    const double sr = sampleRate;
    const float C = static_cast<float>(1.0 / std::tan(kPi * static_cast<double>(bandwidth) / sr));
    const float D = static_cast<float>(2.0 * std::cos(2.0 * kPi * static_cast<double>(centerFrequency) / sr));
    c[0] = static_cast<float>(1.0 / (1.0 + static_cast<double>(C)));
    c[1] = 0.0f;
    c[2] = -c[0];
    c[3] = (-C * D) * c[0];
    c[4] = static_cast<float>((static_cast<double>(C) - 1.0) * static_cast<double>(c[0]));
    c[kBankFormSlot] = kDirectForm;
    const double w = 2.0 * kPi * static_cast<double>(centerFrequency) / sr;
    if (BandPassHolds(c[0], {c[3], c[4]}, w)) return;
    StoreBandPassPair(c, w, std::tan(kPi * static_cast<double>(bandwidth) / sr));
}

float SPKitButterworthFilter(const float* c, float* inputHistory, float* outputHistory, float input) {
    return IsPolePairForm(c) ? PolePairZerosStep(c, inputHistory, outputHistory, input)
                             : BiQuadStep(c, inputHistory, outputHistory, input);
}

void BiQuadSetup(int32_t filterType, float* c, float gainDB, float centerFrequency, float bandwidth,
                 float sampleRate) {
    const double sr = sampleRate;
    const float w0 = static_cast<float>(2.0 * kPi * static_cast<double>(centerFrequency) / sr);
    const float sn = static_cast<float>(std::sin(static_cast<double>(w0)));
    const float cs = static_cast<float>(std::cos(static_cast<double>(w0)));
    const float wb = static_cast<float>(2.0 * kPi * static_cast<double>(bandwidth) / sr);
    const float A = static_cast<float>(std::pow(10.0, static_cast<double>(gainDB / 40.0f)));
    // ln 2 / 2: the cookbook's octave bandwidth term with wb in its place.
    const double halfLn2 = 0.34657359027997264;
    const float alpha = static_cast<float>(
        static_cast<double>(sn) *
        std::sinh(static_cast<double>(wb) * halfLn2 * static_cast<double>(w0) / static_cast<double>(sn)));
    const float beta = static_cast<float>(std::sqrt(static_cast<double>(A + A)));

    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a0 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    switch (filterType) {
        case kBiQuadBandPass:
            b0 = alpha;
            b2 = -alpha;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case kBiQuadNotch:
            b0 = 1.0f;
            b1 = -2.0f * cs;
            b2 = 1.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case kBiQuadHighPass:
            b0 = (1.0f + cs) / 2.0f;
            b1 = -(1.0f + cs);
            b2 = (1.0f + cs) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case kBiQuadLowPass:
            b0 = (1.0f - cs) / 2.0f;
            b1 = 1.0f - cs;
            b2 = (1.0f - cs) / 2.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case kBiQuadPeaking:
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * cs;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha / A;
            break;
        case kBiQuadLowShelf:
            b0 = A * ((A + 1.0f) - (A - 1.0f) * cs + beta * sn);
            b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) - (A - 1.0f) * cs - beta * sn);
            a0 = (A + 1.0f) + (A - 1.0f) * cs + beta * sn;
            a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cs);
            a2 = (A + 1.0f) + (A - 1.0f) * cs - beta * sn;
            break;
        case kBiQuadHighShelf:
            b0 = A * ((A + 1.0f) + (A - 1.0f) * cs + beta * sn);
            b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cs);
            b2 = A * ((A + 1.0f) + (A - 1.0f) * cs - beta * sn);
            a0 = (A + 1.0f) - (A - 1.0f) * cs + beta * sn;
            a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cs);
            a2 = (A + 1.0f) - (A - 1.0f) * cs - beta * sn;
            break;
        default:
            // No such response: pass the input through rather than store 0 / 0.
            c[0] = 1.0f;
            c[1] = c[2] = c[3] = c[4] = 0.0f;
            c[kBankFormSlot] = kDirectForm;
            return;
    }
    c[0] = b0 / a0;
    c[1] = b1 / a0;
    c[2] = b2 / a0;
    c[3] = a1 / a0;
    c[4] = a2 / a0;
    c[kBankFormSlot] = kDirectForm;
    if (filterType != kBiQuadBandPass) return;
    const double w = 2.0 * kPi * static_cast<double>(centerFrequency) / sr;
    if (BandPassHolds(c[0], {c[3], c[4]}, w)) return;
    // α as above, without rounding w0, sin w0 and wb to float first.
    const double sine = std::sin(w);
    const double bandwidthAngle = 2.0 * kPi * static_cast<double>(bandwidth) / sr;
    StoreBandPassPair(c, w, sine * std::sinh(bandwidthAngle * halfLn2 * w / sine));
}

float BiQuad(const float* c, float* inputHistory, float* outputHistory, float input) {
    return IsPolePairForm(c) ? PolePairZerosStep(c, inputHistory, outputHistory, input)
                             : BiQuadStep(c, inputHistory, outputHistory, input);
}

void ConstantGainSetup(float* c, float centerFrequency, float radius, float sampleRate) {
    c[0] = radius;
    const float theta = static_cast<float>(2.0 * kPi * static_cast<double>(centerFrequency) /
                                           static_cast<double>(sampleRate));
    c[1] = (2.0f * radius) * std::cos(theta);  // float overload: the single-precision cosine
    c[2] = radius * radius;
    c[kBankFormSlot] = kDirectForm;
    const double w = 2.0 * kPi * static_cast<double>(centerFrequency) / static_cast<double>(sampleRate);
    if (PoleAngleHolds({-static_cast<double>(c[1]), c[2]}, w)) return;

    // 1 + a1 + a2 = (1 − R)² + 4R·sin²(w/2) and 1 − a2 = (1 − R)·(1 + R);
    // the zeros x − R·x[n−2].
    const double R = radius, half = std::sin(w / 2.0);
    StorePolePair(c, 1.0f, -radius, ((1.0 - R) * (1.0 - R) + 4.0 * R * half * half) / 2.0, (1.0 - R) * (1.0 + R));
}

float ConstantGainFilter(const float* c, float* inputHistory, float* outputHistory, float input) {
    return IsPolePairForm(c) ? PolePairZerosStep(c, inputHistory, outputHistory, input)
                             : ConstantGainStep(c, inputHistory, outputHistory, input);
}
