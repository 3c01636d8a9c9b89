// Dilatone's LV2 bundle: its URIs, class and presets.
#include "Dilatone.h"
#include "LV2Bundle.h"

namespace {

// The keys are strings in PortSymbol form, not parameter ids: "Alpha stretch" is written
// alpha_stretch. The compiler cannot catch a misspelt key here.
const LV2PresetValue kGentleShimmer[] = {
    {"alpha_stretch", 1.05f}, {"variance_type", 2}, {"beta_stretch_variance", 0.03f},
    {"variance_quantization", 0}, {"lfo_rate", 0.25f},
};
const LV2PresetValue kHarshMetallicWarp[] = {
    {"alpha_stretch", 2.2f}, {"beta_stretch", 0.6f}, {"variance_type", 1}, {"beta_stretch_variance", 0.2f},
    {"variance_quantization", 10}, {"randomize_phases", 1}, {"fft_size", 1}, {"gain", 3},
};
const LV2PresetValue kFrozenWash[] = {
    {"alpha_stretch", 1}, {"randomize_phases", 1}, {"fft_size", 6}, {"hi_bin_cutoff", 50},
};
const LV2PresetValue kDynamicBend[] = {
    {"alpha_stretch", 1.3f}, {"beta_stretch", 0.9f}, {"variance_type", 3}, {"beta_stretch_variance", 0.6f},
    {"variance_quantization", 0}, {"fft_size", 2}, {"gain", 2},
};
const LV2PresetValue kSteppedLFOWarp[] = {
    {"alpha_stretch", 1.5f}, {"beta_stretch", 0.8f}, {"variance_type", 2}, {"beta_stretch_variance", 1},
    {"variance_quantization", 80}, {"lfo_rate", 2},
};

// Takes the array by reference so that N is its real length; kGentleShimmer gives 5. The preset
// keeps a pointer to the values, so they need static storage like the arrays above.
template <size_t N>
constexpr LV2Preset Preset(const char* slug, const char* label, const LV2PresetValue (&values)[N]) {
    return {slug, label, values, N};
}

const LV2Preset kPresets[] = {
    Preset("gentle-shimmer", "Gentle shimmer", kGentleShimmer),
    Preset("harsh-metallic-warp", "Harsh metallic warp", kHarshMetallicWarp),
    Preset("frozen-wash", "Frozen wash", kFrozenWash),
    Preset("dynamic-bend", "Dynamic bend", kDynamicBend),
    Preset("stepped-lfo-warp", "Stepped LFO warp", kSteppedLFOWarp),
};

// Filled by position, so the order has to follow the fields of LV2BundleInfo. The final sizeof
// division gives 5, and it works only while kPresets is a true array and not a pointer.
const LV2BundleInfo kBundle = {
    "Dilatone",
    "urn:dilatone-modaline:dilatone",
    DilatoneFactory,
    "lv2:SpectralPlugin",
    "Spectral peak warp: every peak of each frame's spectrum moves, with the region around it, "
    "to where a power law of its frequency puts it.",
    2,
    0,
    true,
    "fft_size",
    kPresets,
    sizeof kPresets / sizeof kPresets[0],
};

}  // namespace

// kBundle is local to this source file, so other code reaches it through this function. The
// reference is to a static constant, and callers do not own it.
const LV2BundleInfo& DilatoneLV2Bundle() { return kBundle; }
