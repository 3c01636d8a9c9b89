// Modaline's LV2 bundle: its URIs, class and presets.
#include "LV2Bundle.h"
#include "Modaline.h"

namespace {

// Values are paired with parameters by symbol, not by position, so a misspelt symbol still
// compiles.
const LV2PresetValue kMinorTriadChoir[] = {
    {"fundamental_frequency", 110}, {"interpolation_time", 2}, {"scale", 3},
    {"number_of_filters", 18},      {"bandwidth", 20},         {"filter_type", 1},
    {"gain", 3},
};
// Constant-gain resonators ring very loud: the gain keeps them in range.
const LV2PresetValue kConstantGainDrone[] = {
    {"fundamental_frequency", 65.41f}, {"interpolation_time", 30}, {"scale", 1},
    {"number_of_filters", 12},         {"filter_type", 4},         {"gain", -30},
};
const LV2PresetValue kOctaveBells[] = {
    {"fundamental_frequency", 261.63f}, {"interpolation_time", 0}, {"scale", 0},
    {"number_of_filters", 8},           {"bandwidth", 8},          {"filter_type", 3},
    {"gain", 12},
};
// Sets neither interpolation_time nor gain.
const LV2PresetValue kWholeToneHaze[] = {
    {"fundamental_frequency", 220}, {"scale", 9},       {"number_of_filters", 48},
    {"bandwidth", 40},              {"filter_type", 2}, {"wet_dry_mix", 70},
};
// Sets neither filter_type nor gain.
const LV2PresetValue kDorianResonator[] = {
    {"fundamental_frequency", 146.83f}, {"interpolation_time", 1}, {"scale", 5},
    {"number_of_filters", 36},          {"bandwidth", 10},         {"wet_dry_mix", 60},
};

// N is deduced from the array, so a preset's value count follows its table when entries are added
// or removed. This needs a real array; a pointer would not match.
template <size_t N>
constexpr LV2Preset Preset(const char* slug, const char* label, const LV2PresetValue (&values)[N]) {
    return {slug, label, values, N};
}

// Has to stand before kBundle, which takes its address and computes the count from its size.
const LV2Preset kPresets[] = {
    Preset("minor-triad-choir", "Minor-triad choir", kMinorTriadChoir),
    Preset("long-constant-gain-drone", "Long constant-gain drone", kConstantGainDrone),
    Preset("octave-bells", "Octave bells", kOctaveBells),
    Preset("whole-tone-haze", "Whole-tone haze", kWholeToneHaze),
    Preset("dorian-resonator", "Dorian resonator", kDorianResonator),
};

// Filled by position: each value has to stay in the order of LV2BundleInfo's fields, and the last
// two entries, the preset table and its count, belong together.
const LV2BundleInfo kBundle = {
    "Modaline",
    "urn:dilatone-modaline:modaline",
    ModalineFactory,
    "lv2:FilterPlugin",
    "Filter bank: up to 120 band-pass filters tuned to a musical scale over octaves of a "
    "fundamental that glides to each new value.",
    2,
    0,
    false,
    nullptr,
    kPresets,
    sizeof kPresets / sizeof kPresets[0],
};

}  // namespace

// Returns a reference to a static object, so callers may keep it but never free it.
const LV2BundleInfo& ModalineLV2Bundle() { return kBundle; }
