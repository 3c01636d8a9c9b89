#include "DigitalFiltersClassic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

// ---- Reson -----------------------------------------------------------------------

TEST(Reson, SetupRestartsFromRestAndImpulseResponseHasUnitEnergy) {
    struct Case { float f, bw, sr; };
    for (const Case c : {Case{1000, 100, 44100}, Case{50, 5, 48000}, Case{15000, 2000, 44100}, Case{300, 30, 8000}}) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " bw " << c.bw << " sr " << c.sr);
        float block[5];
        ResonSetup(c.f, c.bw, block, c.sr);
        for (int n = 0; n < 50; ++n) Reson(n % 3 == 0 ? 1.0f : -0.5f, block);  // leave state behind
        ResonSetup(c.f, c.bw, block, c.sr);
        EXPECT_EQ(block[3], 0.0f);
        EXPECT_EQ(block[4], 0.0f);

        double energy = 0.0;
        const float first = Reson(1.0f, block);
        EXPECT_EQ(first, block[0]);
        energy += double(first) * first;
        for (int n = 1; n < 200000; ++n) {
            const double y = Reson(0.0f, block);
            energy += y * y;
        }
        // The gain's argument b² − s1² is formed in single precision and
        // cancels for narrow low resonances: 0.15 % at 50 Hz, 5 Hz wide.
        EXPECT_NEAR(energy, 1.0, 2e-3);
    }
}

// ---- Butterworth: response from the stored coefficients --------------------------

// 1 + a1·z⁻¹ + a2·z⁻² from a stored pair (e, m): m = 1 − a2, and e = u =
// (1 + a1 + a2)/2 when e ≥ 0, e = −v = −(1 − a1 + a2)/2 otherwise.
struct PolePair { double a1, a2; };
PolePair FromStored(float e, float m) {
    const double a2 = 1.0 - double(m);
    return {e >= 0.0f ? 2.0 * double(e) - 1.0 - a2 : 1.0 + a2 + 2.0 * double(e), a2};
}

Complex Quadratic(PolePair p, Complex zi) { return 1.0 + p.a1 * zi + p.a2 * zi * zi; }

Complex Response(int16_t type, const float* s, double freq, double sr) {
    const Complex zi = std::polar(1.0, -2.0 * kPi * freq / sr);
    const Complex z2 = zi * zi, z4 = z2 * z2;
    switch (type) {
        case kButterworthBandPass:  // zeros (1 − z⁻²)², one pair per section
            return double(s[0]) * (1.0 - 2.0 * z2 + z4) /
                   (Quadratic(FromStored(s[1], s[2]), zi) * Quadratic(FromStored(s[3], s[4]), zi));
        case kButterworthBandReject: {
            // double zero at D = s5 + s6
            const Complex zero = 1.0 - 2.0 * (double(s[5]) + s[6]) * zi + z2;
            return double(s[0]) * zero * zero /
                   (Quadratic(FromStored(s[1], s[2]), zi) * Quadratic(FromStored(s[3], s[4]), zi));
        }
        case kButterworthHighPass:
            return double(s[0]) * (1.0 - 2.0 * zi + z2) / Quadratic(FromStored(s[1], s[2]), zi);
        case kButterworthLowPass:
            return double(s[0]) * (1.0 + 2.0 * zi + z2) / Quadratic(FromStored(s[1], s[2]), zi);
    }
    return 0.0;
}

double Power(int16_t type, const float* s, double freq, double sr) { return std::norm(Response(type, s, freq, sr)); }

// The largest pole radius of 1 + a1·z⁻¹ + a2·z⁻², in long double.
long double PoleRadius(PolePair p) {
    using LComplex = std::complex<long double>;
    const LComplex root = std::sqrt(LComplex((long double)p.a1 * p.a1 - 4.0L * p.a2));
    return std::max(std::abs((-(long double)p.a1 + root) / 2.0L), std::abs((-(long double)p.a1 - root) / 2.0L));
}

// Frequency in (a, b) where the power crosses one half; the power at a and b
// lie on either side of it.
double HalfPowerCrossing(int16_t type, const float* s, double sr, double a, double b) {
    const bool risingAtB = Power(type, s, b, sr) > 0.5;
    for (int i = 0; i < 100; ++i) {
        const double m = 0.5 * (a + b);
        ((Power(type, s, m, sr) > 0.5) == risingAtB ? b : a) = m;
    }
    return 0.5 * (a + b);
}

