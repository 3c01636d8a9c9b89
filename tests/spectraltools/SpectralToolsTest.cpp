// Small hand-worked frames for every spectral channel operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ScriptedRand.h"
#include "SpectralTools.h"

namespace {

using Floats = std::vector<float>;

// Exact float comparison of whole arrays, with the index of the first mismatch.
void ExpectFloats(const Floats& expected, const Floats& actual) {
    // ASSERT leaves only this helper, but it does so before the loop could read past the shorter
    // array. The comparison below treats −0 and +0 as equal, and a NaN never matches.
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], actual[i]) << "float " << i;
}

// ---- InterpolateChannels, FreezeChannels, BlurChannels --------------------------

TEST(InterpolateChannels, MovesEveryFloatTowardTheTarget) {
    // FFT size 4 means three amplitude/frequency pairs, six floats in all. At amount 0.25 the
    // second amplitude becomes 2 + 0.25 · (4 − 2) = 2.5.
    const Floats target{8, 80, 4, 40, -4, -40};
    struct Case {
        float amount;
        Floats expected;
    };
    for (const Case& c : {Case{0.0f, {0, 0, 2, 20, 4, 40}}, Case{1.0f, target},
                          Case{0.25f, {2, 20, 2.5f, 25, 2, 20}}}) {
        SCOPED_TRACE(c.amount);
        Floats frame{0, 0, 2, 20, 4, 40};
        InterpolateChannels(frame.data(), target.data(), 4, c.amount);
        ExpectFloats(c.expected, frame);
    }
}

TEST(FreezeChannels, BlendsIntoTheHeldFrameButNotItsTopFrequency) {
    const Floats live{8, 80, 4, 40, 2, 20};
    struct Case {
        float amount;
        Floats expected;
    };
    // The amount is the weight of the held frame, so 0 follows the live input and 1 holds. At 0.75
    // the first float is 0.25 · 8 + 0.75 · 0 = 2. The −1 marks the top frequency, which must
    // survive every amount.
    for (const Case& c : {Case{0.0f, {8, 80, 4, 40, 2, -1}}, Case{1.0f, {0, 0, 0, 0, 0, -1}},
                          Case{0.75f, {2, 20, 1, 10, 0.5f, -1}}}) {
        SCOPED_TRACE(c.amount);
        Floats frozen{0, 0, 0, 0, 0, -1};
        FreezeChannels(live.data(), frozen.data(), 4, c.amount);
        ExpectFloats(c.expected, frozen);
    }
}

TEST(BlurChannels, AmountBlendsFromFrame1ToFrame2) {
    const Floats frame1{0, 10, -4};
    const Floats frame2{4, 20, 4};
    struct Case {
        float amount;
        Floats expected;
    };
    // At 0.25 the three results are 0 + 0.25 · 4 = 1, 10 + 0.25 · 10 = 12.5 and −4 + 0.25 · 8 =
    // −2.
    for (const Case& c : {Case{0.0f, {0, 10, -4, 99}}, Case{1.0f, {4, 20, 4, 99}}, Case{0.25f, {1, 12.5f, -2, 99}}}) {
        SCOPED_TRACE(c.amount);
        Floats output{0, 0, 0, 99};  // the float past length stays
        BlurChannels(frame1.data(), frame2.data(), output.data(), c.amount, 3);
        ExpectFloats(c.expected, output);
    }
}

// ---- HybridiseChannels -------------------------------------------------------------

// Two channels whose changes since the previous frame are:
//   channel 0: frame1 2 → 6 (+4), frame2 3 → 1 (−2), output 10, leak 0.5 → e = 5
//   channel 1: frame1 3 → 1 (−2), frame2 4 → 4 (0, sign +1), output 2 → e = 1
struct HybridFixture {
    Floats frame1{6, 100, 1, 300};
    // The −7 stands where a frequency would be. It shows that only amplitudes are stored in the
    // previous frames.
    Floats previous1{2, -7, 3, -7};
    Floats frame2{1, 200, 4, 100};
    Floats previous2{3, -7, 4, -7};
    Floats output{10, 0, 2, 0};

