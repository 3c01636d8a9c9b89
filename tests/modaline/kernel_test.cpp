// Modaline's kernel, driven call by call: the ladder, the glide, what each
// parameter change redoes, the comb, the mix, tails, hostile host values,
// and the fast path against the reference sum.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

#include "DigitalFilters.h"
#include "fixture.h"

using namespace modaline;

namespace {

// The semitone ratio 2^(1/12), rounded to ten decimals. The ladder tests compare floats for
// equality, so changing a digit here can move the expected frequencies away from the kernel's.
constexpr double r = 1.0594630944;

// The power is taken in double and rounded to float once, at the end. Octaves are not reached with
// 12 semitones: callers double the base instead.
float Ladder(double base, int semitones) { return static_cast<float>(base * std::pow(r, semitones)); }

// True for an empty vector, so a slice of zero frames passes.
bool AllFinite(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}
// Negative zero counts as zero, while a NaN fails.
bool AllZero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}
// Sums in double, and gives 0 for an empty vector instead of dividing by zero.
double Rms(const std::vector<float>& v) {
    double power = 0.0;
    for (float x : v) power += static_cast<double>(x) * x;
    return v.empty() ? 0.0 : std::sqrt(power / v.size());
}
// |DFT| of v at frequency f.
double Magnitude(const std::vector<float>& v, double f, double sr) {
    // w holds turn to the power of the sample's index, so one complex product per sample replaces
    // a sine and cosine. f may be any frequency, not just a multiple of sr / length, which lets
    // the comb test search in steps of a cent.
    std::complex<double> sum = 0.0, turn = std::polar(1.0, -2.0 * M_PI * f / sr), w = 1.0;
    for (float x : v) {
        sum += static_cast<double>(x) * w;
        w *= turn;
    }
    return std::abs(sum);
}

// ---- ladder -------------------------------------------------------------------------

TEST(ModalineLadder, DefaultsAt44100) {
    Bank bank;
    bank.Run(64);
    // The default scale has seven steps, so the eighth filter is the octave: exactly twice 200 Hz,
    // not a power of r.
    const float expected[8] = {200.0f,        Ladder(200, 2), Ladder(200, 3), Ladder(200, 5),
                               Ladder(200, 7), Ladder(200, 9), Ladder(200, 10), 400.0f};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(bank.Frequency(j), expected[j]) << j;
    // 35 filters are five octaves of seven steps, which puts this one back on the first step at
    // 200 · 2^5 = 6400 Hz.
    EXPECT_EQ(bank.Frequency(35), 200.0f * 32.0f);
    EXPECT_EQ(bank.Kernel().ActiveFilterCount(), 36);

    // The 200 Hz filter gets twice the distance to 10 cents above it: read
    // back from the resonator's pole radius s2 = exp(−2π·bw / sr), about 2.31 Hz.
    const float upper = static_cast<float>(200.0 * std::pow(r, 0.1));
    const float bandwidth = (upper - 200.0f) + (upper - 200.0f);
    // Solves s2 = exp(−2π·bw / sr) for bw, using the first filter's third coefficient.
    const double designed = -std::log(static_cast<double>(bank.Kernel().Coefficients()[2])) * 44100.0 / (2.0 * M_PI);
    EXPECT_NEAR(designed, 2.0 * 200.0 * (std::pow(2.0, 10.0 / 1200.0) - 1.0), 0.01);
    float block[kCoefficientsPerFilter] = {};
    SPKitResonSetup(block, 200.0f, bandwidth, 44100.0f);
    // The read-back above allows 0.01 Hz; this comparison asks for the same bits as a direct setup
    // call, so the bandwidth handed over must match to the last bit too.
    EXPECT_EQ(0, std::memcmp(block, bank.Kernel().Coefficients(), 3 * sizeof(float)));
}

TEST(ModalineLadder, ScalesOverOctavesStopBelowNyquist) {
    // One ladder by sample rate, fundamental and scale. The number of filters stays at the default
    // 36, many more than expected lists.
    struct Case {
        double sr;
        float fundamental;
        int scale;
        std::vector<float> expected;  // then zeros
    } cases[] = {
        {44100, 10000.0f, 0, {10000.0f, 20000.0f}},
        {48000, 440.0f, 1, {440.0f, Ladder(440, 7), 880.0f, Ladder(880, 7), 1760.0f, Ladder(1760, 7)}},
    };
    for (const Case& c : cases) {
        Bank bank(c.sr);
        bank.Set(kFundamental, c.fundamental);
        bank.Set(kScale, c.scale);
        bank.Run(16);
        for (size_t j = 0; j < c.expected.size(); ++j) EXPECT_EQ(bank.Frequency(j), c.expected[j]) << j;
        // Only the octave case lists every active filter: after 20000 Hz comes 40000, above 22050,
        // so the other 34 must be off with frequency 0. The fifths case checks just its first six.
        if (c.scale == 0) {
            for (int j = 2; j < 36; ++j) EXPECT_EQ(bank.Frequency(j), 0.0f) << j;
            EXPECT_EQ(bank.Kernel().ActiveFilterCount(), 2);
        }
    }
}

