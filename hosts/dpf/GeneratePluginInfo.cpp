// Build step: writes the DistrhoPluginInfo.h of one effect of the
// catalogue, the macros DPF compiles its plug-in formats from. Everything
// that can wait for run time (parameters, presets, latency) the plug-in
// class reads from the effect itself.
//   dm_dpf_generate <effect name> <header path>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "DPFIdentity.h"
#include "EffectCatalogue.h"
#include "Names.h"

namespace {

// "audio-effect filter" -> "audio-effect", "filter", "stereo"
std::string ClapFeatures(const dm::EffectInfo& effect) {
    std::istringstream words(effect.clapFeatures);
    std::string out, word;
    while (words >> word) out += dm::EscapedQuoted(word) + ", ";
    return out + "\"stereo\"";
}

std::string Header(const dm::EffectInfo& effect) {
    std::ostringstream out;
    out << "// Written by dm_dpf_generate from the effect catalogue: do not edit.\n"
        << "#pragma once\n\n"
        << "#define DISTRHO_PLUGIN_NAME " << dm::EscapedQuoted(effect.displayName) << "\n"
        << "#define DISTRHO_PLUGIN_URI " << dm::EscapedQuoted(DPFPluginURI(effect)) << "\n"
        << "#define DISTRHO_PLUGIN_CLAP_ID " << dm::EscapedQuoted(DPFClapId(effect)) << "\n"
        << "#define DISTRHO_PLUGIN_NUM_INPUTS " << kDPFChannels << "\n"
        << "#define DISTRHO_PLUGIN_NUM_OUTPUTS " << kDPFChannels << "\n"
        << "#define DISTRHO_PLUGIN_HAS_UI 0\n"
        // run() never allocates, locks or waits.
        << "#define DISTRHO_PLUGIN_IS_RT_SAFE 1\n"
        << "#define DISTRHO_PLUGIN_WANT_LATENCY " << (effect.reportsLatency ? 1 : 0) << "\n"
        << "#define DISTRHO_PLUGIN_WANT_PROGRAMS " << (effect.presetCount > 0 ? 1 : 0) << "\n"
        // The state is the parameters' values, which DPF saves itself; its
        // CLAP state extension comes only with the state feature (no keys).
        << "#define DISTRHO_PLUGIN_WANT_STATE 1\n"
        << "#define DISTRHO_PLUGIN_WANT_FULL_STATE 0\n"
        << "#define DISTRHO_PLUGIN_VST3_CATEGORIES " << dm::EscapedQuoted(DPFVst3Categories(effect)) << "\n"
        << "#define DISTRHO_PLUGIN_CLAP_FEATURES " << ClapFeatures(effect) << "\n\n"
        << "// Which row of the catalogue the plug-in class serves.\n"
        << "#define DM_DPF_EFFECT " << dm::EscapedQuoted(effect.name) << "\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: dm_dpf_generate <effect name> <header path>\n");
        return 2;
    }
    const dm::EffectInfo* effect = dm::FindEffect(dm::Effects(), argv[1]);
    if (effect == nullptr) {
        std::fprintf(stderr, "dm_dpf_generate: no effect named %s\n", argv[1]);
        return 2;
    }
    if (effect->clapId == nullptr || effect->vst3UniqueId == 0 || effect->vst3Categories == nullptr ||
        effect->clapFeatures == nullptr) {
        std::fprintf(stderr, "dm_dpf_generate: %s has no CLAP or VST3 identity in the catalogue\n", argv[1]);
        return 1;
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << Header(*effect);
    file.close();
    if (!file) {
        std::fprintf(stderr, "dm_dpf_generate: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
