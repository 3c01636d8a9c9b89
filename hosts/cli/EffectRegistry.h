// The effects the tool can run. Each executable links its own list
// (Effects.cpp), so effects built for the tests stay out of the one users see.
#pragma once

#include <string>
#include <vector>

#include "AudioUnitTypes.h"

namespace dmfx {

struct EffectEntry {
    std::string name;         // what users type, lower case
    std::string description;  // one line for --list
    AudioComponentFactoryFunction factory;
};

const std::vector<EffectEntry>& AvailableEffects();

}  // namespace dmfx