// Every scale's semitone offsets, climbing two octaves and a step from 20 Hz:
// a table off by one step, or a wrong step count, moves some filter.
TEST(ModalineLadder, EveryScaleClimbsItsIntervals) {
    const std::vector<std::vector<int>> scales = {
        {0},                    {0, 7},                   {0, 4, 7},           {0, 3, 7},
        {0, 2, 4, 5, 7, 9, 11}, {0, 2, 3, 5, 7, 9, 10},   {0, 2, 4, 6, 7, 9, 11}, {0, 2, 4, 5, 7, 9, 10},
        {0, 2, 3, 5, 7, 8, 10}, {0, 2, 4, 6, 8, 10},      {0, 1, 3, 4, 6, 7, 9, 10}, {0, 3, 4, 7, 8, 11},
        {0, 2, 4, 6, 7, 9, 10},
    };
    // Stops the test when a scale has been added without a row here, before the loop could index
    // past the table.
    ASSERT_EQ(scales.size(), static_cast<size_t>(kScaleCount));
    for (int scale = 0; scale < kScaleCount; ++scale) {
        const std::vector<int>& steps = scales[scale];
        // Two full octaves and the root above them. For fifths that is 5 filters: 20, 29.97, 40,
        // 59.93 and 80 Hz.
        const int count = 2 * static_cast<int>(steps.size()) + 1;
        Bank bank;
        bank.Set(kFundamental, 20.0f);
        bank.Set(kScale, scale);
        bank.Set(kNumFilters, count);
        bank.Run(16);
        float base = 20.0f;
        for (int j = 0; j < count; ++j) {
            const size_t k = j % steps.size();
            // At each return to the first step the root doubles; the test for j > 0 keeps the
            // first filter at 20 Hz.
            if (j > 0 && k == 0) base *= 2.0f;
            EXPECT_EQ(bank.Frequency(j), Ladder(base, steps[k])) << "scale " << scale << ", filter " << j;
        }
    }
}

// ---- glide ---------------------------------------------------------------------------

TEST(ModalineGlide, FirstCallTunesAtOnce) {
    Bank bank;
    bank.Set(kFundamental, 300.0f);
    // Ten seconds of glide are set, yet the first call must take 300 Hz whole instead of sliding
    // there from the default 200.
    bank.Set(kInterpolationTime, 10.0f);
    bank.Run(512);
    EXPECT_EQ(bank.Frequency(0), 300.0f);
    EXPECT_EQ(bank.Kernel().GlideProgress(), 0.0f);
}

TEST(ModalineGlide, MovesOneIncrementPerCallAndLandsOnTheEndValue) {
    Bank bank;
    bank.Set(kInterpolationTime, 1.0f);
    // The first call takes its tuning at once, so it has to be spent at 200 Hz before a change can
    // glide.
    bank.Run(4410);
    bank.Set(kFundamental, 400.0f);
    // 4410 frames of a 1 s glide at 44.1 kHz: increments of 0.1.
    std::vector<float> path;
    // Each call adds a tenth of the 200 Hz distance: 220, 240 and so on, with 400 due at the
    // tenth. The calls after that show that the bank stays there.
    for (int call = 0; call < 14; ++call) {
        bank.Run(4410);
        path.push_back(bank.Frequency(0));
    }
    EXPECT_FLOAT_EQ(path[0], 220.0f);
    EXPECT_FLOAT_EQ(path[1], 240.0f);
    const auto landed = std::find(path.begin(), path.end(), 400.0f);
    ASSERT_NE(landed, path.end());
    const auto calls = landed - path.begin() + 1;
    // Ten rounded steps of 0.1 need not add up to exactly 1, so the landing may come one call
    // early or late. The value landed on must still be exactly 400.
    EXPECT_GE(calls, 9);
    EXPECT_LE(calls, 11);
    EXPECT_TRUE(std::is_sorted(path.begin(), path.end()));
    EXPECT_EQ(path.back(), 400.0f);
    EXPECT_EQ(bank.Kernel().GlideProgress(), 0.0f);
}

