// OscBank: how many oscillators sound for a pitch factor, the threshold,
// the exact samples of a gliding then steady oscillator, wrapping in both
// directions, accumulation into the output, and the table index at the wrap.
#include <gtest/gtest.h>

#include "PhaseVocoder.h"
#include "record.h"

#include <cmath>
#include <vector>

namespace {

// With R = 8192 and P = 1 one hertz is one table position per sample.
constexpr uint32_t kRate = 8192;

TEST(OscBank, PitchFactorSetsHowManyBinsSound) {
    struct Case {
        float pitch;
        int64_t sounding;
    };
    const uint32_t N2 = 512;
    const uint32_t R = 44100;
    for (const Case& c : {Case{1.0f, 512}, Case{0.5f, 512}, Case{2.0f, 256}, Case{3.0f, 170}}) {
        SCOPED_TRACE(testing::Message() << "P = " << c.pitch);
        Record record(N2);
        std::vector<float> C(2 * N2 + 2);
        for (uint32_t k = 0; k <= N2; ++k) {
            C[2 * k] = 1.0f;
            C[2 * k + 1] = 100.0f;
        }
        std::vector<float> out(64, 0.0f);
        OscBank(C.data(), N2, R, 64, out.data(), c.pitch, 0.0f, &record.state);

        const float increment = 100.0f * (c.pitch * 8192.0f / static_cast<float>(R));
        for (int64_t k = 0; k <= N2; ++k) {
            const bool sounds = k < c.sounding;
            ASSERT_EQ(C[2 * k + 1], sounds ? increment : 100.0f) << "bin " << k;
            ASSERT_EQ(record.oscAmp[k], sounds ? 1.0f : 0.0f) << "bin " << k;
        }
    }
}

TEST(OscBank, AmplitudeBelowThresholdIsSilencedButEqualSounds) {
    struct Case {
        float amplitude;
        bool sounds;
    };
    const float threshold = 0.5f;
    for (const Case& c : {Case{0.5f, true}, Case{0.4999f, false}, Case{0.0f, false}}) {
        SCOPED_TRACE(testing::Message() << "amplitude " << c.amplitude);
        Record record(8);
        std::vector<float> C(18, 0.0f);
        C[2] = c.amplitude;
        C[3] = 1000.0f;
        std::vector<float> out(4, 0.0f);
        OscBank(C.data(), 8, kRate, 4, out.data(), 1.0f, threshold, &record.state);

        EXPECT_EQ(C[2], c.sounds ? c.amplitude : 0.0f);
        EXPECT_EQ(record.oscAmp[1], c.sounds ? c.amplitude : 0.0f);
        EXPECT_EQ(record.oscFreq[1], 1000.0f);  // the increment is taken either way
        EXPECT_EQ(out[3] != 0.0f, c.sounds);
        // A silent oscillator does not advance.
        EXPECT_EQ(record.oscIndex[1] != 0.0f, c.sounds);
    }
}

// 1024 Hz at R = 8192: a first hop fading in from silence, then steady
// hops a quarter of the table apart, wrapping past 8192, added onto what
// the output already holds.
TEST(OscBank, GlidesInThenRunsSteadyAndAccumulates) {
    const uint32_t N2 = 8;
    const uint32_t hop = 4;
    const float A = 0.75f;
    Record record(N2);
    const std::vector<float>& table = record.oscTable;

    // Positions per hop: the first glides its increment 0, 256, 512, 768.
    const int positions[3][4] = {{0, 0, 256, 768}, {1536, 2560, 3584, 4608}, {5632, 6656, 7680, 512}};
    const float gains[3][4] = {{0.0f, A / 4, A / 2, 3 * A / 4}, {A, A, A, A}, {A, A, A, A}};
    for (int h = 0; h < 3; ++h) {
        SCOPED_TRACE(testing::Message() << "hop " << h);
        std::vector<float> C(2 * N2 + 2, 0.0f);
        C[2] = A;
        C[3] = 1024.0f;
        std::vector<float> out(hop, 0.25f);
        OscBank(C.data(), N2, kRate, hop, out.data(), 1.0f, 0.0f, &record.state);
        for (uint32_t n = 0; n < hop; ++n) {
            const int p = positions[h][n];
            EXPECT_FLOAT_EQ(table[p], static_cast<float>(N2 * std::cos(6.28318530717959 * p / 8192.0)));
            EXPECT_EQ(out[n], 0.25f + gains[h][n] * table[p]) << "sample " << n;
        }
    }
    EXPECT_EQ(record.oscIndex[1], 1536.0f);
}

TEST(OscBank, NegativeFrequencyWrapsBelowZero) {
    const uint32_t N2 = 8;
    const float A = 2.0f;
    Record record(N2);
    std::vector<float> C(2 * N2 + 2, 0.0f);
    std::vector<float> out(4, 0.0f);
    OscBank(C.data(), N2, kRate, 4, out.data(), 1.0f, 0.0f, &record.state);  // builds the table

    record.oscAmp[1] = A;
    record.oscFreq[1] = -1024.0f;
    record.oscIndex[1] = 100.0f;
    C[2] = A;
    C[3] = -1024.0f;
    OscBank(C.data(), N2, kRate, 4, out.data(), 1.0f, 0.0f, &record.state);
    const int positions[4] = {100, 7268, 6244, 5220};
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(out[n], A * record.oscTable[positions[n]]) << "sample " << n;
    EXPECT_EQ(record.oscIndex[1], 4196.0f);
}

// −0.0001 + 8192 rounds to 8192 in float: the lookup must read slot 0, the
// same phase, and never the slot past the table's end.
TEST(OscBank, PositionRoundingUpToTableLengthReadsSlotZero) {
    const uint32_t N2 = 8;
    const float A = 1.0f;
    Record record(N2);
    std::vector<float> C(2 * N2 + 2, 0.0f);
    std::vector<float> out(3, 0.0f);
    OscBank(C.data(), N2, kRate, 3, out.data(), 1.0f, 0.0f, &record.state);

    record.oscAmp[1] = A;
    record.oscFreq[1] = -0.0001f;
    C[2] = A;
    C[3] = -0.0001f;
    ASSERT_EQ(-0.0001f + 8192.0f, 8192.0f);
    OscBank(C.data(), N2, kRate, 3, out.data(), 1.0f, 0.0f, &record.state);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(out[n], A * static_cast<float>(N2)) << "sample " << n;
    EXPECT_GE(record.oscIndex[1], 0.0f);
    EXPECT_LT(record.oscIndex[1], 8192.0f);
}

}  // namespace
