// The bank's four designs, judged by their responses computed in double
// from the stored coefficients, and by what their steps do to a signal.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "DigitalFilters.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

using cd = std::complex<double>;

// Magnitude of (b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²) at frequency f.
double Gain(double b0, double b1, double b2, double a1, double a2, double f, double sr) {
    const cd z1 = std::polar(1.0, -kTwoPi * f / sr);
    const cd z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

double ResonGain(const float* c, double f, double sr) { return Gain(c[0], 0, 0, c[1], c[2], f, sr); }
double BiQuadGain(const float* c, double f, double sr) { return Gain(c[0], c[1], c[2], c[3], c[4], f, sr); }
double ConstantGainGain(const float* c, double f, double sr) { return Gain(1, 0, -c[0], -c[1], c[2], f, sr); }

struct Design {
    float f, bw, sr;
};
// Narrow bank-like bands, wide bands, low and high centres, odd rates. (Very
// narrow bands far below sr / 100 lose their unity gain to single-precision
// coefficients, the biquad most: it is only checked where floats suffice.)
const Design kDesigns[] = {
    {200.0f, 2.3f, 44100.0f},   {440.0f, 10.0f, 48000.0f},   {6400.0f, 74.0f, 44100.0f},
    {15000.0f, 900.0f, 44100.0f}, {1000.0f, 300.0f, 8000.0f},
};

TEST(BankFilters, BandPassDesignsHaveUnityGainAtTheirCentre) {
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(testing::Message() << "f " << d.f << " bw " << d.bw << " sr " << d.sr);
        float c[kCoefficientsPerFilter] = {};
        SPKitResonSetup(c, d.f, d.bw, d.sr);
        EXPECT_NEAR(ResonGain(c, d.f, d.sr), 1.0, 2e-3);

        SPKitButterworthSetup(c, d.f, d.bw, d.sr);
        EXPECT_EQ(c[1], 0.0f);
        EXPECT_EQ(c[2], -c[0]);
        EXPECT_NEAR(BiQuadGain(c, d.f, d.sr), 1.0, 2e-3);
        // ...and falls away from it.
        EXPECT_LT(BiQuadGain(c, d.f * 0.5, d.sr), 0.9);

        BiQuadSetup(kBiQuadBandPass, c, 0.0f, d.f, d.bw, d.sr);
        EXPECT_NEAR(BiQuadGain(c, d.f, d.sr), 1.0, 2e-3);
        EXPECT_LT(BiQuadGain(c, d.f * 0.5, d.sr), 0.9);
    }
}

TEST(BankFilters, ConstantGainPeaksAtOneOverOneMinusRadiusForEveryCentre) {
    const float radius = 0.9999f;
    const double expected = 1.0 / (1.0 - static_cast<double>(radius));
    for (const Design& d : kDesigns) {
        SCOPED_TRACE(testing::Message() << "f " << d.f << " sr " << d.sr);
        float c[kCoefficientsPerFilter] = {};
        ConstantGainSetup(c, d.f, radius, d.sr);
        EXPECT_EQ(c[0], radius);
        // Single-precision coefficients move a pole this close to the circle a little.
        EXPECT_NEAR(ConstantGainGain(c, d.f, d.sr) / expected, 1.0, 0.02);
    }
}

// Cookbook responses: gain at a probe frequency for each type, from the
// definitions (peak and shelves reach 10^(g/20)).
TEST(BankFilters, BiQuadTypesGiveTheirResponses) {
    const float sr = 48000.0f, f = 1000.0f, bw = 200.0f;
    const double g6 = std::pow(10.0, 6.0 / 20.0);
    struct Case {
        int32_t type;
        float gainDB;
        double probe, expected, tolerance;
    } cases[] = {
        {kBiQuadNotch, 0, f, 0.0, 1e-3},          {kBiQuadNotch, 0, 10.0, 1.0, 1e-3},
        {kBiQuadHighPass, 0, 10.0, 0.0, 1e-3},    {kBiQuadHighPass, 0, 23990.0, 1.0, 1e-3},
        {kBiQuadLowPass, 0, 1.0, 1.0, 1e-3},      {kBiQuadLowPass, 0, 23990.0, 0.0, 1e-3},
        {kBiQuadPeaking, 6, f, g6, 1e-3},         {kBiQuadPeaking, 6, 20000.0, 1.0, 1e-2},
        {kBiQuadLowShelf, 6, 1.0, g6, 1e-3},      {kBiQuadLowShelf, 6, 23990.0, 1.0, 1e-3},
        {kBiQuadHighShelf, 6, 23990.0, g6, 1e-3}, {kBiQuadHighShelf, 6, 1.0, 1.0, 1e-3},
        {kBiQuadLowShelf, -6, 1.0, 1.0 / g6, 1e-3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " gain " << k.gainDB << " at " << k.probe);
        float c[kCoefficientsPerFilter] = {};
        BiQuadSetup(k.type, c, k.gainDB, f, bw, sr);
        EXPECT_NEAR(BiQuadGain(c, k.probe, sr), k.expected, k.tolerance);
    }
}

