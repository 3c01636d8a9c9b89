// Operations on whole phase-vocoder frames, called once per frame between
// analysis and resynthesis. Plain functions over caller-owned float arrays;
// the caller guarantees sizes and preconditions.
//
// N is the FFT size. Two layouts:
//   amplitude/frequency: N + 2 floats, channel k (0 … N/2) at floats 2k
//     (amplitude) and 2k + 1 (frequency in hertz);
//   packed spectrum: N floats, float 0 = DC, float 1 = Nyquist (both real),
//     floats 2k, 2k + 1 = bin k (re, im) for k = 1 … N/2 − 1.
// Arithmetic is single precision, left to right, unless a comment says
// double. Positions are counted with integers wide enough for every FFT size
// the effects use (up to 65536).
#pragma once

#include <cstdint>

// frame ← frame + amount · (target − frame), every float 0 … N + 1.
void InterpolateChannels(float* frame, const float* target, int64_t fftSize, float amount);

// frozen ← frame + amount · (frozen − frame), floats 0 … N (the top channel's
// frequency, float N + 1, is left alone). amount is the share that stays held.
void FreezeChannels(const float* frame, float* frozen, int64_t fftSize, float amount);

// Cross-synthesis: output amplitudes integrate the frame-to-frame amplitude
// changes of frame1 and frame2, combined per mode 1 … 5 (any other mode gives
// 0); output frequencies interpolate frame1 → frame2 by amount. Each channel
// draws rand() exactly once and takes the mode's alternative rule when
// (rand() % 100) + 1 ≤ percent. reset == 1 sets output, previous1 and
// previous2 amplitudes to leak first; otherwise output amplitudes are scaled
// by leak. Only the amplitudes of previous1/previous2 are used.
void HybridiseChannels(const float* frame1, float* previous1, const float* frame2, float* previous2, float* output,
                       int64_t fftSize, float amount, int16_t mode, int16_t percent, int16_t reset, float leak);

// From the top channel down: adds copies of each amplitude, scaled by
// rolloff^h, at float position trunc(k · ratio · h) for h = 1 … harmonics
// (stopping at the first position outside 0 … N), then scales the channel by
// 0.5 / (harmonics · rolloff) clamped to 0.5 … 1.
void EnhanceChannels(float* frame, uint64_t fftSize, float ratio, float rolloff, int64_t harmonics);

// Every pair (floats 2k, 2k + 1, k = 0 … N/2 − 1) of source whose magnitude,
// float(hypot) in double, is strictly greater than that of the same pair of
// destination is copied over it; nothing else changes.
void MaskChannels(const float* source, float* destination, int64_t fftSize);

// Frequencies (odd floats below length) move away from pivot by the factor
// above (when ≥ pivot) or below (when < pivot); a channel pushed under 0 Hz
// or over rate / 2 is silenced (amplitude and frequency 0).
void StretchChannels(float* frame, int64_t length, uint64_t pivot, float above, float below, uint64_t rate);

// output ← amount · (frame2 − frame1) + frame1 over length floats: 0 gives
// frame1, 1 gives frame2.
void BlurChannels(const float* frame1, const float* frame2, float* output, float amount, int64_t length);

// Swaps the amplitudes of channels k and N/2 − k; frequencies stay.
void InvertChannels(float* frame, int64_t fftSize);

// Per step: the amplitude at float top goes to float 0 and every even float
// below top moves up by two; the one just below top is dropped and float top
// keeps its value.
void ShiftChannels(float* frame, uint64_t steps, int64_t top);

// Peak hold: a channel louder than the held one replaces it (amplitude and
// frequency); otherwise the held amplitude is multiplied by decay.
void AccumulateChannels(float* accumulator, const float* frame, int64_t fftSize, float decay);

// Silences every channel quieter than the keep-th loudest (ties survive).
// keep is clamped into 1 … N/2 + 1; scratch holds N + 2 floats.
void newTraceChannels(float* frame, float* scratch, int32_t keep, uint32_t fftSize);

// Sorts the floats at even positions below length ascending; odd positions
// stay. Not stable: the first pass compares channels three apart, so values
// that compare equal (+0 and −0 among them) may change their order.
void shellSort(float* values, uint32_t length);

// Keeps the capacity loudest (mode 1) or quietest (mode 2) channels and
// silences the rest, through a process-wide table of (amplitude, frequency)
// entries. A channel evicted from a full table is identified by its pair:
// the first channel, from 0 upward, whose amplitude and frequency both equal
// the entry's has its amplitude set to 0 (none if no channel matches).
// The table is allocated on the first call and grown when a call needs more
// entries, so only a growing call allocates; if it cannot be allocated (or
// capacity < 1) the frame is left as it is. Calls must not overlap.
void TraceChannels(float* frame, int64_t capacity, int64_t fftSize, int16_t mode);

// product ← spectrum1 × spectrum2 bin by bin (packed spectra; DC and Nyquist
// as real products). product must be a third array.
void MultiplyFFT(const float* spectrum1, const float* spectrum2, float* product, int64_t fftSize);

// Gain rising as exp(5 · i / N) over the packed spectrum, normalised by
// 1 / (1 + amount / 10); amount 0 leaves the spectrum unchanged.
void BrightenFFT(float* spectrum, int64_t fftSize, float amount);
