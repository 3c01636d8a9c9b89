// Dilatone's parameters as data: ids, the table hosts read, the menus, and
// how the kernel turns raw host values into safe settings.
#pragma once

#include "ParameterTable.h"

namespace dilatone {

enum : AudioUnitParameterID {
    kStretchAlpha = 0,
    kStretchBeta = 1,
    kVarType = 2,
    kStretchBetaVar = 3,
    kVarianceQuantization = 4,
    kLFORate = 5,
    kLoBinCutoff = 6,
    kHiBinCutoff = 7,
    kRandomizePhases = 8,
    kFFTSize = 9,
    kGain = 10,
    kDilatoneParameterCount = 11,
};

// Entries of the "Variance type" menu.
enum : UInt32 {
    kVarTypeNone = 0,
    kVarTypeRandom = 1,
    kVarTypeLFO = 2,
    kVarTypeLinkAmplitude = 3,
    kVarTypeLinkInvertedAmp = 4,
};

constexpr UInt32 kFFTSizeCount = 8;
// Entry i is the size the "FFT Size" menu's string i names.
inline constexpr UInt32 kFFTSizeArray[kFFTSizeCount] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline constexpr UInt32 kLargestFFTSize = kFFTSizeArray[kFFTSizeCount - 1];

// One row per id.
extern const ParameterTable kParameterTable;
// A new instance sets its defaults in this order.
extern const AudioUnitParameterID kDefaultOrder[kDilatoneParameterCount];

inline AudioUnitParameterValue DefaultOf(AudioUnitParameterID id) { return kParameterTable.Default(id); }

// The parameter values of one render call, already made safe (finite, menu
// and percentages in range).
struct Settings {
    UInt32 fftSize;
    UInt32 loCut;          // bins
    UInt32 hiCut;          // bins
    bool randomizePhases;
    UInt32 varianceType;
    float variance;
    float lfoRate;         // Hz
    float quantization;    // q
    float gain;            // dB
    float alpha;
    float beta;
    UInt32 sampleRate;     // Hz
};

// A render call's settings from the raw values of every parameter (indexed
// by id) and the sample rate: NaN and infinite values act as the default,
// percentages clamp to 0 … 100, menus truncate, the gain stops at its maximum.
Settings SanitiseSettings(const AudioUnitParameterValue raw[kDilatoneParameterCount], double sampleRate);

// The FFT size a raw "FFT Size" value selects (NaN and infinities: the
// default; other values clamp into the table).
UInt32 FFTSizeForValue(AudioUnitParameterValue value);

// Conversions of host values the frame steps share, spelled out where a
// plain cast would be undefined.
// double → float rounded to nearest, also beyond the float range.
float ToFloat(double value);
// The low 32 bits of a value truncated to a 64-bit integer; 0 beyond that range and for NaN.
UInt32 Low32(double value);
// Truncation to a 32-bit integer; INT32_MIN when out of range.
int32_t TruncInt32(float value);

}  // namespace dilatone