TEST(BankFilters, BiQuadIgnoresWhatItsTypeDoesNotUse) {
    auto design = [](int32_t type, float gainDB, float bw) {
        std::vector<float> c(kCoefficientsPerFilter, -7.0f);
        BiQuadSetup(type, c.data(), gainDB, 700.0f, bw, 44100.0f);
        return c;
    };
    for (int32_t type : {1, 2, 3, 4}) EXPECT_EQ(design(type, 0.0f, 50.0f), design(type, 12.0f, 50.0f)) << type;
    for (int32_t type : {100, 101}) EXPECT_EQ(design(type, 5.0f, 50.0f), design(type, 5.0f, 900.0f)) << type;
    // Only slots 0–4 and the form are written.
    for (int32_t type : {1, 99, 101, 0}) {
        EXPECT_EQ(design(type, 3.0f, 50.0f)[kBankFormSlot], kDirectForm) << type;
        EXPECT_EQ(design(type, 3.0f, 50.0f)[6], -7.0f) << type;
    }
}

TEST(BankFilters, BiQuadAtZeroDecibelsPassesTheInput) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int32_t type : {kBiQuadPeaking, kBiQuadLowShelf, kBiQuadHighShelf}) {
        float c[kCoefficientsPerFilter] = {};
        BiQuadSetup(type, c, 0.0f, 3000.0f, 400.0f, 44100.0f);
        EXPECT_EQ(c[0], 1.0f) << type;
        EXPECT_EQ(c[1], c[3]) << type;
        EXPECT_EQ(c[2], c[4]) << type;
        float xh[2] = {}, yh[2] = {};
        for (int i = 0; i < 2000; ++i) {
            const float x = noise(rng);
            ASSERT_NEAR(BiQuad(c, xh, yh, x), x, 1e-5f) << type << " sample " << i;
        }
    }
}

TEST(BankFilters, UnknownBiQuadTypeIsAPassThrough) {
    for (int32_t type : {0, 5, 98, 102, -1}) {
        float c[kCoefficientsPerFilter] = {9, 9, 9, 9, 9};
        BiQuadSetup(type, c, 0.0f, 1000.0f, 100.0f, 44100.0f);
        EXPECT_EQ(c[0], 1.0f) << type;
        for (int i = 1; i < 5; ++i) EXPECT_EQ(c[i], 0.0f) << type << " slot " << i;
        float xh[2] = {}, yh[2] = {};
        EXPECT_EQ(BiQuad(c, xh, yh, 0.25f), 0.25f);
        EXPECT_EQ(BiQuad(c, xh, yh, -3.0f), -3.0f);
    }
}
// Where the response of a band-pass (peak 1 at f) falls to half power,
// below and above f, by bisection on the response in double.
template <typename Response>
std::pair<double, double> HalfPowerEdges(Response gain, double f, double sr) {
    auto edge = [&](double inside, double outside) {
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (inside + outside);
            (gain(mid) > std::sqrt(0.5) ? inside : outside) = mid;
        }
        return 0.5 * (inside + outside);
    };
    return {edge(f, 1e-9 * sr), edge(f, 0.5 * sr * (1.0 - 1e-12))};
}

