// What shapes Modaline's bank, kept apart from the kernel so the plug-in can
// work out its tail time from the parameters alone: scales, the ladder of
// centre frequencies, each filter's design, and how long a design rings.
#pragma once

#include <cstdint>

#include "ModalineComb.h"
#include "ModalineParameters.h"

namespace modaline {

// The semitone ratio the ladder and the bandwidths use (not exactly 2^(1/12)).
constexpr double kSemitone = 1.0594630944;
// Pole radius of the "Constant gain" design.
constexpr float kConstantGainRadius = 0.9999f;

// Floats per filter in each history array: sr / 10 and one more, so a
// comb's ring reaches down to 10 Hz (the lowest fundamental); at least what
// a comb keeps in its input history, and bounded so an absurd rate cannot
// overflow the array sizes.
int StateStrideFor(double sampleRate);

// Loads scale 0–12 into intervals/steps; any other index loads nothing.
void LoadScale(int scale, int32_t* intervals, uint32_t* steps);

// Centre frequencies of count filters: the scale's steps over successive
// octaves of fundamental. Entries at or above half the sample rate are 0
// (inactive). steps must be 1–8.
void BuildLadder(float fundamental, int count, const int32_t* intervals, uint32_t steps, double sampleRate,
                 float* frequencies);

// What every filter of one design shares, worked out once per redesign.
struct BankDesign {
    FilterType type;
    double centsRatio;  // kSemitone^(cents / 100): the frequency cents above f is f × this
    double sampleRate;
    int stride;
};
BankDesign MakeBankDesign(FilterType type, float cents, double sampleRate, int stride);

// Twice the distance in Hz from f up to the frequency cents above it.
float BandwidthHz(float f, const BankDesign& design);

// Writes the design's coefficient block for centre f (> 0, below half the
// sample rate). None writes nothing. A comb keeps its delay within
// stride − 1 samples, the delay line it may use.
void DesignFilter(const BankDesign& design, float* block, float f);

// Designs every sounding filter (frequency above 0) among the first count:
// filter j's block at coefficients + kCoefficientsPerFilter·j. Their
// indices, ascending, go to active; returns how many sound (none for None).
int DesignBank(const BankDesign& design, const float* frequencies, int count, float* coefficients, int* active);

// Seconds a filter of this design takes to ring down by 60 dB; a cap for a
// design that does not decay.
double RingSeconds(FilterType type, const float* block, double sampleRate);
constexpr double kMaxRingSeconds = 3600.0;

// The longest ring of the bank these settings design at this sample rate,
// tuned to the fundamental without a glide.
double BankRingSeconds(const Settings& settings, double sampleRate);

}  // namespace modaline
