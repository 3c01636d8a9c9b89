// The frame transform and the effective beta, driven with synthetic spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <complex>
#include <vector>

#include "Dilatone.h"
#include "DilatoneTransform.h"

using namespace dilatone;

namespace {

// One configuration's buffers for driving the transform directly.
class Frame {
public:
    // Building the configuration fills its phase tables from rand(), one draw per bin, so a test
    // that depends on the generator's state has to call srand with this in mind: before the Frame
    // to fix the tables, after it to fix what the transform draws.
    explicit Frame(UInt32 N) : c(CreateDilatoneConfiguration(N)) {}
    ~Frame() { DestroyDilatoneConfiguration(c); }
    // The destructor destroys the configuration behind c, so a copied Frame would destroy it
    // twice.
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    UInt32 Bins() const { return c->binCount; }
    // Zeroes the input spectrum and leaves the stretched one alone, so output from an earlier
    // transform stays until the next call replaces it.
    void Clear() {
        for (UInt32 k = 0; k < Bins(); ++k) c->spectrumReal[k] = c->spectrumImag[k] = 0.0f;
    }
    void Put(UInt32 k, float re, float im) {
        c->spectrumReal[k] = re;
        c->spectrumImag[k] = im;
    }
    // Tests read this after the transform as well, to compare with Out, so they rely on the
    // transform leaving the input spectrum as it was put.
    std::complex<float> In(UInt32 k) const { return {c->spectrumReal[k], c->spectrumImag[k]}; }
    std::complex<float> Out(UInt32 k) const { return {c->stretchedReal[k], c->stretchedImag[k]}; }
    std::vector<UInt32> NonZeroOut() const {
        std::vector<UInt32> bins;
        for (UInt32 k = 0; k < Bins(); ++k)
            if (Out(k) != std::complex<float>()) bins.push_back(k);
        return bins;
    }
    // Where a value put at one bin alone ended up (-1 when nowhere).
    int Find(std::complex<float> value) const {
        // The comparison is exact and the lowest matching bin wins, so the value searched for has
        // to be unique in the output. RisingFloor gives every bin its own value for this reason.
        for (UInt32 k = 0; k < Bins(); ++k)
            if (Out(k) == value) return static_cast<int>(k);
        return -1;
    }

