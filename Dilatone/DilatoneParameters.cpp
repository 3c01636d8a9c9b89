/*
 * Describes the eleven parameters of the effect and turns their raw host values into the settings
 * a frame runs with. The rows give each parameter its range, default, menu and help text, and the
 * conversions fall back on those defaults when a value is NaN or infinite. SanitiseSettings is
 * where they meet: it picks the FFT size first, since the cutoffs are bin counts of that size. The
 * number helpers give out-of-range casts a fixed result where plain C++ leaves them undefined.
 */
#include "DilatoneParameters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace dilatone {

namespace {

// A menu value is an index into these names, so reordering them changes what an already stored
// value selects.
const char* const kVarTypeMenu[] = {"None", "Random", "LFO", "Link amplitude", "Link inverted amp"};
const char* const kFFTSizeMenu[] = {"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"};

// Takes the array by reference, so the counts in the rows follow the menus and a plain pointer
// does not compile.
template <size_t N>
constexpr size_t CountOf(const char* const (&)[N]) { return N; }

// Rows carry no ID: position alone ties a row to its parameter. The three numbers are minimum,
// maximum and default.
const ParameterRow kRows[kDilatoneParameterCount] = {
    {"Alpha stretch", kAudioUnitParameterUnit_Generic, 0.01f, 5.0f, 2.0f, kAudioUnitParameterFlag_IsHighResolution,
     nullptr, 0,
     "Exponent of the warp: every spectral peak moves to where its normalised frequency raised to this power puts "
     "it. 1 leaves peaks in place, above 1 pulls them down and apart, below 1 pushes them up and together."},
    {"Beta stretch", kAudioUnitParameterUnit_Generic, 0.5f, 3.0f, 1.0f, kAudioUnitParameterFlag_IsHighResolution,
     nullptr, 0, "Factor on the warped position of every peak: above 1 shifts the whole warped spectrum up, below 1 down."},
    {"Variance type", kAudioUnitParameterUnit_Indexed, 0.0f, 4.0f, 0.0f, 0, kVarTypeMenu, CountOf(kVarTypeMenu),
     "How Beta stretch moves from frame to frame: not at all, at random, with a sine LFO, or following the input's "
     "level (louder raises it, or with the inverted link lowers it)."},
    {"Beta stretch variance", kAudioUnitParameterUnit_Generic, 0.0f, 2.0f, 0.5f, 0, nullptr, 0,
     "How far the variance type swings Beta stretch around its setting."},
    {"Variance quantization", kAudioUnitParameterUnit_Generic, 0.0f, 100.0f, 1.0f, 0, nullptr, 0,
     "Rounds the swinging Beta stretch to steps: 0 keeps it smooth, higher values make coarser, audible steps."},
    {"LFO rate", kAudioUnitParameterUnit_Hertz, 0.01f, 50.0f, 1.0f, kAudioUnitParameterFlag_DisplayLogarithmic, nullptr,
     0, "Speed of the sine that moves Beta stretch when the variance type is LFO."},
    {"Lo bin cutoff", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 0.0f, 0, nullptr, 0,
     "Silences the warped spectrum below this share of the frequency range."},
    {"Hi bin cutoff", kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 100.0f, 0, nullptr, 0,
     "Silences the warped spectrum above this share of the frequency range."},
    {"Randomize phases", kAudioUnitParameterUnit_Boolean, 0.0f, 1.0f, 0.0f, 0, nullptr, 0,
     "Gives every bin a random phase each frame: a washed, frozen, noisy texture instead of a clear pitch."},
    {"FFT Size", kAudioUnitParameterUnit_Indexed, 0.0f, 7.0f, 3.0f, 0, kFFTSizeMenu, CountOf(kFFTSizeMenu),
     "Frame length of the analysis: larger sizes resolve pitch more finely but smear attacks and add latency "
     "(twice the size in samples)."},
    {"Gain", kAudioUnitParameterUnit_Decibels, -40.0f, 40.0f, 0.0f, 0, nullptr, 0,
     "Output level. The factor is 10^(dB/10): +3 doubles the amplitude, +10 multiplies it by 10, -3 halves it."},
};

// Cutoff percentage → bins: float(N/2) × percent in single precision, then
// divided by 100 in double and truncated.
UInt32 CutoffBins(UInt32 N, float percent) {
    // With N = 4096, 33.3 percent gives about 68198.4, then 681.98, so 681 bins; 100 percent gives
    // 2048, the whole N/2.
    const float product = static_cast<float>(N / 2) * percent;
    return Low32(static_cast<double>(product) / 100.0);
}

}  // namespace

