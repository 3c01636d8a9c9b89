// The checks a strict plug-in validator runs, for every effect in the table,
// through the entry points only (the library dlopen'ed, driven by
// EffectHost): hostile parameter values, random automation, every kind of
// slice length, sample rates, channel counts, reset, bypass, hostile input,
// in-place rendering, saved state. Random cases print their seed; DM_SEED
// replays one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>

#include "ValidationSupport.h"

namespace {

// Runs every check once per row of the effect table. The fixture loads the library of its row, and
// a test opens one or more instances from it, renders generated input through them in chosen
// slices, and then looks for non-finite samples or compares the output bit for bit with another
// render. Where two instances are compared after random settings, srand comes before each render,
// because effects may draw from the process-wide rand and would otherwise see different numbers.
// Test choices come from a separate std::mt19937 seeded by CaseSeed, so adding or reordering draws
// changes what a given seed replays.
constexpr double kRate = 44100.0;

// Decides how RandomInRange draws: indexed and boolean parameters get whole numbers, and other
// units are treated as continuous.
bool IsInteger(const AudioUnitParameterInfo& info) {
    return info.unit == kAudioUnitParameterUnit_Indexed || info.unit == kAudioUnitParameterUnit_Boolean;
}

float RandomInRange(const EffectParameter& p, std::mt19937& random) {
    if (IsInteger(p.info)) {
        // Both ends are included, so a range of 0 to 1 gives exactly 0 or 1 with equal chance.
        std::uniform_int_distribution<int> pick(static_cast<int>(p.info.minValue), static_cast<int>(p.info.maxValue));
        return static_cast<float>(pick(random));
    }
    // This distribution is nominally half open, so the maximum is not a value to count on here;
    // SweepValues tries it explicitly.
    std::uniform_real_distribution<float> pick(p.info.minValue, p.info.maxValue);
    return pick(random);
}

// Everything a host may send that the description does not allow.
std::vector<float> HostileValues(const AudioUnitParameterInfo& info) {
    // The span scales the out-of-range values to the parameter: a range of 0 to 1 gives -2 and 3.
    // The extra 1 keeps them outside the range even when the span is zero.
    const float span = info.maxValue - info.minValue;
    const float inf = std::numeric_limits<float>::infinity();
    // After the two scaled values come huge finite numbers, NaN with either sign, infinities,
    // subnormals (1e-42 is below the smallest normal float), negative zero, and 2^31 and 2^32,
    // which do not fit a signed and an unsigned 32-bit integer. Some entries, such as -1, can lie
    // inside the range of a particular parameter, so callers may not assume that each one is out
    // of range.
    return {info.minValue - span - 1.0f, info.maxValue + span + 1.0f, -1.0e30f, 1.0e30f, -FLT_MAX, FLT_MAX,
            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), inf, -inf,
            1.0e-42f, -1.0e-42f, -0.0f, -1.0f, 2147483648.0f, 4294967296.0f};
}

// Gives the ends, default and middle of the range, then the nearest float outside each end, which
// catches limits that are off by a rounding step, and last the hostile values. For a maximum of 1
// the nearest float above is about 1.00000012.
std::vector<float> SweepValues(const AudioUnitParameterInfo& info) {
    std::vector<float> values = {info.minValue, info.maxValue, info.defaultValue, 0.5f * (info.minValue + info.maxValue),
                                 std::nextafter(info.minValue, -FLT_MAX), std::nextafter(info.maxValue, FLT_MAX)};
    for (float v : HostileValues(info)) values.push_back(v);
    return values;
}

// Every parameter at a random value within its range, then the row's quick
// settings on top.
void RandomiseParameters(EffectHost& host, const EffectRow& row, std::mt19937& random) {
    for (const EffectParameter& p : host.Parameters()) host.SetParameter(p.id, RandomInRange(p, random));
    // This must come last: a parameter named in the quick settings ends at its quick value,
    // although a random number was drawn for it as well.
    ApplyQuickSettings(host, row);
}

