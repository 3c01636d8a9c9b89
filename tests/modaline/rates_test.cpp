// Every design of the bank at every sample rate the hosts accept, over
// ladders from 10 Hz to 0.45 × the rate (all 120 filters): stable as
// stored, in tune, as loud at its centre as the same design at 44.1 kHz,
// and bounded on noise. Responses are worked out in double from the
// blocks as stored, read by the layout each form documents.
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>
#include <vector>

#include "DigitalFilters.h"
#include "EffectCatalogue.h"
#include "ModalineComb.h"
#include "fixture.h"

using namespace modaline;

namespace {

using cd = std::complex<double>;

const double kRates[] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 352800.0, 384000.0, dm::kMaxSampleRate};
// Octatonic ladders (eight steps an octave) of 120 filters: from the lowest
// fundamental, and from two that put the steps elsewhere.
const float kFundamentals[] = {10.0f, 14.5f, 37.1f};
// The narrowest, the default and the widest bandwidth.
const float kBandwidths[] = {0.01f, 10.0f, 100.0f};

// The constant-gain design's pole radius: the float nearest 0.9999.
constexpr double kRadius = 0.9999f;

double Cents(double hz, double target) { return 1200.0 * std::log2(hz / target); }
double Decibels(double gain) { return 20.0 * std::log10(gain); }

// ---- second-order designs ---------------------------------------------------------

// Zeros b0 + b1·z⁻¹ + b2·z⁻² over the poles of 1 + a1·z⁻¹ + a2·z⁻², the
// poles held as u = (1 + a1 + a2) / 2 and m = 1 − a2: exact from float a1,
// a2, and free of the cancellation that hides a pole pair near DC.
struct Section {
    double b0, b1, b2, u, m;
};

Section Decode(FilterType type, const float* c) {
    if (c[kBankFormSlot] == kPolePairForm) return {c[0], 0.0, c[1], c[2], c[3]};
    auto poles = [](double a1, double a2) { return std::pair<double, double>{(1.0 + a1 + a2) / 2.0, 1.0 - a2}; };
    std::pair<double, double> p;
    switch (type) {
        case FilterType::Reson: p = poles(c[1], c[2]); return {c[0], 0.0, 0.0, p.first, p.second};
        case FilterType::ConstantGain: p = poles(-c[1], c[2]); return {1.0, 0.0, -c[0], p.first, p.second};
        default: p = poles(c[3], c[4]); return {c[0], c[1], c[2], p.first, p.second};
    }
}

// The poles: a conjugate pair (radius ρ at ±angle) or two real ones.
struct Poles {
    bool pair;
    double oneMinusRadius;  // 1 − ρ, or 1 − |p| of the real pole nearer the circle
    double radius, angle;   // the pair's
    double real[2];         // the real poles
};

Poles PolesOf(const Section& s) {
    Poles p{};
    const double discriminant = (2.0 * s.u + s.m) * (2.0 * s.u + s.m) - 8.0 * s.u;  // a1² − 4·a2
    if (discriminant < 0.0) {
        p.pair = true;
        p.radius = std::sqrt(1.0 - s.m);
        p.oneMinusRadius = s.m / (1.0 + p.radius);
        // |1 − p|² = 2u = (1 − ρ)² + 4ρ·sin²(angle / 2)
        const double half = (2.0 * s.u - p.oneMinusRadius * p.oneMinusRadius) / (4.0 * p.radius);
        p.angle = 2.0 * std::asin(std::sqrt(std::max(half, 0.0)));
        return p;
    }
    // 1 − p for the roots of z² + a1·z + a2, 2 + a1 = 2u + m; the smaller
    // of the two from their product 2u.
    const double root = std::sqrt(discriminant);
    const double far = (2.0 * s.u + s.m + root) / 2.0;
    const double near = 2.0 * s.u / far;
    p.real[0] = 1.0 - near;
    p.real[1] = 1.0 - far;
    p.oneMinusRadius = std::min(1.0 - std::fabs(p.real[0]), 1.0 - std::fabs(p.real[1]));
    return p;
}

// |H| at angle w.
double Magnitude(const Section& s, const Poles& p, double w) {
    const cd z1 = std::polar(1.0, -w);
    const double zeros = std::abs(s.b0 + s.b1 * z1 + s.b2 * z1 * z1);
    // |1 − ρ·e^(iφ)|² = (1 − ρ)² + 4ρ·sin²(φ / 2)
    auto factor = [](double oneMinus, double radius, double phi) {
        const double half = std::sin(phi / 2.0);
        return std::sqrt(oneMinus * oneMinus + 4.0 * radius * half * half);
    };
    double poles;
    if (p.pair) {
        poles = factor(p.oneMinusRadius, p.radius, p.angle - w) * factor(p.oneMinusRadius, p.radius, p.angle + w);
    } else {
        poles = std::abs(1.0 - p.real[0] * z1) * std::abs(1.0 - p.real[1] * z1);
    }
    return zeros / poles;
}

