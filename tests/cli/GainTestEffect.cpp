/*
 * Builds the effect list for the test tool by appending two test-only rows to a copy of the
 * catalogue, which itself stays as it was.
 */
#include "GainTestEffect.h"

namespace clitest {

const std::vector<dm::EffectInfo>& EffectsWithGainTest() {
    // Built once, on the first call; later calls return the same vector, so references into it
    // stay valid until static destruction.
    static const std::vector<dm::EffectInfo> effects = [] {
        std::vector<dm::EffectInfo> all = dm::Effects();
        // Values match by position, so a change to the order of EffectInfo's fields must be
        // repeated in both rows.
        all.push_back({"gaintest", "GainTest", GainTestEffectFactory, "test-only gain with a reported latency and tail",
                       "A gain in decibels that reports a latency and a tail without delaying anything.", nullptr,
                       nullptr, 0, 0, true, dm::kNoParameter, nullptr, nullptr, 0});
        all.push_back({"delaytest", "DelayTest", DelayTestEffectFactory,
                       "test-only delay whose latency follows a menu, as Dilatone's follows its FFT size",
                       "A delay of 0, 37, 700 or 4000 frames, reported as its latency, and a gain in decibels.",
                       nullptr, nullptr, 0, 0, true, dm::kNoParameter, nullptr, nullptr, 0});
        return all;
    }();
    return effects;
}

}  // namespace clitest