TEST(ModalineGlide, ZeroFramesOrNoTimeMoveAtOnce) {
    // With zero frames an increment of frames / (sr · T) would be 0 and the glide would stand
    // still; with T at 0 or below it would have no meaning. All three cases must jump to the new
    // tuning in that call.
    for (const auto& [frames, seconds] : {std::pair<size_t, float>{0, 5.0f}, {512, 0.0f}, {512, -3.0f}}) {
        Bank bank;
        bank.Set(kInterpolationTime, seconds);
        bank.Run(512);
        bank.Set(kFundamental, 330.0f);
        bank.Run(frames);
        EXPECT_EQ(bank.Frequency(0), 330.0f) << frames << " frames, T " << seconds;
        EXPECT_EQ(bank.Kernel().GlideProgress(), 0.0f);
    }
}

TEST(ModalineGlide, ANewTargetRestartsFromTheLastTarget) {
    Bank bank;
    bank.Set(kInterpolationTime, 1.0f);
    bank.Run(4410);
    bank.Set(kFundamental, 400.0f);
    bank.Run(4410);
    bank.Run(4410);
    // The bank stands at 240 Hz on its way to 400. The new glide starts from 400, the target it
    // had not reached, and not from 240, so the frequency jumps; starting from 240 would give 296
    // below.
    bank.Set(kFundamental, 800.0f);
    bank.Run(4410);
    EXPECT_FLOAT_EQ(bank.Frequency(0), 440.0f);  // 400 + 400 × 0.1
}

TEST(ModalineGlide, WithNoTimeANewFundamentalWaitsForTheGlideToEnd) {
    Bank bank;
    bank.Set(kInterpolationTime, 1.0f);
    bank.Run(4410);
    bank.Set(kFundamental, 400.0f);
    bank.Run(4410);
    // The glide under way keeps its increment of 0.1 although the time is now 0, and the new
    // fundamental of 250 is not taken up until that glide is over.
    bank.Set(kInterpolationTime, 0.0f);
    bank.Set(kFundamental, 250.0f);
    bank.Run(4410);
    EXPECT_FLOAT_EQ(bank.Frequency(0), 240.0f);  // still on the way to 400
    // Limited to 20 calls, so a glide that does not end fails the test below instead of hanging
    // it.
    for (int call = 0; call < 20 && bank.Kernel().GlideProgress() > 0.0f; ++call) bank.Run(4410);
    EXPECT_EQ(bank.Frequency(0), 400.0f);  // the glide ends on its own target
    // The first call after the glide sees the waiting fundamental and, with no glide time, moves
    // there whole.
    bank.Run(16);
    EXPECT_EQ(bank.Frequency(0), 250.0f);
}

// ---- what each change redoes --------------------------------------------------------

TEST(ModalineChanges, GainScalesWithoutTouchingTheFilters) {
    for (float dB : {30.0f, -30.0f, 10.0f}) {
        Bank plain, louder;
        // The factor is 10^(dB / 10), applied to the samples: 10 dB multiplies them by 10, and −30
        // dB by 0.001.
        const float factor = static_cast<float>(std::pow(10.0, dB / 10.0));
        plain.Run(Noise(1000, 1));
        // Both banks hear the same noise before the gain changes. If the change cleared or
        // redesigned the filters, the histories would differ and the equality below would fail
        // from the first samples.
        louder.Run(Noise(1000, 1));
        louder.Set(kGain, dB);
        const auto a = plain.Run(Noise(1000, 2));
        const auto b = louder.Run(Noise(1000, 2));
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], a[i] * factor) << dB << " dB, sample " << i;
    }
}

TEST(ModalineChanges, BandwidthTypeScaleAndCountClearTheHistories) {
    // keepsLadder tells the two kinds of change apart: bandwidth and type design new filters at
    // the same frequencies, while scale and count also move the ladder. All four restart the
    // filters.
    struct Change {
        AudioUnitParameterID id;
        float value;
        bool keepsLadder;
    } changes[] = {{kBandwidth, 20.0f, true}, {kFilterType, 2.0f, true}, {kScale, 4.0f, false}, {kNumFilters, 40.0f, false}};
    for (const Change& c : changes) {
        Bank bank;
        bank.Run(Noise(2000, 3));
        // A copy, because the pointer leads into the kernel's own array, which the next run
        // rewrites. It covers all kMaxFilters entries, so going from 36 to 40 filters shows up as
        // zeros that become frequencies.
        std::vector<float> ladder(bank.Kernel().FilterFrequencies(), bank.Kernel().FilterFrequencies() + kMaxFilters);
        bank.Set(c.id, c.value);
        // The input is silent, so a single nonzero sample would have to come from a history that
        // survived the change.
        EXPECT_TRUE(AllZero(bank.Run(256))) << "parameter " << c.id;  // restarted from rest
        const bool same = std::equal(ladder.begin(), ladder.end(), bank.Kernel().FilterFrequencies());
        EXPECT_EQ(same, c.keepsLadder) << "parameter " << c.id;
    }
    // Without a change the bank rings on.
    Bank bank;
    bank.Run(Noise(2000, 3));
    EXPECT_FALSE(AllZero(bank.Run(256)));
}

