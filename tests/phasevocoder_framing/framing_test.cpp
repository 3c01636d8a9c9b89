// The framing operations: windows, the rotated fold and overlap-add, and the
// shifts that carry a stream through overlapping frames.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "PhaseVocoder.h"

namespace {

// The generator is seeded on each call, so the same n and seed give the same samples again. Each
// input, window and frame in a test takes its own seed, so a kernel that mixed up its arguments
// would not match by chance.
std::vector<float> RandomSamples(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& x : out) x = value(generator);
    return out;
}

// The rotation as first described: add N while negative (here many N at a
// time, which keeps the residue), then the unsigned remainder.
uint32_t SlowReduce(int32_t time, uint32_t N) {
    // Held in 64 bits because adding to an int32_t could overflow. INT32_MIN with N = 8 climbs in
    // steps of 2^23 and reaches zero after 256 additions.
    int64_t t = time;
    while (t < 0) t += static_cast<int64_t>(N) << 20;
    // For N = 8, time −17 becomes 8388591 after one addition, and its remainder is 7, the same
    // residue as −17 + 24.
    return static_cast<uint32_t>(static_cast<uint64_t>(t) % N);
}

// Stricter than ==: it tells −0 from +0, and it accepts a NaN when the bit patterns agree.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Both signs, exact multiples of 8 and 16 and their neighbours, and the ends of the range.
// INT32_MIN is a multiple of both frame sizes and so rotates by 0, while INT32_MIN + 5 rotates by
// 5.
const int32_t kTimes[] = {0, 1, 3, 7, 8, 9, -1, -7, -8, -16, -17, 8 * 5 + 3, INT32_MIN, INT32_MAX, INT32_MIN + 5};

TEST(Fold, MatchesTheRotatedSumForEveryTime) {
    for (uint32_t N : {8u, 16u}) {
        const auto input = RandomSamples(2 * N, 1);
        const auto window = RandomSamples(2 * N, 2);
        for (int32_t time : kTimes) {
            const uint32_t t = SlowReduce(time, N);
            std::vector<float> frame(N, 12345.0f);  // stale contents must be overwritten
            Fold(input.data(), window.data(), frame.data(), N, time);
            for (uint32_t j = 0; j < N; ++j) {
                // Input samples j and j + N share one frame slot, (j + t) % N. With N = 8 and time
                // −1, t is 7: j = 0 goes to slot 7 and j = 1 wraps round to slot 0.
                const float first = input[j] * window[j];
                const float second = input[j + N] * window[j + N];
                EXPECT_TRUE(SameBits(frame[(j + t) % N], first + second)) << "N " << N << " time " << time << " j " << j;
            }
        }
    }
}

TEST(Fold, StartTimeAndMinusOne) {
    const uint32_t N = 8;
    const auto input = RandomSamples(2 * N, 3);
    const auto window = RandomSamples(2 * N, 4);
    std::vector<float> frame(N);

    // −2N is a whole number of turns, so nothing rotates and slot j holds samples j and j + N.
    Fold(input.data(), window.data(), frame.data(), N, -2 * static_cast<int32_t>(N));  // the kernel's start
    EXPECT_EQ(frame[0], input[0] * window[0] + input[N] * window[N]);
    EXPECT_EQ(frame[5], input[5] * window[5] + input[N + 5] * window[N + 5]);

    // One step back is the same as N − 1 steps forward: the first sample goes to the last slot and
    // the second to slot 0.
    Fold(input.data(), window.data(), frame.data(), N, -1);
    EXPECT_EQ(frame[N - 1], input[0] * window[0] + input[N] * window[N]);
    EXPECT_EQ(frame[0], input[1] * window[1] + input[N + 1] * window[N + 1]);
}

