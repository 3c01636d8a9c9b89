// What the formats built with DPF know an effect of the catalogue by: its
// name, its CLAP id, its VST3 four-character code, categories and features.
// The generator writes them into the effect's DistrhoPluginInfo.h; the
// tests check the built binaries against the same rules.
#pragma once

#include <string>

#include "EffectCatalogue.h"

// DPF builds one plug-in per binary: the stereo one.
constexpr unsigned kDPFChannels = 2;

inline std::string DPFClapId(const dm::EffectInfo& effect) { return std::string(effect.clapId) + ".stereo"; }
// The plug-in's URI: DPF asks for one in every format; it is the stereo
// LV2 plug-in's, whose parameters and ports these plug-ins share.
inline std::string DPFPluginURI(const dm::EffectInfo& effect) { return std::string(effect.lv2URI) + ":stereo"; }
inline std::string DPFVst3Categories(const dm::EffectInfo& effect) {
    return std::string(effect.vst3Categories) + "|Stereo";
}
