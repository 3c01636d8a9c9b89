// The gain effect built for the tests only (tests/support/GainTestEffect.cpp,
// whose entry point macro defines the factory), as a row the test copy of
// the tool adds to the catalogue's.
#pragma once

#include <vector>

#include "EffectCatalogue.h"

extern "C" AudioComponentPlugInInterface* GainTestEffectFactory(const AudioComponentDescription* desc);
// The delay test effect (DelayTestEffect.cpp): its latency follows a menu.
extern "C" AudioComponentPlugInInterface* DelayTestEffectFactory(const AudioComponentDescription* desc);

namespace clitest {

// The catalogue's effects followed by "gaintest" and "delaytest".
const std::vector<dm::EffectInfo>& EffectsWithGainTest();

}  // namespace clitest
