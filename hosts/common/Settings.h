// Turning NAME=VALUE text into parameter values, and describing parameters
// to people. NAME is the parameter's name or its port symbol (any spelling
// with the same symbol works); VALUE is a number or, for a parameter with
// value strings, one of its strings.
#pragma once

#include <string>
#include <vector>

#include "EffectCatalogue.h"
#include "Names.h"
#include "EffectHost.h"

namespace dmfx {

using dm::ClosestName;

struct ParameterSetting {
    AudioUnitParameterID id = 0;
    AudioUnitParameterValue value = 0;
};

// Resolves one "NAME=VALUE". On failure returns false and sets *error to one
// line for the user (with the closest name, the range or the menu).
bool ResolveSetting(const std::vector<EffectParameter>& parameters, const std::string& text,
                    ParameterSetting* setting, std::string* error);

// Appends the values of the effect's preset `typed` names (see
// dm::FindPreset) to *settings, so that settings added after them win. On
// failure returns false and sets *error to one line naming the closest preset.
bool ResolvePreset(const dm::EffectInfo& effect, const std::string& typed, std::vector<ParameterSetting>* settings,
                   std::string* error);

// The parameter table for `TOOL EFFECT --help`.
std::string DescribeParameters(const std::vector<EffectParameter>& parameters);


// Shortest text that reads back as the same float ("0.01", "20000").
std::string FormatValue(float value);

}  // namespace dmfx
