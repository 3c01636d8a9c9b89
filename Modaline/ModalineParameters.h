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

// Entries of the "Filter type" menu.
enum : int {
    kFilterTypeComb = 0,
    kFilterTypeReson = 1,
    kFilterTypeButterworth = 2,
    kFilterTypeBiquad = 3,
    kFilterTypeConstantGain = 4,
    kFilterTypeCount = 5,
};

constexpr int kMaxFilters = 120;
constexpr int kScaleCount = 13;
constexpr int kMaxScaleSteps = 8;

// One row per id.
extern const ParameterTable kParameterTable;
// A new instance sets its defaults in this order.
extern const AudioUnitParameterID kDefaultOrder[kModalineParameterCount];

// Parameter values as the kernel acts on them: a NaN or infinite host
// value counts as the default, menus and counts are truncated toward zero
// into safe integers, the filter count kept within 0 … 120.
struct Settings {
    float fundamental;
    float interpolationTime;
    int scale;
    int numFilters;
    float bandwidth;
    int filterType;
    float mix;   // wet share, 0 … 1
    float gain;  // dB
};
Settings SanitiseSettings(const AudioUnitParameterValue raw[kModalineParameterCount]);

}  // namespace modaline
