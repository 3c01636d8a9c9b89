// Vector routines: argument order, single-precision arithmetic in the
// stated order, strides, in-place use, and the Hann window's exact points.
#include <gtest/gtest.h>

#include "Accelerate.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(HannWindow, PeriodicWithExactQuarterHalfAndEnds) {
    constexpr size_t n = 512, length = 2 * n;
    std::vector<float> w(length);
    vDSP_hann_window(w.data(), length, vDSP_HANN_DENORM);
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[n / 2], 0.5f);
    EXPECT_EQ(w[n], 1.0f);
    EXPECT_EQ(w[3 * n / 2], 0.5f);
    for (size_t i = 1; i < length; ++i) {
        ASSERT_EQ(w[i], w[length - i]) << i;  // periodic: symmetric about n, no repeated end point
        const double s = std::sin(kPi * static_cast<double>(i) / length);
        ASSERT_NEAR(w[i], s * s, 6e-8) << i;
    }
}

TEST(HannWindow, NormalisedAndHalfFlags) {
    std::vector<float> w(8, -7.0f);
    vDSP_hann_window(w.data(), 8, vDSP_HANN_NORM);
    EXPECT_FLOAT_EQ(w[4], 0.8165f);
    EXPECT_FLOAT_EQ(w[2], 0.5f * 0.8165f);

    w.assign(8, -7.0f);
    vDSP_hann_window(w.data(), 8, vDSP_HANN_DENORM | vDSP_HALF_WINDOW);
    EXPECT_EQ(w[4], 1.0f);
    for (size_t i = 5; i < 8; ++i) EXPECT_EQ(w[i], -7.0f) << "half window wrote " << i;
}

// sqrtf(a·a + b·b) formed in float: squares overflow and underflow as floats do.
TEST(Vdist, SquaresAndSumInFloat) {
    const float a[] = {3.0f, -3.0f, 3e20f, 1e-30f, 0.0f};
    const float b[] = {4.0f, 4.0f, 4e20f, 1e-30f, -0.0f};
    const float want[] = {5.0f, 5.0f, kInf, 0.0f, 0.0f};
    float c[5];
    vDSP_vdist(a, 1, b, 1, c, 1, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c[i], want[i]) << i;

    // Strided: pairs (a[0], b[0]), (a[2], b[2]), (a[4], b[4]) into every other slot.
    float strided[6] = {-1, -1, -1, -1, -1, -1};
    vDSP_vdist(a, 2, b, 2, strided, 2, 3);
    EXPECT_EQ(strided[0], 5.0f);
    EXPECT_EQ(strided[1], -1.0f);
    EXPECT_EQ(strided[2], kInf);
    EXPECT_EQ(strided[4], 0.0f);
}

// The product is rounded to float before the sum: a fused multiply-add would leave 2^-24.
TEST(Vma, ProductRoundedBeforeSum) {
    const float a = 1.0f + std::ldexp(1.0f, -12);
    const float c = -(1.0f + std::ldexp(1.0f, -11));
    const float as[] = {a, 2.0f}, bs[] = {a, 3.0f}, cs[] = {c, 1.0f};
    float d[2];
    vDSP_vma(as, 1, bs, 1, cs, 1, d, 1, 2);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_EQ(d[1], 7.0f);

    float e[4] = {0, 0, 0, 0};
    vDSP_vma(as, 1, bs, 1, cs, 1, e, 2, 2);
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[2], 7.0f);
}

// Both products are rounded to float before the sum, whichever of them is
// inexact; contiguous runs long enough for the wide passes and their
// remainders, and strides.
TEST(Vmma, BothProductsRoundedBeforeSum) {
    const float a = 1.0f + std::ldexp(1.0f, -12);  // a·a = 1 + 2^-11 + 2^-24, rounded to 1 + 2^-11
    const float c = -(1.0f + std::ldexp(1.0f, -11));
    for (size_t n : {1u, 15u, 16u, 17u, 67u}) {
        std::vector<float> x(n), y(n), u(n), v(n), e(n, -1.0f);
        for (size_t i = 0; i < n; ++i) {
            const bool inexactFirst = i % 2 == 0;
            x[i] = inexactFirst ? a : c;
            y[i] = inexactFirst ? a : 1.0f;
            u[i] = inexactFirst ? c : a;
            v[i] = inexactFirst ? 1.0f : a;
        }
        x[n - 1] = 2.0f, y[n - 1] = 3.0f, u[n - 1] = 4.0f, v[n - 1] = -0.5f;
        vDSP_vmma(x.data(), 1, y.data(), 1, u.data(), 1, v.data(), 1, e.data(), 1, n);
        for (size_t i = 0; i + 1 < n; ++i) ASSERT_EQ(e[i], 0.0f) << "n " << n << ", i " << i;
        EXPECT_EQ(e[n - 1], 4.0f);
    }

    // Every other element in, every third out.
    const float as[] = {1.0f, 9.0f, 2.0f}, bs[] = {3.0f, 9.0f, 5.0f}, cs[] = {10.0f, 9.0f, 20.0f},
                ds[] = {0.5f, 9.0f, 0.25f};
    float out[6] = {-1, -1, -1, -1, -1, -1};
    vDSP_vmma(as, 2, bs, 2, cs, 2, ds, 2, out, 3, 2);
    EXPECT_EQ(out[0], 8.0f);
    EXPECT_EQ(out[1], -1.0f);
    EXPECT_EQ(out[3], 15.0f);
}

