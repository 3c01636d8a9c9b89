// What the validation suite knows about the effects it checks: one row per
// effect (its library, a few settings that keep renders short, its quirks),
// and the host-side tools every check shares: opening a configured
// instance, test signals, rendering a stream in given slices, seeds.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EffectHarness.h"

struct NamedValue {
    const char* parameter;  // the name the effect gives it
    float value;
};

struct EffectRow {
    const char* name;     // test label
    const char* library;  // path of the shared library
    const char* symbol;   // <symbol>Factory, <symbol>Entry
    // Applied after opening, so most checks run at the fastest setting
    // (Dilatone's smallest FFT). Parameters named here are still swept.
    std::vector<NamedValue> quick;
    // Rates beyond the common list this effect must survive.
    std::vector<double> extraRates;
    // Output does not depend on how the stream is cut into slices.
    bool sliceInvariant;
    // Parameters whose change may allocate in the next render (a new
    // configuration); every other change must not.
    std::vector<const char*> reconfiguring;
    // Further settings (beyond quick) under which a non-finite input burst
    // must leave the output within a second.
    std::vector<std::vector<NamedValue>> recoverySettings;
};

// Every effect of this build, in a fixed order.
const std::vector<EffectRow>& EffectRows();

// Planar audio of one stream.
using Planar = std::vector<std::vector<float>>;

// An opened, formatted, initialised instance with the row's quick settings
// (null and a gtest failure when any step fails).
std::unique_ptr<EffectHost> OpenEffect(const EffectLibrary& library, const EffectRow& row, double sampleRate,
                                       unsigned channels, unsigned maxFrames = 1156, bool quick = true);
void ApplyQuickSettings(EffectHost& host, const EffectRow& row);

// Renders input through host in the given slice lengths (they must add up
// to the input's length), out of place or in place. Every status must be
// noErr (gtest failure otherwise).
Planar RenderStream(EffectHost& host, const Planar& input, const std::vector<unsigned>& slices, bool inPlace = false);
// Constant slices of length frames (the last one shorter).
std::vector<unsigned> EvenSlices(size_t total, unsigned frames);
// Random lengths from 0 to maxFrames adding up to total.
std::vector<unsigned> RandomSlices(size_t total, unsigned maxFrames, std::mt19937& random);

// Test signals, channels × frames; noise and impulses differ per channel.
enum class Signal { Silence, Noise, DC, NegativeDC, Impulses, Denormals, Sine };
Planar MakeSignal(Signal signal, unsigned channels, size_t frames, uint32_t seed, double sampleRate = 44100.0);
const char* SignalName(Signal signal);

// Index of the first sample that is NaN or infinite at or after from, in
// any channel; -1 when there is none.
long FirstNonFinite(const Planar& audio, size_t from = 0);
bool BitIdentical(const Planar& a, const Planar& b);
// First (channel, frame) where a and b differ bit for bit, as text.
std::string FirstDifference(const Planar& a, const Planar& b);

// Seeds: DM_SEED (a number) replays a run; unset, each case has a fixed
// seed of its own; DM_SEED=random draws fresh ones. The seed is printed.
uint32_t CaseSeed(const std::string& caseName);

// Cases run per category, printed when the suite ends.
void CountCases(const std::string& category, long cases = 1);