    // Owned by the Frame. It is public so that tests can reach the hop buffer and the phase tables
    // directly.
    DilatoneConfiguration* c;
};

// Cutoffs here are bin numbers, not percentages. loCut 0 and hiCut N/2 clear nothing, since hiCut
// is the first bin to be cleared and the Nyquist bin N/2 is exempt. The variance of 0.5 has no
// effect until a test picks a variance type.
dilatone::Settings DefaultSettings(UInt32 N) {
    dilatone::Settings s{};
    s.fftSize = N;
    s.loCut = 0;
    s.hiCut = N / 2;
    s.randomizePhases = false;
    s.varianceType = kVarTypeNone;
    s.variance = 0.5f;
    s.lfoRate = 1.0f;
    s.quantization = 1.0f;
    s.gain = 0.0f;
    s.alpha = 2.0f;
    s.beta = 1.0f;
    s.sampleRate = 44100;
    return s;
}

// Grid lines per unit of beta: q = 100 gives 1 (whole numbers), q = 90 gives 1.1^10 ≈ 2.59, q = 1
// gives 1.1^99 ≈ 12528. A quantization of 0 turns the grid off, whatever scale is passed.
float QuantizationScale(float q) { return static_cast<float>(std::pow(1.1, static_cast<double>(100.0f - q))); }

// A floor that rises with the bin, so it holds no peak of its own.
void RisingFloor(Frame& f) {
    // For N = 512 the floor runs from 0.001 to 0.257, well under the peaks of 1 and more that
    // tests put on top of it.
    for (UInt32 k = 0; k < f.Bins(); ++k) f.Put(k, 1e-3f * static_cast<float>(k + 1), 0.0f);
}

// ---- effective beta --------------------------------------------------------------------------

TEST(EffectiveBeta, DefaultsQuantizeJustBelowOne) {
    const dilatone::Settings s = DefaultSettings(4096);
    const float scale = QuantizationScale(1.0f);
    EXPECT_EQ(scale, 12527.8291015625f);  // 1.1^99 = 12527.8293998…, to the nearest float
    std::vector<float> hop(2048, 0.25f);
    const float beta = DilatoneEffectiveBeta(s, hop.data(), 2048, 0, scale);
    EXPECT_EQ(beta, 0.99993384f);  // 12527 / 12527.8291015625 = 0.999933819…, to the nearest float
}

// The LFO phase is worked out in double and only then rounded: at large
// counts a single-precision product would be off by whole radians.
TEST(EffectiveBeta, LFOPhaseIsWorkedOutInDouble) {
    dilatone::Settings s = DefaultSettings(512);
    s.varianceType = kVarTypeLFO;
    s.variance = 1.0f;
    // With quantization off the scale of 1 passed below goes unused; otherwise it would truncate
    // beta to a whole number.
    s.quantization = 0.0f;
    s.beta = 1.0f;
    // The last count does not fit a signed 32-bit integer, so the counter has to stay unsigned all
    // the way into the product.
    for (UInt32 count : {1000003u, 123456789u, 4000000000u}) {
        for (float rate : {0.37f, 1.0f, 13.0f}) {
            s.lfoRate = rate;
            const double phase = static_cast<double>(rate) * 6.2831853072 * static_cast<double>(count) / 44100.0;
            // The rounding to float has to happen exactly here for the equality to hold. At 13 Hz
            // and 4000000000 samples the phase is about 7.4 million radians, where neighbouring
            // floats are half a radian apart.
            const float swing = 1.0f + std::sin(static_cast<float>(phase));
            const float expected = static_cast<float>(1.0 + static_cast<double>(swing) / 2.0);
            EXPECT_EQ(DilatoneEffectiveBeta(s, nullptr, 0, count, 1.0f), expected) << rate << " Hz at " << count;
        }
    }
}

struct BetaCase {
    const char* what;
    UInt32 type;
    float variance;
    float quantization;
    float beta;
    float hopLevel;     // every hop sample (signs alternate)
    UInt32 sampleCount;
    float expected;
    // 0 selects EXPECT_FLOAT_EQ, which still allows 4 units in the last place; other values are
    // absolute bounds.
    float tolerance;
};

// The expected values follow from beta b, variance v and hop level a. LFO: b + v(1 + sin)/2, so 1
// + 0.5·1/2 = 1.25 at phase 0. Link amplitude: b − v(1 − a)/2, so 1 − 0.5·0.5/2 = 0.875 at half
// scale. Link inverted adds the same term: 1.2 + 0.25 = 1.45 when silent. An unknown mode yields
// 0.
TEST(EffectiveBeta, EveryModeAndTheQuantizationRule) {
    const BetaCase cases[] = {
        {"variance 0 ignores the mode and the grid", kVarTypeRandom, 0.0f, 100.0f, 1.7f, 0.5f, 0, 1.7f, 0},
        {"none, unquantized", kVarTypeNone, 0.5f, 0.0f, 1.3f, 0.5f, 0, 1.3f, 0},
        {"q 100 truncates to a whole number", kVarTypeNone, 0.5f, 100.0f, 1.7f, 0.5f, 0, 1.0f, 0},
        {"q 100 truncates toward zero", kVarTypeNone, 0.5f, 100.0f, -1.7f, 0.5f, 0, -1.0f, 0},
        {"LFO at phase 0", kVarTypeLFO, 0.5f, 0.0f, 1.0f, 0.5f, 0, 1.25f, 0},
        {"LFO at a quarter period", kVarTypeLFO, 0.5f, 0.0f, 1.0f, 0.5f, 11025, 1.5f, 1e-6f},
        {"LFO at three quarters", kVarTypeLFO, 0.5f, 0.0f, 1.0f, 0.5f, 33075, 1.0f, 1e-6f},
        {"link amplitude, full scale", kVarTypeLinkAmplitude, 0.5f, 0.0f, 1.2f, 1.0f, 0, 1.2f, 0},
        {"link amplitude, silent", kVarTypeLinkAmplitude, 0.5f, 0.0f, 1.2f, 0.0f, 0, 0.95f, 0},
        {"link amplitude, half scale", kVarTypeLinkAmplitude, 0.5f, 0.0f, 1.0f, 0.5f, 0, 0.875f, 0},
        {"link inverted, full scale", kVarTypeLinkInvertedAmp, 0.5f, 0.0f, 1.2f, 1.0f, 0, 1.2f, 0},
        {"link inverted, silent", kVarTypeLinkInvertedAmp, 0.5f, 0.0f, 1.2f, 0.0f, 0, 1.45f, 0},
        {"unknown mode", 5, 0.5f, 0.0f, 1.2f, 0.5f, 0, 0.0f, 0},
        {"unknown mode, wrapped negative", 0xFFFFFFFFu, 0.5f, 0.0f, 1.2f, 0.5f, 0, 0.0f, 0},
    };
    for (const BetaCase& c : cases) {
        dilatone::Settings s = DefaultSettings(512);
        s.varianceType = c.type;
        s.variance = c.variance;
        s.quantization = c.quantization;
        s.beta = c.beta;
        std::vector<float> hop(256);
        // Alternating signs make the plain sum zero, so the level has to come from the samples'
        // magnitudes.
        for (size_t i = 0; i < hop.size(); ++i) hop[i] = (i % 2 ? -1.0f : 1.0f) * c.hopLevel;
        srand(17);
        // The first number after this seed is noted and the seed set again. If the call below
        // draws anything, the check at the end of the loop sees a later number instead.
        const int untouched = rand();
        srand(17);
        const float beta = DilatoneEffectiveBeta(s, hop.data(), 256, c.sampleCount, QuantizationScale(c.quantization));
        if (c.tolerance == 0) {
            EXPECT_FLOAT_EQ(beta, c.expected) << c.what;
        } else {
            EXPECT_NEAR(beta, c.expected, c.tolerance) << c.what;
        }
        EXPECT_EQ(rand(), untouched) << c.what << ": only the random mode draws";
    }
}

// The spread is beta ± variance, here 0.5 up to 1.5. Over 4000 draws the outer 0.02 at either end
// is practically certain to be hit, and the mean's standard error is about 0.005, so the bound of
// 0.02 leaves about four of them.
TEST(EffectiveBeta, RandomModeDrawsOnceWithinTheSpread) {
    dilatone::Settings s = DefaultSettings(512);
    s.varianceType = kVarTypeRandom;
    s.variance = 0.5f;
    s.quantization = 0.0f;
    s.beta = 1.0f;
    srand(3);
    double sum = 0;
    float low = 10, high = -10;
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        const float beta = DilatoneEffectiveBeta(s, nullptr, 0, 0, 1.0f);
        sum += beta;
        low = std::min(low, beta);
        high = std::max(high, beta);
    }
    EXPECT_GE(low, 0.5f);
    EXPECT_LT(high, 1.5f);
    EXPECT_LT(low, 0.52f);
    EXPECT_GT(high, 1.48f);
    EXPECT_NEAR(sum / draws, 1.0, 0.02);

