/*
 * Holds the table of effects with their presets, and the lookups that hosts make in it. Each
 * preset is a static array of values, gathered by Preset into a list per effect, to which the
 * effect's row in Effects() points. The rows keep pointers rather than copies, so everything they
 * refer to must last as long as the program. FindEffect, FindEffectOrSuggest and FindPreset return
 * pointers into the rows they were given. StreamProblem stands apart and checks a stream against
 * the shared limits.
 */
#include "EffectCatalogue.h"

#include <cstdio>

#include "Names.h"

#include "Dilatone.h"
#include "Modaline.h"
#include "common/PortSymbol.h"

namespace dm {
namespace {

// N is deduced from the array, so adding a value to a preset needs no count to be changed. The
// result stores the array's address, which is why the arrays are at namespace scope.
template <size_t N>
constexpr EffectPreset Preset(const char* slug, const char* label, const PresetValue (&values)[N]) {
    return {slug, label, values, N};
}
// The same deduction for a list of presets: presetCount follows the list by itself.
template <size_t N>
constexpr size_t CountOf(const EffectPreset (&)[N]) {
    return N;
}
// 'Dltn' as a number, the first character in the highest byte.
constexpr uint32_t FourCharCode(const char (&code)[5]) {
    // The array length of 5 admits four characters and the closing zero, so a code of another
    // length does not compile. "Dltn" gives 0x446C746E. Going through unsigned char keeps a
    // character above 0x7F from spreading its sign into the higher bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 | static_cast<unsigned char>(code[3]);
}

namespace dilatone_presets {
using namespace dilatone;
// Identifiers such as kGain exist for both effects. The using directive of the surrounding
// namespace picks the right one, so a preset has to stay in the namespace of its own effect.
const PresetValue kGentleShimmer[] = {
    {kStretchAlpha, 1.05f}, {kVarType, 2}, {kStretchBetaVar, 0.03f}, {kVarianceQuantization, 0}, {kLFORate, 0.25f}, {kGain, -0.5f},
};
const PresetValue kHarshMetallicWarp[] = {
    {kStretchAlpha, 2.2f},        {kStretchBeta, 0.6f},      {kVarType, 1}, {kStretchBetaVar, 0.2f},
    {kVarianceQuantization, 10}, {kRandomizePhases, 1}, {kFFTSize, 1}, {kGain, 3},
};
const PresetValue kFrozenWash[] = {
    {kStretchAlpha, 1}, {kRandomizePhases, 1}, {kFFTSize, 6}, {kHiBinCutoff, 50},
};
const PresetValue kDynamicBend[] = {
    {kStretchAlpha, 1.3f},      {kStretchBeta, 0.9f}, {kVarType, 3}, {kStretchBetaVar, 0.6f},
    {kVarianceQuantization, 0}, {kFFTSize, 2},        {kGain, 2},
};
const PresetValue kSteppedLFOWarp[] = {
    {kStretchAlpha, 1.5f},       {kStretchBeta, 0.8f}, {kVarType, 2}, {kStretchBetaVar, 1},
    {kVarianceQuantization, 80}, {kLFORate, 2},
};
// Here and in Modaline's list, slug and label reduce to the same port symbol: "gentle-shimmer" and
// "Gentle shimmer" both give gentle_shimmer. Two presets of one effect must differ in that symbol,
// as FindPreset returns the first match.
const EffectPreset kPresets[] = {
    Preset("gentle-shimmer", "Gentle shimmer", kGentleShimmer),
    Preset("harsh-metallic-warp", "Harsh metallic warp", kHarshMetallicWarp),
    Preset("frozen-wash", "Frozen wash", kFrozenWash),
    Preset("dynamic-bend", "Dynamic bend", kDynamicBend),
    Preset("stepped-lfo-warp", "Stepped LFO warp", kSteppedLFOWarp),
};
}  // namespace dilatone_presets

namespace modaline_presets {
using namespace modaline;
const PresetValue kMinorTriadChoir[] = {
    {kFundamental, 110}, {kInterpolationTime, 2}, {kScale, 3}, {kNumFilters, 18},
    {kBandwidth, 20},    {kFilterType, 1},        {kGain, 2},
};
// Constant-gain resonators ring very loud: the lowest gain and six filters
// (three octaves of fifths) keep them below full scale.
const PresetValue kConstantGainDrone[] = {
    {kFundamental, 65.41f}, {kInterpolationTime, 30}, {kScale, 1}, {kNumFilters, 6}, {kFilterType, 4}, {kGain, -30},
};
const PresetValue kOctaveBells[] = {
    {kFundamental, 261.63f}, {kInterpolationTime, 0}, {kScale, 0}, {kNumFilters, 8},
    {kBandwidth, 8},         {kFilterType, 3},        {kGain, 9},
};
// Sets neither kInterpolationTime nor kGain, so both stand at their defaults under this preset.
const PresetValue kWholeToneHaze[] = {
    {kFundamental, 220}, {kScale, 9}, {kNumFilters, 48}, {kBandwidth, 40}, {kFilterType, 2}, {kWetDryMix, 70},
};
const PresetValue kDorianResonator[] = {
    {kFundamental, 146.83f}, {kInterpolationTime, 1}, {kScale, 5},
    {kNumFilters, 36},       {kBandwidth, 10},        {kWetDryMix, 60},
};
const EffectPreset kPresets[] = {
    Preset("minor-triad-choir", "Minor-triad choir", kMinorTriadChoir),
    Preset("long-constant-gain-drone", "Long constant-gain drone", kConstantGainDrone),
    Preset("octave-bells", "Octave bells", kOctaveBells),
    Preset("whole-tone-haze", "Whole-tone haze", kWholeToneHaze),
    Preset("dorian-resonator", "Dorian resonator", kDorianResonator),
};
}  // namespace modaline_presets

}  // namespace

const std::vector<EffectInfo>& Effects() {
    // Built on the first call and shared by later ones, so references and pointers to the rows
    // stay valid. The fields are given by position: a new member in EffectInfo shifts those after
    // it, and neighbouring strings put in the wrong order would still compile.
    static const std::vector<EffectInfo> effects = {
        {"dilatone", "Dilatone", DilatoneFactory, "spectral peak warp: moves every spectral peak along a power law",
         "Spectral peak warp: every peak of each frame's spectrum moves, with the region around it, "
         "to where a power law of its frequency puts it.",
         "urn:dilatone-modaline:dilatone", "lv2:SpectralPlugin", 2, 0, true, dilatone::kFFTSize,
         &dilatone::kParameterTable, dilatone_presets::kPresets, CountOf(dilatone_presets::kPresets),
         "org.dilatone-modaline.dilatone", FourCharCode("Dltn"), "Fx|Pitch Shift",
         "audio-effect phase-vocoder pitch-shifter"},
        {"modaline", "Modaline", ModalineFactory, "bank of up to 120 band-pass filters tuned to a musical scale",
         "Filter bank: up to 120 band-pass filters tuned to a musical scale over octaves of a "
         "fundamental that glides to each new value.",
         "urn:dilatone-modaline:modaline", "lv2:FilterPlugin", 2, 0, false, kNoParameter,
         &modaline::kParameterTable, modaline_presets::kPresets, CountOf(modaline_presets::kPresets),
         "org.dilatone-modaline.modaline", FourCharCode("Mdln"), "Fx|Filter", "audio-effect filter"},
    };
    return effects;
}

std::string StreamProblem(double sampleRate, int64_t channels) {
    auto hertz = [](double rate) {
        char text[32];
        // Ten digits keep a rate just past the limit readable: 768000.5 would print as 768000 with
        // plain %g, and the message would seem to contradict itself.
        std::snprintf(text, sizeof text, "%.10g", rate);
        return std::string(text);
    };
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. Both
    // limits themselves are allowed.
    if (!(sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate)) {
        return "the sample rate " + hertz(sampleRate) + " Hz is outside the range " + hertz(kMinSampleRate) + " to " +
               hertz(kMaxSampleRate) + " Hz";
    }
    // The count arrives as 64 bits and is compared at that width, so a huge value is not cut down
    // to one that fits.
    if (channels > static_cast<int64_t>(kMaxChannels)) {
        return std::to_string(channels) + " channels are more than the " + std::to_string(kMaxChannels) +
               " an effect takes";
    }
    return "";
}

// Compares exactly, so callers lower the case first. The pointer is into the vector passed in,
// which must outlive it.
const EffectInfo* FindEffect(const std::vector<EffectInfo>& effects, const std::string& name) {
    for (const EffectInfo& effect : effects)
        if (name == effect.name) return &effect;
    return nullptr;
}

const EffectPreset* FindPreset(const EffectInfo& effect, const std::string& typed) {
    const std::string symbol = PortSymbol(typed);
    // Text without an ASCII letter or digit has an empty symbol and names no preset.
    if (symbol.empty()) return nullptr;
    for (size_t i = 0; i < effect.presetCount; ++i)
        if (PortSymbol(effect.presets[i].label) == symbol || PortSymbol(effect.presets[i].slug) == symbol)
            return &effect.presets[i];
    return nullptr;
}

const EffectInfo* FindEffectOrSuggest(const std::vector<EffectInfo>& effects, const std::string& typed,
                                      std::string* error) {
    // Case is ignored here but punctuation is not; a name with a stray '-' goes on to the
    // suggestion below.
    if (const EffectInfo* effect = FindEffect(effects, Lower(typed))) return effect;
    std::vector<std::string> names;
    std::string list;
    for (const EffectInfo& e : effects) {
        names.emplace_back(e.name);
        list += (list.empty() ? "" : ", ") + std::string(e.name);
    }
    // "modalin" is one edit from "modaline" and gets it suggested. When nothing is close enough,
    // closest is empty and the message lists the effects instead.
    const std::string closest = ClosestName(typed, names);
    if (error != nullptr)
        *error = "unknown effect \"" + typed + "\"" +
                 (closest.empty() ? "; the effects are: " + list : " (did you mean \"" + closest + "\"?)");
    return nullptr;
}

}  // namespace dm