// Both instances render input in the same slices from the same random
// state: their outputs must be the same, bit for bit.
void ExpectSameRenders(EffectHost& expected, EffectHost& actual, const Planar& input,
                       const std::vector<unsigned>& slices, uint32_t randomState, uint32_t seed) {
    // The instances render one after the other, never interleaved, because they share rand. The
    // caller must hand them over with equal parameters and equivalent internal state. An ASSERT
    // here returns from this helper alone, so callers test HasFatalFailure afterwards.
    srand(randomState);
    const Planar first = RenderStream(expected, input, slices);
    srand(randomState);
    const Planar second = RenderStream(actual, input, slices);
    ASSERT_TRUE(BitIdentical(first, second)) << FirstDifference(first, second) << " (DM_SEED=" << seed << ")";
}

// Copies the values that GetParameter reports, not the ones once requested, so the target receives
// what the source made of them. Audio still sounding in the source is not carried over.
void CopyParameters(const EffectHost& from, EffectHost& to) {
    for (const EffectParameter& p : from.Parameters()) to.SetParameter(p.id, from.GetParameter(p.id));
}

// The test parameter is an index into EffectRows(). The library is a fixture member while
// instances are locals of the test bodies, so instances are destroyed before the library they came
// from.
class Validation : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        std::string error;
        library = EffectLibrary::Load(row().library, row().symbol, &error);
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can dereference
        // library without checking it.
        ASSERT_NE(library, nullptr) << error;
    }
    const EffectRow& row() const { return EffectRows()[GetParam()]; }
    // Prefixes the effect's name, so that the same check gets a different seed name for each
    // effect.
    std::string Case(const std::string& what) const { return std::string(row().name) + "." + what; }
    // Yields null after a reported failure, which is why callers assert the result before using
    // it. With quick false the effect keeps its own default settings.
    std::unique_ptr<EffectHost> Open(double rate = kRate, unsigned channels = 2, unsigned maxFrames = 1156,
                                     bool quick = true) {
        return OpenEffect(*library, row(), rate, channels, maxFrames, quick);
    }
    std::unique_ptr<EffectLibrary> library;
};

// ---- parameters --------------------------------------------------------------------------

TEST_P(Validation, EveryParameterAcrossAndBeyondItsRange) {
    // One instance serves the whole sweep, so damage that a hostile value leaves in its state can
    // also show up under the values that follow.
    auto host = Open();
    ASSERT_NE(host, nullptr);
    const Planar input = MakeSignal(Signal::Noise, 2, 4 * 512, 1);
    for (const EffectParameter& p : host->Parameters()) {
        for (float value : SweepValues(p.info)) {
            // Even NaN and infinity must be accepted with noErr; the requirement is that the
            // output stays finite, not that the call is refused.
            ASSERT_EQ(host->SetParameter(p.id, value), noErr);
            const Planar output = RenderStream(*host, input, EvenSlices(input[0].size(), 512));
            ASSERT_EQ(FirstNonFinite(output), -1) << '"' << p.name << "\" = " << value;
            CountCases("parameter values");
        }
        // Puts the parameter back before the next one is swept. The quick settings have to follow,
        // since the default just set may have replaced a quick value.
        host->SetParameter(p.id, p.info.defaultValue);
        ApplyQuickSettings(*host, row());
    }
}

// Keeps one instance through 150 slices, so changes pile up on state left by earlier rounds,
// including hostile values that no later change has replaced.
TEST_P(Validation, RandomParameterChangesBetweenAndWithinSlices) {
    const uint32_t seed = CaseSeed(Case("random automation"));
    std::mt19937 random(seed);
    srand(seed);
    auto host = Open();
    ASSERT_NE(host, nullptr);
    const auto& parameters = host->Parameters();
    std::uniform_int_distribution<size_t> whichParameter(0, parameters.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<unsigned> length(0, host->MaxFramesPerSlice());
    for (int round = 0; round < 150; ++round) {
        const unsigned frames = length(random);
        // The draw covers 0 to 99, so the remainder gives 0, 1, 2 or 3 changes with equal chance.
        const int changes = percent(random) % 4;
        for (int k = 0; k < changes; ++k) {
            const EffectParameter& p = parameters[whichParameter(random)];
            float value = RandomInRange(p, random);
            if (percent(random) < 15) {
                const auto hostile = HostileValues(p.info);
                // There are 16 hostile values, so a draw of 0 to 99 modulo the size can reach each
                // of them.
                value = hostile[static_cast<size_t>(percent(random)) % hostile.size()];
            }
            // An empty slice has no frame to put an event on, so its changes are made directly.
            if (frames > 0 && percent(random) < 50) {
                // A change scheduled inside the slice: the call renders in two pieces.
                AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, p.id, kParameterEvent_Immediate, {}};
                // Multiplying before dividing keeps the offset inside the slice: with 1156 frames
                // a draw of 99 gives 1144, and with 1 frame the result is 0.
                event.eventValues.immediate = {static_cast<UInt32>(percent(random)) * frames / 100, value};
                ASSERT_EQ(host->ScheduleParameters(&event, 1), noErr);
            } else {
                ASSERT_EQ(host->SetParameter(p.id, value), noErr);
            }
        }
        const Planar input = MakeSignal(Signal::Noise, 2, frames, seed + round);
        // The whole input goes in as a single slice, because the event offsets above were computed
        // for one call of this length.
        const Planar output = RenderStream(*host, input, {frames});
        ASSERT_EQ(FirstNonFinite(output), -1) << "round " << round << " (DM_SEED=" << seed << ")";
        CountCases("random automation slices");
    }
}