    // Exactly one draw per frame: the next number is the generator's next.
    srand(5);
    DilatoneEffectiveBeta(s, nullptr, 0, 0, 1.0f);
    const int after = rand();
    srand(5);
    rand();
    EXPECT_EQ(after, rand());
}

TEST(EffectiveBeta, QuantizationSnapsToItsGrid) {
    dilatone::Settings s = DefaultSettings(512);
    s.varianceType = kVarTypeRandom;
    s.quantization = 90.0f;
    const float scale = QuantizationScale(90.0f);  // a step of 1.1^-10
    srand(9);
    for (int i = 0; i < 50; ++i) {
        // Beta times the scale should be a whole number. Unquantized values of 0.5 to 1.5 scale to
        // about 1.30 to 3.89 and truncate to 1, 2 or 3, so a snapped beta can fall below the
        // unquantized range (1 / 2.59 ≈ 0.39). The tolerance absorbs beta's rounding to float.
        const double steps = static_cast<double>(DilatoneEffectiveBeta(s, nullptr, 0, 0, scale)) * scale;
        EXPECT_NEAR(steps, std::round(steps), 1e-4);
    }
}

// ---- peaks and regions ----------------------------------------------------------------------

TEST(Transform, DefaultWarpMovesPeaksAlongThePowerLaw) {
    // A peak in bin k goes to ceil((beta·x² − 1)·1024) with x = 1 + 2k/2049. Bin 2 gives 3.93, so
    // 4; bin 10 gives 20.02, so 21; bin 100 gives 209.58, so 210. Bin 1000 gives about 2974, past
    // the last bin, 2048.
    Frame f(4096);
    f.Clear();
    f.Put(2, 1.0f, 0.5f);
    f.Put(10, 2.0f, -1.0f);
    f.Put(100, -3.0f, 0.25f);
    f.Put(1000, 4.0f, 4.0f);  // lands beyond Nyquist: its region is dropped
    const dilatone::Settings s = DefaultSettings(4096);
    const float beta = DilatoneEffectiveBeta(s, f.c->hopInput, 2048, 0, QuantizationScale(1.0f));

    // The return value counts the peaks found, including the one whose region is then dropped.
    EXPECT_EQ(DilatoneTransformFrame(s, beta, *f.c), 4u);
    EXPECT_EQ(f.NonZeroOut(), (std::vector<UInt32>{4, 21, 210}));
    EXPECT_EQ(f.Out(4), f.In(2));
    EXPECT_EQ(f.Out(21), f.In(10));
    EXPECT_EQ(f.Out(210), f.In(100));
}

