// Modaline's lanes against the literal per-sample loop, at every width this
// processor runs: every design, whole and partial lane groups, 74 sounding
// filters with short and long comb rings, odd slice lengths, a glide, a
// reset, and a burst of non-finite input.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "DigitalFiltersBank.h"
#include "ModalineComb.h"
#include "ModalineDesign.h"
#include "ModalineLanes.h"
#include "fixture.h"

using namespace modaline;

namespace {

// A quarter of 44.1 kHz keeps the histories small; the ladders below are a
// quarter of their 44.1 kHz selves, so the same filters sound.
constexpr double kSampleRate = 11025.0;

struct Ladder {
    const char* name;
    float fundamental;
    int scale;
    int filters;
    int active;  // filters below Nyquist
};

// From the lowest fundamental, 74 of 120 filters sound: from the longest
// comb ring the stride holds down to rings of 3.
const Ladder kLadders[] = {
    {"74 of 120 sounding", 10.0f, 10, 120, 74},
    {"defaults", 50.0f, 5, 36, 36},
    {"partial group", 110.0f, 1, 9, 9},
    {"one", 750.0f, 0, 1, 1},
};

TEST(ModalineLanes, EveryWidthMatchesTheLiteralLoop) {
    const size_t slices[] = {1, 31, 33, 256, 257, 700, 5, 512, 512, 64};
    int widthsRun = 0;
    for (int width : {4, 8, 16}) {
        if (modaline::LaneRendererFor(width) == nullptr) continue;  // this processor lacks it
        ++widthsRun;
        for (const Ladder& ladder : kLadders) {
            for (int type = 0; type < kFilterTypeCount; ++type) {
                Bank lanes(kSampleRate), literal(kSampleRate);
                ASSERT_TRUE(lanes.Kernel().UseLaneWidth(width));
                literal.Kernel().UseReferencePath(true);
                for (Bank* bank : {&lanes, &literal}) {
                    bank->unit.SetParameter(kFilterType, type);
                    bank->unit.SetParameter(kScale, ladder.scale);
                    bank->unit.SetParameter(kFundamental, ladder.fundamental);
                    bank->unit.SetParameter(kNumFilters, ladder.filters);
                    bank->unit.SetParameter(kInterpolationTime, 0.02f);
                }
                unsigned seed = 1;
                for (size_t frames : slices) {
                    auto input = Noise(frames, seed);
                    if (seed == 4) {  // a glide: every call of it redesigns
                        lanes.unit.SetParameter(kFundamental, ladder.fundamental * 1.01f);
                        literal.unit.SetParameter(kFundamental, ladder.fundamental * 1.01f);
                    }
                    if (seed == 7) {
                        lanes.Kernel().Reset();
                        literal.Kernel().Reset();
                    }
                    if (seed == 9) input[3] = INFINITY;  // poisons, then the bank recovers
                    ++seed;
                    const auto a = lanes.Run(input);
                    const auto b = literal.Run(input);
                    ASSERT_EQ(lanes.Kernel().ActiveFilterCount(), ladder.active);
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), frames * sizeof(float)))
                        << width << " lanes, " << ladder.name << ", type " << type << ", slice of " << frames;
                }
            }
        }
    }
    // Every width the processor offers ran, the widest is the default.
    __builtin_cpu_init();
    const bool has16 = __builtin_cpu_supports("avx512f"), has8 = __builtin_cpu_supports("avx2");
    EXPECT_EQ(widthsRun, 1 + has8 + has16);
    EXPECT_EQ(modaline::LaneRendererFor(0)->width, has16 ? 16 : has8 ? 8 : 4);
}