// Without the widening the edges would sit at 950 and 1050.
TEST(Butterworth, BandPassHasItsEdgesAtTheWidenedBand) {
    float s[5];
    ButterworthSetup(kButterworthBandPass, 1000, 100, 44100, s);
    EXPECT_NEAR(HalfPowerCrossing(kButterworthBandPass, s, 44100, 100, 1000), 945.0, 0.01);
    EXPECT_NEAR(HalfPowerCrossing(kButterworthBandPass, s, 44100, 1000, 5000), 1055.0, 0.01);
}

// The common band rules, seen through the band-pass's and band-reject's
// −3 dB points and the high-pass and low-pass cut-offs at lo.
TEST(Butterworth, BandClampsMoveTheMeasuredEdges) {
    struct Case { float f, bw, lo, hi; const char* what; };
    const Case cases[] = {
        {1000, 100, 945, 1055, "widened by 10 Hz"},
        {11025, 30000, 500, 21550, "bandwidth above sr/2 − 10 becomes sr/2 − 1000"},
        {21000, 3000, 19495, 22030, "upper edge held at sr/2 − 1, then 20 Hz below Nyquist"},
        {100, 300, 20, 255, "lower edge held at 20 Hz"},
    };
    const double sr = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double middle = 0.5 * (c.lo + c.hi);
        float s[7];
        for (int16_t type : {kButterworthBandPass, kButterworthBandReject}) {
            ButterworthSetup(type, c.f, c.bw, sr, s);
            EXPECT_NEAR(HalfPowerCrossing(type, s, sr, 1e-3, middle), c.lo, 0.01 * c.lo) << "type " << type;
            EXPECT_NEAR(HalfPowerCrossing(type, s, sr, middle, sr / 2), c.hi, 0.5) << "type " << type;
        }
        for (int16_t type : {kButterworthHighPass, kButterworthLowPass}) {
            ButterworthSetup(type, c.f, c.bw, sr, s);
            EXPECT_NEAR(HalfPowerCrossing(type, s, sr, 1e-3, sr / 2), c.lo, 0.001 * c.lo) << "type " << type;
        }
    }
}

// Edges as the band rules give them, with the 20 Hz margin below Nyquist;
// a band-pass or band-reject band the clamps leave empty keeps 10 Hz at that end.
void ExpectedEdges(int16_t type, float f, float bw, float sr, double* lo, double* hi) {
    bw += 10;
    if (bw > sr / 2) bw = sr / 2 - 1000;
    const double top = sr / 2.0 - 20.0;
    *hi = std::min({double(f) + bw / 2.0, sr / 2.0 - 1.0, top});
    *lo = std::max(double(f) - bw / 2.0, 20.0);
    const bool band = type == kButterworthBandPass || type == kButterworthBandReject;
    if (!band) *lo = std::min(*lo, top);
    if (band && *hi <= *lo) {
        if (*lo + 10 <= top) {
            *hi = *lo + 10;
        } else {
            *hi = top;
            *lo = top - 10;
        }
    }
}

// Frequencies from just above DC to just below Nyquist, log-spaced towards both ends.
std::vector<double> ResponseGrid(double sr) {
    const double nyquist = sr / 2.0;
    std::vector<double> grid;
    for (int i = 0; i <= 300; ++i) grid.push_back(nyquist / 2.0 * std::pow(1e-7, i / 300.0));
    for (int i = 1; i <= 300; ++i) grid.push_back(nyquist - nyquist / 2.0 * std::pow(1e-7, i / 300.0));
    std::sort(grid.begin(), grid.end());
    return grid;
}