// The widths the two designs promise, from their rules. The Butterworth is
// the bilinear image of s / (γ·s² + s + α) with γ = C·(1 + cos w0) / 2, so
// its half-power edges lie 1 / γ apart once prewarped (tan(π·edge / sr)):
// tan(π·bw / sr) / cos²(w0 / 2). The biquad's α puts its edges 2π·bw / sr
// octaves apart, the cookbook's bandwidth in octaves with wb in its place.
TEST(BankFilters, BandPassWidthsFollowTheirRules) {
    const Design designs[] = {
        {1000.0f, 100.0f, 44100.0f}, {200.0f, 2.3f, 44100.0f}, {5000.0f, 400.0f, 48000.0f}, {300.0f, 30.0f, 8000.0f},
    };
    for (const Design& d : designs) {
        SCOPED_TRACE(testing::Message() << "f " << d.f << " bw " << d.bw << " sr " << d.sr);
        float c[kCoefficientsPerFilter] = {};
        SPKitButterworthSetup(c, d.f, d.bw, d.sr);
        auto [low, high] = HalfPowerEdges([&](double f) { return BiQuadGain(c, f, d.sr); }, d.f, d.sr);
        const double prewarped = std::tan(M_PI * high / d.sr) - std::tan(M_PI * low / d.sr);
        const double halfCentre = std::cos(M_PI * d.f / d.sr);
        EXPECT_NEAR(prewarped / (std::tan(M_PI * d.bw / d.sr) / (halfCentre * halfCentre)), 1.0, 0.01);

        BiQuadSetup(kBiQuadBandPass, c, 0.0f, d.f, d.bw, d.sr);
        std::tie(low, high) = HalfPowerEdges([&](double f) { return BiQuadGain(c, f, d.sr); }, d.f, d.sr);
        EXPECT_NEAR(std::log2(high / low) / (kTwoPi * d.bw / d.sr), 1.0, 0.01);
    }
}

// Each design's direct-form floats, by its rule.
struct Direct {
    float c[5];
    double a1, a2;  // its denominator
};

Direct ResonFloats(float f, float bw, float sr) {
    Direct d{};
    const float q = bw / sr, p = f / sr;
    d.c[2] = static_cast<float>(std::exp(-kTwoPi * static_cast<double>(q)));
    const double r = d.c[2];
    d.c[1] = static_cast<float>((-4.0 * r / (1.0 + r)) * std::cos(kTwoPi * static_cast<double>(p)));
    const float t = d.c[1] * d.c[1];
    d.c[0] = static_cast<float>((1.0 - r) * std::sqrt(1.0 - static_cast<double>(t) / (4.0 * r)));
    d.a1 = d.c[1], d.a2 = d.c[2];
    return d;
}

Direct ButterworthFloats(float f, float bw, float sr) {
    Direct d{};
    const float C = static_cast<float>(1.0 / std::tan(M_PI * static_cast<double>(bw) / sr));
    const float D = static_cast<float>(2.0 * std::cos(kTwoPi * static_cast<double>(f) / sr));
    d.c[0] = static_cast<float>(1.0 / (1.0 + static_cast<double>(C)));
    d.c[1] = 0.0f;
    d.c[2] = -d.c[0];
    d.c[3] = (-C * D) * d.c[0];
    d.c[4] = static_cast<float>((static_cast<double>(C) - 1.0) * static_cast<double>(d.c[0]));
    d.a1 = d.c[3], d.a2 = d.c[4];
    return d;
}

Direct BiQuadFloats(float f, float bw, float sr) {
    Direct d{};
    const float w0 = static_cast<float>(kTwoPi * static_cast<double>(f) / sr);
    const float sn = static_cast<float>(std::sin(static_cast<double>(w0)));
    const float cs = static_cast<float>(std::cos(static_cast<double>(w0)));
    const float wb = static_cast<float>(kTwoPi * static_cast<double>(bw) / sr);
    const float alpha = static_cast<float>(static_cast<double>(sn) *
                                           std::sinh(static_cast<double>(wb) * 0.34657359027997264 *
                                                     static_cast<double>(w0) / static_cast<double>(sn)));
    const float a0 = 1.0f + alpha;
    d.c[0] = alpha / a0;
    d.c[1] = 0.0f / a0;
    d.c[2] = -alpha / a0;
    d.c[3] = (-2.0f * cs) / a0;
    d.c[4] = (1.0f - alpha) / a0;
    d.a1 = d.c[3], d.a2 = d.c[4];
    return d;
}

Direct ConstantGainFloats(float f, float radius, float sr) {
    Direct d{};
    d.c[0] = radius;
    const float theta = static_cast<float>(kTwoPi * static_cast<double>(f) / static_cast<double>(sr));
    d.c[1] = (2.0f * radius) * std::cos(theta);
    d.c[2] = radius * radius;
    d.a1 = -static_cast<double>(d.c[1]), d.a2 = d.c[2];
    return d;
}

