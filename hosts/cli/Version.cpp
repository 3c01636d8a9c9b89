#include "Docs.h"

#ifndef DMFX_VERSION
#error "DMFX_VERSION comes from the project's version in CMake"
#endif

namespace dmfx {

std::string VersionText(const std::vector<dm::EffectInfo>& effects) {
    std::string text = std::string("dmfx ") + DMFX_VERSION + "\n";
    // An effect's version is the one its LV2 plug-ins carry (minor.micro),
    // so hosts and the tool name the same release.
    for (const dm::EffectInfo& e : effects) {
        text += std::string(e.name) + " " + std::to_string(e.lv2MinorVersion) + "." +
                std::to_string(e.lv2MicroVersion) + "\n";
    }
    return text;
}

}  // namespace dmfx