TEST(OverlapAdd, FourPointFrameRotatedByOne) {
    const float frame[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const std::vector<float> ones(8, 1.0f);
    std::vector<float> output(8, 0.5f);
    // Output i takes frame[(i + 1) % 4], so the frame is read as 2, 3, 4, 1 and then repeats over
    // the second half. The 0.5 already in the output stays in each sum.
    OverlapAdd(frame, 4, ones.data(), output.data(), 1);
    EXPECT_EQ(output, (std::vector<float>{2.5f, 3.5f, 4.5f, 1.5f, 2.5f, 3.5f, 4.5f, 1.5f}));
    // It only ever adds.
    OverlapAdd(frame, 4, ones.data(), output.data(), 1);
    EXPECT_EQ(output, (std::vector<float>{4.5f, 6.5f, 8.5f, 2.5f, 4.5f, 6.5f, 8.5f, 2.5f}));
}

TEST(OverlapAdd, MatchesTheRotatedProductForEveryTime) {
    for (uint32_t N : {8u, 16u}) {
        const auto frame = RandomSamples(N, 5);
        const auto window = RandomSamples(2 * N, 6);
        // Nonzero contents show that the product is added to the output and does not replace it.
        const auto before = RandomSamples(2 * N, 7);
        for (int32_t time : kTimes) {
            const uint32_t t = SlowReduce(time, N);
            // A fresh copy for each time, since the call accumulates and a reused buffer would
            // carry the earlier sums along.
            auto output = before;
            OverlapAdd(frame.data(), N, window.data(), output.data(), time);
            for (uint32_t i = 0; i < 2 * N; ++i) {
                // Reads the frame with the rotation Fold writes with. Calling both with the same
                // time therefore brings sample j back to positions j and j + N.
                const float product = frame[(i + t) % N] * window[i];
                EXPECT_TRUE(SameBits(output[i], product + before[i])) << "N " << N << " time " << time << " i " << i;
            }
        }
    }
}

// With 8 slots and a hop of 3, the oldest three samples drop out, the other five move to slots 0
// to 4 and the hop fills slots 5 to 7.
TEST(ShiftIn, AppendsOneHopAndScalesOnlyIt) {
    const std::vector<float> old = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto hop = RandomSamples(3, 8);

    auto buffer = old;
    ShiftIn(hop.data(), buffer.data(), 8, 3, 1.0f);
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 5), std::vector<float>(old.begin() + 3, old.end()));
    // At scale 1 the hop must arrive bit for bit.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(buffer[5 + i], hop[i]));

    buffer = old;
    ShiftIn(hop.data(), buffer.data(), 8, 3, 0.5f);
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + 5), std::vector<float>(old.begin() + 3, old.end()));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer[5 + i], hop[i] * 0.5f);

    // A NaN scale is "not 1" and is applied.
    buffer = old;
    ShiftIn(hop.data(), buffer.data(), 8, 3, NAN);
    // The last of the old samples, now in slot 4, is still 8: the scale must not reach what was
    // already in the buffer.
    EXPECT_EQ(buffer[4], 8.0f);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(buffer[5 + i]));

    // A hop as long as the buffer replaces it.
    const auto whole = RandomSamples(8, 9);
    buffer = old;
    ShiftIn(whole.data(), buffer.data(), 8, 8, 1.0f);
    EXPECT_EQ(buffer, whole);
}

TEST(ShiftOut, EmitsTheOldestHopAndClearsTheEnd) {
    std::vector<float> buffer = {1, 2, 3, 4, 5, 6, 7, 8};
    // Filled with −1, which is not in the buffer, so an entry left unwritten would show.
    float out[3] = {-1, -1, -1};
    ShiftOut(out, buffer.data(), 8, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 2, 3}));
    // The freed end must be zero, because OverlapAdd adds to whatever is there and old samples
    // would sound again.
    EXPECT_EQ(buffer, (std::vector<float>{4, 5, 6, 7, 8, 0, 0, 0}));
}

TEST(ResetInput, ClearsExactlyCount) {
    std::vector<float> buffer(6, 3.0f);
    ResetInput(buffer.data(), 4);
    EXPECT_EQ(buffer, (std::vector<float>{0, 0, 0, 0, 3, 3}));
}