TEST(ModalineChanges, ResetSilencesTheRingButKeepsTheTuning) {
    for (int type = 0; type < kFilterTypeCount; ++type) {
        Bank bank;
        bank.Set(kFilterType, type);
        bank.Run(Noise(4410, 4));
        std::vector<float> design(bank.Kernel().Coefficients(), bank.Kernel().Coefficients() + 360);
        // Goes through the plug-in's reset, not the kernel's. The coefficients copied before must
        // still be there afterwards: only the filters' memory is cleared.
        bank.unit.DoReset(kAudioUnitScope_Global, 0);
        EXPECT_TRUE(AllZero(bank.Run(4410))) << "type " << type;
        EXPECT_EQ(bank.Frequency(0), 200.0f);
        EXPECT_TRUE(std::equal(design.begin(), design.end(), bank.Kernel().Coefficients())) << "type " << type;
    }
}

// A redesign starts the combs from rest: from then on the bank sounds as a
// new instance tuned there from the start does, sample for sample, whatever
// the slices (each reads a ring's values and the three after them) and
// whatever the rings held before.
TEST(ModalineChanges, ACombRedesignRingsOnAsANewInstanceDoes) {
    for (bool reference : {false, true})
        for (float fundamental : {55.0f, 1000.0f}) {  // rings of about 800 samples down to 3
            Bank played, fresh;
            for (Bank* bank : {&played, &fresh}) {
                bank->Set(kFilterType, static_cast<float>(FilterType::Comb));
                // Without a glide time the retuning is complete in one call, so the played bank
                // reaches the fresh one's tuning before its first compared sample.
                bank->Set(kInterpolationTime, 0.0f);
                bank->Kernel().UseReferencePath(reference);
            }
            // Fills the rings at another length, so old values left in a ring would be heard after
            // the redesign.
            played.Set(kFundamental, 300.0f);
            played.Run(Noise(5000, 8));
            played.Set(kFundamental, fundamental);
            fresh.Set(kFundamental, fundamental);
            unsigned seed = 20;
            // The slices follow one another on the same two banks, so they start at many ring
            // positions: after 1, 3, 6, 10, 15, 22, 272 samples and so on. The 4828 samples in all
            // go round even the 800-sample ring several times.
            for (size_t frames : {1, 2, 3, 4, 5, 7, 250, 256, 300, 1000, 3000}) {
                const auto input = Noise(frames, seed++);
                const auto a = played.Run(input), b = fresh.Run(input);
                ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * frames), 0)
                    << (reference ? "reference" : "lanes") << ", " << fundamental << " Hz, slice of " << frames;
            }
        }
}

TEST(ModalineChanges, ResetKeepsAGlideGoing) {
    Bank bank;
    bank.Set(kInterpolationTime, 1.0f);
    bank.Run(4410);
    bank.Set(kFundamental, 400.0f);
    bank.Run(4410);
    bank.Kernel().Reset();
    // After one call the ladder is at 220 Hz, a progress of 0.1, while the kernel already holds
    // 0.2: it is the fraction the next call will use, 200 + 200 · 0.2 = 240 Hz. A reset must leave
    // it alone.
    EXPECT_FLOAT_EQ(bank.Kernel().GlideProgress(), 0.2f);
    EXPECT_FLOAT_EQ(bank.Frequency(0), 220.0f);
    bank.Run(4410);
    EXPECT_FLOAT_EQ(bank.Frequency(0), 240.0f);
}

TEST(ModalineChanges, FilterTypesOutsideTheMenuAreSilent) {
    // 5 is the first value past the menu. The input is noise and the mix fully wet, so zeros out
    // mean that no filter ran.
    for (float type : {5.0f, -1.0f, 99.0f}) {
        Bank bank;
        bank.Set(kFilterType, type);
        EXPECT_TRUE(AllZero(bank.Run(Noise(512, 6)))) << type;
    }
}

// ---- wet/dry mix --------------------------------------------------------------------

TEST(ModalineMix, BlendsTheFilteredSumWithTheInput) {
    const auto input = Noise(3000, 7);
    Bank full;
    // The default mix is 100 %, so this is the filtered sum alone. Every bank below starts from
    // rest with the same input and so computes the same sum.
    const auto wet = full.Run(input);
    for (float percent : {0.0f, 25.0f, 100.0f, -40.0f, 250.0f}) {
        Bank bank;
        bank.Set(kWetDryMix, percent);
        const auto out = bank.Run(input);
        // Percentages outside 0 to 100 act as the nearest end: −40 gives the dry input and 250 the
        // wet sum.
        const float m = std::clamp(percent / 100.0f, 0.0f, 1.0f);
        for (size_t i = 0; i < input.size(); ++i) {
            // Compared for equality, so the kernel must blend in this form and order; another
            // arrangement of the same formula may round differently. At 25 % a sample is 0.25 ·
            // wet + 0.75 · input.
            const float expected = m == 1.0f ? wet[i] : m * wet[i] + (1.0f - m) * input[i];
            ASSERT_EQ(out[i], expected) << percent << "%, sample " << i;
        }
    }
}

