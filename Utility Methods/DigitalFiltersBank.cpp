/*
 * Turns centre frequencies, bandwidths and gains into coefficients for four second-order filters,
 * and wraps the header's inline steps as ordinary functions. A setup runs before the first step
 * and again on retuning; the histories are separate, so a filter can be retuned while it rings.
 * Slot meanings and signs differ between designs, so a block must go to its own design's step;
 * Butterworth and BiQuad blocks share one layout and one step.
 */
#include "DigitalFiltersBank.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Every setup below rounds to float exactly where its design says so; the
// double intermediates are deliberate, not incidental.

void SPKitResonSetup(float* c, float centerFrequency, float bandwidth, float sampleRate) {
    const float q = bandwidth / sampleRate;
    // The squared pole radius: a wider band gives a smaller value and a faster decay, and a
    // bandwidth of 0 would put the poles on the unit circle.
    c[2] = static_cast<float>(std::exp(-2.0 * kPi * static_cast<double>(q)));
    const float p = centerFrequency / sampleRate;
    // Reads back the rounded float, so the other two slots are worked out from the value the step
    // will really use.
    const double s2 = c[2];
    // The factor 4R²/(1 + R²), rather than 2R, puts the peak of the response at the centre instead
    // of just the pole angle. The sign is negative below sr/4 because the step subtracts this
    // term.
    c[1] = static_cast<float>((-4.0 * s2 / (1.0 + s2)) * std::cos(2.0 * kPi * static_cast<double>(p)));
    const float t = c[1] * c[1];
    // This is (1 - R²) times the sine of the pole angle, which brings the peak to 1. At a centre
    // of sr/4 the cosine vanishes, leaving 1 - R² to cancel the same denominator.
    c[0] = static_cast<float>((1.0 - s2) * std::sqrt(1.0 - static_cast<double>(t) / (4.0 * s2)));
}

float SPKitReson(const float* c, float* outputHistory, float input) {
    return SPKitResonStep(c, outputHistory, input);
}

void SPKitButterworthSetup(float* c, float centerFrequency, float bandwidth, float sampleRate) {
    const double sr = sampleRate;
    // Grows as the band narrows. A bandwidth of sr/4 gives C = 1, hence c[0] = 0.5, c[2] = -0.5
    // and c[4] = 0.
    const float C = static_cast<float>(1.0 / std::tan(kPi * static_cast<double>(bandwidth) / sr));
    const float D = static_cast<float>(2.0 * std::cos(2.0 * kPi * static_cast<double>(centerFrequency) / sr));
    c[0] = static_cast<float>(1.0 / (1.0 + static_cast<double>(C)));
    c[1] = 0.0f;
    // Opposite outer taps with a zero middle one place the zeros at DC and Nyquist, so both are
    // blocked.
    c[2] = -c[0];
    c[3] = (-C * D) * c[0];
    c[4] = static_cast<float>((static_cast<double>(C) - 1.0) * static_cast<double>(c[0]));
}

float SPKitButterworthFilter(const float* c, float* inputHistory, float* outputHistory, float input) {
    return BiQuadStep(c, inputHistory, outputHistory, input);
}

void BiQuadSetup(int32_t filterType, float* c, float gainDB, float centerFrequency, float bandwidth,
                 float sampleRate) {
    const double sr = sampleRate;
    const float w0 = static_cast<float>(2.0 * kPi * static_cast<double>(centerFrequency) / sr);
    const float sn = static_cast<float>(std::sin(static_cast<double>(w0)));
    const float cs = static_cast<float>(std::cos(static_cast<double>(w0)));
    const float wb = static_cast<float>(2.0 * kPi * static_cast<double>(bandwidth) / sr);
    // The square root of the amplitude gain, since the peaking and shelf formulas reach A² at full
    // effect: 20 dB gives A of about 3.16 and a gain of 10.
    const float A = static_cast<float>(std::pow(10.0, static_cast<double>(gainDB / 40.0f)));
    // ln 2 / 2: the cookbook's octave bandwidth term with wb in its place.
    const double halfLn2 = 0.34657359027997264;
    // Needs a centre strictly inside 0 to sr/2, where sn is positive; at 0 this is 0 / 0. A
    // positive alpha keeps a2 / a0 below 1 in magnitude, which stability needs.
    const float alpha = static_cast<float>(
        static_cast<double>(sn) *
        std::sinh(static_cast<double>(wb) * halfLn2 * static_cast<double>(w0) / static_cast<double>(sn)));
    // Sets the slope of the shelves, which use it in place of alpha and so ignore the bandwidth.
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
            // Numerator zeros lie on the unit circle at the centre, so that frequency is cancelled
            // completely.
            b0 = 1.0f;
            b1 = -2.0f * cs;
            b2 = 1.0f;
            a0 = 1.0f + alpha;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha;
            break;
        case kBiQuadHighPass:
            b0 = (1.0f + cs) / 2.0f;
            // The three b terms sum to zero, which blocks DC, while the gain at Nyquist is 1; the
            // low-pass mirrors this.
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
            // At 0 dB A is 1 and the numerator equals the denominator, so the input passes
            // unchanged. Negating the gain swaps the two, making a cut the exact inverse of a
            // boost, rounding aside.
            b0 = 1.0f + alpha * A;
            b1 = -2.0f * cs;
            b2 = 1.0f - alpha * A;
            a0 = 1.0f + alpha / A;
            a1 = -2.0f * cs;
            a2 = 1.0f - alpha / A;
            break;
        case kBiQuadLowShelf:
            // The gain is A² at DC and 1 at Nyquist; the high shelf exchanges the ends by flipping
            // the sign of the cs terms.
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
            return;
    }
    // Dividing through by a0 lets the step do without it; a1 and a2 keep their signs because the
    // step subtracts them.
    c[0] = b0 / a0;
    c[1] = b1 / a0;
    c[2] = b2 / a0;
    c[3] = a1 / a0;
    c[4] = a2 / a0;
}

float BiQuad(const float* c, float* inputHistory, float* outputHistory, float input) {
    return BiQuadStep(c, inputHistory, outputHistory, input);
}

void ConstantGainSetup(float* c, float centerFrequency, float radius, float sampleRate) {
    c[0] = radius;
    const float theta = static_cast<float>(2.0 * kPi * static_cast<double>(centerFrequency) /
                                           static_cast<double>(sampleRate));
    // Positive below sr/4, unlike the other designs' feedback slot, because ConstantGainStep adds
    // this term. With a radius of 0.5 and a centre of sr/4 the block is about 0.5, 0, 0.25 and the
    // centre gain is 1.5 / 0.75 = 2.
    c[1] = (2.0f * radius) * std::cos(theta);  // float overload: the single-precision cosine
    c[2] = radius * radius;
}

float ConstantGainFilter(const float* c, float* inputHistory, float* outputHistory, float input) {
    return ConstantGainStep(c, inputHistory, outputHistory, input);
}
