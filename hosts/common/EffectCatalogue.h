// Every effect the project ships, described once: what users type, what
// hosts show, how to make one, its LV2 identity, its parameters and its
// presets. The command-line tool, the LV2 generator and bundles, the tests
// and the benches all read these rows. Adding an effect is one row in
// EffectCatalogue.cpp plus the effect's own folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "AUBase.h"
#include "AudioUnitTypes.h"
#include "ParameterTable.h"

namespace dm {

// The streams every host runs an effect on. Over these rates Modaline's
// filters hold their tuning and its combs' rings reach down to the lowest
// fundamental; the channel limit is the effect base's own.
constexpr double kMinSampleRate = 8000.0;
constexpr double kMaxSampleRate = 768000.0;
constexpr UInt32 kMaxChannels = AUBase::kMaxChannels;

// "" when a stream of this rate and channel count can run, else one line
// saying why not, naming the limit.
std::string StreamProblem(double sampleRate, int64_t channels);

struct PresetValue {
    AudioUnitParameterID id;
    AudioUnitParameterValue value;
};

// Parameters a preset leaves out keep their defaults.
struct EffectPreset {
    const char* slug;   // lower case, '-' between words: the last part of its LV2 URI
    const char* label;  // what people see and type
    const PresetValue* values;
    size_t valueCount;
};

// No parameter: for effects where every change is cheap.
constexpr AudioUnitParameterID kNoParameter = 0xFFFFFFFFu;

struct EffectInfo {
    const char* name;         // what users type, lower case ("dilatone")
    const char* displayName;  // what hosts show; the LV2 bundle <displayName>.lv2
    AudioComponentFactoryFunction factory;
    const char* summary;      // one line for `dmfx --list`
    const char* comment;      // a sentence of what it does, for hosts and help screens
    const char* lv2URI;       // plug-in URIs are <lv2URI>:mono and <lv2URI>:stereo
    const char* lv2Class;     // e.g. "lv2:SpectralPlugin"
    // An even, non-zero minor version marks a stable release for hosts.
    uint32_t lv2MinorVersion;
    uint32_t lv2MicroVersion;
    bool reportsLatency;
    // A parameter whose change rebuilds the effect's buffers (kNoParameter: none).
    AudioUnitParameterID expensiveParameter;
    const ParameterTable* parameters;  // null only for test effects
    const EffectPreset* presets;
    size_t presetCount;
    // Its identity in the formats built with DPF (hosts/dpf). Hosts keep
    // these in their sessions: never change them.
    const char* clapId = nullptr;          // plug-in ids are <clapId>.stereo
    uint32_t vst3UniqueId = 0;             // four characters; DPF makes the VST3 class id of it
    const char* vst3Categories = nullptr;  // '|' between categories, e.g. "Fx|Filter"
    const char* clapFeatures = nullptr;    // CLAP feature words, ' ' between them
};

// The effects, in the order they are listed to users.
const std::vector<EffectInfo>& Effects();

// The row whose name is `name` (lower case), or null.
const EffectInfo* FindEffect(const std::vector<EffectInfo>& effects, const std::string& name);
// The effect `typed` names, in any case; null when none does, with *error
// set to the line every host says then: the closest name, or the list.
const EffectInfo* FindEffectOrSuggest(const std::vector<EffectInfo>& effects, const std::string& typed,
                                      std::string* error);
// The effect's preset that `typed` names: its label in any case, or its
// slug (spaces, '-' and '_' alike); null when none does.
const EffectPreset* FindPreset(const EffectInfo& effect, const std::string& typed);

}  // namespace dm
