/*
 * Turns settings into filter designs and estimates how long they ring. A scale and a fundamental
 * become a ladder of centre frequencies, each frequency above 0 becomes a coefficient block, and a
 * block's pole radius or comb feedback gives its decay time. BankRingSeconds runs that whole chain
 * on local arrays, while the kernel calls the same steps on its own and keeps the results between
 * calls. No state is held here, so the tail time can be worked out without touching a running
 * kernel.
 */
#include "ModalineDesign.h"

#include <algorithm>
#include <cmath>

#include "DigitalFilters.h"
#include "ModalineComb.h"

namespace modaline {

namespace {

// Short rows are padded with zeros, so a row's length comes from kScaleSteps alone and the two
// tables must change together. Rows start at 0 and ascend below 12, which keeps the ladder
// ascending across octaves.
constexpr int32_t kScaleTable[13][8] = {
    {0},                       // Octaves
    {0, 7},                    // Fifths
    {0, 4, 7},                 // Major triad
    {0, 3, 7},                 // Minor triad
    {0, 2, 4, 5, 7, 9, 11},    // Major scale
    {0, 2, 3, 5, 7, 9, 10},    // Dorian scale
    {0, 2, 4, 6, 7, 9, 11},    // Lydian scale
    {0, 2, 4, 5, 7, 9, 10},    // Mixolydian scale
    {0, 2, 3, 5, 7, 8, 10},    // Aeolian scale
    {0, 2, 4, 6, 8, 10},       // Whole-tone scale
    {0, 1, 3, 4, 6, 7, 9, 10}, // Octatonic scale
    {0, 3, 4, 7, 8, 11},       // Hexatonic scale
    {0, 2, 4, 6, 7, 9, 10},    // Acoustic scale
};
constexpr uint32_t kScaleSteps[13] = {1, 2, 3, 3, 7, 7, 7, 7, 7, 6, 8, 6, 7};

// Largest pole radius of z² + a·z + b.
double PoleRadius(double a, double b) {
    const double discriminant = a * a - 4.0 * b;
    // Conjugate poles have product b = radius², and b exceeds a² / 4 here, so the root is real.
    // Otherwise the poles are real: a = −1.3, b = 0.4 gives 0.8 and 0.5, and 0.8 is returned.
    if (discriminant < 0.0) return std::sqrt(b);
    const double root = std::sqrt(discriminant);
    return std::max(std::fabs(-a + root), std::fabs(-a - root)) * 0.5;
}

}  // namespace

int StateStrideFor(double sampleRate) {
    constexpr int kMaxStateStride = 1 << 17;  // 10 Hz up to 1.3 MHz
    // One float more than sr / 10: a comb's ring is its period rounded.
    const double stride = std::trunc(sampleRate / 10.0) + 1.0;
    // Written negated so that a NaN rate also ends here. At 44105 Hz a 10 Hz comb has a period of
    // 4410.5, rounded to a ring of 4411, just what the extra float allows.
    if (!(stride >= kCombStateFloats)) return kCombStateFloats;
    return stride < kMaxStateStride ? static_cast<int>(stride) : kMaxStateStride;
}

void LoadScale(int scale, int32_t* intervals, uint32_t* steps) {
    if (scale < 0 || scale >= 13) return;
    *steps = kScaleSteps[scale];
    // Starts at 1: the caller must have set intervals[0] to 0. After a rejected index both outputs
    // keep their earlier values.
    for (uint32_t k = 1; k < kScaleSteps[scale]; ++k) intervals[k] = kScaleTable[scale][k];
}

void BuildLadder(float fundamental, int count, const int32_t* intervals, uint32_t steps, double sampleRate,
                 float* frequencies) {
    const double nyquist = sampleRate / 2.0;
    // One power per step of the scale, not one per filter: a glide retunes on every call.
    double ratios[8];
    for (uint32_t k = 0; k < steps && k < 8; ++k) ratios[k] = std::pow(kSemitone, intervals[k]);
    float base = fundamental;
    uint32_t k = 0;
    for (int i = 0; i < count; ++i) {
        float f = static_cast<float>(static_cast<double>(base) * ratios[k]);
        if (static_cast<double>(f) >= nyquist) f = 0.0f;
        frequencies[i] = f;
        k = (k + 1) % steps;
        // The scale has wrapped, so the next filter starts an octave up: 100 Hz with {0, 4, 7}
        // gives about 100, 126, 150, then 200.
        if (k == 0) base = base * 2.0f;
    }
}

BankDesign MakeBankDesign(FilterType type, float cents, double sampleRate, int stride) {
    return {type, std::pow(kSemitone, static_cast<double>(cents) / 100.0), sampleRate, stride};
}

float BandwidthHz(float f, const BankDesign& design) {
    // For 100 cents at 440 Hz this is about 466.2, a bandwidth of about 52.3 Hz.
    const float upper = static_cast<float>(static_cast<double>(f) * design.centsRatio);
    return (upper - f) + (upper - f);
}

void DesignFilter(const BankDesign& design, float* block, float f) {
    const float bandwidth = BandwidthHz(f, design);
    const double sampleRate = design.sampleRate;
    const float sr = static_cast<float>(sampleRate);
    switch (design.type) {
        case FilterType::Comb: CombSetup(block, f, bandwidth, sampleRate, design.stride); break;
        case FilterType::Reson: SPKitResonSetup(block, f, bandwidth, sr); break;
        case FilterType::Butterworth: SPKitButterworthSetup(block, f, bandwidth, sr); break;
        case FilterType::Biquad: BiQuadSetup(kBiQuadBandPass, block, 0.0f, f, bandwidth, sr); break;
        case FilterType::ConstantGain: ConstantGainSetup(block, f, kConstantGainRadius, sr); break;
        case FilterType::None: break;
    }
}

int DesignBank(const BankDesign& design, const float* frequencies, int count, float* coefficients, int* active) {
    if (design.type == FilterType::None) return 0;
    int sounding = 0;
    for (int j = 0; j < count; ++j) {
        const float f = frequencies[j];
        if (!(f > 0.0f)) continue;
        active[sounding++] = j;
        // Blocks stay at index j, not packed, and a skipped filter's block keeps its old contents:
        // read blocks only through active.
        DesignFilter(design, coefficients + static_cast<size_t>(j) * kCoefficientsPerFilter, f);
    }
    return sounding;
}

double RingSeconds(FilterType type, const float* c, double sampleRate) {
    const double sixtyDecibels = std::log(1000.0);
    double samples = 0.0;
    if (type == FilterType::Comb) {
        const double feedback = c[kCombFeedback];
        const double pole = c[kCombPole];
        if (feedback <= 0.0) return 0.0;
        // The loop loses a factor of feedback per period, and 60 dB is a factor of 1000. Feedback
        // 0.99 with a period of 100 takes about 68,700 samples.
        samples = static_cast<double>(c[kCombPeriod]) * sixtyDecibels / -std::log(feedback);
        // The blockers follow the loop, so whichever decays more slowly sets the ring.
        if (pole > 0.0 && pole < 1.0) samples = std::max(samples, sixtyDecibels / -std::log(pole));
    } else {
        double radius = 0.0;
        switch (type) {
            case FilterType::Reson:
            case FilterType::Butterworth:
            case FilterType::Biquad:
            case FilterType::ConstantGain:
                if (IsPolePairForm(c)) {
                    // u = (1 + a1 + a2) / 2, m = 1 − a2.
                    const double u = c[2], m = c[3];
                    // Recovers a1 = 2u + m − 2 and a2 = 1 − m: u = 0.01, m = 0.1 gives −1.88 and
                    // 0.9, a radius of about 0.949.
                    radius = PoleRadius((2.0 * u + m) - 2.0, 1.0 - m);
                    break;
                }
                // These slots must match what each design's setup writes in DesignFilter.
                if (type == FilterType::Reson) radius = PoleRadius(c[1], c[2]);
                if (type == FilterType::Butterworth || type == FilterType::Biquad) radius = PoleRadius(c[3], c[4]);
                if (type == FilterType::ConstantGain) radius = PoleRadius(-c[1], c[2]);
                break;
            default: return 0.0;
        }
        if (radius <= 0.0) return 0.0;
        if (!(radius < 1.0)) return kMaxRingSeconds;
        samples = sixtyDecibels / -std::log(radius);
    }
    const double seconds = samples / sampleRate;
    // Decaying designs can reach the cap too: a 10 Hz comb at feedback 0.99999 would ring for
    // about 69,000 s.
    return seconds < kMaxRingSeconds ? seconds : kMaxRingSeconds;
}

double BankRingSeconds(const Settings& s, double sampleRate) {
    const FilterType type = FilterTypeFromMenu(s.filterType);
    if (type == FilterType::None || !(sampleRate > 0.0)) return 0.0;
    int32_t intervals[kMaxScaleSteps] = {};
    // With the zeroed intervals, one step makes an unknown scale a ladder of plain octaves.
    uint32_t steps = 1;
    LoadScale(s.scale, intervals, &steps);
    float frequencies[kMaxFilters] = {};
    BuildLadder(s.fundamental, s.numFilters, intervals, steps, sampleRate, frequencies);

    float coefficients[kMaxFilters * kCoefficientsPerFilter] = {};
    int active[kMaxFilters];
    // Uses the kernel's stride rule, so combs get the same ring lengths here as there.
    const BankDesign design = MakeBankDesign(type, s.bandwidth, sampleRate, StateStrideFor(sampleRate));
    const int sounding = DesignBank(design, frequencies, s.numFilters, coefficients, active);
    double tail = 0.0;
    for (int a = 0; a < sounding; ++a) {
        const float* block = coefficients + static_cast<size_t>(active[a]) * kCoefficientsPerFilter;
        tail = std::max(tail, RingSeconds(type, block, sampleRate));
    }
    return tail;
}

}  // namespace modaline