// With alpha and beta 1 the position works out as k − k/bins, less than one bin short of k, and
// the ceiling brings it back to k. This holds as long as single precision can still resolve the
// remaining fraction at the top bins.
TEST(Transform, AlphaOneAndBetaOneKeepEveryPeakUpTo8192) {
    for (UInt32 N : {512u, 1024u, 8192u}) {
        Frame f(N);
        f.Clear();
        // A peak every fourth bin, the densest the picker allows.
        for (UInt32 k = 2; k + 2 < f.Bins(); k += 4) f.Put(k, 1.0f + 1e-3f * k, -0.5f);
        dilatone::Settings s = DefaultSettings(N);
        s.alpha = 1.0f;
        // For N = 512 the peaks sit at 2, 6, … 254, which is (256 − 2)/4 + 1 = 64.
        EXPECT_EQ(DilatoneTransformFrame(s, 1.0f, *f.c), (N / 2 - 2) / 4 + 1) << N;
        for (UInt32 k = 0; k < f.Bins(); ++k) ASSERT_EQ(f.Out(k), f.In(k)) << "N " << N << " bin " << k;
    }
}

TEST(Transform, AlphaOneAt16384RoundsTheTopPeaksDownOneBin) {
    const UInt32 N = 16384, half = N / 2;
    dilatone::Settings s = DefaultSettings(N);
    s.alpha = 1.0f;
    Frame f(N);
    // Starts at the last bin that stays put and ends at the highest one with two neighbours above
    // it.
    for (UInt32 k = half - 6; k <= half - 2; ++k) {
        f.Clear();
        f.Put(k, 1.0f, 1.0f);
        DilatoneTransformFrame(s, 1.0f, *f.c);
        // Bin 8187 should map to 8186 + 6/8193, about 0.0007 of a bin above 8186. Floats near 3
        // are 2^-22 apart, which is 2^-10 of a bin after the factor 4096, so the fraction is
        // rounded away and the ceiling gives 8186. Bin 8186 has 7/8193 left over, which survives.
        const UInt32 expected = k >= half - 5 ? k - 1 : k;
        EXPECT_EQ(f.NonZeroOut(), std::vector<UInt32>{expected}) << "peak in bin " << k;
    }
}