// ---- slices ------------------------------------------------------------------------------

TEST_P(Validation, SliceLengthsFromZeroToTheMaximum) {
    const uint32_t seed = CaseSeed(Case("slice lengths"));
    std::mt19937 random(seed);
    for (unsigned maxFrames : {1156u, 8192u}) {
        auto host = Open(kRate, 2, maxFrames);
        ASSERT_NE(host, nullptr);
        std::vector<unsigned> lengths = {0, 1, 2, 3, 5, 7, 13, 31, 127, 509, 1021, 1153, maxFrames - 1, maxFrames};
        // Adds the powers of two, up to 1024 for a maximum of 1156 and up to 8192 for a maximum of
        // 8192.
        for (unsigned n = 4; n <= maxFrames; n *= 2) lengths.push_back(n);
        // Lengths drawn from 0 to the maximum average half of it, so a total of 40 maxima adds
        // roughly 80 random lengths.
        for (unsigned n : RandomSlices(40 * maxFrames, maxFrames, random)) lengths.push_back(n);
        for (unsigned n : lengths) {
            if (n > maxFrames) continue;
            const Planar input = MakeSignal(Signal::Noise, 2, n, n);
            const Planar output = RenderStream(*host, input, {n});
            ASSERT_EQ(FirstNonFinite(output), -1) << n << " frames, maximum " << maxFrames;
            CountCases("slice lengths");
        }
        // One frame too many is refused, not rendered past the buffers.
        AudioBlock in(2, maxFrames + 1), out(2, maxFrames + 1);
        // The blocks really hold the extra frame, so an effect that wrongly rendered it would fail
        // this check without writing outside them.
        EXPECT_EQ(host->Render(in.In(), out.Out(), maxFrames + 1), kAudioUnitErr_TooManyFramesToProcess);
        CountCases("slice lengths");
    }
}