// At high rates the lower filters take the pole-pair form, whose step runs
// in double: lane groups of pole-pair filters, of direct ones and of both
// (each lane running its own form) against the literal loop at every width,
// over odd slices, a glide, a reset and non-finite input; the narrowest band
// too, whose poles lie closest to the circle.
TEST(ModalineLanes, PolePairFiltersMatchTheLiteralLoopAtHighRates) {
    struct Case {
        double rate;
        float fundamental, cents;
        int scale, filters;
    } cases[] = {
        {384000.0, 10.0f, 10.0f, 10, 120},
        {768000.0, 14.5f, 0.01f, 10, 120},
        {352800.0, 40.0f, 100.0f, 1, 9},
    };
    const size_t slices[] = {1, 31, 33, 256, 257, 700, 5, 512, 512, 64};
    for (int width : {4, 8, 16}) {
        if (modaline::LaneRendererFor(width) == nullptr) continue;
        for (const Case& c : cases) {
            for (int type = 1; type < kFilterTypeCount; ++type) {
                Bank lanes(c.rate), literal(c.rate);
                ASSERT_TRUE(lanes.Kernel().UseLaneWidth(width));
                literal.Kernel().UseReferencePath(true);
                for (Bank* bank : {&lanes, &literal}) {
                    bank->Set(kFilterType, static_cast<float>(type));
                    bank->Set(kScale, static_cast<float>(c.scale));
                    bank->Set(kFundamental, c.fundamental);
                    bank->Set(kNumFilters, static_cast<float>(c.filters));
                    bank->Set(kBandwidth, c.cents);
                    bank->Set(kInterpolationTime, 0.0002f);
                }
                unsigned seed = 1;
                for (size_t frames : slices) {
                    auto input = Noise(frames, seed);
                    if (seed == 4) {  // a glide: every call of it redesigns
                        lanes.Set(kFundamental, c.fundamental * 1.3f);
                        literal.Set(kFundamental, c.fundamental * 1.3f);
                    }
                    if (seed == 7) {
                        lanes.Kernel().Reset();
                        literal.Kernel().Reset();
                    }
                    if (seed == 9) input[3] = INFINITY;  // poisons, then the bank recovers
                    ++seed;
                    const auto a = lanes.Run(input);
                    const auto b = literal.Run(input);
                    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), frames * sizeof(float)))
                        << width << " lanes, " << c.rate << " Hz, type " << type << ", slice of " << frames;
                    // The histories too, with what their rounding left out,
                    // so a difference in the double arithmetic shows at once.
                    const int stride = lanes.Kernel().StateStride();
                    for (int j = 0; j < c.filters; ++j) {
                        const float* mine = lanes.Kernel().OutputHistory() + static_cast<size_t>(j) * stride;
                        const float* theirs = literal.Kernel().OutputHistory() + static_cast<size_t>(j) * stride;
                        ASSERT_EQ(0, std::memcmp(mine, theirs, kBankOutputHistory * sizeof(float)))
                            << width << " lanes, " << c.rate << " Hz, type " << type << ", filter " << j;
                    }
                }
                // Both forms sounded.
                int pairs = 0;
                const auto& k = lanes.Kernel();
                for (int j = 0; j < c.filters; ++j) {
                    if (lanes.Frequency(j) > 0.0f)
                        pairs += k.Coefficients()[static_cast<size_t>(j) * kCoefficientsPerFilter + kBankFormSlot] == kPolePairForm;
                }
                EXPECT_GT(pairs, 0) << c.rate << " Hz, type " << type;
                EXPECT_LT(pairs, k.ActiveFilterCount()) << c.rate << " Hz, type " << type;
            }
        }
    }
}

// Random slice lengths, many of one frame (the lanes' input history then
// comes from the block, not the source), with the filter type and count
// changing between calls on one kernel, at every width, against the
// literal loop on another.
TEST(ModalineLanes, RandomSlicesWithOneFrameBlocks) {
    const size_t lengths[] = {1, 1, 1, 2, 3, 31, 32, 33, 34, 63, 65, 255, 256, 257, 300};
    for (int width : {4, 8, 16}) {
        if (modaline::LaneRendererFor(width) == nullptr) continue;
        std::mt19937 rng(width);
        Bank lanes(kSampleRate), literal(kSampleRate);
        ASSERT_TRUE(lanes.Kernel().UseLaneWidth(width));
        literal.Kernel().UseReferencePath(true);
        for (Bank* bank : {&lanes, &literal}) bank->Set(kFundamental, 40.0f);
        for (int call = 0; call < 400; ++call) {
            if (call % 40 == 0) {
                const float type = static_cast<float>((call / 40) % kFilterTypeCount);
                const float count = static_cast<float>(1 + rng() % 40);
                for (Bank* bank : {&lanes, &literal}) {
                    bank->Set(kFilterType, type);
                    bank->Set(kNumFilters, count);
                }
            }
            const auto input = Noise(lengths[rng() % std::size(lengths)], 300 + call);
            const auto a = lanes.Run(input);
            const auto b = literal.Run(input);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                << width << " lanes, call " << call << ", " << input.size() << " frames";
        }
    }
}

// The lanes hand their state back to the histories after every call, so the
// two paths can take turns on one kernel.
TEST(ModalineLanes, PathsTakeTurnsOnOneKernel) {
    for (int type = 0; type < kFilterTypeCount; ++type) {
        Bank turns(kSampleRate), literal(kSampleRate);
        literal.Kernel().UseReferencePath(true);
        for (Bank* bank : {&turns, &literal}) {
            bank->unit.SetParameter(kFilterType, type);
            bank->unit.SetParameter(kScale, 10);
            bank->unit.SetParameter(kFundamental, 10.0f);
            bank->unit.SetParameter(kNumFilters, 120);
        }
        for (unsigned call = 0; call < 8; ++call) {
            turns.Kernel().UseReferencePath(call % 2 == 1);
            const auto input = Noise(300, 50 + call);
            const auto a = turns.Run(input);
            const auto b = literal.Run(input);
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "type " << type << ", call " << call;
        }
    }
}

}  // namespace

