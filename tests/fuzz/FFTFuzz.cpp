// The FFTs on any data within their stated sizes: the portable rfft and
// cfft (up to 8192 complex points) and the platform's vDSP_fft_zrip (set-ups
// up to 2^17, any stride, out-of-range calls that must leave the data
// alone). Finite, bounded data must come back from a round trip.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Accelerate.h"
#include "FuzzInput.h"
#include "PhaseVocoder.h"

namespace {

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
        case 0: {  // rfft: 2N real samples, N ≤ 8192
            const uint32_t N = 1u << (in.U8() % 14);
            std::vector<float> x(2 * N);
            const bool bounded = Fill(in, x.data(), x.size());
            std::vector<float> y = x;
            rfft(y.data(), N, 1);
            rfft(y.data(), N, 0);
            if (bounded) ExpectRoundTrip(x.data(), y.data(), x.size(), 1.0f, 2 * N, "rfft round trip");
            break;
        }
        case 1: {  // cfft: NC ≤ 8192 complex points
            const uint32_t NC = 1u << (in.U8() % 14);
            std::vector<float> x(2 * NC);
            const bool bounded = Fill(in, x.data(), x.size());
            std::vector<float> y = x;
            cfft(y.data(), NC, 1);
            cfft(y.data(), NC, 0);
            if (bounded) ExpectRoundTrip(x.data(), y.data(), x.size(), 1.0f, NC, "cfft round trip");
            break;
        }
        default: {  // vDSP_fft_zrip, any stride
            const unsigned log2n = 1 + in.U8() % 17;
            const vDSP_Stride stride = 1 + in.U8() % 3;
            const size_t half = size_t{1} << (log2n - 1);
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
            vDSP_fft_zrip(setup, &split, stride, log2n, kFFTDirection_Inverse);
            if (bounded) {
                std::vector<float> x, y;
                for (size_t i = 0; i < half; ++i) {
                    x.push_back(re0[i * stride]);
                    x.push_back(im0[i * stride]);
                    y.push_back(re[i * stride]);
                    y.push_back(im[i * stride]);
                }
                ExpectRoundTrip(x.data(), y.data(), x.size(), static_cast<float>(2 * half * 2), 2 * half,
                                "vDSP_fft_zrip round trip");
            }
            break;
        }
    }
    return 0;
}