    void Run(int16_t mode, int16_t percent, int16_t reset = 0, float leak = 0.5f) {
        // Interpolation 0.25 gives the frequencies 100 + 0.25 · 100 = 125 and 300 − 0.25 · 200 =
        // 250.
        HybridiseChannels(frame1.data(), previous1.data(), frame2.data(), previous2.data(), output.data(), 2, 0.25f,
                          mode, percent, reset, leak);
    }
};

TEST(HybridiseChannels, EachModeBuildsItsAmplitudes) {
    struct Case {
        int16_t mode;
        bool alternative;
        float channel0, channel1;
    };
    // Written against e, the leaked output, and the two changes. Mode 1 adds the interpolated
    // change (5 + 2.5) or gives the interpolated amplitude (6 − 1.25). Mode 2 adds frame2's change
    // or frame1's. Mode 4's alternative adds the size of frame2's change with frame1's sign, 5 +
    // 2; mode 5's does the reverse, 5 − 4, and in channel 1 relies on a zero change counting as
    // positive, 1 + 2. The other branches of modes 4 and 5 add frame1's change. Modes outside 1 to
    // 5 give 0.
    const Case cases[] = {
        {1, true, 7.5f, -0.5f},  {1, false, 4.75f, 1.75f}, {2, true, 3, 1},     {2, false, 9, -1},
        {3, true, 9.5f, -1.5f},  {3, false, 9.5f, -1.5f},  {4, true, 7, 1},     {4, false, 9, -1},
        {5, true, 1, 3},         {5, false, 9, -1},        {0, true, 0, 0},     {6, false, 0, 0},
        {-1, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.alternative ? " alternative" : " otherwise"));
        HybridFixture h;
        scripted_rand::Script({37, 37});
        // Draw mod 100 plus 1 lies between 1 and 100, so percent 100 always selects the
        // alternative and percent 0 never does. The scripted value 37 therefore does not matter.
        h.Run(c.mode, c.alternative ? 100 : 0);
        // Frequencies are interpolated whatever the mode; the previous amplitudes take the frames'.
        ExpectFloats({c.channel0, 125, c.channel1, 250}, h.output);
        // The fixture's frames are the previous ones for the next call, so their amplitudes must
        // be stored even when the mode gives silence.
        ExpectFloats({6, -7, 1, -7}, h.previous1);
        ExpectFloats({1, -7, 4, -7}, h.previous2);
    }
}

TEST(HybridiseChannels, AlternativeTakenWhenDrawModHundredPlusOneIsWithinPercent) {
    // Mode 2: channel 0 gives 3 on the alternative and 9 otherwise.
    struct Case {
        int16_t percent;
        int draw;
        float channel0;
    };
    // Draws 49 and 149 both count as 50, which is still within percent 50, while 50 and 1050 count
    // as 51. The last case, draw 100, wraps round to 1 and so is within percent 1.
    const Case cases[] = {{50, 49, 3}, {50, 50, 9}, {50, 149, 3}, {50, 1050, 9}, {0, 0, 9}, {100, 99, 3}, {1, 100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "percent " << c.percent << ", draw " << c.draw);
        HybridFixture h;
        // The second draw belongs to channel 1, which this test does not look at.
        scripted_rand::Script({c.draw, 99});
        h.Run(2, c.percent);
        EXPECT_EQ(c.channel0, h.output[0]);
    }
}

TEST(HybridiseChannels, DrawsOncePerChannelWhateverTheMode) {
    // Modes 0 and 9 build no amplitude but still use up their draws, so changing the mode does not
    // shift the random sequence for later channels.
    for (int16_t mode : {0, 1, 2, 3, 4, 5, 9}) {
        SCOPED_TRACE(mode);
        HybridFixture h;
        scripted_rand::Script({});
        h.Run(mode, 50);
        EXPECT_EQ(2, scripted_rand::Draws());
    }
}

TEST(HybridiseChannels, ResetThenNoLeakFollowsFrame1) {
    // Mode 2 with percent 0 integrates frame1's changes only: after a reset it
    // reproduces frame1, whatever the leak, and keeps doing so with leak 1.
    Floats previous1(4, 123), previous2(4, 456), output(4, 789);
    const Floats frame2{9, 0, 9, 0};
    const Floats frames[] = {{1, 10, 2, 20}, {4, 10, 0.5f, 20}, {0, 10, 8, 20}};
    // The first call must ignore the fillers 123, 456 and 789 and also the leak of 7, so reset has
    // to act as if the history were zero. The second call then gives 1 · 1 + (4 − 1) = 4 in
    // channel 0. No script is needed because percent 0 never selects the alternative.
    for (int call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        const Floats& frame1 = frames[call];
        HybridiseChannels(frame1.data(), previous1.data(), frame2.data(), previous2.data(), output.data(), 2, 0.0f, 2, 0,
                          call == 0 ? 1 : 0, call == 0 ? 7.0f : 1.0f);
        EXPECT_EQ(frame1[0], output[0]);
        EXPECT_EQ(frame1[2], output[2]);
    }
}