// Over the range callers use, every type: every pole strictly inside the
// unit circle, −3 dB at the edges, no gain above 1, and maximally flat: the
// gain never turns back on its way out of the stop band (for the band-pass
// and band-reject, on each side of the centre). The band-pass is 1 at its
// centre, where cos(centre) = cos(π·(hi + lo)/sr) / cos(π·(hi − lo)/sr).
// Low centres with narrow bands are where its former single four-pole
// recursion had poles on or outside the circle.
TEST(Butterworth, AllTypesAreStableFlatAndHalfPowerAtTheirEdges) {
    int designs = 0;
    long double largestRadius = 0;
    double highest = 0;      // the band-pass's highest gain
    double worstCentre = 0;  // and its largest distance from 1 at the centre
    for (float sr : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f}) {
        const std::vector<double> grid = ResponseGrid(sr);
        std::vector<float> centres = {1, 20, 55, 100, 150, 200, 440, 1000, 5000};
        for (float fraction : {0.25f, 0.45f, 0.499f}) centres.push_back(fraction * sr);
        for (float f : centres) {
            if (!(f < sr / 2)) continue;
            for (float bw : {0.01f, 1.0f, 10.0f, 100.0f, 1000.0f, 3000.0f, 10000.0f, sr}) {
                for (int16_t type : {kButterworthBandPass, kButterworthBandReject, kButterworthHighPass,
                                     kButterworthLowPass}) {
                    double lo, hi;
                    ExpectedEdges(type, f, bw, sr, &lo, &hi);
                    SCOPED_TRACE(testing::Message() << "type " << type << " f " << f << " bw " << bw << " sr " << sr);
                    const bool fourPoles = type == kButterworthBandPass || type == kButterworthBandReject;
                    float s[7];
                    ButterworthSetup(type, f, bw, sr, s);
                    ++designs;

                    std::vector<PolePair> pairs = {FromStored(s[1], s[2])};
                    if (fourPoles) pairs.push_back(FromStored(s[3], s[4]));
                    for (PolePair p : pairs) {
                        const long double r = PoleRadius(p);
                        largestRadius = std::max(largestRadius, r);
                        ASSERT_LT(r, 1.0L);
                    }

                    ASSERT_NEAR(Power(type, s, lo, sr), 0.5, 0.01);
                    if (fourPoles) {
                        ASSERT_NEAR(Power(type, s, hi, sr), 0.5, 0.01);
                    }

                    double centre = 0;
                    if (fourPoles) {
                        centre = std::acos(std::cos(kPi * (hi + lo) / sr) / std::cos(kPi * (hi - lo) / sr)) * sr /
                                 (2.0 * kPi);
                    }
                    if (type == kButterworthBandPass) {
                        const double atCentre = std::abs(Response(type, s, centre, sr));
                        worstCentre = std::max(worstCentre, std::fabs(atCentre - 1.0));
                        ASSERT_NEAR(atCentre, 1.0, 2e-4);
                    }
                    // A narrow band-pass's flat top rests on both pole pairs
                    // meeting to a float's precision: it may rise a little above 1.
                    const double ceiling = type == kButterworthBandPass ? 1.0 + 2e-4 : 1.0 + 1e-5;
                    double previous = -1.0;
                    bool wasRising = false;
                    for (double freq : grid) {
                        const double gain = std::abs(Response(type, s, freq, sr));
                        highest = type == kButterworthBandPass ? std::max(highest, gain) : highest;
                        ASSERT_LE(gain, ceiling) << "at " << freq << " Hz";
                        const bool rising = type == kButterworthHighPass ||
                                            (type == kButterworthBandReject && freq > centre) ||
                                            (type == kButterworthBandPass && freq < centre);
                        if (previous >= 0.0 && rising == wasRising) {
                            if (rising) {
                                ASSERT_GE(gain, previous - 1e-5) << "at " << freq << " Hz";
                            } else {
                                ASSERT_LE(gain, previous + 1e-5) << "at " << freq << " Hz";
                            }
                        }
                        previous = gain;
                        wasRising = rising;
                    }
                    if (type != kButterworthBandPass) {
                        const double pass = type == kButterworthHighPass ? grid.back() : grid.front();
                        ASSERT_NEAR(std::abs(Response(type, s, pass, sr)), 1.0, 1e-4);
                    }
                    if (type == kButterworthBandReject) {
                        ASSERT_NEAR(std::abs(Response(type, s, grid.back(), sr)), 1.0, 1e-4);
                    }
                }
            }
        }
    }
    RecordProperty("designs", designs);
    RecordProperty("largestPoleRadius", std::to_string(double(largestRadius)));
    RecordProperty("bandPassHighestGain", std::to_string(highest));
    RecordProperty("bandPassWorstCentreGainError", std::to_string(worstCentre));
}

