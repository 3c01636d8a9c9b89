// Modaline's parameters as data: ids, the table hosts read, the menus, and
// how raw host values become the settings the kernel acts on.
#pragma once

#include "ParameterTable.h"

namespace modaline {

enum : AudioUnitParameterID {
    kFundamental = 0,
    kInterpolationTime = 1,
    kScale = 2,
    kNumFilters = 3,
    kBandwidth = 4,
    kFilterType = 5,
    kWetDryMix = 6,
    kGain = 7,
    kModalineParameterCount = 8,
};

// The designs of the "Filter type" menu, each numbered by its menu value.
enum class FilterType : int {
    None = -1,  // a host value off the menu: no filter runs
    Comb = 0,
    Reson = 1,
    Butterworth = 2,
    Biquad = 3,
    ConstantGain = 4,
};
constexpr int kFilterTypeCount = 5;

// The design a truncated menu value selects; None for a value off the menu.
constexpr FilterType FilterTypeFromMenu(int value) {
    return value >= 0 && value < kFilterTypeCount ? static_cast<FilterType>(value) : FilterType::None;
}
// The menu value that selects a design, as a host sets it.
constexpr float MenuValue(FilterType type) { return static_cast<float>(static_cast<int>(type)); }

constexpr int kMaxFilters = 120;
constexpr int kScaleCount = 13;
constexpr int kMaxScaleSteps = 8;

// One row per id.
extern const ParameterTable kParameterTable;
// A new instance sets its defaults in this order.
extern const AudioUnitParameterID kDefaultOrder[kModalineParameterCount];

// Parameter values as the kernel acts on them: a NaN or infinite host
// value counts as the default, the fundamental and bandwidth are kept in
// their published ranges, menus and counts are truncated toward zero into
// safe integers, the filter count kept within 0 … 120.
struct Settings {
    float fundamental;
    float interpolationTime;
    int scale;
    int numFilters;
    float bandwidth;
    int filterType;  // the menu value as sent; FilterTypeFromMenu gives the design
    float mix;   // wet share, 0 … 1
    float gain;  // dB
};
Settings SanitiseSettings(const AudioUnitParameterValue raw[kModalineParameterCount]);

}  // namespace modaline