// However a host cuts the stream, the output is the same stream, delayed by
// the latency the effect reports: no sample dropped, repeated or zeroed.
// An effect whose latency follows the slice pattern may raise it once,
// pausing for the difference; it is compared from after that pause.
TEST_P(Validation, OutputDoesNotDependOnHowTheStreamIsSliced) {
    const uint32_t seed = CaseSeed(Case("slicing"));
    std::mt19937 random(seed);
    const size_t total = 256 * 157;  // whole reference slices: a short last one could raise its latency
    const Planar input = MakeSignal(Signal::Noise, 2, total, seed);
    // Latency is reported in seconds. Rounding, rather than truncating, recovers the whole frame
    // count when the product falls just below it.
    auto latencyOf = [](const EffectHost& host) { return static_cast<long>(std::llround(host.LatencySeconds() * kRate)); };
    auto whole = Open(kRate, 2, 8192);
    ASSERT_NE(whole, nullptr);
    const Planar reference = RenderStream(*whole, input, EvenSlices(total, 256));
    const long referenceLatency = latencyOf(*whole);
    for (int pattern = 0; pattern < 6; ++pattern) {
        auto sliced = Open(kRate, 2, 8192);
        ASSERT_NE(sliced, nullptr);
        // The six patterns go twice through longest slices of 8192, 300 and 1156 frames.
        const unsigned longest = pattern % 3 == 0 ? 8192 : pattern % 3 == 1 ? 300 : 1156;
        // Rendered call by call, to see where the latency last changed.
        Planar output(2, std::vector<float>(total));
        size_t from = 0, at = 0;
        // Minus one means no call has been made yet, so the first latency seen is not counted as a
        // raise.
        long latency = -1;
        for (unsigned n : RandomSlices(total, longest, random)) {
            const float* in[2] = {input[0].data() + at, input[1].data() + at};
            float* out[2] = {output[0].data() + at, output[1].data() + at};
            ASSERT_EQ(sliced->Render(in, out, n), noErr);
            at += n;
            // A raise pauses the output for the added latency: compare after that.
            const long now = latencyOf(*sliced);
            // If latency goes from 512 to 1024 in the call that ends at frame 3000, comparison
            // starts at 3000 + 512 = 3512. The first call, or a fall in latency, moves the start
            // just to the end of that call.
            if (now != latency) from = at + static_cast<size_t>(latency < 0 ? 0 : std::max(0L, now - latency));
            latency = now;
        }
        // An effect declared slice invariant gets no such allowance and is compared from its first
        // frame.
        if (row().sliceInvariant) from = 0;
        const long shift = latency - referenceLatency;
        for (size_t c = 0; c < 2; ++c)
            for (size_t j = from; j < total; ++j) {
                // With a final latency of 1024 against a reference of 512 the shift is 512, so
                // output frame 2000 must equal reference frame 1488.
                const long k = static_cast<long>(j) - shift;
                // Frames whose counterpart falls before or after the reference stream have nothing
                // to be compared with.
                if (k < 0 || k >= static_cast<long>(total)) continue;
                // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as
                // different.
                ASSERT_EQ(std::memcmp(&output[c][j], &reference[c][k], sizeof(float)), 0)
                    << "channel " << c << ", frame " << j << " (latency " << latency << " vs " << referenceLatency
                    << ", slices up to " << longest << ", DM_SEED=" << seed << ")";
            }
        CountCases("slice patterns");
    }
}

// ---- formats -----------------------------------------------------------------------------

TEST_P(Validation, SampleRatesFrom8kTo384k) {
    std::vector<double> rates = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
    rates.insert(rates.end(), row().extraRates.begin(), row().extraRates.end());
    Planar input = MakeSignal(Signal::Noise, 2, 6000, 3);
    const Planar impulses = MakeSignal(Signal::Impulses, 2, 6000, 3);
    // The second half becomes the impulses of channel 0 in both channels, so each rate sees dense
    // noise first and impulses after it.
    for (size_t i = 3000; i < 6000; ++i) input[0][i] = input[1][i] = impulses[0][i];
    for (double rate : rates) {
        for (bool quick : {true, false}) {
            auto host = Open(rate, 2, 1156, quick);
            ASSERT_NE(host, nullptr);
            const Planar output = RenderStream(*host, input, EvenSlices(6000, 1000));
            ASSERT_EQ(FirstNonFinite(output), -1) << rate << " Hz" << (quick ? "" : ", default settings");
            CountCases("sample rates");
        }
    }
    // One instance taken through every rate, up and down again: what a
    // kernel sized at one rate keeps must not serve another.
    std::sort(rates.begin(), rates.end());
    std::vector<double> walk = rates;
    // The highest rate appears twice in a row at the turn, so re-initialising without a change of
    // rate is covered too.
    walk.insert(walk.end(), rates.rbegin(), rates.rend());
    auto host = Open(kRate, 2);
    ASSERT_NE(host, nullptr);
    for (auto rate = walk.begin(); rate != walk.end(); ++rate) {
        // The format is changed between Uninitialize and Initialize on the same instance, which
        // keeps its parameter values throughout.
        ASSERT_EQ(host->Uninitialize(), noErr);
        ASSERT_EQ(host->SetFormat(*rate, 2), noErr);
        ASSERT_EQ(host->Initialize(), noErr);
        const Planar output = RenderStream(*host, input, EvenSlices(6000, 1000));
        ASSERT_EQ(FirstNonFinite(output), -1) << *rate << " Hz after re-initialisation";
        CountCases("sample rates");
    }
}