// Whether a design's floats hold it: both poles inside the circle, the
// centre within 2 cents of f (the all-pole peak, the band-pass peak with
// zeros at DC and Nyquist, the poles' angle), the gain there within 0.5 dB
// of 1 (not asked of the constant-gain design, whose gain at its poles'
// angle is 1 / (1 − √s2) whatever the angle).
enum class Centre { AllPole, BandPass, PoleAngle };
bool Holds(const Direct& d, Centre centre, double f, double sr) {
    const double a1 = d.a1, a2 = d.a2;
    if (!(a2 < 1.0 && 1.0 + a1 + a2 > 0.0 && 1.0 - a1 + a2 > 0.0)) return false;
    double cosine = 0.0, gain = 1.0;
    switch (centre) {
        case Centre::AllPole:
            cosine = -a1 * (1.0 + a2) / (4.0 * a2);
            gain = d.c[0] / ((1.0 - a2) * std::sqrt(1.0 - a1 * a1 / (4.0 * a2)));
            break;
        case Centre::BandPass:
            cosine = -a1 / (1.0 + a2);
            gain = 2.0 * d.c[0] / (1.0 - a2);
            break;
        case Centre::PoleAngle: cosine = -a1 / (2.0 * std::sqrt(a2)); break;
    }
    const double cents = 1200.0 * std::log2(std::acos(cosine) / (kTwoPi * f / sr));
    return std::fabs(cents) <= 2.0 && std::fabs(20.0 * std::log10(gain)) <= 0.5;
}

// Every design keeps its direct-form floats, exactly as its rule rounds
// them, wherever they hold it; elsewhere (low centres, narrow bands) it
// takes the pole-pair form. Ordinary banks at 44.1 and 48 kHz stay direct.
TEST(BankFilters, DirectFloatsKeptWhereverTheyHoldTheDesign) {
    struct Kind {
        const char* name;
        Centre centre;
        Direct (*floats)(float, float, float);
        void (*setup)(float*, float, float, float);
        int slots;
    } kinds[] = {
        {"resonator", Centre::AllPole, ResonFloats, SPKitResonSetup, 3},
        {"Butterworth", Centre::BandPass, ButterworthFloats, SPKitButterworthSetup, 5},
        {"biquad", Centre::BandPass, BiQuadFloats,
         [](float* c, float f, float bw, float sr) { BiQuadSetup(kBiQuadBandPass, c, 0.0f, f, bw, sr); }, 5},
        {"constant gain", Centre::PoleAngle, [](float f, float, float sr) { return ConstantGainFloats(f, 0.9999f, sr); },
         [](float* c, float f, float, float sr) { ConstantGainSetup(c, f, 0.9999f, sr); }, 3},
    };
    for (const Kind& kind : kinds) {
        int direct = 0, pairs = 0;
        for (float sr : {8000.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f}) {
            for (float f = 10.0f; f < 0.45f * sr; f *= 1.37f) {
                for (float bw : {0.001f, 0.5f, 2.3f, 40.0f, 700.0f}) {
                    SCOPED_TRACE(testing::Message() << kind.name << ", " << f << " Hz, bw " << bw << " at " << sr);
                    float c[kCoefficientsPerFilter] = {};
                    kind.setup(c, f, bw, sr);
                    const Direct d = kind.floats(f, bw, sr);
                    if (Holds(d, kind.centre, f, sr)) {
                        ASSERT_EQ(c[kBankFormSlot], kDirectForm);
                        for (int k = 0; k < kind.slots; ++k) ASSERT_EQ(c[k], d.c[k]) << "slot " << k;
                        ++direct;
                    } else {
                        ASSERT_EQ(c[kBankFormSlot], kPolePairForm);
                        ++pairs;
                    }
                }
            }
        }
        EXPECT_GT(direct, 100) << kind.name;
        EXPECT_GT(pairs, 20) << kind.name;
    }
    // Ordinary banks at both ordinary rates: from 110 Hz up, bands of 8 to
    // 40 cents (the defaults' and the presets').
    for (const Kind& kind : kinds) {
        for (float sr : {44100.0f, 48000.0f}) {
            for (float f = 110.0f; f < 0.45f * sr; f *= 1.0594631f) {
                for (double cents : {8.0, 10.0, 20.0, 40.0}) {
                    const float bw = 2.0f * (static_cast<float>(f * std::pow(1.0594630944, cents / 100.0)) - f);
                    float c[kCoefficientsPerFilter] = {};
                    kind.setup(c, f, bw, sr);
                    EXPECT_EQ(c[kBankFormSlot], kDirectForm) << kind.name << ", " << f << " Hz, " << cents << " cents at " << sr;
                }
            }
        }
    }
}