TEST(Zvmul, PlainAndConjugateInPlace) {
    struct Case {
        int conjugate;
        float re, im;
    };
    // (1 + 2i)·(3 + 4i) = −5 + 10i; (1 − 2i)·(3 + 4i) = 11 − 2i
    for (const Case& c : {Case{1, -5.0f, 10.0f}, Case{-1, 11.0f, -2.0f}}) {
        float ar[] = {1.0f, 0.0f}, ai[] = {2.0f, 1.0f};
        float br[] = {3.0f, 0.0f}, bi[] = {4.0f, 1.0f};
        DSPSplitComplex a{ar, ai}, b{br, bi};
        vDSP_zvmul(&a, 1, &b, 1, &a, 1, 2, c.conjugate);  // result over a
        EXPECT_EQ(ar[0], c.re) << "conjugate " << c.conjugate;
        EXPECT_EQ(ai[0], c.im) << "conjugate " << c.conjugate;
        EXPECT_EQ(ar[1], c.conjugate == 1 ? -1.0f : 1.0f);  // i·i = −1, conj(i)·i = 1
        EXPECT_EQ(ai[1], 0.0f);
    }

    // Into b, strided over a.
    float ar[] = {1.0f, 9.0f, 0.0f}, ai[] = {2.0f, 9.0f, 1.0f};
    float br[] = {3.0f, 0.0f}, bi[] = {4.0f, 1.0f};
    DSPSplitComplex a{ar, ai}, b{br, bi};
    vDSP_zvmul(&a, 2, &b, 1, &b, 1, 2, 1);
    EXPECT_EQ(br[0], -5.0f);
    EXPECT_EQ(bi[0], 10.0f);
    EXPECT_EQ(br[1], -1.0f);
    EXPECT_EQ(bi[1], 0.0f);
}

TEST(Maxmgv, LargestMagnitude) {
    const float a[] = {0.5f, -3.0f, 2.0f, kNaN, -1.0f, 2.5f};
    float m = -1.0f;
    vDSP_maxmgv(a, 1, &m, 6);
    EXPECT_EQ(m, 3.0f);
    vDSP_maxmgv(a, 2, &m, 3);  // 0.5, 2, -1
    EXPECT_EQ(m, 2.0f);
    vDSP_maxmgv(a, 1, &m, 0);
    EXPECT_EQ(m, 0.0f);
    const float negatives[] = {-0.0f, -4.0f};
    vDSP_maxmgv(negatives, 1, &m, 2);
    EXPECT_EQ(m, 4.0f);
}

TEST(Polar, MagnitudeAndAngleInPlace) {
    // (x, y) pairs; the angle is atan2f(y, x), in (−π, π].
    float pairs[] = {3.0f, 4.0f, 0.0f, -2.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f};
    vDSP_polar(pairs, 2, pairs, 2, 5);
    const float want[] = {5.0f, std::atan2(4.0f, 3.0f), 2.0f, float(-kPi / 2), 1.0f, float(kPi),
                          0.0f, 0.0f, std::sqrt(2.0f), float(-3 * kPi / 4)};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pairs[i], want[i]) << i;

    // Every other pair, into a contiguous output.
    const float sparse[] = {0.0f, 1.0f, 9.0f, 9.0f, 2.0f, 0.0f};
    float out[4];
    vDSP_polar(sparse, 4, out, 2, 2);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], float(kPi / 2));
    EXPECT_EQ(out[2], 2.0f);
    EXPECT_EQ(out[3], 0.0f);
}