// The frequency of the largest response within a factor of `span` of f
// and below Nyquist, by golden-section search in log frequency (one peak
// there).
template <typename Response>
double PeakNear(Response response, double f, double span, double sr) {
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double lo = std::log(f / span), hi = std::log(std::min(f * span, 0.4999 * sr));
    auto at = [&](double x) { return response(std::exp(x)); };
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo), ma = at(a), mb = at(b);
    while (hi - lo > 1e-13) {  // finer than the narrowest peak (the biquad's at 768 kHz)
        if (ma > mb) {
            hi = b, b = a, mb = ma, a = hi - g * (hi - lo), ma = at(a);
        } else {
            lo = a, a = b, ma = mb, b = lo + g * (hi - lo), mb = at(b);
        }
    }
    return std::exp(0.5 * (lo + hi));
}

// ---- the comb ------------------------------------------------------------------------

// The loop x + feedback·A(z)·z^−(L−3)·v, A the allpass over the ring's
// taps, then the level and (when asked) the DC and Nyquist blockers.
cd CombResponse(const float* c, double w, bool blockers) {
    const cd z1 = std::polar(1.0, -w);
    const double a1 = c[kCombA1], a2 = c[kCombA2], a3 = c[kCombA3], pole = c[kCombPole];
    const cd allpass = (a3 + a2 * z1 + a1 * z1 * z1 + z1 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1 + a3 * z1 * z1 * z1);
    const cd delay = std::polar(1.0, -w * (CombRingLength(c) - 3));
    const cd loop = 1.0 / (1.0 - static_cast<double>(c[kCombFeedback]) * allpass * delay);
    const cd blocked = blockers ? (1.0 - z1) / (1.0 - pole * z1) * (1.0 + z1) / (1.0 + pole * z1) : 1.0;
    return static_cast<double>(c[kCombLevel]) * blocked * loop;
}

// Feedback below 1, the allpass's poles inside the circle (Jury), the
// blockers' pole inside.
bool CombStable(const float* c) {
    const double a1 = c[kCombA1], a2 = c[kCombA2], a3 = c[kCombA3];
    const bool allpass = std::fabs(a3) < 1.0 && 1.0 + a1 + a2 + a3 > 0.0 && 1.0 - a1 + a2 - a3 > 0.0 &&
                         std::fabs(a3 * a3 - 1.0) > std::fabs(a3 * a1 - a2);
    return c[kCombFeedback] >= 0.0f && c[kCombFeedback] < 1.0f && allpass && c[kCombPole] > 0.0f && c[kCombPole] < 1.0f;
}

// ---- one filter, as stored --------------------------------------------------------------

struct Judged {
    bool stable;
    double margin;      // 1 − the largest pole radius
    double centre;      // Hz
    double centreGain;  // at the centre
};

// Where each design's centre lies: the peak of its response (the comb's
// near f), or for the constant-gain design its poles' angle, where its gain
// is 1 / (1 − R) (its peak drifts above f where the fixed radius makes the
// band wider than f).
Judged Judge(FilterType type, const float* c, double f, double sr) {
    Judged j{};
    if (type == FilterType::Comb) {
        j.stable = CombStable(c);
        j.margin = 1.0 - c[kCombFeedback];
        // Its loop's peak: the blockers, fixed and broad, lift and tilt a
        // wide peak near DC or Nyquist by design.
        auto gain = [&](double hz) { return std::abs(CombResponse(c, 2.0 * M_PI * hz / sr, false)); };
        j.centre = PeakNear(gain, f, 4.0 / 3.0, sr);
        j.centreGain = gain(j.centre);
        return j;
    }
    const Section s = Decode(type, c);
    const Poles p = PolesOf(s);
    j.margin = p.oneMinusRadius;
    j.stable = p.oneMinusRadius > 0.0;
    auto gain = [&](double hz) { return Magnitude(s, p, 2.0 * M_PI * hz / sr); };
    if (type == FilterType::ConstantGain) {
        j.centre = p.pair ? p.angle * sr / (2.0 * M_PI) : 0.0;
    } else {
        j.centre = PeakNear(gain, f, 2.0, sr);
    }
    j.centreGain = gain(j.centre);
    return j;
}