// The pole-pair form's step against the recursion its block describes
// (b0·x + b2·x[n−2] − a1·y[n−1] − a2·y[n−2], a1 = 2u − 2 + m and a2 = 1 − m,
// run in long double), on noise, for each design at 384 kHz around 10 Hz:
// where single-precision coefficients had exploded or gone an octave off.
TEST(BankFilters, PolePairStepsRunTheirStoredDesign) {
    const float sr = 384000.0f, f = 10.5f, bw = 0.12f;
    float blocks[4][kCoefficientsPerFilter] = {};
    SPKitResonSetup(blocks[0], f, bw, sr);
    SPKitButterworthSetup(blocks[1], f, bw, sr);
    BiQuadSetup(kBiQuadBandPass, blocks[2], 0.0f, f, bw, sr);
    ConstantGainSetup(blocks[3], f, 0.9999f, sr);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(testing::Message() << "design " << k);
        const float* c = blocks[k];
        ASSERT_EQ(c[kBankFormSlot], kPolePairForm);
        std::mt19937 rng(k);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        float xh[2] = {}, yh[kBankOutputHistory] = {};
        long double x1 = 0, x2 = 0, y1 = 0, y2 = 0, largest = 0, error = 0;
        const long double u = c[2], m = c[3], a1 = (2.0L * u + m) - 2.0L, a2 = 1.0L - m;
        for (int i = 0; i < 200000; ++i) {
            const float x = noise(rng);
            float y = 0.0f;
            switch (k) {
                case 0: y = SPKitReson(c, yh, x); break;
                case 1: y = SPKitButterworthFilter(c, xh, yh, x); break;
                case 2: y = BiQuad(c, xh, yh, x); break;
                default: y = ConstantGainFilter(c, xh, yh, x); break;
            }
            const long double expected = c[0] * static_cast<long double>(x) + c[1] * x2 - a1 * y1 - a2 * y2;
            if (i == 0) {
                ASSERT_EQ(y, c[0] * x);  // b0·x: 1·x for the constant-gain design
            }
            x2 = x1, x1 = x, y2 = y1, y1 = expected;
            largest = std::max(largest, std::fabs(expected));
            error = std::max(error, std::fabs(static_cast<long double>(y) - expected));
        }
        EXPECT_GT(largest, 0.0L);
        EXPECT_LE(error, 1e-6L * largest);
        // The resonator keeps no input history.
        if (k == 0) {
            EXPECT_EQ(xh[0], 0.0f);
        }
    }
}

// Each step against its difference equation, from rest: the first output of
// a unit impulse is s0 (1 for constant gain), silence stays silent, and the
// histories shift.
TEST(BankFilters, StepsFollowTheirRecursions) {
    float reson[kCoefficientsPerFilter] = {}, butter[kCoefficientsPerFilter] = {},
          biquad[kCoefficientsPerFilter] = {}, constant[kCoefficientsPerFilter] = {};
    SPKitResonSetup(reson, 500.0f, 20.0f, 44100.0f);
    SPKitButterworthSetup(butter, 500.0f, 20.0f, 44100.0f);
    BiQuadSetup(kBiQuadBandPass, biquad, 0.0f, 500.0f, 20.0f, 44100.0f);
    ConstantGainSetup(constant, 500.0f, 0.9999f, 44100.0f);

    float yh[2] = {};
    EXPECT_EQ(SPKitReson(reson, yh, 1.0f), reson[0]);
    EXPECT_EQ(SPKitReson(reson, yh, 0.0f), -reson[1] * reson[0]);
    EXPECT_EQ(yh[1], reson[0]);

    for (const float* c : {butter, biquad}) {
        float xh[2] = {}, h[2] = {};
        EXPECT_EQ(BiQuad(c, xh, h, 1.0f), c[0]);
        const float y1 = c[1] - c[3] * c[0];
        EXPECT_EQ(SPKitButterworthFilter(c, xh, h, 0.0f), y1);
        EXPECT_EQ(xh[0], 0.0f);
        EXPECT_EQ(xh[1], 1.0f);
        EXPECT_EQ(h[0], y1);
        EXPECT_EQ(h[1], c[0]);
    }
    {
        float xh[2] = {}, h[2] = {};
        EXPECT_EQ(ConstantGainFilter(constant, xh, h, 1.0f), 1.0f);
        EXPECT_EQ(ConstantGainFilter(constant, xh, h, 0.0f), constant[1]);
        EXPECT_EQ(ConstantGainFilter(constant, xh, h, 0.0f), (0.0f - constant[0]) + constant[1] * constant[1] - constant[2]);
    }
    {
        float xh[4][2] = {}, h[4][2] = {};
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(SPKitReson(reson, h[0], 0.0f), 0.0f);
            ASSERT_EQ(SPKitButterworthFilter(butter, xh[1], h[1], 0.0f), 0.0f);
            ASSERT_EQ(BiQuad(biquad, xh[2], h[2], 0.0f), 0.0f);
            ASSERT_EQ(ConstantGainFilter(constant, xh[3], h[3], 0.0f), 0.0f);
        }
    }
}

}  // namespace
