// Portable in-place radix-2 FFT: complex transform over interleaved data and
// a real transform built on it. No tables, no allocation, no state; twiddles
// come from the trigonometric recurrence, two sines per stage.
//
// Indices are 64-bit so every power-of-two size a caller can pass through
// the 32-bit counts is addressed correctly.
#include "PhaseVocoder.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 6.28318530717959;

// Permutes complex elements (float pairs) of x[0 .. floats) into bit-reversed order.
void BitReverse(float* x, uint64_t floats) {
    uint64_t j = 0;
    for (uint64_t i = 0; i < floats; i += 2) {
        if (j > i) {
            std::swap(x[i], x[j]);
            std::swap(x[i + 1], x[j + 1]);
        }
        uint64_t m = floats / 2;
        while (m >= 2 && j >= m) {
            j -= m;
            m /= 2;
        }
        j += m;
    }
}

struct Twiddle {
    float wpr;  // cos(θ) − 1, formed as −2·sin²(θ/2) to keep it accurate for small θ
    float wpi;  // sin(θ)
};

Twiddle TwiddleStep(float theta) {
    const float t = static_cast<float>(std::sin(0.5 * static_cast<double>(theta)));
    Twiddle step;
    step.wpr = static_cast<float>(-2.0 * static_cast<double>(t) * static_cast<double>(t));
    step.wpi = static_cast<float>(std::sin(static_cast<double>(theta)));
    return step;
}

inline void Advance(float& wr, float& wi, const Twiddle& step) {
    const float temp = wr;
    wr = (temp * step.wpr - wi * step.wpi) + temp;
    wi = (wi * step.wpr + temp * step.wpi) + wi;
}

void ComplexTransform(float* x, uint64_t points, bool forward) {
    const uint64_t floats = 2 * points;
    BitReverse(x, floats);

    for (uint64_t mmax = 2; mmax < floats; mmax *= 2) {
        const uint64_t delta = 2 * mmax;
        const double span = static_cast<double>(mmax);
        const float theta = static_cast<float>(kTwoPi / (forward ? span : -span));
        const Twiddle step = TwiddleStep(theta);
        float wr = 1.0f;
        float wi = 0.0f;
        for (uint64_t m = 0; m < mmax; m += 2) {
            for (uint64_t i = m; i < floats; i += delta) {
                const uint64_t j = i + mmax;
                const float rtemp = wr * x[j] - wi * x[j + 1];
                const float itemp = wr * x[j + 1] + wi * x[j];
                x[j] = x[i] - rtemp;
                x[j + 1] = x[i + 1] - itemp;
                x[i] = x[i] + rtemp;
                x[i + 1] = x[i + 1] + itemp;
            }
            Advance(wr, wi, step);
        }
    }

    const float scale = static_cast<float>(forward ? 1.0 / static_cast<double>(floats) : 2.0);
    for (uint64_t i = 0; i < floats; ++i)
        x[i] = x[i] * scale;
}

}  // namespace

void bitreverse(float* x, uint32_t ND) {
    BitReverse(x, ND);
}

void cfft(float* x, uint32_t NC, uint8_t forward) {
    ComplexTransform(x, NC, forward != 0);
}

void rfft(float* x, uint32_t N, uint8_t forward) {
    const uint64_t points = N;
    float theta = static_cast<float>(kPi / static_cast<double>(N));
    float wr = 1.0f;
    float wi = 0.0f;
    const float c1 = 0.5f;
    float c2;
    float xr;  // the mirror pair of element 0, which lies outside the array
    float xi;

    if (forward) {
        c2 = -0.5f;
        ComplexTransform(x, points, true);
        xr = x[0];
        xi = x[1];
    } else {
        c2 = 0.5f;
        theta = -theta;
        xr = x[1];
        xi = 0.0f;
        x[1] = 0.0f;
    }
    const Twiddle step = TwiddleStep(theta);

    for (uint64_t i = 0; i <= points / 2; ++i) {
        if (i == 0) {
            const float h1r = c1 * (x[0] + xr);
            const float h1i = c1 * (x[1] - xi);
            const float h2r = -c2 * (x[1] + xi);
            const float h2i = c2 * (x[0] - xr);
            x[0] = h1r + wr * h2r - wi * h2i;
            x[1] = h1i + wr * h2i + wi * h2r;
            xr = h1r - wr * h2r + wi * h2i;
            xi = -h1i + wr * h2i + wi * h2r;
        } else {
            const uint64_t i1 = 2 * i;
            const uint64_t i2 = i1 + 1;
            const uint64_t i3 = 2 * points + 1 - i2;
            const uint64_t i4 = i3 + 1;
            const float h1r = c1 * (x[i1] + x[i3]);
            const float h1i = c1 * (x[i2] - x[i4]);
            const float h2r = -c2 * (x[i2] + x[i4]);
            const float h2i = c2 * (x[i1] - x[i3]);
            x[i1] = h1r + wr * h2r - wi * h2i;
            x[i2] = h1i + wr * h2i + wi * h2r;
            // At i = N/2 these are the same two slots; these stores decide them.
            x[i3] = h1r - wr * h2r + wi * h2i;
            x[i4] = -h1i + wr * h2i + wi * h2r;
        }
        Advance(wr, wi, step);
    }

    if (forward)
        x[1] = xr;
    else
        ComplexTransform(x, points, false);
}