TEST(Vgen, RampIncludesBothEnds) {
    float c[5];
    const float zero = 0.0f, one = 1.0f;
    vDSP_vgen(&zero, &one, c, 1, 5);
    EXPECT_EQ(std::vector<float>(c, c + 5), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));

    // Bin centres: 513 values from 0 to 512·(44100/1024) give k·44100/1024 exactly.
    const float fundamental = 44100.0f / 1024.0f, top = 512.0f * fundamental;
    std::vector<float> bins(513);
    vDSP_vgen(&zero, &top, bins.data(), 1, bins.size());
    for (size_t k = 0; k < bins.size(); ++k) ASSERT_EQ(bins[k], static_cast<float>(k * 44100.0 / 1024.0)) << k;

    // Falling ramp, strided; a ramp of one value is the start.
    float s[6] = {9, 9, 9, 9, 9, 9};
    const float start = 2.0f, end = -2.0f;
    vDSP_vgen(&start, &end, s, 2, 3);
    EXPECT_EQ(std::vector<float>(s, s + 6), (std::vector<float>{2, 9, 0, 9, -2, 9}));
    vDSP_vgen(&start, &end, s, 1, 1);
    EXPECT_EQ(s[0], 2.0f);
}

TEST(ElementWise, ArgumentOrderAndScalarRead) {
    const float x[] = {10.0f, 20.0f, 30.0f}, y[] = {1.0f, 2.0f, 3.0f};
    float c[3];
    vDSP_vsub(y, 1, x, 1, c, 1, 3);  // subtrahend first: c = x − y
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{9.0f, 18.0f, 27.0f}));
    vDSP_vadd(x, 1, y, 1, c, 1, 3);
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{11.0f, 22.0f, 33.0f}));
    vDSP_vmul(x, 2, y, 2, c, 1, 2);
    EXPECT_EQ(c[0], 10.0f);
    EXPECT_EQ(c[1], 90.0f);
    vDSP_vneg(y, 1, c, 1, 3);
    EXPECT_EQ(std::vector<float>(c, c + 3), (std::vector<float>{-1.0f, -2.0f, -3.0f}));

    // The scalar lives inside the output: every element uses its value from before the call.
    float v[] = {2.0f, 3.0f, 4.0f};
    vDSP_vsmul(v, 1, &v[0], v, 1, 3);
    EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{4.0f, 6.0f, 8.0f}));
}

TEST(SplitInterleaved, RoundTripWithStrides) {
    // Contiguous pairs (stride 2 floats) to split and back.
    const float interleaved[] = {1, -1, 2, -2, 3, -3, 4, -4};
    float re[4], im[4];
    DSPSplitComplex z{re, im};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(interleaved), 2, &z, 1, 4);
    EXPECT_EQ(std::vector<float>(re, re + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(im, im + 4), (std::vector<float>{-1, -2, -3, -4}));
    float back[8];
    vDSP_ztoc(&z, 1, reinterpret_cast<DSPComplex*>(back), 2, 4);
    EXPECT_EQ(std::vector<float>(back, back + 8), std::vector<float>(interleaved, interleaved + 8));

    // Every other pair (stride 4 floats) into every other split slot.
    float sre[4] = {0, 0, 0, 0}, sim[4] = {0, 0, 0, 0};
    DSPSplitComplex sz{sre, sim};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(interleaved), 4, &sz, 2, 2);
    EXPECT_EQ(std::vector<float>(sre, sre + 4), (std::vector<float>{1, 0, 3, 0}));
    EXPECT_EQ(std::vector<float>(sim, sim + 4), (std::vector<float>{-1, 0, -3, 0}));
    float sparse[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    vDSP_ztoc(&sz, 2, reinterpret_cast<DSPComplex*>(sparse), 4, 2);
    EXPECT_EQ(std::vector<float>(sparse, sparse + 8), (std::vector<float>{1, -1, 9, 9, 3, -3, 9, 9}));
}

TEST(VectorTrig, CountFromPointer) {
    const float x[] = {0.0f, 1.0f, -2.5f, 100.0f};
    float c[4] = {9, 9, 9, 9}, s[4] = {9, 9, 9, 9};
    const int n = 3;
    vvcosf(c, x, &n);
    vvsinf(s, x, &n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(c[i], std::cos(x[i]));
        EXPECT_EQ(s[i], std::sin(x[i]));
    }
    EXPECT_EQ(c[3], 9.0f);
    EXPECT_EQ(s[3], 9.0f);
}