// A wet sum that fails (here the gain far beyond its range makes it
// infinite) leaves a dry mix untouched, and the wet share silent.
TEST(ModalineMix, DryIsTheInputWhateverTheFilters) {
    const auto input = Noise(3000, 17);
    // 1000 dB asks for a factor of 10^100, past the largest float of about 3.4e38. 30 dB is a
    // factor of 1000, which stays finite. The dry output must carry the input's exact bits in both
    // cases.
    for (float gain : {1000.0f, 30.0f}) {
        Bank bank;
        bank.Set(kWetDryMix, 0.0f);
        bank.Set(kGain, gain);
        const auto out = bank.Run(input);
        ASSERT_EQ(0, std::memcmp(out.data(), input.data(), input.size() * sizeof(float))) << gain << " dB";
    }
    Bank half;
    half.Set(kWetDryMix, 50.0f);
    half.Set(kGain, 1000.0f);
    const auto out = half.Run(input);
    // The failed wet half counts as zero and the dry half keeps its weight of 0.5; it is not
    // raised to make up for the loss.
    for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(out[i], 0.5f * input[i]) << "sample " << i;
}

// ---- comb ---------------------------------------------------------------------------

TEST(ModalineComb, PeaksAtMultiplesOfEachFrequency) {
    // At 44.1 kHz the periods are 100, 147, about 100.23 and about 35.72 samples, so both whole
    // and fractional delays are tried.
    for (float f : {441.0f, 300.0f, 440.0f, 1234.5f}) {
        Bank bank;
        bank.Set(kFilterType, MenuValue(FilterType::Comb));
        // Scale and count together leave a single comb, so no other filter adds peaks to the
        // response.
        bank.Set(kScale, 0);
        bank.Set(kNumFilters, 1);
        bank.Set(kFundamental, f);
        const auto response = bank.Run(Impulse(44100));
        for (int k = 1; k <= 4; ++k) {
            // The largest response within 20 cents of k·f lies within 2 cents of it.
            int best = 0;
            double bestMagnitude = 0.0;
            for (int cents = -20; cents <= 20; ++cents) {
                const double m = Magnitude(response, k * f * std::pow(2.0, cents / 1200.0), 44100);
                if (m > bestMagnitude) bestMagnitude = m, best = cents;
            }
            EXPECT_LE(std::abs(best), 2) << f << " × " << k;
            // Halfway between two harmonics the comb responds least. The factor of 20, about 26
            // dB, shows that the maximum found is a real peak and not a ripple in a flat response.
            EXPECT_GT(bestMagnitude, 20.0 * Magnitude(response, (k + 0.5) * f, 44100)) << f << " × " << k;
        }
    }
}

TEST(ModalineComb, StaysBoundedAtEveryBandwidth) {
    for (float cents : {0.01f, 10.0f, 100.0f, -50.0f, 0.0f, 1.0e9f}) {
        Bank bank;
        bank.Set(kFilterType, MenuValue(FilterType::Comb));
        bank.Set(kBandwidth, cents);
        // The lowest fundamental gives the longest loops: one period of 10 Hz is 4410 samples. The
        // 102400 samples below go round it about 23 times, enough for a feedback above 1 to build
        // up.
        bank.Set(kFundamental, 10.0f);
        bank.Set(kNumFilters, 120);
        float peak = 0.0f;
        for (int call = 0; call < 100; ++call) {
            const auto out = bank.Run(Noise(1024, call, 1.0f));
            for (float y : out) peak = std::max(peak, std::fabs(y));
        }
        EXPECT_TRUE(std::isfinite(peak)) << cents;
        EXPECT_LT(peak, 100.0f) << cents;
    }
}

TEST(ModalineComb, SoundsAsLoudAsTheBandPassesAtDefaults) {
    auto level = [](FilterType type) {
        Bank bank;
        bank.Set(kFilterType, MenuValue(type));
        // The first second only fills the filters' histories; the level is taken from the second
        // one, when the ringing has settled.
        bank.Run(Noise(44100, 8));
        return Rms(bank.Run(Noise(44100, 9)));
    };
    const double comb = level(FilterType::Comb);
    for (FilterType type : {FilterType::Reson, FilterType::Butterworth}) {
        const double dB = 20.0 * std::log10(comb / level(type));
        // The limit works both ways: the comb may be at most about 3.2 times louder or quieter
        // than either band-pass.
        EXPECT_LT(std::fabs(dB), 10.0) << "comb against type " << static_cast<int>(type);
    }
}