// Stable stored poles are not enough: the rounding of the running state is
// amplified by poles crowded near DC or Nyquist. At the ends of the range,
// and for the band-pass at low centres and narrow bands and with its edges
// clamped (where its former four-pole recursion latched at ±1), a small
// impulse dies away; the band-pass's ±1 clip never comes into play.
TEST(Butterworth, ImpulseDiesAwayAtTheEndsOfTheRange) {
    struct Case { int16_t type; float f, bw, sr; };
    const Case cases[] = {
        {kButterworthBandPass, 100, 10, 44100},      {kButterworthBandPass, 20, 1, 44100},
        {kButterworthBandPass, 150, 1000, 44100},    {kButterworthBandPass, 1000, 3000, 44100},
        {kButterworthBandPass, 21000, 3000, 44100},  {kButterworthBandPass, 700, 1, 44100},
        {kButterworthBandPass, 20, 0.01f, 384000},   {kButterworthBandPass, 191990, 0.01f, 384000},
        {kButterworthBandPass, 1, 1, 8000},
        {kButterworthBandReject, 20, 0.01f, 192000}, {kButterworthBandReject, 1, 1, 44100},
        {kButterworthBandReject, 50, 10, 48000},     {kButterworthBandReject, 22049, 100, 44100},
        {kButterworthBandReject, 95990, 0.01f, 192000}, {kButterworthHighPass, 20, 0.01f, 192000},
        {kButterworthLowPass, 20, 0.01f, 192000},    {kButterworthLowPass, 95999, 0.01f, 192000},
        {kButterworthHighPass, 95999, 0.01f, 192000}, {kButterworthLowPass, 20, 0.01f, 384000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " f " << c.f << " bw " << c.bw << " sr " << c.sr);
        float s[7], xh[4] = {}, yh[8] = {};
        ButterworthSetup(c.type, c.f, c.bw, c.sr, s);
        const int length = 1 << 19;
        double peak = 0, tail = 0;
        for (int n = 0; n < length; ++n) {
            const float y = ButterworthFilter(c.type, n == 0 ? 1e-3f : 0.0f, s, xh, yh);
            ASSERT_TRUE(std::isfinite(y)) << "sample " << n;
            ASSERT_LT(std::fabs(y), 0.1f) << "sample " << n;  // far from the band-pass clip
            peak = std::max(peak, double(std::fabs(y)));
            if (n >= length - 4096) tail = std::max(tail, double(std::fabs(y)));
        }
        EXPECT_LT(tail, 1e-4 * peak);
    }
}

// A steady input of 1 (DC) or of ±1 alternating (Nyquist) settles to the
// gain a Butterworth design has there, 0 or 1, within 1e-3 at every rate and
// with the edges at both ends of their range. Before each section kept its
// state to twice float precision a low-pass at 20 Hz and 384 kHz wandered
// between 0.80 and 1.69, one at sr/2 − 20 Hz rippled by ±0.73, and a
// band-reject at 20 Hz passed DC at 0.84 (192 kHz).
TEST(Butterworth, SteadyInputsSettleToTheDesignGainAtEveryRate) {
    for (float sr : {8000.0f, 11025.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 384000.0f}) {
        // Centres that put lo (types 3, 4) or the band (types 1, 2) at 20 Hz
        // and at sr/2 − 20 Hz: with bw 0 the band is f ± 5 Hz.
        for (float f : {25.0f, sr / 2.0f - 15.0f, sr / 2.0f - 25.0f}) {
            for (int16_t type : {kButterworthBandPass, kButterworthBandReject, kButterworthHighPass,
                                 kButterworthLowPass}) {
                for (bool nyquist : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "type " << type << " f " << f << " sr " << sr
                                                    << (nyquist ? " alternating" : " steady"));
                    // Butterworth gains at DC and at Nyquist, by type.
                    double expected = 0.0;
                    if (type == kButterworthBandReject) expected = 1.0;
                    if (type == kButterworthLowPass && !nyquist) expected = 1.0;
                    if (type == kButterworthHighPass && nyquist) expected = 1.0;
                    float s[7], xh[4] = {}, yh[8] = {};
                    ButterworthSetup(type, f, 0.0f, sr, s);
                    const int settle = static_cast<int>(sr), window = static_cast<int>(sr / 4);
                    double worst = 0.0;
                    for (int n = 0; n < settle + window; ++n) {
                        const float sign = nyquist && (n % 2) ? -1.0f : 1.0f;
                        const float y = ButterworthFilter(type, sign, s, xh, yh);
                        if (n >= settle) worst = std::max(worst, std::fabs(double(sign * y) - expected));
                    }
                    EXPECT_LT(worst, 1e-3);
                }
            }
        }
    }
}