namespace {

// The comb renderer called directly, against CombStep filter by filter, on
// calls longer than the span a short group runs between reading and writing
// its rings (and than the kernel's own slices), from rings filled with
// noise at random positions: rings of 3 up to longer than a span and its
// taps, the longest as long as the capacity.
TEST(ModalineLanes, CombRendererMatchesTheStepOverSeveralSpans) {
    constexpr double kRate = 11025.0;
    const int stride = StateStrideFor(kRate);
    int32_t intervals[8] = {0};
    uint32_t steps = 0;
    LoadScale(10, intervals, &steps);
    float frequencies[kMaxFilters];
    BuildLadder(10.0f, kMaxFilters, intervals, steps, kRate, frequencies);
    const BankDesign design = MakeBankDesign(FilterType::Comb, 30.0f, kRate, stride);
    std::vector<std::vector<float>> blocks;
    for (float f : frequencies) {
        if (!(f > 0.0f)) continue;
        blocks.emplace_back(kCoefficientsPerFilter, 0.0f);
        DesignFilter(design, blocks.back().data(), f);
    }
    const int count = static_cast<int>(blocks.size());
    ASSERT_EQ(count, 74);
    ASSERT_EQ(CombRingLength(blocks.front().data()), stride);
    ASSERT_EQ(CombRingLength(blocks.back().data()), 3);

    for (int width : {4, 8, 16}) {
        const LaneRenderer* renderer = LaneRendererFor(width);
        if (renderer == nullptr) continue;
        std::mt19937 rng(7 + width);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        // The step's state, and the lanes' copy of it.
        std::vector<std::vector<float>> rings(count), states(count), laneRingStore(count), laneStateStore(count);
        std::vector<int> lengths(count), positions(count), lanePositions(count);
        std::vector<float*> laneRings(count), laneAllpasses(count);
        std::vector<float> coefficients(kMaxLanes * kLaneCoefficientRows, 0.0f), laneState(kMaxLanes * kBankStateRows, 0.0f);
        for (int a = 0; a < count; ++a) {
            lengths[a] = CombRingLength(blocks[a].data());
            rings[a].assign(stride, 0.0f);
            for (int k = 0; k < lengths[a]; ++k) rings[a][k] = noise(rng);
            states[a].assign(kCombStateFloats, 0.0f);
            for (float& s : states[a]) s = 0.1f * noise(rng);
            positions[a] = static_cast<int>(rng() % static_cast<unsigned>(lengths[a]));
            laneRingStore[a] = rings[a];
            laneStateStore[a] = states[a];
            laneRings[a] = laneRingStore[a].data();
            laneAllpasses[a] = laneStateStore[a].data() + kAllpassOutput1;
            lanePositions[a] = positions[a];
            for (int s = 0; s < kCombCoefficientRows; ++s)
                coefficients[LaneSlot(a, s, kCombCoefficientRows, width)] = blocks[a][s + 1];
            for (int k = 0; k < kCombStateRows; ++k) laneState[LaneSlot(a, k, kCombStateRows, width)] = states[a][k];
        }
        std::vector<float> scratchStore(kLaneScratch + 16);
        float* scratch = scratchStore.data();
        while (reinterpret_cast<uintptr_t>(scratch) % 64 != 0) ++scratch;
        const LaneCombs combs{count, stride, laneRings.data(), lengths.data(), lanePositions.data(),
                              laneAllpasses.data(), coefficients.data(), laneState.data()};
        unsigned seed = 90;
        for (int frames : {700, 300, 257}) {
            const auto input = Noise(static_cast<size_t>(frames), seed++);
            std::vector<float> sums(static_cast<size_t>(frames)), expected(static_cast<size_t>(frames));
            renderer->combs(combs, input.data(), sums.data(), frames, scratch);
            for (int i = 0; i < frames; ++i) {
                float sum = 0.0f;
                for (int a = 0; a < count; ++a)
                    sum += CombStep(blocks[a].data(), rings[a].data(), lengths[a], positions[a], states[a].data(), input[i]);
                expected[i] = sum;
            }
            ASSERT_EQ(0, std::memcmp(sums.data(), expected.data(), sums.size() * sizeof(float)))
                << width << " lanes, a call of " << frames;
            for (int a = 0; a < count; ++a) ASSERT_EQ(lanePositions[a], positions[a]) << "comb " << a;
        }
    }
}

}  // namespace
