// Writes a bundle's Turtle files from the effect's own parameter
// descriptions (read through the plug-in interface, as a host does).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "EffectHost.h"
#include "LV2Bundle.h"

// A preset names a parameter the effect lacks, or a value out of range.
struct TurtleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string ManifestTurtle(const dm::EffectInfo& effect);
std::string PluginTurtle(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters);
std::string PresetsTurtle(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters);

// The shortest plain decimal that reads back as the same float, always
// with a decimal point (a Turtle decimal: never an integer or a double).
std::string TurtleNumber(float value);
// The binary's and the files' names inside the bundle.
std::string BundleBinaryName(const dm::EffectInfo& effect);
std::string BundlePluginFileName(const dm::EffectInfo& effect);
constexpr const char* kBundlePresetsFileName = "presets.ttl";
// The repository's README, copied into the bundle: the maintainer's home.
constexpr const char* kBundleReadmeFileName = "README.md";