TEST(Transform, RegionsSplitHalfwayBetweenPeaksAndMoveRigidly) {
    Frame f(512);
    RisingFloor(f);
    f.Put(10, 1.0f, 0.0f);
    f.Put(20, 2.0f, 0.0f);
    dilatone::Settings s = DefaultSettings(512);
    EXPECT_EQ(DilatoneTransformFrame(s, 1.0f, *f.c), 2u);

    // The shifts are read off the output, so the checks below test that whole regions move with
    // their peaks and not the warp formula again. Here bin 10 lands in 21 and bin 20 in 43: shifts
    // of 11 and 23.
    const int shift1 = f.Find(f.In(10)) - 10;
    const int shift2 = f.Find(f.In(20)) - 20;
    ASSERT_GT(shift1, 0);
    ASSERT_GT(shift2, shift1 + 1);  // the moved regions neither touch nor overlap
    const int bins = static_cast<int>(f.Bins());
    std::vector<bool> covered(bins, false);
    // The midpoint, bin 15, belongs to the upper peak. With the shifts above, the regions land in
    // 11 … 25 and from 38 up, and the bins between and below must be zero.
    for (int b = 0; b <= 14; ++b) {  // first region: bins 0 … 14
        EXPECT_EQ(f.Out(b + shift1), f.In(b)) << b;
        covered[b + shift1] = true;
    }
    for (int b = 15; b + shift2 < bins; ++b) {  // second region: 15 … N/2, its top cut at Nyquist
        EXPECT_EQ(f.Out(b + shift2), f.In(b)) << b;
        covered[b + shift2] = true;
    }
    for (int k = 0; k < bins; ++k)
        if (!covered[k]) {
            EXPECT_EQ(f.Out(k), std::complex<float>()) << k;
        }
}

TEST(Transform, RegionsPushedPastEitherEndAreClippedOrDropped) {
    // Down: the region of bin 10 (0 … 24) falls wholly below DC; the region
    // of bin 40 (25 … N/2) loses its bottom.
    Frame f(512);
    RisingFloor(f);
    f.Put(10, 1.0f, 0.0f);
    f.Put(40, 2.0f, 0.0f);
    dilatone::Settings s = DefaultSettings(512);
    s.alpha = 1.0f;
    DilatoneTransformFrame(s, 0.8f, *f.c);
    // Bin 40 moves to 7, a shift of −33, so source bins 25 … 32 fall below DC and bin 33 lands in
    // bin 0. Bin 10 moves to −17, a shift of −27, which takes its top bin 24 to −3.
    const int shift = f.Find(f.In(40)) - 40;
    ASSERT_LT(shift, -25);
    const int bins = static_cast<int>(f.Bins());
    for (int k = 0; k < bins; ++k) {
        // Output bins whose source would lie above Nyquist, 224 and up here, must be zero.
        const std::complex<float> expected = k - shift < bins ? f.In(k - shift) : std::complex<float>();
        ASSERT_EQ(f.Out(k), expected) << k;
    }

    // Up: one region moved beyond Nyquist leaves nothing.
    RisingFloor(f);
    f.Put(10, 1.0f, 0.0f);
    s.alpha = 5.0f;
    EXPECT_EQ(DilatoneTransformFrame(s, 3.0f, *f.c), 1u);
    // The previous call left output in these bins, so this also checks that the transform clears
    // what it does not write.
    EXPECT_TRUE(f.NonZeroOut().empty());
}

TEST(Transform, SilentFrameStaysSilent) {
    Frame f(1024);
    f.Clear();
    dilatone::Settings s = DefaultSettings(1024);
    // Even with random phases on, a frame without peaks has no region to copy.
    s.randomizePhases = true;
    for (float beta : {0.5f, 1.0f, 3.0f}) {
        EXPECT_EQ(DilatoneTransformFrame(s, beta, *f.c), 0u);
        EXPECT_TRUE(f.NonZeroOut().empty());
    }
}

TEST(Transform, PositionsFarOffTheSpectrumOrNaNDropTheirRegions) {
    Frame f(512);
    RisingFloor(f);
    f.Put(10, 1.0f, 0.0f);
    f.Put(100, 1.0f, 0.0f);
    dilatone::Settings s = DefaultSettings(512);
    // Converting positions like these to an integer is undefined in C++, so the range test has to
    // come before the conversion and be written so that NaN fails it too.
    for (float beta : {NAN, INFINITY, -INFINITY, 1e30f, -1e30f}) {
        EXPECT_EQ(DilatoneTransformFrame(s, beta, *f.c), 2u);
        EXPECT_TRUE(f.NonZeroOut().empty()) << beta;
    }
}

