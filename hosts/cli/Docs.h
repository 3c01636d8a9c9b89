// What the tool says about itself outside a run: its version, its manual
// page and its bash completion. The page and the completion are generated at
// build time from the effect catalogue and the option table below (by
// dmfx_docs), so they list exactly the effects, parameters, menus and
// presets the tool accepts.
#pragma once

#include <string>
#include <vector>

#include "EffectCatalogue.h"

namespace dmfx {

// One command-line option as people read about it.
struct OptionDoc {
    const char* shortName;  // "-s", or "" when there is none
    const char* longName;   // "--set"
    const char* argument;   // "NAME=VALUE", or "" for a flag
    const char* text;       // one or more sentences
};
const std::vector<OptionDoc>& Options();

// "dmfx 1.0.0" and one line per effect with its version.
std::string VersionText(const std::vector<dm::EffectInfo>& effects);

// The dmfx(1) page in man(7) roff.
std::string ManPage(const std::vector<dm::EffectInfo>& effects);

// A bash completion script defining _dmfx and registering it for dmfx.
std::string BashCompletion(const std::vector<dm::EffectInfo>& effects);

}  // namespace dmfx