// The centre gain each design promises: 1 for the band-passes, 1 / (1 − R)
// for the constant-gain resonator, and for the comb peaks of height 1 scaled
// by √(f / Nyquist) (so it passes as much noise as one band-pass) before its
// blockers: the comb's centre gain falls with the rate by design, and is
// compared after undoing that.
double RateScale(FilterType type, double f, double sr) { return type == FilterType::Comb ? std::sqrt(2.0 * f / sr) : 1.0; }
double PromisedGain(FilterType type) { return type == FilterType::ConstantGain ? 1.0 / (1.0 - kRadius) : 1.0; }

// A bank of 120 filters of one design on the octatonic ladder from the
// fundamental, designed by its first call.
std::unique_ptr<Bank> Designed(double sr, FilterType type, float fundamental, float cents) {
    auto bank = std::make_unique<Bank>(sr);
    bank->Set(kFilterType, MenuValue(type));
    bank->Set(kScale, 10);
    bank->Set(kNumFilters, 120);
    bank->Set(kFundamental, fundamental);
    bank->Set(kBandwidth, cents);
    bank->Set(kInterpolationTime, 0.0f);
    bank->Run(16);
    return bank;
}

const float* Block(Bank& bank, int j) {
    return bank.Kernel().Coefficients() + static_cast<size_t>(j) * kCoefficientsPerFilter;
}

const FilterType kTypes[] = {FilterType::Comb, FilterType::Reson, FilterType::Butterworth, FilterType::Biquad,
                             FilterType::ConstantGain};

TEST(ModalineRates, EveryDesignStableInTuneAndAsLoudAsAt44100) {
    int judged = 0;
    for (FilterType type : kTypes) {
        const double tolerance = type == FilterType::Comb ? 1.0 : 5.0;  // cents
        for (float fundamental : kFundamentals) {
            for (float cents : kBandwidths) {
                const auto reference = Designed(44100.0, type, fundamental, cents);
                for (double sr : kRates) {
                    const auto bank = Designed(sr, type, fundamental, cents);
                    for (int j = 0; j < kMaxFilters; ++j) {
                        const double f = bank->Frequency(j);
                        if (!(f > 0.0 && f <= 0.45 * sr)) continue;
                        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", " << sr << " Hz, filter "
                                                        << j << " at " << f << " Hz, " << cents << " cents");
                        const Judged here = Judge(type, Block(*bank, j), f, sr);
                        ASSERT_TRUE(here.stable) << "pole radius 1 − " << here.margin;
                        ASSERT_LE(std::fabs(Cents(here.centre, f)), tolerance) << "centre " << here.centre << " Hz";
                        // The same filter at 44.1 kHz, or above its range the promise.
                        double expected = PromisedGain(type);
                        if (f <= 0.45 * 44100.0) {
                            const Judged there = Judge(type, Block(*reference, j), f, 44100.0);
                            expected = there.centreGain / RateScale(type, f, 44100.0);
                        }
                        ASSERT_NEAR(Decibels(here.centreGain / RateScale(type, f, sr)), Decibels(expected), 1.0);
                        ++judged;
                    }
                }
            }
        }
    }
    EXPECT_GT(judged, 10000);
}

}  // namespace

namespace {

// Noise with a small DC offset (which a pole at DC would integrate) through
// the bank of each design from the lowest fundamental, at every rate:
// finite, and within what the filters' centre gains allow (a filter's
// impulse response sums to about 4 / π of its centre gain, on input of at
// most 0.51).
TEST(ModalineRates, NoiseStaysFiniteAndBounded) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers look for memory faults, which the first seconds show as
    // well as ten; they make every step several times slower.
    constexpr double kSeconds = 2.0;
#else
    constexpr double kSeconds = 10.0;
#endif
    constexpr size_t kChunk = 1 << 16;
    for (FilterType type : kTypes) {
        for (double sr : kRates) {
            SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(type) << ", " << sr << " Hz");
            const auto bank = Designed(sr, type, kFundamentals[0], 10.0f);
            const int active = bank->Kernel().ActiveFilterCount();
            ASSERT_GT(active, 0);
            const double bound = active * PromisedGain(type);
            const auto frames = static_cast<size_t>(kSeconds * sr);
            double largest = 0.0;
            for (size_t done = 0; done < frames; done += kChunk) {
                auto input = Noise(std::min(kChunk, frames - done), static_cast<uint32_t>(done / kChunk + 1));
                for (float& x : input) x += 0.01f;
                for (float y : bank->Run(input)) {
                    ASSERT_TRUE(std::isfinite(y)) << "at " << static_cast<double>(done) / sr << " s";
                    largest = std::max(largest, static_cast<double>(std::fabs(y)));
                }
                ASSERT_LE(largest, bound) << "by " << static_cast<double>(done + kChunk) / sr << " s";
            }
        }
    }
}

}  // namespace
