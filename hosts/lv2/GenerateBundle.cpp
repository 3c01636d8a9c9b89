// Build step: writes a bundle's manifest.ttl, plug-in .ttl and presets.ttl
// from the effect's catalogue row and its own parameter descriptions, and
// copies the repository's README beside them (the maintainer's home page).
//   dm_lv2_generate <bundle name> <bundle folder> <README>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "TurtleWriter.h"

namespace {

// The stream is closed before it is tested, because buffered text may reach the disk only then and
// a full disk would show up no earlier. A failed open also ends here, since writes to a failed
// stream do nothing. The folder must already exist: ofstream does not create it.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) std::fprintf(stderr, "dm_lv2_generate: cannot write %s\n", path.c_str());
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: dm_lv2_generate <bundle name> <bundle folder> <README>\n");
        return 2;
    }
    const dm::EffectInfo* bundle = nullptr;
    // The match on the display name is exact and case-sensitive, so "Dilatone" works and
    // "dilatone" ends with status 2, as a wrong argument count does. Later failures return 1.
    for (const dm::EffectInfo& effect : dm::Effects())
        if (std::strcmp(effect.displayName, argv[1]) == 0) bundle = &effect;
    if (bundle == nullptr) {
        std::fprintf(stderr, "dm_lv2_generate: no bundle named %s\n", argv[1]);
        return 2;
    }

    std::string error;
    auto host = EffectHost::Open(bundle->factory, &error);
    if (host == nullptr) {
        std::fprintf(stderr, "dm_lv2_generate: %s: %s\n", bundle->displayName, error.c_str());
        return 1;
    }
    const std::string folder = argv[2];
    try {
        const auto& parameters = host->Parameters();
        std::ifstream readme(argv[3], std::ios::binary);
        std::ostringstream readmeText;
        readmeText << readme.rdbuf();
        // A failed open sets the fail bit on readme itself. An empty README sets it only on
        // readmeText, so it passes and is written as an empty file.
        if (!readme) {
            std::fprintf(stderr, "dm_lv2_generate: cannot read %s\n", argv[3]);
            return 1;
        }
        // The && chain stops at the first failure, and each text is built just before its own file
        // is written. If PluginTurtle throws, the README and manifest.ttl are already in the
        // folder, so a non-zero status can leave a partial bundle behind.
        const bool ok = WriteFile(folder + "/" + kBundleReadmeFileName, readmeText.str()) &&
                        WriteFile(folder + "/manifest.ttl", ManifestTurtle(*bundle)) &&
                        WriteFile(folder + "/" + BundlePluginFileName(*bundle), PluginTurtle(*bundle, parameters)) &&
                        WriteFile(folder + "/" + kBundlePresetsFileName, PresetsTurtle(*bundle, parameters));
        return ok ? 0 : 1;
    } catch (const TurtleError& e) {
        std::fprintf(stderr, "dm_lv2_generate: %s: %s\n", bundle->displayName, e.what());
        return 1;
    }
}