TEST_P(Validation, ChannelCountsReinitialisedEachChannelIndependent) {
    auto host = Open(kRate, 1);
    ASSERT_NE(host, nullptr);
    const std::vector<unsigned> slices = EvenSlices(5000, 500);
    // The counts rise and fall again, so state sized for eight channels is followed by smaller
    // layouts. The first step re-initialises at the count already in use.
    for (unsigned channels : {1u, 2u, 8u, 2u, 1u}) {
        ASSERT_EQ(host->Uninitialize(), noErr);
        ASSERT_EQ(host->SetFormat(kRate, channels), noErr);
        ASSERT_EQ(host->Initialize(), noErr) << channels << " channels";
        const Planar input = MakeSignal(Signal::Noise, channels, 5000, 40 + channels);
        const Planar output = RenderStream(*host, input, slices);
        ASSERT_EQ(FirstNonFinite(output), -1) << channels << " channels";
        // Each channel sounds as it would alone.
        for (unsigned c : {0u, channels - 1}) {
            auto mono = Open(kRate, 1);
            ASSERT_NE(mono, nullptr);
            CopyParameters(*host, *mono);
            // The mono instance is new, so equality also requires that Initialize left nothing
            // audible from the previous channel count in the shared instance.
            const Planar alone = RenderStream(*mono, {input[c]}, slices);
            ASSERT_TRUE(BitIdentical({output[c]}, alone)) << "channel " << c << " of " << channels << ": "
                                                          << FirstDifference({output[c]}, alone);
        }
        CountCases("channel counts");
    }
}

// ---- reset, bypass -----------------------------------------------------------------------

TEST_P(Validation, ResetMidStreamSoundsLikeAFreshInstance) {
    const uint32_t seed = CaseSeed(Case("reset"));
    std::mt19937 random(seed);
    for (int trial = 0; trial < 4; ++trial) {
        auto used = Open();
        auto fresh = Open();
        ASSERT_TRUE(used && fresh);
        RandomiseParameters(*used, row(), random);
        CopyParameters(*used, *fresh);
        const Planar before = MakeSignal(trial % 2 ? Signal::Noise : Signal::Impulses, 2, 7000, seed + trial);
        const Planar after = MakeSignal(Signal::Noise, 2, 9000, seed + 100 + trial);
        // Drawn once and used for both renders, so a difference cannot come from the slicing.
        const std::vector<unsigned> slices = RandomSlices(9000, 1156, random);

        srand(seed);
        // The output is discarded; this render is there to fill the instance with state that Reset
        // has to clear.
        RenderStream(*used, before, RandomSlices(7000, 1156, random));
        ASSERT_EQ(used->Reset(), noErr);
        srand(seed + trial);  // a reset may reseed the shared generator; both runs start from this seed
        const Planar resumed = RenderStream(*used, after, slices);
        srand(seed + trial);
        const Planar reference = RenderStream(*fresh, after, slices);
        ASSERT_TRUE(BitIdentical(resumed, reference))
            << "trial " << trial << ": " << FirstDifference(resumed, reference) << " (DM_SEED=" << seed << ")";
        CountCases("resets");
    }
}

TEST_P(Validation, BypassPassesTheInputAndResumesClean) {
    const uint32_t seed = CaseSeed(Case("bypass"));
    std::mt19937 random(seed);
    auto host = Open();
    auto fresh = Open();
    ASSERT_TRUE(host && fresh);
    RandomiseParameters(*host, row(), random);
    CopyParameters(*host, *fresh);
    srand(seed);
    RenderStream(*host, MakeSignal(Signal::Noise, 2, 6000, seed), RandomSlices(6000, 1156, random));

    ASSERT_EQ(host->SetBypass(true), noErr);
    const Planar dry = MakeSignal(Signal::Noise, 2, 4000, seed + 1);
    for (bool inPlace : {false, true}) {
        // Each pass is cut differently, and the comparison has no shift, so bypass must pass audio
        // through without any delay.
        const Planar output = RenderStream(*host, dry, RandomSlices(4000, 1156, random), inPlace);
        ASSERT_TRUE(BitIdentical(output, dry)) << (inPlace ? "in place: " : "") << FirstDifference(output, dry);
        CountCases("bypass");
    }

    // Leaving bypass starts from rest, as a fresh instance does.
    ASSERT_EQ(host->SetBypass(false), noErr);
    const Planar wet = MakeSignal(Signal::Noise, 2, 9000, seed + 2);
    const std::vector<unsigned> slices = RandomSlices(9000, 1156, random);
    // The bypassed instance and the untouched one both start from this seed, so numbers drawn
    // earlier cannot separate them.
    srand(seed);
    const Planar resumed = RenderStream(*host, wet, slices);
    srand(seed);
    const Planar reference = RenderStream(*fresh, wet, slices);
    ASSERT_TRUE(BitIdentical(resumed, reference)) << FirstDifference(resumed, reference) << " (DM_SEED=" << seed << ")";
    CountCases("bypass");
}

