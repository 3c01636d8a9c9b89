/*
 * Lays out the eight parameters as a table and turns the raw values a host sends into settings the
 * kernel can act on. SanitiseSettings takes its fallbacks and limits from that same table, so
 * editing a row's default or range can change both what is published and what is accepted.
 * Non-finite values are replaced before any limit or conversion is applied.
 */
#include "ModalineParameters.h"

#include <algorithm>
#include <cmath>

namespace modaline {

namespace {

// The Scale parameter's value is the position here: its default of 5 is the Dorian scale.
// Reordering the list would change what a stored value means.
const char* const kScaleMenu[kScaleCount] = {
    "Octaves",      "Fifths",           "Major triad",   "Minor triad",      "Major scale",
    "Dorian scale", "Lydian scale",     "Mixolydian scale", "Aeolian scale", "Whole-tone scale",
    "Octatonic scale", "Hexatonic scale", "Acoustic scale",
};
// In the order of FilterType's numbers, since the menu value is cast straight to that enum; the
// default 1 is Reson.
const char* const kFilterTypeMenu[kFilterTypeCount] = {"Comb", "Second-order bandpass", "Butterworth", "Biquad",
                                                       "Constant gain"};

// Rows follow the ids from 0 to 7; the three numbers in each are minimum, maximum and default.
const ParameterRow kRows[kModalineParameterCount] = {
    {"Fundamental frequency", kAudioUnitParameterUnit_Hertz, 10.0f, 20000.0f, 200.0f,
     kAudioUnitParameterFlag_IsHighResolution, nullptr, 0,
     "Lowest note of the bank: the scale is laid over octaves of this frequency, and the filters glide to a new "
     "value over the interpolation time."},
    {"Interpolation time", kAudioUnitParameterUnit_Seconds, 0.0f, 60.0f, 5.0f, kAudioUnitParameterFlag_IsHighResolution,
     nullptr, 0, "How long the filters take to glide to a new fundamental; 0 jumps at once."},
    {"Scale", kAudioUnitParameterUnit_Indexed, 0.0f, 12.0f, 5.0f, 0, kScaleMenu, kScaleCount,
     "The notes the filters sit on within each octave of the fundamental."},
    {"Number of filters", kAudioUnitParameterUnit_Indexed, 1.0f, 120.0f, 36.0f, 0, nullptr, 0,
     "How many filters ring, climbing the scale from the fundamental: more filters reach higher notes."},
    {"Bandwidth", kAudioUnitParameterUnit_Cents, 0.01f, 100.0f, 10.0f, 0, nullptr, 0,
     "Width of each filter: narrow bands ring long and pure, wide bands pass more of the input."},
    {"Filter type", kAudioUnitParameterUnit_Indexed, 0.0f, 4.0f, 1.0f, 0, kFilterTypeMenu, kFilterTypeCount,
     "The filter every band uses: combs ring with harmonics, the band-passes and biquads with one partial each, "
     "constant-gain resonators ring loudest."},
    {"Wet/dry mix", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 100.0f, 0, nullptr, 0,
     "Share of the filtered sound in the output: 0 is the input alone, 100 the filters alone."},
    {"Gain", kAudioUnitParameterUnit_Decibels, -30.0f, 30.0f, 0.0f, 0, nullptr, 0,
     "Level of the filtered sound. The factor is 10^(dB/10): +3 doubles the amplitude, +10 multiplies it by 10, "
     "-3 halves it."},
};

// std::clamp would hand a NaN back unchanged, because a NaN compares false with both bounds, so
// this has to come first.
float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Truncation toward zero, kept far inside int so the conversion is defined.
int TruncatedIndex(float value, float fallback) {
    // 3.9 becomes 3, -0.7 becomes 0 and 1e9 becomes 1000000.
    return static_cast<int>(std::clamp(FiniteOr(value, fallback), -1.0e6f, 1.0e6f));
}

}  // namespace

const ParameterTable kParameterTable(kRows);

const AudioUnitParameterID kDefaultOrder[kModalineParameterCount] = {
    kFundamental, kInterpolationTime, kScale, kNumFilters, kGain, kWetDryMix, kBandwidth, kFilterType,
};

Settings SanitiseSettings(const AudioUnitParameterValue raw[kModalineParameterCount]) {
    auto value = [raw](AudioUnitParameterID id) { return FiniteOr(raw[id], kParameterTable.Default(id)); };
    auto index = [raw](AudioUnitParameterID id) { return TruncatedIndex(raw[id], kParameterTable.Default(id)); };
    // Designs and the glide only hold together inside the published ranges:
    // a bandwidth at or below zero makes poles grow, an extreme fundamental
    // overflows the glide's span.
    auto clamped = [value](AudioUnitParameterID id) {
        const ParameterRow& row = kParameterTable.Row(id);
        // A bandwidth of 0 becomes 0.01 and a fundamental of 50000 becomes 20000.
        return std::clamp(value(id), row.minValue, row.maxValue);
    };
    Settings s;
    s.fundamental = clamped(kFundamental);
    s.interpolationTime = value(kInterpolationTime);
    s.scale = index(kScale);
    // Filters index 120-entry arrays.
    s.numFilters = std::clamp(index(kNumFilters), 0, kMaxFilters);
    s.bandwidth = clamped(kBandwidth);
    // A value off the menu, such as 7, is kept so that FilterTypeFromMenu yields None, instead of
    // being pulled to a neighbouring design.
    s.filterType = index(kFilterType);
    s.mix = std::clamp(value(kWetDryMix) / 100.0f, 0.0f, 1.0f);
    s.gain = value(kGain);
    return s;
}

}  // namespace modaline
