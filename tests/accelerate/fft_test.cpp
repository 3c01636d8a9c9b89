// The packed real FFT: values against a double-precision DFT, the packing
// of DC and Nyquist, the 2N round-trip scale, strides, bad set-ups, and
// concurrent use of separate set-ups.
#include <gtest/gtest.h>

#include "Accelerate.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SetupDeleter {
    void operator()(OpaqueFFTSetup* setup) const { vDSP_destroy_fftsetup(setup); }
};
using SetupPtr = std::unique_ptr<OpaqueFFTSetup, SetupDeleter>;

SetupPtr MakeSetup(vDSP_Length log2n) { return SetupPtr(vDSP_create_fftsetup(log2n, kFFTRadix2)); }

// Deterministic noise in [-1, 1) plus two tones, so every bin carries energy.
std::vector<float> TestSignal(size_t n, uint32_t seed) {
    std::vector<float> x(n);
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        x[i] = static_cast<float>(0.3 * noise + std::sin(2.0 * kPi * 3.25 * i / n) + 0.5 * std::cos(2.0 * kPi * i * 0.37));
    }
    return x;
}

// Plain DFT in double: bin k is the sum of x[j]·e^(−2πi·kj/N), the angle
// reduced exactly in integers and looked up in a table of the N roots.
struct Dft {
    const std::vector<float>& x;
    std::vector<std::complex<double>> roots;
    explicit Dft(const std::vector<float>& signal) : x(signal), roots(signal.size()) {
        for (size_t j = 0; j < roots.size(); ++j) roots[j] = std::polar(1.0, -2.0 * kPi * j / roots.size());
    }
    std::complex<double> operator()(size_t k) const {
        const size_t n = x.size();
        std::complex<double> sum = 0.0;
        for (size_t j = 0; j < n; ++j) sum += static_cast<double>(x[j]) * roots[(k * j) % n];
        return sum;
    }
};

struct Packed {
    std::vector<float> re, im;
    DSPSplitComplex split() { return {re.data(), im.data()}; }
};

Packed Pack(const std::vector<float>& x) {
    Packed p{std::vector<float>(x.size() / 2), std::vector<float>(x.size() / 2)};
    DSPSplitComplex z = p.split();
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, x.size() / 2);
    return p;
}

// Packed bin k as a complex number: DC and Nyquist share the first pair.
std::complex<double> PackedBin(const Packed& p, size_t k) {
    const size_t half = p.re.size();
    if (k == 0) return p.re[0];
    if (k == half) return p.im[0];
    return {p.re[k], p.im[k]};
}

}  // namespace

// One set-up of the largest size serves every smaller size too.
TEST(FFT, ForwardIsTwiceTheDft) {
    const SetupPtr setup = MakeSetup(16);
    ASSERT_TRUE(setup);
    for (const vDSP_Length log2n : {3ul, 9ul, 16ul}) {
        const size_t n = size_t{1} << log2n;
        const std::vector<float> x = TestSignal(n, 17u + log2n);
        Packed p = Pack(x);
        DSPSplitComplex z = p.split();
        vDSP_fft_zrip(setup.get(), &z, 1, log2n, kFFTDirection_Forward);

        // Every bin for the small sizes; at 65536 a spread of bins including both ends.
        const size_t step = n > 1024 ? 97 : 1;
        std::vector<size_t> bins;
        for (size_t k = 0; k <= n / 2; k += step) bins.push_back(k);
        for (const size_t k : {size_t{1}, n / 2 - 1, n / 2}) bins.push_back(k);

        const Dft dft(x);
        double maxError = 0.0, maxMagnitude = 0.0;
        for (const size_t k : bins) {
            const std::complex<double> expected = 2.0 * dft(k);
            maxError = std::max(maxError, std::abs(PackedBin(p, k) - expected));
            maxMagnitude = std::max(maxMagnitude, std::abs(expected));
        }
        EXPECT_LT(maxError / maxMagnitude, 1e-6 * log2n) << "N = " << n;
    }
}

// Small fixtures whose spectra are known exactly.
TEST(FFT, PackingOfDcNyquistAndBins) {
    constexpr size_t n = 16, half = n / 2;
    struct Case {
        const char* name;
        double (*sample)(size_t);
        size_t bin;
        float re, im;  // expected packed pair at bin; every other pair 0
    };
    const Case cases[] = {
        {"DC 0.75", [](size_t) { return 0.75; }, 0, 2.0f * n * 0.75f, 0.0f},
        {"Nyquist -1.5", [](size_t i) { return i % 2 ? 1.5 : -1.5; }, 0, 0.0f, -2.0f * n * 1.5f},
        {"cosine at bin 3", [](size_t i) { return std::cos(2.0 * kPi * 3.0 * i / n); }, 3, float(n), 0.0f},
        {"sine at bin 3", [](size_t i) { return std::sin(2.0 * kPi * 3.0 * i / n); }, 3, 0.0f, -float(n)},
    };
    const SetupPtr setup = MakeSetup(4);
    for (const Case& c : cases) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(c.sample(i));
        Packed p = Pack(x);
        DSPSplitComplex z = p.split();
        vDSP_fft_zrip(setup.get(), &z, 1, 4, kFFTDirection_Forward);
        for (size_t k = 0; k < half; ++k) {
            const float wantRe = k == c.bin ? c.re : 0.0f;
            const float wantIm = k == c.bin ? c.im : 0.0f;
            EXPECT_NEAR(p.re[k], wantRe, 1e-5) << c.name << ", pair " << k;
            EXPECT_NEAR(p.im[k], wantIm, 1e-5) << c.name << ", pair " << k;
        }
    }
}

