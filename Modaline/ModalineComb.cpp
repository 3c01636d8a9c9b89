#include "ModalineComb.h"

#include <algorithm>
#include <cmath>

namespace modaline {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The comb's feedback at the narrowest published bandwidth (0.01 cents);
// never more, so a host's out-of-range bandwidth cannot make it unstable.
constexpr double kMaxCombFeedback = 0.99999;

// An allpass of denominator 1 + a1·z⁻¹ + … + aN·z⁻ᴺ delays ω by tau when the
// denominator's phase there is (tau − N)·ω / 2, which is linear in the a's:
// Σ ak·sin(k·ω + θ) = −sin θ.
void AllpassRow(double omega, double tau, int order, double* row, double* rhs) {
    const double theta = (tau - order) * omega / 2.0;
    for (int k = 1; k <= order; ++k) row[k - 1] = std::sin(k * omega + theta);
    *rhs = -std::sin(theta);
}

// Solves the 3 × 3 system m·x = b by elimination with partial pivoting;
// false when it is singular.
bool Solve3(double m[3][3], double b[3], double x[3]) {
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
        if (!(std::fabs(m[pivot][col]) > 1e-300)) return false;
        std::swap(m[col], m[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            const double factor = m[r][col] / m[col][col];
            for (int k = col; k < 3; ++k) m[r][k] -= factor * m[col][k];
            b[r] -= factor * b[col];
        }
    }
    for (int k = 0; k < 3; ++k) x[k] = b[k] / m[k][k];
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

// Jury's test: every root of z³ + a1·z² + a2·z + a3 inside the unit circle.
bool StableCubic(double a1, double a2, double a3) {
    return std::fabs(a3) < 1.0 && 1.0 + a1 + a2 + a3 > 0.0 && 1.0 - a1 + a2 - a3 > 0.0 &&
           std::fabs(a3 * a3 - 1.0) > std::fabs(a3 * a1 - a2);
}

// The third-order allpass that delays the fundamental, the harmonic half
// way up and the highest harmonic below a quarter of the sample rate each
// by tau: in between, the delay strays by far less than a cent's worth.
bool TunedThirdOrder(double period, double tau, int highest, float* c) {
    const double omega = 2.0 * kPi / period;
    const double harmonics[3] = {1.0, (1.0 + highest) / 2.0, static_cast<double>(highest)};
    double m[3][3], b[3], a[3];
    for (int r = 0; r < 3; ++r) AllpassRow(harmonics[r] * omega, tau, 3, m[r], &b[r]);
    if (!Solve3(m, b, a)) return false;
    const float a1 = static_cast<float>(a[0]), a2 = static_cast<float>(a[1]), a3 = static_cast<float>(a[2]);
    if (!StableCubic(a1, a2, a3)) return false;
    c[kCombA1] = a1;
    c[kCombA2] = a2;
    c[kCombA3] = a3;
    return true;
}

// The first-order allpass that delays ω = 2π / period by tau (0 < tau < 1.5,
// and below period / 2, where it is stable).
float TunedFirstOrder(double period, double tau) {
    const double omega = 2.0 * kPi / period;
    const double eta = std::sin(omega * (1.0 - tau) / 2.0) / std::sin(omega * (1.0 + tau) / 2.0);
    return static_cast<float>(std::clamp(eta, -0.999, 0.999));
}

}  // namespace

void CombSetup(float* c, float f, float bandwidthHz, double sampleRate, int stride) {
    const double period = sampleRate / static_cast<double>(f);
    // Each peak of the comb gets the band-pass's bandwidth: the feedback is
    // the decay of a resonance that wide over one period.
    double feedback = std::exp(-kPi * static_cast<double>(bandwidthHz) / static_cast<double>(f));
    if (!(feedback < kMaxCombFeedback)) feedback = kMaxCombFeedback;

    // The ring's length leaves the allpass a delay of 2.5 to 3.5 samples at
    // third order, 0.5 to 1.5 at first order (down to above 0 for f close
    // to Nyquist, which needs a ring of 3).
    int length = static_cast<int>(std::max(3.0, std::floor(period + 0.5)));
    c[kCombA1] = c[kCombA2] = c[kCombA3] = 0.0f;
    if (length > stride) {
        // Only for a rate beyond what the stride serves: a whole delay.
        length = stride;
    } else {
        const int highest = static_cast<int>(std::ceil(period / 4.0)) - 1;  // harmonics below sr / 4
        if (highest < 2 || !TunedThirdOrder(period, period - (length - 3), highest, c)) {
            c[kCombA2] = c[kCombA3] = 0.0f;
            c[kCombA1] = TunedFirstOrder(period, period - (length - 1));
        }
    }
    c[kCombRingLength] = static_cast<float>(length);
    c[kCombFeedback] = static_cast<float>(feedback);
    // Peaks of height 1 at every multiple of f below Nyquist, scaled so that
    // the comb passes as much white-noise power as one band-pass of the same
    // bandwidth: sqrt(f / Nyquist) = sqrt(1 / number of peaks).
    c[kCombLevel] = static_cast<float>((1.0 - feedback) * std::sqrt(2.0 / period));
    // Blocker corners f / 8 from DC and from Nyquist: about 1 % off the peak at f.
    c[kCombPole] = static_cast<float>(std::exp(-2.0 * kPi * (static_cast<double>(f) / 8.0) / sampleRate));
    c[kCombPeriod] = static_cast<float>(period);
}

}  // namespace modaline