// ---- cutoffs ---------------------------------------------------------------------------------

TEST(Transform, CutoffsClearBinsButNeverNyquist) {
    struct Case {
        UInt32 lo, hi;
        UInt32 clearFrom, clearTo;  // cleared bins, besides [0, lo)
    };
    const Case cases[] = {
        {0, 256, 0, 0},       // 0 % and 100 %: nothing cleared
        {256, 256, 0, 0},     // lo 100 %: all but Nyquist
        {0, 0, 0, 256},       // hi 0 %: all but Nyquist
        {128, 256, 0, 0},     // lo 50 %
        {0, 128, 128, 256},   // hi 50 %
        {100, 50, 50, 256},   // crossed: both apply
    };
    Frame f(512);
    for (const Case& c : cases) {
        for (UInt32 k = 0; k < f.Bins(); ++k) f.Put(k, 0.01f, 0.02f);  // a plateau holds no peak
        f.Put(10, 1.0f, 0.0f);                                           // one peak: one region, shift 0
        dilatone::Settings s = DefaultSettings(512);
        s.alpha = 1.0f;
        s.loCut = c.lo;
        s.hiCut = c.hi;
        DilatoneTransformFrame(s, 1.0f, *f.c);
        for (UInt32 k = 0; k < f.Bins(); ++k) {
            // In the crossed case lo 100 clears 0 … 99 and hi 50 clears 50 … 255, which leaves
            // Nyquist, bin 256, alone.
            const bool cleared = k < c.lo || (k >= c.clearFrom && k < c.clearTo);
            ASSERT_EQ(f.Out(k), cleared ? std::complex<float>() : f.In(k)) << "lo " << c.lo << " hi " << c.hi << " bin " << k;
        }
    }
}

// ---- random phases ---------------------------------------------------------------------------

// The table is bin 0 first, θ = float(2π · double(float(rand()) / 2^31)),
// from the one shared generator: the next number after it is the
// sequence's next.
TEST(PhaseTable, DrawnFromTheSharedGeneratorBinZeroFirst) {
    for (UInt32 N : {512u, 2048u}) {
        // Seeded before the Frame is built, as its construction does the drawing. The same seed is
        // then replayed by hand below.
        srand(5 + N);
        Frame f(N);
        const int next = rand();
        srand(5 + N);
        for (UInt32 k = 0; k < f.Bins(); ++k) {
            // The comparison is exact, so the roundings must come in this order: large draws lose
            // low bits on conversion to float, the product with 2π is taken in double, and the
            // angle is rounded to float before the sine and cosine.
            const float u = static_cast<float>(rand()) / 2147483648.0f;
            const float theta = static_cast<float>(2.0 * 3.14159265358979323846 * static_cast<double>(u));
            ASSERT_EQ(f.c->phasorCos[k], std::cos(theta)) << "N " << N << ", bin " << k;
            ASSERT_EQ(f.c->phasorSin[k], std::sin(theta)) << "N " << N << ", bin " << k;
        }
        EXPECT_EQ(rand(), next) << "N " << N << ": one draw per bin, none besides";
    }
}