// ---- EnhanceChannels ----------------------------------------------------------------

TEST(EnhanceChannels, SpreadsDecayingCopiesAndScalesTheChannel) {
    struct Case {
        const char* name;
        Floats frame;
        float ratio, rolloff;
        int64_t harmonics;
        Floats expected;
    };
    // The scale g is 1 / harmonics but at least 0.5, and it applies to the source channel, not to
    // its copies: with three harmonics 8 becomes 4, and the copies are 8 · 0.5 = 4 at float 8 and
    // 8 · 0.25 = 2 at float 16. Channels are worked from the top down. A copy that lands higher is
    // thus past its turn and is neither scaled nor spread again, whereas one that lands lower is.
    const Case cases[] = {
        {"no harmonics: unchanged", {1, 5, 2, 6, 3, 7, 4, 8, 5, 9}, 2, 0.5f, 0, {1, 5, 2, 6, 3, 7, 4, 8, 5, 9}},
        {"ratio 2, one harmonic", {0, 1, 0, 1, 8, 1, 0, 1, 0, 1}, 2, 0.5f, 1, {0, 1, 0, 1, 8, 1, 0, 1, 4, 1}},
        // g = 1/3 is raised to 0.5; the third copy would land past N and stops the channel.
        {"copies past N stop",
         {0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         2, 0.5f, 3,
         {0, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0}},
        // A copy landing below is spread again in its own turn, here onto a frequency float.
        {"ratio 0.5 cascades down",
         {0, 100, 0, 100, 0, 100, 0, 100, 8, 100, 0, 100, 0, 100, 0, 100, 0, 100},
         0.5f, 0.5f, 1,
         {0, 101, 2, 100, 4, 100, 0, 100, 8, 100, 0, 100, 0, 100, 0, 100, 0, 100}},
        {"g never below one half", {2, 1, 4, 1, 6, 1}, 100, 1, 4, {1, 1, 2, 1, 3, 1}},
        // Float 2 · −0.2 = −0.4 truncates to 0, which is inside the frame.
        {"small negative position lands at 0", {0, 0, 8, 0, 0, 0}, -0.2f, 0.5f, 1, {4, 0, 8, 0, 0, 0}},
        {"negative position stops", {0, 0, 8, 0, 0, 0}, -1, 0.5f, 1, {0, 0, 8, 0, 0, 0}},
        {"NaN ratio adds nothing", {0, 0, 8, 0, 0, 0}, NAN, 0.5f, 1, {0, 0, 8, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats frame = c.frame;
        // The frame holds N + 2 floats, so the FFT size is two less than its length.
        EnhanceChannels(frame.data(), frame.size() - 2, c.ratio, c.rolloff, c.harmonics);
        ExpectFloats(c.expected, frame);
    }
}

// ---- MaskChannels ------------------------------------------------------------------------

TEST(MaskChannels, CopiesSourcePairsOfStrictlyGreaterMagnitude) {
    struct Case {
        const char* name;
        int pair;  // the pair under test; the other two must not move
        Floats source, destination, expected;
    };
    // Magnitudes are compared as sums of squares: 3 and −4 give 25, which beats 16, while 3 and 4
    // against −5 and 0 tie at 25 and leave the destination as it was. Pair 0 holds the two real
    // ends, DC and Nyquist, yet is judged by the same sum.
    const Case cases[] = {
        {"louder copied", 1, {3, -4}, {0, 4}, {3, -4}},
        {"equal magnitude kept", 1, {3, 4}, {-5, 0}, {-5, 0}},
        {"quieter kept", 1, {1, 1}, {0, -2}, {0, -2}},
        // Squares this small vanish in single precision, not in double.
        {"magnitude measured in double", 1, {1e-25f, 1e-25f}, {0, 1e-25f}, {1e-25f, 1e-25f}},
        {"DC and Nyquist measured as a pair", 0, {0, 5}, {4, 0}, {0, 5}},
        {"last pair below N", 2, {0, 5}, {4, 0}, {0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats source{0, 0, 0, 0, 0, 0};
        // Outside the pair under test the source is silent and the destination is not, so those
        // pairs have to stay at 1.
        Floats destination{1, 1, 1, 1, 1, 1};
        Floats expected = destination;
        for (int f = 0; f < 2; ++f) {
            source[2 * c.pair + f] = c.source[f];
            destination[2 * c.pair + f] = c.destination[f];
            expected[2 * c.pair + f] = c.expected[f];
        }
        const Floats sourceBefore = source;
        // Size 6 means three packed pairs with no extra Nyquist pair, unlike the N + 2 frames
        // elsewhere.
        MaskChannels(source.data(), destination.data(), 6);
        ExpectFloats(expected, destination);
        ExpectFloats(sourceBefore, source);
    }
}

// ---- StretchChannels ------------------------------------------------------------------

TEST(StretchChannels, MovesFrequenciesAboutThePivotAndSilencesOutOfRange) {
    struct Case {
        const char* name;
        float above, below, frequency;
        uint64_t rate;
        float amplitude, stretched;  // expected channel after the call
    };
    // With the pivot at 1000, a frequency becomes pivot + (frequency − pivot) · factor: 1500 gives
    // 1000 + 500 · 2 = 2000, and 200 gives 1000 − 800 · 0.5 = 600. Results from 0 up to and
    // including half the rate are kept. Outside that, 2600 giving 4200 or 400 giving −200, both
    // floats of the channel become 0.
    const Case cases[] = {
        {"pivot stays", 2, 0.5f, 1000, 8000, 1, 1000},
        {"above doubles", 2, 0.5f, 1500, 8000, 1, 2000},
        {"below halves", 2, 0.5f, 200, 8000, 1, 600},
        {"unit factors keep", 1, 1, 3210, 8000, 1, 3210},
        {"reaching half the rate stays", 2, 0.5f, 2500, 8000, 1, 4000},
        {"over half the rate silenced", 2, 0.5f, 2600, 8000, 0, 0},
        // 8001 / 2 is halved in integers: 4000, so 4000.25 is over.
        {"half an odd rate truncates", 2, 0.5f, 2500.125f, 8001, 0, 0},
        {"under 0 Hz silenced", 2, 2, 400, 8000, 0, 0},
        {"reaching 0 Hz stays", 2, 2, 500, 8000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats frame{1, c.frequency};
        StretchChannels(frame.data(), 2, 1000, c.above, c.below, c.rate);
        ExpectFloats({c.amplitude, c.stretched}, frame);
    }
}

TEST(StretchChannels, TouchesOnlyFrequenciesBelowLength) {
    Floats frame{1, 1500, 1, 1500, 1, 1500};
    // Length 3 covers float 1 but not float 3, so only the first frequency moves. The rate is
    // large enough to rule out silencing.
    StretchChannels(frame.data(), 3, 1000, 2, 1, 100000);
    ExpectFloats({1, 2000, 1, 1500, 1, 1500}, frame);
}

// ---- InvertChannels, ShiftChannels --------------------------------------------------------

TEST(InvertChannels, MirrorsAmplitudesAndLeavesFrequencies) {
    struct Case {
        int64_t fftSize;
        Floats frame, expected;
    };
    // Size 8 has five channels, and the middle one stays where it is. Size 6 has four and no
    // middle. Size 0 leaves a single channel, which has no partner to swap with.
    const Case cases[] = {
        {8, {0, 10, 1, 11, 2, 12, 3, 13, 4, 14}, {4, 10, 3, 11, 2, 12, 1, 13, 0, 14}},
        {6, {0, 10, 1, 11, 2, 12, 3, 13}, {3, 10, 2, 11, 1, 12, 0, 13}},
        {0, {5, 6}, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fftSize);
        Floats frame = c.frame;
        InvertChannels(frame.data(), c.fftSize);
        ExpectFloats(c.expected, frame);
    }
}

TEST(ShiftChannels, RotatesAmplitudesUpBelowTop) {
    const float a = 1, b = 2, c = 3, d = 4;
    struct Case {
        uint64_t steps;
        int64_t top;
        Floats expected;
    };
    // Each step moves the amplitudes below top up by one channel and fills channel 0 from the one
    // at top, which is read but never written. With top 6, d therefore appears twice and c is
    // lost. With top 4, a second step copies c again, giving c, c, c, and d lies outside the
    // range. Frequencies stay in place.
    const Case cases[] = {
        {0, 6, {a, 10, b, 11, c, 12, d, 13}},
        {1, 4, {c, 10, a, 11, c, 12, d, 13}},
        {2, 4, {c, 10, c, 11, c, 12, d, 13}},
        {1, 6, {d, 10, a, 11, b, 12, d, 13}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(testing::Message() << cs.steps << " steps, top " << cs.top);
        Floats frame{a, 10, b, 11, c, 12, d, 13};
        ShiftChannels(frame.data(), cs.steps, cs.top);
        ExpectFloats(cs.expected, frame);
    }
}

// ---- AccumulateChannels ---------------------------------------------------------------------

TEST(AccumulateChannels, LouderReplacesOthersDecay) {
    // Only a strictly greater amplitude replaces the held pair, frequency included. A tie decays
    // like a quieter channel, 4 · 0.5 = 2, and so does NaN, because it does not compare as
    // greater. Decay leaves the held frequency alone.
    Floats held{4, 40, 4, 40, 4, 40, 4, 40};
    const Floats frame{5, 50, 4, 50, 3, 50, NAN, 50};
    AccumulateChannels(held.data(), frame.data(), 6, 0.5f);
    ExpectFloats({5, 50, 2, 40, 2, 40, 2, 40}, held);
}

// ---- newTraceChannels, shellSort -----------------------------------------------------------

TEST(newTraceChannels, SilencesChannelsQuieterThanTheKeepthLoudest) {
    struct Case {
        const char* name;
        int32_t keep;
        Floats frame, expected;
    };
    const Floats mixed{3, 10, 1, 11, 4, 12, 2, 13, 5, 14};
    // The amplitude of the keep-th loudest channel is the threshold: with keep 3 the order 5, 4, 3
    // sets it to 3, and 1 and 2 are silenced. Ties can leave more channels than asked for, three
    // of them for keep 2. Keep is limited to the range from 1 to the number of channels, here 5.
    const Case cases[] = {
        {"keep 1", 1, mixed, {0, 10, 0, 11, 0, 12, 0, 13, 5, 14}},
        {"keep 3", 3, mixed, {3, 10, 0, 11, 4, 12, 0, 13, 5, 14}},
        {"keep all", 5, mixed, mixed},
        {"ties at the threshold survive", 2, {2, 10, 1, 11, 2, 12, 2, 13, 0, 14}, {2, 10, 0, 11, 2, 12, 2, 13, 0, 14}},
        {"keep 0 acts as 1", 0, mixed, {0, 10, 0, 11, 0, 12, 0, 13, 5, 14}},
        {"negative keep acts as 1", -7, mixed, {0, 10, 0, 11, 0, 12, 0, 13, 5, 14}},
        {"keep past the channels acts as all", 6, mixed, mixed},
        {"huge keep acts as all", std::numeric_limits<int32_t>::max(), mixed, mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats frame = c.frame;
        // The scratch array is as large as the frame, so the sort can work on a copy and the frame
        // keeps its channel order.
        Floats scratch(frame.size());
        newTraceChannels(frame.data(), scratch.data(), c.keep, 8);
        ExpectFloats(c.expected, frame);
    }
}

TEST(shellSort, SortsEvenPositionsOnly) {
    struct Case {
        const char* name;
        Floats values;
        uint32_t length;
        Floats expected;
    };
    // The length counts floats, not sorted values, so 6 covers three values and 3 covers positions
    // 0 and 2 only. The negative numbers at odd positions are markers that must not move.
    const Case cases[] = {
        {"three", {5, -1, 3, -2, 4, -3}, 6, {3, -1, 4, -2, 5, -3}},
        {"odd length includes the last even", {5, -1, 3, -2, 4}, 5, {3, -1, 4, -2, 5}},
        {"length stops the sort", {5, -1, 3, -2, 1, -3}, 3, {3, -1, 5, -2, 1, -3}},
        {"reversed, long enough for both gaps",
         {9, 0, 8, 0, 7, 0, 6, 0, 5, 0, 4, 0, 3, 0, 2, 0, 1, 0, 0, 0},
         20,
         {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0}},
        {"empty", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats values = c.values;
        shellSort(values.data(), c.length);
        ExpectFloats(c.expected, values);
    }
}

// Not stable: the gap-6 pass moves −0 in front of +0 before the gap-2 pass
// (an insertion sort with a strict comparison) keeps equal values in place.
// By hand: 1, +0, −1, −0 → gap 6: −0, +0, −1, 1 → gap 2: −1, −0, +0, 1.
TEST(shellSort, EqualValuesMayChangeTheirOrder) {
    Floats values{1, 7, 0.0f, 8, -1, 9, -0.0f, 10};
    shellSort(values.data(), 8);
    ExpectFloats({-1, 7, 0, 8, 0, 9, 1, 10}, values);
    // The array comparison cannot tell −0 from +0, so the sign bits are what prove the order here.
    EXPECT_TRUE(std::signbit(values[2]));
    EXPECT_FALSE(std::signbit(values[4]));
}

// ---- TraceChannels --------------------------------------------------------------------------

TEST(TraceChannels, KeepsTheLoudestOrQuietestAndSilencesTheRest) {
    struct Case {
        const char* name;
        int64_t capacity;
        int16_t mode;
        Floats amplitudes, expected;
    };
    // With capacity 3 and mode 1, channel 0 fills two entries and channel 1 the third: 3, 3, 5.
    // Then 4 evicts a 3, 1 is too quiet, and 6 evicts the other 3, leaving 5, 4 and 6. Mode 2
    // evicts the loudest entry instead: 5 goes for 4, then 4 for 1. Room for all five channels
    // takes six entries because of the double one.
    const Case cases[] = {
        // Channel 0 meets its own seed entry, does not beat it, and has no room left.
        {"capacity 1 silences channel 0", 1, 1, {3, 5, 4, 1}, {0, 5, 0, 0}},
        {"capacity 1, quietest", 1, 2, {3, 5, 4, 1}, {0, 0, 0, 1}},
        {"three loudest", 3, 1, {3, 5, 4, 1, 6}, {0, 5, 4, 0, 6}},
        // Channel 0 takes two entries, so only two distinct quiet channels stay.
        {"quietest", 3, 2, {3, 5, 4, 1, 6}, {3, 0, 0, 1, 0}},
        {"other modes keep the first channels", 3, 0, {3, 5, 4, 1, 6}, {3, 5, 0, 0, 0}},
        {"room for all", 6, 1, {3, 5, 4, 1, 6}, {3, 5, 4, 1, 6}},
        // Channels 1 and 2 are equally loud; the entry evicted for channel 3 is
        // channel 2's, found by its frequency.
        {"eviction matches amplitude and frequency", 2, 1, {0, 2, 2, 5}, {0, 2, 0, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats frame;
        for (size_t k = 0; k < c.amplitudes.size(); ++k) {
            frame.push_back(c.amplitudes[k]);
            // Each channel gets its own frequency, since an evicted entry is traced back to its
            // channel by amplitude and frequency together.
            frame.push_back(100.0f * static_cast<float>(k));
        }
        TraceChannels(frame.data(), c.capacity, static_cast<int64_t>(frame.size()) - 2, c.mode);
        for (size_t k = 0; k < c.amplitudes.size(); ++k) {
            EXPECT_EQ(c.expected[k], frame[2 * k]) << "channel " << k;
            EXPECT_EQ(100.0f * static_cast<float>(k), frame[2 * k + 1]) << "channel " << k;
        }
    }
}

TEST(TraceChannels, GrowsItsTableForALargerCapacity) {
    const int channels = 64;
    // Strictly falling amplitudes mean that no later channel is louder than one already in the
    // table, so nothing is evicted and the survivors depend on the capacity alone.
    auto descending = [&] {
        Floats frame;
        for (int k = 0; k < channels; ++k) {
            frame.push_back(static_cast<float>(channels - k));
            frame.push_back(static_cast<float>(k));
        }
        return frame;
    };
    Floats first = descending();
    // A one-entry request comes first, so the larger ones below have to work after a small table.
    // Going from 40 to 12 then checks that a smaller request does not use the extra room.
    TraceChannels(first.data(), 1, 2 * channels - 2, 1);
    // Descending amplitudes fill the table in order: channel 0 twice, then
    // channels 1 … capacity − 2; the rest is silenced.
    for (int64_t capacity : {40, 12, 64}) {
        SCOPED_TRACE(capacity);
        Floats frame = descending();
        TraceChannels(frame.data(), capacity, 2 * channels - 2, 1);
        for (int k = 0; k < channels; ++k) {
            // Capacity 40 keeps channels 0 to 38, which is 39 channels, as channel 0 takes two
            // entries.
            EXPECT_EQ(k <= capacity - 2 ? static_cast<float>(channels - k) : 0.0f, frame[2 * k]) << "channel " << k;
        }
    }
}

TEST(TraceChannels, LeavesTheFrameWhenNoTableCanBeMade) {
    // Zero, negative and impossibly large capacities share one result: the call returns with every
    // channel intact rather than silenced.
    for (int64_t capacity : {int64_t{0}, int64_t{-3}, std::numeric_limits<int64_t>::max()}) {
        SCOPED_TRACE(capacity);
        Floats frame{3, 0, 5, 100, 4, 200};
        TraceChannels(frame.data(), capacity, 4, 1);
        ExpectFloats({3, 0, 5, 100, 4, 200}, frame);
    }
    // A table that fails to grow leaves the frame alone and the earlier table usable.
    for (int64_t capacity : {int64_t{2}, std::numeric_limits<int64_t>::max(), int64_t{2}}) {
        SCOPED_TRACE(capacity);
        Floats frame{3, 0, 5, 100, 4, 200};
        TraceChannels(frame.data(), capacity, 4, 1);
        // With capacity 2 the table starts as 3, 3; then 5 and 4 each evict one, so channel 0 is
        // silenced. The third round must give this again after the failed request.
        ExpectFloats(capacity == 2 ? Floats{0, 0, 5, 100, 4, 200} : Floats{3, 0, 5, 100, 4, 200}, frame);
    }
}

// ---- MultiplyFFT, BrightenFFT --------------------------------------------------------------

TEST(MultiplyFFT, MultipliesRealEndsAndComplexBins) {
    struct Case {
        int64_t fftSize;
        Floats expected;
    };
    const Floats a{2, 3, 1, 2, -1, 0.5f};
    const Floats b{5, -1, 3, 4, 2, 2};
    // The first two floats are independent real values, multiplied separately: 2 · 5 and 3 · −1.
    // Size 2 has nothing else, so the filler 99 stays. The second bin of size 6 is −2 − 1 = −3 and
    // −2 + 1 = −1.
    const Case cases[] = {
        {2, {10, -3, 99, 99, 99, 99}},
        {6, {10, -3, -5, 10, -3, -1}},  // (1 + 2i)(3 + 4i), (−1 + 0.5i)(2 + 2i)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fftSize);
        Floats product(6, 99);
        MultiplyFFT(a.data(), b.data(), product.data(), c.fftSize);
        ExpectFloats(c.expected, product);
    }
}

TEST(BrightenFFT, GainRisesExponentiallyWithFrequency) {
    const Floats spectrum{1, 1, 1, 1, 1, 1, 1, 1};
    Floats unchanged = spectrum;
    // Amount 0 must be an exact identity, which is why this uses the exact comparison.
    BrightenFFT(unchanged.data(), 8, 0);
    ExpectFloats(spectrum, unchanged);

    // amount 1: gain = (1 / 1.1) · exp(5 i / N); DC and Nyquist share the lowest.
    Floats bright = spectrum;
    BrightenFFT(bright.data(), 8, 1);
    // The division is done in single precision and only then widened, so w carries the rounding of
    // a float.
    const double w = 1.0f / 1.1f;
    const double gains[] = {w, w * std::exp(1.25), w * std::exp(2.5), w * std::exp(3.75)};
    // Both floats of a pair share one gain, so the bin that starts at float 2 gets exp(5 · 2 / 8)
    // = exp(1.25). The comparison allows a few units in the last place, as exp results may round
    // differently.
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(static_cast<float>(gains[i / 2]), bright[i]) << i;
}

}  // namespace