// ---- silence flag and tail ----------------------------------------------------------

TEST(ModalineTail, SilenceFlagClearedWhileRinging) {
    Bank bank;
    bool silent = false;
    bank.Run(Noise(512, 10), &silent);
    // The flag works in both directions: the caller says whether the input is silent, and the
    // kernel clears it when the output is not.
    silent = true;  // the input went silent
    bank.Run(std::vector<float>(512, 0.0f), &silent);
    EXPECT_FALSE(silent);

    Bank quiet;
    silent = true;
    // Nothing has been played into this bank, so the flag must stay set. Without this half, a
    // kernel that always cleared the flag would pass.
    quiet.Run(std::vector<float>(512, 0.0f), &silent);
    EXPECT_TRUE(silent);
}

// The reported tail against the time an impulse response takes to fall
// 60 dB below its peak, one filter of each type.
TEST(ModalineTail, TailTimeIsTheSixtyDecibelRing) {
    for (int type = 0; type < kFilterTypeCount; ++type) {
        Bank bank;
        bank.Set(kFilterType, type);
        bank.Set(kNumFilters, 1);
        bank.Set(kFundamental, 441.0f);  // a whole comb delay: no interpolation smearing
        bank.Set(kBandwidth, 50.0f);
        const double tail = bank.unit.GetTailTime();
        ASSERT_GT(tail, 0.0) << type;
        // Twice the reported tail is rendered, so the point where the response drops below the
        // limit falls inside the buffer even if the tail is somewhat too short.
        const auto response = bank.Run(Impulse(static_cast<size_t>(tail * 2.0 * 44100)));
        float peak = 0.0f;
        for (float y : response) peak = std::max(peak, std::fabs(y));
        // Ends up as the last sample above a thousandth of the peak, which is −60 dB. Searching
        // for the last one, not the first below, keeps zero crossings from ending the ring early.
        size_t last = 0;
        for (size_t i = 0; i < response.size(); ++i)
            if (std::fabs(response[i]) > peak * 1e-3f) last = i;
        EXPECT_NEAR(last / 44100.0, tail, 0.15 * tail) << "type " << type;
    }
    Bank off;
    off.Set(kFilterType, 7.0f);
    EXPECT_EQ(off.unit.GetTailTime(), 0.0);
}

// ---- hostile input ------------------------------------------------------------------

TEST(ModalineHostile, NonFiniteInputNeverLeaksAndTheBankRecovers) {
    const float poison[] = {NAN, INFINITY, -INFINITY, 3.0e38f};
    // The defaults, and a bank whose lower filters keep their outputs in
    // double (the pole-pair form), which overflow a float before themselves.
    const std::pair<double, float> banks[] = {{44100.0, 200.0f}, {384000.0, 10.0f}};
    for (const auto& [sr, fundamental] : banks) {
    for (int type = 0; type < kFilterTypeCount; ++type) {
        for (float bad : poison) {
            for (float mix : {100.0f, 50.0f}) {
                Bank bank(sr);
                bank.Set(kFilterType, type);
                bank.Set(kFundamental, fundamental);
                bank.Set(kWetDryMix, mix);
                bank.Run(Noise(512, 11));
                auto input = Noise(512, 12);
                input[100] = bad;
                const auto hit = bank.Run(input);
                ASSERT_TRUE(AllFinite(hit)) << type << " " << bad << " " << mix;
                const auto after = bank.Run(Noise(512, 13));
                ASSERT_TRUE(AllFinite(after)) << type << " " << bad;
                EXPECT_GT(Rms(after), 0.0) << "type " << type << " did not recover from " << bad << " at " << sr;
            }
        }
    }
    }
}