TEST(FFT, ForwardThenInverseScalesBy2N) {
    for (const vDSP_Length log2n : {1ul, 2ul, 10ul, 13ul}) {
        const size_t n = size_t{1} << log2n;
        const SetupPtr setup = MakeSetup(log2n);
        const std::vector<float> x = TestSignal(n, 5u);
        Packed p = Pack(x);
        DSPSplitComplex z = p.split();
        vDSP_fft_zrip(setup.get(), &z, 1, log2n, kFFTDirection_Forward);
        vDSP_fft_zrip(setup.get(), &z, 1, log2n, kFFTDirection_Inverse);
        std::vector<float> y(n);
        vDSP_ztoc(&z, 1, reinterpret_cast<DSPComplex*>(y.data()), 2, n / 2);
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(y[i], 2.0 * n * x[i], 2.0 * n * 1e-6 * (log2n + 1)) << "N = " << n << ", sample " << i;
    }
}

// A strided transform gives the same values as a contiguous one and leaves
// the elements between the strided ones alone.
TEST(FFT, StrideIsHonoured) {
    constexpr vDSP_Length log2n = 6;
    constexpr size_t half = size_t{1} << (log2n - 1);
    const SetupPtr setup = MakeSetup(log2n);
    Packed contiguous = Pack(TestSignal(2 * half, 9u));
    std::vector<float> re(2 * half, 99.0f), im(2 * half, -99.0f);
    for (size_t i = 0; i < half; ++i) {
        re[2 * i] = contiguous.re[i];
        im[2 * i] = contiguous.im[i];
    }
    DSPSplitComplex plain = contiguous.split(), strided{re.data(), im.data()};
    for (const FFTDirection direction : {kFFTDirection_Forward, kFFTDirection_Inverse}) {
        vDSP_fft_zrip(setup.get(), &plain, 1, log2n, direction);
        vDSP_fft_zrip(setup.get(), &strided, 2, log2n, direction);
        for (size_t i = 0; i < half; ++i) {
            ASSERT_EQ(re[2 * i], contiguous.re[i]);
            ASSERT_EQ(im[2 * i], contiguous.im[i]);
            ASSERT_EQ(re[2 * i + 1], 99.0f);
            ASSERT_EQ(im[2 * i + 1], -99.0f);
        }
    }
}

TEST(FFT, BadArgumentsGiveNoSetupAndNoTransform) {
    EXPECT_EQ(vDSP_create_fftsetup(0, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(21, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(~0ul, kFFTRadix2), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(8, kFFTRadix3), nullptr);
    EXPECT_EQ(vDSP_create_fftsetup(8, kFFTRadix5), nullptr);
    vDSP_destroy_fftsetup(nullptr);

    // Sizes beyond the set-up, size 0, unknown directions and a null set-up leave the data alone.
    const SetupPtr setup = MakeSetup(3);
    std::vector<float> re(8, 1.0f), im(8, 2.0f);
    DSPSplitComplex z{re.data(), im.data()};
    vDSP_fft_zrip(setup.get(), &z, 1, 4, kFFTDirection_Forward);
    vDSP_fft_zrip(setup.get(), &z, 1, 0, kFFTDirection_Forward);
    vDSP_fft_zrip(setup.get(), &z, 1, 3, 0);
    vDSP_fft_zrip(nullptr, &z, 1, 3, kFFTDirection_Forward);
    EXPECT_EQ(re, std::vector<float>(8, 1.0f));
    EXPECT_EQ(im, std::vector<float>(8, 2.0f));
}

// Each thread creates, uses and destroys its own set-up while the other
// does the same; results must match single-threaded ones bit for bit.
TEST(FFT, SeparateSetupsOnTwoThreadsMatchSingleThreaded) {
    constexpr int kRounds = 20;
    struct Job {
        vDSP_Length log2n;
        std::vector<float> input;
        Packed expected, result;
    };
    auto run = [](Job& job, Packed& out) {
        const SetupPtr setup = MakeSetup(job.log2n);
        ASSERT_TRUE(setup);
        for (int round = 0; round < kRounds; ++round) {
            out = Pack(job.input);
            DSPSplitComplex z = out.split();
            vDSP_fft_zrip(setup.get(), &z, 1, job.log2n, kFFTDirection_Forward);
            if (round % 2) vDSP_fft_zrip(setup.get(), &z, 1, job.log2n, kFFTDirection_Inverse);
        }
    };
    Job jobs[2] = {{12, TestSignal(4096, 1u), {}, {}}, {11, TestSignal(2048, 2u), {}, {}}};
    for (Job& job : jobs) run(job, job.expected);

    std::thread first([&] { run(jobs[0], jobs[0].result); });
    std::thread second([&] { run(jobs[1], jobs[1].result); });
    first.join();
    second.join();
    for (const Job& job : jobs) {
        EXPECT_EQ(job.result.re, job.expected.re) << "log2n " << job.log2n;
        EXPECT_EQ(job.result.im, job.expected.im) << "log2n " << job.log2n;
    }
}