// ---- input ---------------------------------------------------------------------------------

TEST_P(Validation, HostileButFiniteInputGivesFiniteOutput) {
    for (Signal signal : {Signal::Silence, Signal::Noise, Signal::DC, Signal::NegativeDC, Signal::Impulses,
                          Signal::Denormals}) {
        // A new instance for each signal keeps the tail of one from reaching the next, which the
        // exact silence check depends on.
        auto host = Open();
        ASSERT_NE(host, nullptr);
        const Planar input = MakeSignal(signal, 2, 20000, 5);
        const Planar output = RenderStream(*host, input, EvenSlices(20000, 512));
        ASSERT_EQ(FirstNonFinite(output), -1) << SignalName(signal);
        if (signal == Signal::Silence) {
            for (const auto& channel : output)
                for (float s : channel) ASSERT_EQ(s, 0.0f) << "silence in, sound out";
        }
        CountCases("input signals");
    }
}

TEST_P(Validation, NonFiniteBurstsLeaveTheOutputWithinASecond) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The first entry is empty and stands for the quick settings alone; the row's recovery
    // settings follow.
    std::vector<std::vector<NamedValue>> settings = {{}};
    settings.insert(settings.end(), row().recoverySettings.begin(), row().recoverySettings.end());
    for (size_t s = 0; s < settings.size(); ++s) {
        for (float burst : {nan, inf, -inf}) {
            for (size_t length : {size_t{1}, size_t{300}}) {
                auto host = Open();
                ASSERT_NE(host, nullptr);
                // Open has already applied the row's quick settings. This copy has its quick list
                // swapped for the recovery settings, so ApplyQuickSettings lays them on top.
                EffectRow extra = row();
                extra.quick = settings[s];
                ApplyQuickSettings(*host, extra);
                // The second is counted in input time: output lags by the latency the effect reports.
                const size_t start = 4096;
                Planar head = MakeSignal(Signal::Noise, 2, start, 8);
                head = RenderStream(*host, head, EvenSlices(start, 512));
                // Read after the first 4096 frames, so a latency that changes while rendering
                // starts is taken at its later value.
                const size_t latency = static_cast<size_t>(std::llround(host->LatencySeconds() * kRate));
                // For a burst of 300 frames and a latency of 512 this is 300 + 44100 + 512 =
                // 44912. The input runs 20000 frames further, and that stretch must be finite.
                const size_t recovered = length + static_cast<size_t>(kRate) + latency;
                Planar input = MakeSignal(Signal::Noise, 2, recovered + 20000, 9);
                // Only channel 0 receives the burst, but the check below covers both channels.
                for (size_t i = 0; i < length; ++i) input[0][i] = burst;
                const Planar output = RenderStream(*host, input, EvenSlices(input[0].size(), 512));
                ASSERT_EQ(FirstNonFinite(head), -1) << "non-finite output before the burst";
                ASSERT_EQ(FirstNonFinite(output, recovered), -1)
                    << "a burst of " << length << " x " << burst << " under settings " << s << " (latency " << latency
                    << ") still shows " << FirstNonFinite(output, recovered) << " frames after it";
                CountCases("non-finite bursts");
            }
        }
    }
}

// ---- equivalences ----------------------------------------------------------------------------

TEST_P(Validation, InPlaceEqualsOutOfPlace) {
    const uint32_t seed = CaseSeed(Case("in place"));
    std::mt19937 random(seed);
    for (int trial = 0; trial < 4; ++trial) {
        auto a = Open();
        auto b = Open();
        ASSERT_TRUE(a && b);
        RandomiseParameters(*a, row(), random);
        CopyParameters(*a, *b);
        const Planar input = MakeSignal(Signal::Noise, 2, 12000, seed + trial);
        const std::vector<unsigned> slices = RandomSlices(12000, 1156, random);
        // Reseeding before each render leaves the buffer arrangement as the one intended
        // difference between the two.
        srand(seed + trial);
        const Planar separate = RenderStream(*a, input, slices, false);
        srand(seed + trial);
        const Planar inPlace = RenderStream(*b, input, slices, true);
        ASSERT_TRUE(BitIdentical(separate, inPlace)) << FirstDifference(separate, inPlace) << " (DM_SEED=" << seed << ")";
        CountCases("in place");
    }
}