// Every parameter at values no host should send: nothing crashes, reads out
// of bounds or puts NaN or infinity out.
TEST(ModalineHostile, OutOfRangeParametersStayFinite) {
    const std::vector<std::pair<AudioUnitParameterID, std::vector<float>>> values = {
        {kFundamental, {NAN, INFINITY, -100.0f, 0.0f, 1.0e-30f, 1.0f, 1.0e30f, 30000.0f}},
        {kInterpolationTime, {NAN, -1.0f, 1.0e30f, 1.0e-30f}},
        {kScale, {NAN, -3.0f, 13.0f, 1.0e20f, 12.9f}},
        {kNumFilters, {NAN, -5.0f, 0.0f, 121.0f, 1.0e9f, -INFINITY}},
        {kBandwidth, {NAN, -10.0f, 0.0f, 1.0e9f}},
        {kFilterType, {NAN, -1.0f, 4.9f, 1.0e10f}},
        {kWetDryMix, {NAN, -50.0f, 500.0f}},
        {kGain, {NAN, 1.0e6f, -1.0e6f, INFINITY}},
    };
    // One bank per parameter and design takes the values in turn, so changes
    // between them (and glides, with the fundamental moving) are covered too.
    for (const auto& [id, list] : values) {
        for (int type = 0; type < kFilterTypeCount; ++type) {
            Bank bank;
            bank.Set(kFilterType, type);
            // 0.01 s is 441 frames, so a slice of 300 leaves the glide about two thirds done and
            // the odd values meet a bank in motion.
            bank.Set(kInterpolationTime, 0.01f);
            bank.Set(kFundamental, 50.0f);
            unsigned seed = 0;
            for (float value : list) {
                bank.Set(id, value);
                for (int call = 0; call < 2; ++call) {
                    // Moves the fundamental on each call so that every value is also used in a
                    // redesign. When the fundamental is itself under test, moving it would
                    // overwrite the value.
                    if (id != kFundamental) bank.Set(kFundamental, call == 0 ? 80.0f : 50.0f);
                    ASSERT_TRUE(AllFinite(bank.Run(Noise(300, seed++, 1.0f)))) << id << " = " << value << " type " << type;
                }
                ASSERT_TRUE(std::isfinite(bank.unit.GetTailTime())) << id << " = " << value;
            }
        }
    }
}

// Bandwidths below the range (where the resonator, Butterworth and biquad
// have poles outside the unit circle) and above it act as its ends.
TEST(ModalineHostile, BandwidthOutsideItsRangeActsAsItsEnds) {
    const std::pair<float, float> cases[] = {{-10.0f, 0.01f}, {0.0f, 0.01f}, {-1.0e9f, 0.01f}, {1.0e9f, 100.0f}};
    for (int type = 0; type < kFilterTypeCount; ++type) {
        for (const auto& [outside, end] : cases) {
            Bank odd, edge;
            odd.Set(kFilterType, type);
            edge.Set(kFilterType, type);
            odd.Set(kBandwidth, outside);
            edge.Set(kBandwidth, end);
            // 20 calls of 2205 frames make one second, long enough for a pole just outside the
            // unit circle to show as growth. Both banks get the same noise in each call.
            for (unsigned call = 0; call < 20; ++call) {
                const auto input = Noise(2205, 40 + call);
                const auto a = odd.Run(input);
                const auto b = edge.Run(input);
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                    << "type " << type << ", " << outside << " cents, call " << call;
                // The band-passes have unity gain at their centres (the
                // constant-gain design rings 80 dB louder by design).
                if (type != static_cast<int>(FilterType::ConstantGain)) {
                    ASSERT_LT(*std::max_element(a.begin(), a.end()), 10.0f) << "type " << type << ", " << outside;
                }
            }
        }
    }
}

// Fundamentals at the ends of float glide from the range's ends: the bank
// keeps sounding and comes back to 200 Hz.
TEST(ModalineHostile, ExtremeFundamentalsKeepTheBankSounding) {
    // 5 s is a glide of many calls, 0.01 s is 441 frames and so shorter than one slice of 512, and
    // 1.0e-45 is the smallest positive float.
    for (float T : {5.0f, 0.01f, 1.0e-45f}) {
        Bank bank;
        bank.Set(kInterpolationTime, T);
        bank.Run(Noise(512, 20));
        bank.Set(kFundamental, 3.0e38f);
        bank.Run(Noise(512, 21));
        // One increment of a glide to 20000 Hz, or (too short a time for one
        // call) there at once.
        const float increment = static_cast<float>(512.0 / (44100.0 * T));
        // For 5 s the increment is 512 / 220500, about 0.00232, which puts the first step near 246
        // Hz.
        EXPECT_EQ(bank.Frequency(0), T == 5.0f ? 200.0f + 19800.0f * increment : 20000.0f) << "T " << T;
        bank.Set(kFundamental, -3.0e38f);
        bank.Run(Noise(512, 22));
        bank.Set(kFundamental, 200.0f);
        std::vector<float> last;
        // 800 slices of 512 are about 9.3 s, while the 5 s glide back to 200 Hz needs about 431 of
        // them.
        for (int call = 0; call < 800; ++call) last = bank.Run(Noise(512, 23 + call));
        EXPECT_EQ(bank.Frequency(0), 200.0f) << "T " << T;
        EXPECT_GT(Rms(last), 1e-3) << "T " << T;
        for (int j = 0; j < 36; ++j) ASSERT_TRUE(std::isfinite(bank.Frequency(j))) << j;
    }
}

