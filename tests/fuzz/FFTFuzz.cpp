// The FFTs on any data within their sizes: the portable rfft (up to 65536
// real samples) and cfft (up to 65536 complex points), and the platform's
// vDSP_fft_zrip (set-ups up to 2^17, any stride, out-of-range calls that
// must leave the data alone). For finite, bounded data two bins of each
// forward transform must match the transform's definition, summed directly
// in double, and a round trip must give the data back.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Accelerate.h"
#include "FuzzInput.h"
#include "PhaseVocoder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// Returns whether every value is finite and within ±1e6.
bool Fill(FuzzInput& in, float* values, size_t count) {
    float raw[8];
    for (float& r : raw) r = in.RawFloat();
    uint32_t state = in.U32() | 1u;
    const bool useRaw = (in.U8() & 3) == 0;
    bool bounded = true;
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        values[i] = useRaw ? raw[i % 8] : static_cast<float>(state) / 2147483648.0f - 1.0f;
        bounded = bounded && std::isfinite(values[i]) && std::fabs(values[i]) <= 1.0e6f;
    }
    return bounded;
}

// (1/M) · Σₙ z[n] · e^(sign · 2πi·k·n/M), z[n] = re[n·step] + i·im[n·step]
// (im null for real data), in double with exact angles.
std::complex<double> Bin(const float* re, const float* im, size_t step, size_t M, size_t k, int sign) {
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < M; ++n) {
        const double angle = sign * 2.0 * kPi * static_cast<double>((k * n) % M) / static_cast<double>(M);
        const std::complex<double> z(re[n * step], im != nullptr ? im[n * step] : 0.0f);
        sum += z * std::polar(1.0, angle);
    }
    return sum / static_cast<double>(M);
}

