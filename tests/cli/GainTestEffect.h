// The gain effect built for the tests only (tests/support/GainTestEffect.cpp,
// whose entry point macro defines the factory), as a row the test copy of
// the tool adds to the catalogue's.
#pragma once

#include <vector>

#include "EffectCatalogue.h"

extern "C" AudioComponentPlugInInterface* GainTestEffectFactory(const AudioComponentDescription* desc);

namespace clitest {

// The catalogue's effects followed by "gaintest".
const std::vector<dm::EffectInfo>& EffectsWithGainTest();

}  // namespace clitest
