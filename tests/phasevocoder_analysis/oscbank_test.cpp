// OscBank: how many oscillators sound for a pitch factor, the threshold,
// the exact samples of a gliding then steady oscillator, wrapping in both
// directions, accumulation into the output, the table index at the wrap,
// and frequencies far outside the audio range.
#include <gtest/gtest.h>

#include "PhaseVocoder.h"
#include "record.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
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

// ---- frequencies far outside the audio range -------------------------------------

// The per-sample rule written out as the step loop: glide, look up, advance,
// take whole turns away one at a time. Only used where that loop ends.
struct StepLoopOscillator {
    float amp = 0.0f, inc = 0.0f, pos = 0.0f;

    void Hop(const std::vector<float>& table, float newAmp, float newInc, uint32_t hop, float* out) {
        const float hopInverse = static_cast<float>(1.0 / hop);
        const float fstep = (newInc - inc) * hopInverse;
        const float astep = (newAmp - amp) * hopInverse;
        float a = amp, f = inc, p = pos;
        if (!(astep == 0.0f && a == 0.0f)) {
            for (uint32_t n = 0; n < hop; ++n) {
                out[n] = out[n] + a * table[static_cast<size_t>(p)];
                p = p + f;
                while (p >= 8192.0f) p -= 8192.0f;
                while (p < 0.0f) p += 8192.0f;
                if (p >= 8192.0f) p = 0.0f;
                a = a + astep;
                f = f + fstep;
            }
        }
        amp = newAmp;
        inc = newInc;
        pos = p;
    }
};

// Up to increments of 2^31 (the step loop then runs 2^18 times a sample),
// gliding between frequencies of either sign: the same samples and the same
// end position, bit for bit.
TEST(OscBank, LargeIncrementsWrapExactlyAsStepByStep) {
    const uint32_t N2 = 4, hop = 8;
    // Whole turns downward first: from position 0 they land on −0, which the
    // step loop leaves as +0.
    const float frequencies[] = {-24576.0f, 3000.0f, -1.0e6f, 7.0e7f, 2.0e9f, -2.1e9f, 1.0e5f, 1.9e9f, 0.0f, -5.0e8f};
    for (float start : {0.0f, 8191.5f}) {
        SCOPED_TRACE(testing::Message() << "start position " << start);
        Record record(N2);
        std::vector<float> C(2 * N2 + 2, 0.0f), out(hop, 0.0f), expected(hop, 0.0f);
        OscBank(C.data(), N2, kRate, hop, out.data(), 1.0f, 0.0f, &record.state);  // builds the table
        record.oscIndex[1] = start;
        record.oscFreq[1] = frequencies[0];
        record.oscAmp[1] = 1.5f;
        StepLoopOscillator model;
        model.pos = start;
        model.inc = frequencies[0];
        model.amp = 1.5f;
        for (float f : frequencies) {
            SCOPED_TRACE(testing::Message() << "to " << f << " Hz");
            std::fill(out.begin(), out.end(), 0.5f);
            std::fill(expected.begin(), expected.end(), 0.5f);
            C[2] = 1.5f;
            C[3] = f;  // at R = 8192, P = 1 the increment is the frequency
            OscBank(C.data(), N2, kRate, hop, out.data(), 1.0f, 0.0f, &record.state);
            model.Hop(record.oscTable, 1.5f, f, hop, expected.data());
            for (uint32_t n = 0; n < hop; ++n) ASSERT_EQ(out[n], expected[n]) << "sample " << n;
            ASSERT_EQ(std::signbit(record.oscIndex[1]), std::signbit(model.pos));
            ASSERT_EQ(record.oscIndex[1], model.pos);
        }
    }
}

// Runs OscBank on another thread and fails the whole run if it has not
// returned within the deadline (a hung thread cannot be stopped).
void OscBankWithin(std::chrono::seconds deadline, float* C, uint32_t N2, uint32_t hop, float* out, Record& record) {
    auto done = std::async(std::launch::async, [&] { OscBank(C, N2, 44100, hop, out, 1.0f, 0.0f, &record.state); });
    if (done.wait_for(deadline) != std::future_status::ready) {
        std::fprintf(stderr, "OscBank did not return within %lld s\n", static_cast<long long>(deadline.count()));
        std::_Exit(1);
    }
}

// From 2^37 up, and at infinity, taking 8192 away no longer moves the
// position. Every call returns at once, every lookup stays in the table,
// and a non-finite frequency leaves its oscillator silent while its
// neighbour, at 440 Hz, sounds as usual.
TEST(OscBank, HugeAndNonFiniteFrequenciesReturnBoundedAndSilenceOnlyTheNonFinite) {
    const uint32_t N2 = 4, hop = 64;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float frequency;
        bool sounds;
    };
    const Case cases[] = {{1.0e12f, true},   {-1.0e12f, true}, {3.0e38f, true}, {-3.4e38f, true},
                          {inf, false},       {-inf, false},    {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz");
        Record record(N2);
        std::vector<float> C(2 * N2 + 2, 0.0f), out(hop), alone(hop);
        // Three hops: a glide in from silence, a steady hop, then a glide back
        // to 440 Hz from the extreme (still silent when the extreme is not finite).
        const float frequencies[3] = {c.frequency, c.frequency, 440.0f};
        StepLoopOscillator neighbour;
        for (int h = 0; h < 3; ++h) {
            SCOPED_TRACE(testing::Message() << "hop " << h);
            std::fill(C.begin(), C.end(), 0.0f);
            C[2] = 1.0f;
            C[3] = frequencies[h];
            C[4] = 0.5f;
            C[5] = 440.0f;
            std::fill(out.begin(), out.end(), 0.0f);
            OscBankWithin(std::chrono::seconds(10), C.data(), N2, hop, out.data(), record);

            std::fill(alone.begin(), alone.end(), 0.0f);
            neighbour.Hop(record.oscTable, 0.5f, 440.0f * (8192.0f / 44100.0f), hop, alone.data());
            bool differs = false;
            for (uint32_t n = 0; n < hop; ++n) {
                ASSERT_TRUE(std::isfinite(out[n])) << "sample " << n;
                ASSERT_LE(std::fabs(out[n]), 1.5f * N2) << "sample " << n;
                differs = differs || out[n] != alone[n];
            }
            if (!c.sounds) {
                EXPECT_FALSE(differs) << "the non-finite oscillator sounded";
            } else if (h < 2) {
                EXPECT_TRUE(differs);
            }
            EXPECT_GE(record.oscIndex[1], 0.0f);
            EXPECT_LT(record.oscIndex[1], 8192.0f);
        }
        // Once both ends are finite again it sounds.
        std::fill(out.begin(), out.end(), 0.0f);
        C[2] = 1.0f;
        C[3] = 440.0f;
        C[4] = 0.0f;
        C[5] = 0.0f;
        OscBankWithin(std::chrono::seconds(10), C.data(), N2, hop, out.data(), record);
        EXPECT_NE(out[hop - 1], 0.0f);
    }
}

}  // namespace