// Root mean square of count values.
double Rms(const float* x, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// A bin of an M-point transform of data whose rms is rms: float rounding
// grows with the number of stages; a wrong sign, bin or scale is far larger.
void ExpectBin(std::complex<double> got, std::complex<double> expected, double rms, size_t M, const char* what) {
    const double tolerance = 4.0e-6 * (std::log2(static_cast<double>(M)) + 1.0) * rms + 1.0e-30;
    if (!(std::abs(got - expected) <= tolerance)) {
        std::fprintf(stderr, "fuzz: %s: got (%g, %g), expected (%g, %g), M = %zu\n", what, got.real(), got.imag(),
                     expected.real(), expected.imag(), M);
        Fail(what);
    }
}

// y ≈ x · scale, within float rounding of an n-point transform.
void ExpectRoundTrip(const float* x, const float* y, size_t count, float scale, size_t points, const char* what) {
    double peak = 0.0;
    for (size_t i = 0; i < count; ++i) peak = std::fmax(peak, std::fabs(x[i]));
    const double tolerance = 1.0e-5 * (std::log2(static_cast<double>(points)) + 1.0) * (peak + 1.0e-30);
    for (size_t i = 0; i < count; ++i)
        if (!(std::fabs(y[i] / scale - x[i]) <= tolerance)) Fail(what);
}

FFTSetup SetupFor(unsigned log2n) {
    static FFTSetup setups[18] = {};  // made once each, kept for the process
    if (setups[log2n] == nullptr) setups[log2n] = vDSP_create_fftsetup(log2n, kFFTRadix2);
    return setups[log2n];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    switch (in.U8() % 3) {
        case 0: {  // rfft: M = 2N real samples, N ≤ 32768
            const uint32_t N = 1u << (in.U8() % 16);
            const size_t M = 2 * size_t{N};
            std::vector<float> x(M);
            const bool bounded = Fill(in, x.data(), x.size());
            std::vector<float> y = x;
            rfft(y.data(), N, 1);
            if (bounded) {
                // Positive exponent: X[k] = (1/M) Σ x[n]·e^(+2πikn/M); DC in
                // y[0], Nyquist in y[1], bin k in y[2k], y[2k + 1].
                const double rms = Rms(x.data(), M);
                for (int check = 0; check < 2; ++check) {
                    const size_t k = in.U16() % (N + 1);
                    const std::complex<double> expected = Bin(x.data(), nullptr, 1, M, k, +1);
                    std::complex<double> got;
                    if (k == 0) got = y[0];
                    else if (k == N) got = y[1];
                    else got = {y[2 * k], y[2 * k + 1]};
                    ExpectBin(got, expected, rms, M, "rfft bin");
                }
            }
            rfft(y.data(), N, 0);
            if (bounded) ExpectRoundTrip(x.data(), y.data(), x.size(), 1.0f, M, "rfft round trip");
            break;
        }
        case 1: {  // cfft: NC ≤ 65536 complex points
            const uint32_t NC = 1u << (in.U8() % 17);
            std::vector<float> x(2 * size_t{NC});
            const bool bounded = Fill(in, x.data(), x.size());
            std::vector<float> y = x;
            cfft(y.data(), NC, 1);
            if (bounded) {
                // Z[k] = (1/(2·NC)) Σ z[n]·e^(+2πikn/NC): half the normalised sum.
                const double rms = Rms(x.data(), x.size());
                for (int check = 0; check < 2; ++check) {
                    const size_t k = in.U16() % NC;
                    const std::complex<double> expected = 0.5 * Bin(x.data(), x.data() + 1, 2, NC, k, +1);
                    ExpectBin({y[2 * k], y[2 * k + 1]}, expected, rms, NC, "cfft bin");
                }
            }
            cfft(y.data(), NC, 0);
            if (bounded) ExpectRoundTrip(x.data(), y.data(), x.size(), 1.0f, NC, "cfft round trip");
            break;
        }
        default: {  // vDSP_fft_zrip, any stride
            const unsigned log2n = 1 + in.U8() % 17;
            const vDSP_Stride stride = 1 + in.U8() % 3;
            const size_t half = size_t{1} << (log2n - 1);
            const size_t M = 2 * half;
            std::vector<float> re(half * stride), im(half * stride);
            bool bounded = Fill(in, re.data(), re.size());
            bounded = Fill(in, im.data(), im.size()) && bounded;
            FFTSetup setup = SetupFor(log2n);
            if (setup == nullptr) Fail("no set-up");
            const std::vector<float> re0 = re, im0 = im;
            DSPSplitComplex split{re.data(), im.data()};
            // Sizes beyond the set-up and unknown directions leave the data alone.
            if (log2n < 17) vDSP_fft_zrip(setup, &split, stride, log2n + 1, kFFTDirection_Forward);
            vDSP_fft_zrip(setup, &split, stride, log2n, 7);
            vDSP_fft_zrip(setup, &split, stride, 0, kFFTDirection_Forward);
            if ((re != re0 || im != im0) && bounded) Fail("an out-of-range call changed the data");
            vDSP_fft_zrip(setup, &split, stride, log2n, kFFTDirection_Forward);
            std::vector<float> x, y;
            for (size_t i = 0; i < half; ++i) {
                x.push_back(re0[i * stride]);  // time sample 2i
                x.push_back(im0[i * stride]);  // time sample 2i + 1
            }
            if (bounded) {
                // Negative exponent, scaled by 2: 2·Σ x[n]·e^(−2πikn/M), DC in
                // re[0], Nyquist in im[0]; normalised by 2M here.
                const double rms = Rms(x.data(), M);
                for (int check = 0; check < 2; ++check) {
                    const size_t k = in.U16() % (half + 1);
                    const std::complex<double> expected = Bin(x.data(), nullptr, 1, M, k, -1);
                    std::complex<double> got;
                    if (k == 0) got = re[0];
                    else if (k == half) got = im[0];
                    else got = {re[k * stride], im[k * stride]};
                    ExpectBin(got / (2.0 * static_cast<double>(M)), expected, rms, M, "vDSP_fft_zrip bin");
                }
            }
            vDSP_fft_zrip(setup, &split, stride, log2n, kFFTDirection_Inverse);
            if (bounded) {
                for (size_t i = 0; i < half; ++i) {
                    y.push_back(re[i * stride]);
                    y.push_back(im[i * stride]);
                }
                ExpectRoundTrip(x.data(), y.data(), x.size(), static_cast<float>(2 * M), M,
                                "vDSP_fft_zrip round trip");
            }
            break;
        }
    }
    return 0;
}
