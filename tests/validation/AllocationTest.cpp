// Steady-state render calls allocate nothing: every operator new, and
// (outside sanitizer builds, which bring their own allocator) every malloc,
// calloc, realloc and aligned allocation of the process is counted while
// each effect renders random slices with random parameter changes. Only
// the changes the effect's row names as reconfiguring may allocate, and
// they are made outside the counted stretch.
#include <gtest/gtest.h>

#include <cstdlib>

#include "AllocationCounter.h"
#include "ValidationSupport.h"

namespace {

class SteadyState : public ::testing::TestWithParam<size_t> {};

TEST_P(SteadyState, RenderCallsAllocateNothing) {
    const EffectRow& row = EffectRows()[GetParam()];
    const uint32_t seed = CaseSeed(std::string(row.name) + ".steady state");
    std::mt19937 random(seed);
    srand(seed);
    std::string error;
    auto library = EffectLibrary::Load(row.library, row.symbol, &error);
    ASSERT_NE(library, nullptr) << error;
    auto host = OpenEffect(*library, row, 44100, 2, 4096);
    ASSERT_NE(host, nullptr);

    std::vector<const EffectParameter*> changeable;  // parameters whose change must not allocate
    for (const EffectParameter& p : host->Parameters()) {
        bool reconfigures = false;
        for (const char* name : row.reconfiguring) reconfigures = reconfigures || p.name == name;
        if (!reconfigures) changeable.push_back(&p);
    }
    ASSERT_FALSE(changeable.empty());

    // Everything the loop below uses is made before counting starts.
    AudioBlock input(2, 4096), output(2, 4096);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned i = 0; i < 4096; ++i) input.channel[c][i] = static_cast<float>((i * 7919u + c * 31u) % 2001) / 1000.0f - 1.0f;
    AudioBlock work = input;
    work.pointers = {work.channel[0].data(), work.channel[1].data()};
    ASSERT_EQ(host->Render(input.In(), output.Out(), 4096), noErr);  // first render configures
    std::uniform_int_distribution<unsigned> length(0, 4096);
    std::uniform_int_distribution<size_t> which(0, changeable.size() - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<float> values(2000);
    std::vector<size_t> targets(2000);
    std::vector<unsigned> lengths(2000);
    for (size_t i = 0; i < values.size(); ++i) {
        targets[i] = which(random);
        const EffectParameter& p = *changeable[targets[i]];
        std::uniform_real_distribution<float> in(p.info.minValue, p.info.maxValue);
        values[i] = in(random);
        lengths[i] = length(random);
    }

    long allocations = 0;
    {
        dmtest::AllocationCounter counter;
        for (size_t i = 0; i < values.size(); ++i) {
            const EffectParameter& p = *changeable[targets[i]];
            if (i % 3 == 0) {
                AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, p.id, kParameterEvent_Immediate, {}};
                event.eventValues.immediate = {lengths[i] / 2, values[i]};
                host->ScheduleParameters(&event, 1);
            } else {
                host->SetParameter(p.id, values[i]);
            }
            if (i % 2 == 0) host->Render(input.In(), output.Out(), lengths[i]);
            else host->Render(work.In(), work.Out(), lengths[i]);  // in place
        }
        allocations = counter.Count();
    }
    EXPECT_EQ(allocations, 0) << row.name << " allocated in steady-state render calls (DM_SEED=" << seed << ")";
    CountCases("allocation-free renders", static_cast<long>(values.size()));
}

std::vector<size_t> RowIndices() {
    std::vector<size_t> indices;
    for (size_t i = 0; i < EffectRows().size(); ++i) indices.push_back(i);
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Effects, SteadyState, ::testing::ValuesIn(RowIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return EffectRows()[info.param].name; });

}  // namespace