TEST_P(Validation, SavedStateRestoresIntoANewInstanceBitForBit) {
    const uint32_t seed = CaseSeed(Case("state"));
    std::mt19937 random(seed);
    for (int trial = 0; trial < 4; ++trial) {
        auto saved = Open();
        auto restored = Open();
        ASSERT_TRUE(saved && restored);
        RandomiseParameters(*saved, row(), random);
        CFPropertyListRef state = nullptr;
        ASSERT_EQ(saved->SaveState(&state), noErr);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(restored->RestoreState(state), noErr);
        // The test owns the saved state and releases it before reading or rendering, so the
        // restored instance must not depend on it staying alive.
        CFRelease(state);
        for (const EffectParameter& p : saved->Parameters()) {
            const float x = saved->GetParameter(p.id), y = restored->GetParameter(p.id);
            // Bytes are compared so that a value altered by the smallest rounding step, or by the
            // sign of zero, is noticed.
            ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << '"' << p.name << "\" " << x << " restored as " << y;
        }
        const Planar input = MakeSignal(Signal::Noise, 2, 12000, seed + trial);
        const std::vector<unsigned> slices = RandomSlices(12000, 1156, random);
        ExpectSameRenders(*saved, *restored, input, slices, seed + trial, seed);
        // Without this the loop would go on after a failure, since the ASSERT inside
        // ExpectSameRenders leaves only that function.
        if (HasFatalFailure()) return;
        CountCases("state save and restore");
    }
}

// What the offline engine does between two renders: the instance starts
// afresh, and sounds exactly as a new one holding the same values, whatever
// it rendered and held before (a glide under way, another FFT size, rings
// still sounding). An effect that cannot start afresh says so and stays
// as it was.
TEST_P(Validation, StartingAfreshSoundsLikeANewInstance) {
    const uint32_t seed = CaseSeed(Case("afresh"));
    std::mt19937 random(seed);
    auto reused = Open();
    ASSERT_NE(reused, nullptr);
    std::uniform_int_distribution<int> smallSize(0, 3);  // 512 … 4096, where the effect has the menu
    for (int trial = 0; trial < 5; ++trial) {
        // The first pass sets values and renders with them; the second sets new ones and does not
        // render. StartAfresh therefore meets old audio together with changes that no render has
        // yet taken up.
        for (int pass = 0; pass < 2; ++pass) {
            // What it holds and rings with before: other values, another size.
            RandomiseParameters(*reused, row(), random);
            // Runs after the quick settings, so the random size replaces a quick one. Effects
            // without a parameter of this name are left alone.
            for (const EffectParameter& p : reused->Parameters())
                if (p.name == "FFT Size") reused->SetParameter(p.id, static_cast<float>(smallSize(random)));
            if (pass == 0) {
                const Planar before = MakeSignal(Signal::Noise, 2, 6000, seed + 50 + trial);
                RenderStream(*reused, before, RandomSlices(6000, 1156, random));
            }
        }
        const OSStatus status = reused->StartAfresh();
        auto fresh = Open();
        ASSERT_NE(fresh, nullptr);
        // Copied after StartAfresh, so the new instance gets the values the reused one holds at
        // that point.
        CopyParameters(*reused, *fresh);
        const Planar input = MakeSignal(Signal::Noise, 2, 9000, seed + trial);
        const std::vector<unsigned> slices = RandomSlices(9000, 1156, random);
        if (status != noErr) {
            // This is the one refusal accepted. The instance must then still render with noErr,
            // but its sound is not compared.
            ASSERT_EQ(status, kAudioUnitErr_PropertyNotWritable);
            RenderStream(*reused, input, slices);  // still renders
            continue;
        }
        ExpectSameRenders(*fresh, *reused, input, slices, seed + trial, seed);
        if (HasFatalFailure()) return;
        CountCases("start afresh");
    }
}

// Produces indices rather than rows, so the fixture and the naming function below both look the
// row up in the same table.
std::vector<size_t> RowIndices() {
    std::vector<size_t> indices;
    for (size_t i = 0; i < EffectRows().size(); ++i) indices.push_back(i);
    return indices;
}

// The row's name becomes part of the test name, so gtest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Effects, Validation, ::testing::ValuesIn(RowIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return EffectRows()[info.param].name; });

}  // namespace