// White noise through the per-sample step against the same stored design
// run in long double as a plain difference equation per section: at the
// extremes of rate and edge the two agree to 1e-3 of the output's level.
TEST(Butterworth, NoiseFollowsTheStoredDesignAtTheExtremes) {
    struct Section {
        PolePair p;
        long double y1 = 0, y2 = 0;
        long double Step(long double in) {
            const long double y = in - (long double)p.a1 * y1 - (long double)p.a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    for (float sr : {8000.0f, 44100.0f, 192000.0f, 384000.0f}) {
        for (float f : {25.0f, sr / 2.0f - 15.0f}) {
            for (int16_t type : {kButterworthBandPass, kButterworthBandReject, kButterworthHighPass,
                                 kButterworthLowPass}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " f " << f << " sr " << sr);
                float s[7], xh[4] = {}, yh[8] = {};
                ButterworthSetup(type, f, 0.0f, sr, s);
                const bool fourPoles = type == kButterworthBandPass || type == kButterworthBandReject;
                Section first{FromStored(s[1], s[2])}, second{fourPoles ? FromStored(s[3], s[4]) : PolePair{}};
                const long double twoD = 2.0L * ((long double)s[5] + s[6]);
                long double x1 = 0, x2 = 0, t1 = 0, t2 = 0;
                std::mt19937 random(7);
                std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
                const int length = static_cast<int>(sr);
                double error = 0, power = 0;
                for (int n = 0; n < length; ++n) {
                    const float x = noise(random);
                    long double expected;
                    switch (type) {
                        case kButterworthBandPass: {
                            const long double t = first.Step((long double)s[0] * (x - x2));
                            expected = second.Step(t - t2);
                            t2 = t1;
                            t1 = t;
                            break;
                        }
                        case kButterworthBandReject: {
                            const long double t = first.Step((long double)s[0] * ((x + x2) - twoD * x1));
                            expected = second.Step((t + t2) - twoD * t1);
                            t2 = t1;
                            t1 = t;
                            break;
                        }
                        case kButterworthHighPass: expected = first.Step((long double)s[0] * ((x - 2 * x1) + x2)); break;
                        default: expected = first.Step((long double)s[0] * ((x + 2 * x1) + x2)); break;
                    }
                    x2 = x1;
                    x1 = x;
                    const float y = ButterworthFilter(type, x, s, xh, yh);
                    if (n >= length / 2) {
                        error += double((y - expected) * (y - expected));
                        power += double(expected * expected);
                    }
                }
                ASSERT_GT(power, 0.0);
                EXPECT_LT(std::sqrt(error / power), 1e-3);
            }
        }
    }
}

// The per-sample step runs the stored design: a sine's steady-state gain
// matches the response computed from the block.
TEST(Butterworth, FilterStepFollowsTheStoredResponse) {
    struct Case { int16_t type; float freq; };
    const Case cases[] = {
        {kButterworthBandPass, 1000}, {kButterworthBandPass, 945}, {kButterworthBandPass, 3000},
        {kButterworthBandReject, 500}, {kButterworthBandReject, 945}, {kButterworthBandReject, 1000},
        {kButterworthHighPass, 100}, {kButterworthHighPass, 945}, {kButterworthHighPass, 5000},
        {kButterworthLowPass, 100}, {kButterworthLowPass, 945}, {kButterworthLowPass, 5000},
    };
    const double sr = 44100;
    const int settle = 44100, window = 8820;  // 0.2 s: whole periods of every test frequency
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.freq << " Hz");
        float s[7], xh[4] = {}, yh[8] = {};
        ButterworthSetup(c.type, 1000, 100, sr, s);
        double sine = 0, cosine = 0;
        for (int n = 0; n < settle + window; ++n) {
            const double phase = 2.0 * kPi * c.freq * n / sr;
            const float y = ButterworthFilter(c.type, float(0.5 * std::sin(phase)), s, xh, yh);
            if (n >= settle) {
                sine += y * std::sin(phase);
                cosine += y * std::cos(phase);
            }
        }
        const double gain = 2.0 * std::hypot(sine, cosine) / window / 0.5;
        EXPECT_NEAR(gain, std::abs(Response(c.type, s, c.freq, sr)), 1e-3);
        // Unity at the band-pass centre (0.974 from its former four-pole
        // single-precision coefficients).
        if (c.type == kButterworthBandPass && c.freq == 1000) {
            EXPECT_NEAR(gain, 1.0, 1e-3);
        }
    }
}