const ParameterTable kParameterTable(kRows);

// Differs from the row order: Randomize phases comes before the two cutoffs.
const AudioUnitParameterID kDefaultOrder[kDilatoneParameterCount] = {
    kStretchAlpha, kStretchBeta, kVarType, kStretchBetaVar, kVarianceQuantization, kLFORate,
    kRandomizePhases, kLoBinCutoff, kHiBinCutoff, kFFTSize, kGain,
};

float ToFloat(double value) {
    if (std::fabs(value) <= FLT_MAX || std::isnan(value)) return static_cast<float>(value);
    const double roundsToInfinity = 0x1p128 - 0x1p103;  // halfway between FLT_MAX and 2^128
    // The exact halfway point goes to infinity, as round-to-nearest-even does; anything smaller
    // stays at FLT_MAX.
    const float magnitude = std::fabs(value) < roundsToInfinity ? FLT_MAX : INFINITY;
    return value < 0 ? -magnitude : magnitude;
}

// Truncates toward zero, then wraps modulo 2^32: -1.5 gives 4294967295 and 4294967297 gives 1.
UInt32 Low32(double value) {
    // The negated comparison also catches NaN, which would pass a plain >= test.
    if (!(std::fabs(value) < 9223372036854775808.0)) return 0;
    return static_cast<UInt32>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

int32_t TruncInt32(float value) {
    if (!(std::fabs(value) < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(value);
}

UInt32 FFTSizeForValue(AudioUnitParameterValue value) {
    if (!std::isfinite(value)) value = DefaultOf(kFFTSize);
    // Clamped before the cast because a negative float has no defined unsigned value; fractions
    // drop, so 3.9 selects entry 3.
    value = std::min(std::max(value, 0.0f), static_cast<float>(kFFTSizeCount - 1));
    return kFFTSizeArray[static_cast<UInt32>(value)];
}

Settings SanitiseSettings(const AudioUnitParameterValue raw[kDilatoneParameterCount], double sampleRate) {
    // Replaces only non-finite values; finite ones outside the row's range pass through unless a
    // later step limits them.
    auto value = [raw](AudioUnitParameterID id) { return std::isfinite(raw[id]) ? raw[id] : DefaultOf(id); };
    auto percent = [&value](AudioUnitParameterID id) { return std::min(std::max(value(id), 0.0f), 100.0f); };
    Settings s;
    s.fftSize = FFTSizeForValue(raw[kFFTSize]);
    s.loCut = CutoffBins(s.fftSize, percent(kLoBinCutoff));
    s.hiCut = CutoffBins(s.fftSize, percent(kHiBinCutoff));
    // Only the low byte of the truncated value counts: 0.9 and 256 are off, 1 and -1 are on.
    s.randomizePhases = static_cast<uint8_t>(TruncInt32(value(kRandomizePhases))) != 0;
    s.varianceType = Low32(value(kVarType));
    s.variance = value(kStretchBetaVar);
    s.lfoRate = value(kLFORate);
    s.quantization = value(kVarianceQuantization);
    // Above +40 dB the factor soon overflows ordinary samples to infinity.
    s.gain = std::min(value(kGain), kParameterTable.Row(kGain).maxValue);
    s.alpha = value(kStretchAlpha);
    s.beta = value(kStretchBeta);
    // Fractions of a hertz are dropped, and a NaN rate becomes 0.
    s.sampleRate = Low32(sampleRate);
    return s;
}

}  // namespace dilatone
