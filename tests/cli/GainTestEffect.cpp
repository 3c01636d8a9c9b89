/*
 * Copies the catalogue's effects into a separate list and appends the test gain's row there, so
 * the catalogue itself stays unchanged.
 */
#include "GainTestEffect.h"

namespace clitest {

const std::vector<dm::EffectInfo>& EffectsWithGainTest() {
    // Built once, on the first call; later calls return a reference to the same list.
    static const std::vector<dm::EffectInfo> effects = [] {
        std::vector<dm::EffectInfo> all = dm::Effects();
        all.push_back({"gaintest", "GainTest", GainTestEffectFactory, "test-only gain with a reported latency and tail",
                       "A gain in decibels that reports a latency and a tail without delaying anything.", nullptr,
                       nullptr, 0, 0, true, dm::kNoParameter, nullptr, nullptr, 0});
        return all;
    }();
    return effects;
}

}  // namespace clitest