// R = ((r mod bins) >> 1) + 1, at most H, from the frame's one draw r.
// Seeds are chosen so that r mod bins hits both ends and the clamp.
TEST(Transform, PhaseRotationFollowsTheDrawnNumber) {
    const UInt32 N = 512;
    const UInt32 bins = N / 2 + 1, H = bins >> 1;
    struct Case {
        UInt32 residue;  // r mod bins
        UInt32 R;
    };
    // With 257 bins H is 128. Residue 253 gives 126 + 1 = 127, 255 gives 127 + 1 = 128, and 256
    // would give 129 and is held at 128.
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {100, 51}, {253, 127}, {254, 128}, {255, 128}, {256, 128}};
    dilatone::Settings s = DefaultSettings(N);
    s.randomizePhases = true;
    for (bool reference : {false, true}) {
        for (const Case& c : cases) {
            unsigned seed = 1;
            for (;; ++seed) {
                ASSERT_LT(seed, 1000000u) << "no seed draws residue " << c.residue;
                srand(seed);
                if (static_cast<UInt32>(rand()) % bins == c.residue) break;
            }
            ASSERT_LE(c.R, H);
            Frame f(N);
            f.Clear();
            f.Put(10, 1.0f, 0.0f);
            // Copies, because the transform rotates the tables in place.
            const std::vector<float> cosBefore(f.c->phasorCos, f.c->phasorCos + bins);
            const std::vector<float> sinBefore(f.c->phasorSin, f.c->phasorSin + bins);
            // Seeded again because both the search and the Frame's construction have used the
            // generator; the transform's draw must be the first after this.
            srand(seed);
            if (reference)
                DilatoneTransformFrameReference(s, 1.0f, *f.c);
            else
                DilatoneTransformFrame(s, 1.0f, *f.c);
            for (UInt32 i = 0; i < bins; ++i) {
                // A left rotation with wrap: for R = 51 entry 0 takes old entry 51 and entry 206
                // takes old entry 0.
                ASSERT_EQ(f.c->phasorCos[i], cosBefore[(i + c.R) % bins])
                    << (reference ? "plain" : "fast") << ", residue " << c.residue << ", entry " << i;
                ASSERT_EQ(f.c->phasorSin[i], sinBefore[(i + c.R) % bins]) << "residue " << c.residue << ", entry " << i;
            }
        }
    }
}

TEST(Transform, RandomPhasesRotateEveryBinAndShuffleTheTable) {
    const UInt32 N = 512;
    Frame f(N);
    const UInt32 bins = f.Bins(), H = bins >> 1;
    dilatone::Settings s = DefaultSettings(N);
    s.alpha = 1.0f;
    s.randomizePhases = true;
    auto fill = [&f] {
        f.Clear();
        for (UInt32 k = 2; k + 2 < f.Bins(); k += 4) f.Put(k, 1.0f, 0.5f);
    };
    srand(11);
    std::vector<UInt32> rotations;
    std::vector<std::complex<float>> previous;
    for (int frame = 0; frame < 300; ++frame) {
        fill();
        const std::vector<float> cosBefore(f.c->phasorCos, f.c->phasorCos + bins);
        const std::vector<float> sinBefore(f.c->phasorSin, f.c->phasorSin + bins);
        DilatoneTransformFrame(s, 1.0f, *f.c);

        std::vector<std::complex<float>> out(bins);
        for (UInt32 k = 0; k < bins; ++k) {
            out[k] = f.Out(k);
            const float re = f.In(k).real(), im = f.In(k).imag();
            // The input times cos + i·sin from the tables as they stood before the call: the
            // rotation takes effect for the next frame. Alpha and beta of 1 keep every bin in
            // place, so bin k pairs with entry k.
            ASSERT_EQ(out[k].real(), re * cosBefore[k] - im * sinBefore[k]) << k;
            ASSERT_EQ(out[k].imag(), re * sinBefore[k] + im * cosBefore[k]) << k;
        }
        if (!previous.empty()) {
            EXPECT_NE(out, previous) << "identical frames, different output";
        }
        previous = out;

        // The tables moved left by one R in 1 … N/4.
        UInt32 R = 0;
        // Takes the smallest rotation that explains both tables; R stays 0 if none in the range
        // does.
        for (UInt32 r = 1; r <= H && R == 0; ++r) {
            bool match = true;
            for (UInt32 i = 0; i < bins && match; ++i)
                match = f.c->phasorCos[i] == cosBefore[(i + r) % bins] && f.c->phasorSin[i] == sinBefore[(i + r) % bins];
            if (match) R = r;
        }
        ASSERT_NE(R, 0u) << "frame " << frame;
        rotations.push_back(R);
    }
    const auto [low, high] = std::minmax_element(rotations.begin(), rotations.end());
    // R below 20 comes from 38 of the 257 residues and R above 108 from 41, so 300 frames are
    // practically certain to show both.
    EXPECT_LT(*low, 20u);
    EXPECT_GT(*high, H - 20);
}

}  // namespace