TEST(ModalineHostile, NonFiniteParametersActAsDefaults) {
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) {
        Bank plain, odd;
        odd.Set(id, NAN);
        const auto input = Noise(700, id);
        // Vector equality treats a NaN as unequal to itself, so this also fails if the NaN reaches
        // the output of either bank.
        EXPECT_EQ(plain.Run(input), odd.Run(input)) << "parameter " << id;
    }
}

TEST(ModalineHostile, OddSampleRatesAndSliceLengths) {
    // At 1, 19 and 20 Hz half the sample rate is at most 10 Hz, the low end of the fundamental's
    // range, so no filter fits below it.
    for (double sr : {1.0, 19.0, 20.0, 8000.0, 11025.0, 192000.0}) {
        Bank bank(sr);
        EXPECT_GE(bank.Kernel().StateStride(), 2) << sr;
        // One bank goes through all the types, so each starts from what the one before left in the
        // shared state.
        for (int type = 0; type < kFilterTypeCount; ++type) {
            bank.Set(kFilterType, type);
            bank.Set(kFundamental, 20.0f + type);
            for (size_t frames : {0, 1, 7, 5000}) ASSERT_TRUE(AllFinite(bank.Run(Noise(frames, 14)))) << sr << " " << type;
        }
    }
}

// ---- plug-in class ------------------------------------------------------------------

TEST(ModalinePlugIn, DescriptionErrorsAfterSettingTheFlags) {
    Bank bank;
    for (const auto& [scope, id] : {std::pair<AudioUnitScope, AudioUnitParameterID>{kAudioUnitScope_Input, 0},
                                    {kAudioUnitScope_Global, 8}}) {
        AudioUnitParameterInfo info{};
        EXPECT_EQ(bank.unit.GetParameterInfo(scope, id, info), kAudioUnitErr_InvalidParameter);
        // The readable and writable bits are set even though the call fails, so a caller sees them
        // beside the error.
        EXPECT_EQ(info.flags, 0xC0000000u);
    }
    // A null array is a query: it succeeds and makes nothing.
    for (AudioUnitParameterID id : {kScale, kFilterType})
        EXPECT_EQ(bank.unit.GetParameterValueStrings(kAudioUnitScope_Global, id, nullptr), noErr);
    // The scope is checked for a query too: with the same null array, the input scope is refused.
    EXPECT_EQ(bank.unit.GetParameterValueStrings(kAudioUnitScope_Input, kScale, nullptr), kAudioUnitErr_InvalidProperty);
}

// ---- the fast path ------------------------------------------------------------------

// The fast path's output must be the reference's bit for bit, for every
// design, any count of filters (whole and partial lane groups), slices
// shorter and longer than a row, and across a glide.
TEST(ModalineFastPath, BitIdenticalToTheReferenceSum) {
    const size_t slices[] = {1, 255, 256, 257, 1000, 64, 300, 300};
    for (int type = 0; type < kFilterTypeCount; ++type) {
        for (int count : {1, 7, 8, 9, 36, 120}) {
            Bank fast, reference;
            reference.Kernel().UseReferencePath(true);
            for (Bank* bank : {&fast, &reference}) {
                bank->Set(kFilterType, type);
                bank->Set(kNumFilters, count);
                // Eight steps an octave from 30 Hz: filter 80 would be at 30720 Hz, above half the
                // sample rate, so the count of 120 also covers filters that are switched off.
                bank->Set(kScale, 10);
                bank->Set(kFundamental, 30.0f);
                bank->Set(kInterpolationTime, 0.05f);
            }
            unsigned seed = 100;
            for (size_t frames : slices) {
                // The seed rises by one per slice, so this is the sixth, of 64 frames. At 0.05 s,
                // or 2205 frames, the glide is still going through the last two slices of 300.
                if (seed == 105) {  // start a glide
                    fast.Set(kFundamental, 45.0f);
                    reference.Set(kFundamental, 45.0f);
                }
                const auto input = Noise(frames, seed++);
                const auto a = fast.Run(input);
                const auto b = reference.Run(input);
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), frames * sizeof(float)))
                    << "type " << type << ", " << count << " filters, " << frames << " frames";
            }
        }
    }
}

TEST(ModalineFastPath, RendersInPlace) {
    Bank separate, inPlace;
    auto buffer = Noise(1500, 15);
    // Rendered first, while the buffer still holds the input; the call below replaces it with the
    // output. It must therefore read each input sample before writing over it.
    const auto expected = separate.Run(buffer);
    bool silence = false;
    inPlace.Kernel().Process(buffer.data(), buffer.data(), static_cast<UInt32>(buffer.size()), 1, silence);
    EXPECT_EQ(buffer, expected);
}

}  // namespace