// Loud and non-finite input: the band-pass holds its output to −1 … 1, reads
// NaN as 0, and afterwards runs on (a section left at NaN would stay silent).
TEST(Butterworth, BandPassOutputStaysWithinPlusMinusOneAndRecovers) {
    float s[5], xh[4] = {}, yh[8] = {};
    ButterworthSetup(kButterworthBandPass, 1000, 100, 44100, s);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    double lastPeak = 0;
    for (int n = 0; n < 40000; ++n) {
        const double phase = 2.0 * kPi * 1000.0 * n / 44100.0;
        float x = float((n < 20000 ? 100.0 : 0.5) * std::sin(phase));
        if (n < 20000 && n % 997 == 0) x = 1e30f;
        if (n == 5000) x = inf;
        if (n == 9000) x = nan;
        if (n == 12000) x = -inf;
        const float y = ButterworthFilter(kButterworthBandPass, x, s, xh, yh);
        ASSERT_FALSE(std::isnan(y)) << "sample " << n;
        ASSERT_LE(std::fabs(y), 1.0f) << "sample " << n;
        if (n >= 38000) lastPeak = std::max(lastPeak, double(std::fabs(y)));
    }
    EXPECT_NEAR(lastPeak, 0.5, 0.01);  // the centre passes at unity again
}

TEST(Butterworth, UnknownTypesTouchNothingAndReturnZero) {
    for (int16_t type : {int16_t(0), int16_t(5), int16_t(-1), int16_t(100)}) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        float s[7], xh[4], yh[8];
        std::fill(s, s + 7, 3.0f);
        std::fill(xh, xh + 4, 4.0f);
        std::fill(yh, yh + 8, 5.0f);
        ButterworthSetup(type, 1000, 100, 44100, s);
        EXPECT_EQ(ButterworthFilter(type, 0.75f, s, xh, yh), 0.0f);
        EXPECT_TRUE(std::all_of(s, s + 7, [](float v) { return v == 3.0f; }));
        EXPECT_TRUE(std::all_of(xh, xh + 4, [](float v) { return v == 4.0f; }));
        EXPECT_TRUE(std::all_of(yh, yh + 8, [](float v) { return v == 5.0f; }));
    }
}

// ---- FOF -------------------------------------------------------------------------

TEST(FOF, AtRestWithSilenceStaysSilent) {
    float s[3], h1[2] = {}, h2[2] = {};
    FOFFilterSetup(1000, 100, 48000, s);
    for (int n = 0; n < 10000; ++n) {
        ASSERT_EQ(FOFFilter(0.0f, s, h1, h2), 0.0f) << "sample " << n;
    }
}

// The formant wave starts at 0, rises over a short attack, then decays with
// the first radius alone.
TEST(FOF, ImpulseResponseRisesThenDecaysWithTheFirstRadius) {
    const float sr = 48000, f = 1000;  // 48 samples per period
    float s[3], h1[2] = {}, h2[2] = {};
    FOFFilterSetup(f, 100, sr, s);
    ASSERT_LT(s[1], s[0]);
    ASSERT_GT(s[1], 0.0f);

    std::vector<double> h(3000);
    for (size_t n = 0; n < h.size(); ++n) h[n] = FOFFilter(n == 0 ? 1.0f : 0.0f, s, h1, h2);
    EXPECT_EQ(h[0], 0.0);

    auto energy = [&](size_t start, size_t length) {
        double e = 0;
        for (size_t n = start; n < start + length; ++n) e += h[n] * h[n];
        return e;
    };
    const size_t period = 48;
    EXPECT_LT(energy(0, period), 0.5 * energy(period, period));      // the attack
    const size_t peak = std::max_element(h.begin(), h.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); }) - h.begin();
    EXPECT_GT(peak, 20u);
    EXPECT_LT(peak, 400u);

    // Windows of whole periods: the second branch has died out, so each
    // window is the previous one scaled by s0^window.
    const size_t window = 10 * period;
    const double expected = std::pow(double(s[0]), 2.0 * window);
    EXPECT_NEAR(energy(960 + window, window) / energy(960, window), expected, 1e-3 * expected);
    EXPECT_NEAR(energy(960 + 2 * window, window) / energy(960 + window, window), expected, 1e-3 * expected);
}

}  // namespace