// The window spans 2N samples: zero at the start, one at N, and one half at N/2 and 3N/2. The
// analysis window is the synthesis window times one constant.
TEST(MakeWindows, HannWindowsAndAnalysisScale) {
    const uint32_t N = 512;
    std::vector<float> analysis(2 * N), synthesis(2 * N);
    MakeWindows(analysis.data(), synthesis.data(), 2 * N, N);
    EXPECT_EQ(synthesis[0], 0.0f);
    EXPECT_EQ(synthesis[N], 1.0f);
    EXPECT_EQ(synthesis[N / 2], 0.5f);
    EXPECT_EQ(synthesis[N + N / 2], 0.5f);
    // For N = 512 the scale is (1/512) · (9/26), about 0.000676. The product is taken in double
    // and rounded to float once at the end; rounding elsewhere could miss the exact comparison
    // below.
    const float a = static_cast<float>(1.0 / 512.0);
    const float L = static_cast<float>(std::log2(512.0));
    const float s = static_cast<float>(static_cast<double>(a) * (static_cast<double>(L) / 26.0));
    for (uint32_t i = 0; i < 2 * N; ++i) ASSERT_EQ(analysis[i], synthesis[i] * s) << i;

    // For N = 8192 the scale is exactly 2^-14.
    const uint32_t big = 8192;
    std::vector<float> bigAnalysis(2 * big), bigSynthesis(2 * big);
    MakeWindows(bigAnalysis.data(), bigSynthesis.data(), 2 * big, big);
    // (1/8192) · (13/26) is 2^-13 · 2^-1. The window is 1 at its middle, so that entry shows the
    // scale itself.
    EXPECT_EQ(bigAnalysis[big], std::ldexp(1.0f, -14));
}

TEST(ResetPhaseVocoder, ClearsThePerBinArraysAndSetsTheFlags) {
    const uint32_t N2 = 256;
    const float mark = 7.0f;
    // One extra entry per array shows nothing beyond N2 is touched.
    std::vector<float> arrays[5];
    // Bins run from 0 to N2 inclusive, which takes N2 + 1 entries; the one at N2 + 1 is the guard.
    for (auto& a : arrays) a.assign(N2 + 2, mark);
    std::vector<float> table(8192, mark);
    float scratch = mark;

    PhaseVocoderState state{};
    state.analysisPhase = arrays[0].data();
    state.synthesisPhase = arrays[1].data();
    state.oscAmp = arrays[2].data();
    state.oscFreq = arrays[3].data();
    state.oscIndex = arrays[4].data();
    state.oscTable = table.data();
    // These point at a local float, not at heap memory, so a reset that tried to free them would
    // be caught.
    state.binFrequency = &scratch;
    state.polarScratch = &scratch;
    state.phaseScratch = &scratch;
    state.scratchBins = 99;
    state.convertFactor = 3.0f;
    state.oscCount = 12;

    ResetPhaseVocoder(N2, &state);

    for (const auto& a : arrays) {
        for (uint32_t k = 0; k <= N2; ++k) ASSERT_EQ(a[k], 0.0f) << k;
        EXPECT_EQ(a[N2 + 1], mark);
    }
    // Reset leaves the oscillator table as it was and only raises the first-call flags.
    for (float v : table) ASSERT_EQ(v, mark);
    // The state began zeroed, so −1 here and the 1s below can only have been written by the reset.
    EXPECT_EQ(state.resetMarker, -1);
    EXPECT_EQ(state.convertFirst, 1);
    EXPECT_EQ(state.oscBankFirst, 1);
    EXPECT_EQ(state.unconvertFirst, 1);
    // The arrays Convert made are still its own to reuse or free.
    EXPECT_EQ(state.binFrequency, &scratch);
    EXPECT_EQ(state.scratchBins, 99u);
}

}  // namespace
