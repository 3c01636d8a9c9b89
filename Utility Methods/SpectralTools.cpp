/*
 * Reshapes phase-vocoder frames and packed spectra held in caller-owned arrays, stepping two
 * floats at a time where amplitude and frequency, or real and imaginary parts, belong together.
 * Loops that run while i <= fftSize include the Nyquist channel at float fftSize. History such as
 * previous, held or accumulated amplitudes is passed in by the caller, so the order of calls on
 * those arrays matters. Two things outlive a call here: the table behind TraceChannels and the
 * rand() sequence that HybridiseChannels advances. Of the two channel-selecting routines,
 * newTraceChannels takes a threshold from a sorted copy, while TraceChannels maintains a ranked
 * table by insertion.
 */
#include "SpectralTools.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

void InterpolateChannels(float* frame, const float* target, int64_t fftSize, float amount) {
    for (int64_t i = 0; i <= fftSize; i += 2) {
        frame[i] = frame[i] + amount * (target[i] - frame[i]);
        frame[i + 1] = frame[i + 1] + amount * (target[i + 1] - frame[i + 1]);
    }
}

void FreezeChannels(const float* frame, float* frozen, int64_t fftSize, float amount) {
    // With frame 2, frozen 10 and amount 0.75 the new held value is 2 + 0.75 · 8 = 8.
    for (int64_t i = 0; i <= fftSize; ++i) frozen[i] = frame[i] + amount * (frozen[i] - frame[i]);
}

namespace {

// Splits a change into magnitude and sign; the sign is 1 for no change.
struct SignedChange {
    float magnitude;
    float sign;
};

SignedChange SplitChange(float now, float before) {
    const float delta = now - before;
    const float magnitude = std::fabs(delta);
    // Dividing the magnitude by the signed change gives 1 or −1; the zero test comes first because
    // 0 / 0 would give NaN.
    return {magnitude, magnitude == 0.0f ? 1.0f : magnitude / delta};
}

// Here e is the running output amplitude after leak or reset, a and c are the current amplitudes
// of the two frames, and d1 and d2 are their changes. Multiplying a sign by its own magnitude
// restores the signed change; modes 4 and 5 cross them, taking direction from one frame and size
// from the other.
float HybridAmplitude(int16_t mode, bool alternative, float e, float a, float c, float t, SignedChange d1,
                      SignedChange d2) {
    const float s1m1 = d1.sign * d1.magnitude;
    switch (mode) {
        case 1:
            if (alternative) return (e + s1m1) + t * ((d2.sign * d2.magnitude) - s1m1);
            // This branch ignores e, so the running amplitude is replaced by a plain interpolation
            // instead of being integrated.
            return a + t * (c - a);
        case 2:
            return alternative ? e + d2.sign * d2.magnitude : e + s1m1;
        case 3: {
            // The alternative flag has no effect in this mode. With d1 = −2, d2 = +6 and t = 0.5
            // the spread is 4, so the result is e − (2 + 0.5 · 4) = e − 4.
            const double spread = std::fabs(d2.magnitude - d1.magnitude);
            return static_cast<float>(static_cast<double>(e) +
                                      static_cast<double>(d1.sign) *
                                          (static_cast<double>(d1.magnitude) + static_cast<double>(t) * spread));
        }
        case 4:
            return alternative ? e + d1.sign * d2.magnitude : e + s1m1;
        case 5:
            return alternative ? e + d2.sign * d1.magnitude : e + s1m1;
        default:
            return 0.0f;
    }
}

}  // namespace

void HybridiseChannels(const float* frame1, float* previous1, const float* frame2, float* previous2, float* output,
                       int64_t fftSize, float amount, int16_t mode, int16_t percent, int16_t reset, float leak) {
    for (int64_t i = 0; i <= fftSize; i += 2) {
        // Seeding all three with the same value makes the first step land on the real amplitude:
        // with leak 0.9 and frame1 at 3, adding the change 2.1 to 0.9 gives 3.
        if (reset == 1) {
            output[i] = leak;
            previous2[i] = leak;
            previous1[i] = leak;
        } else {
            output[i] = output[i] * leak;
        }
        // Both changes must be taken before previous1 and previous2 are overwritten below, or they
        // would be zero.
        const SignedChange d1 = SplitChange(frame1[i], previous1[i]);
        const SignedChange d2 = SplitChange(frame2[i], previous2[i]);
        // One draw per channel whatever the mode, so the shared sequence advances predictably.
        const bool alternative = (std::rand() % 100) + 1 <= percent;
        const float v = HybridAmplitude(mode, alternative, output[i], frame1[i], frame2[i], amount, d1, d2);

        previous1[i] = frame1[i];
        output[i] = v;
        previous2[i] = frame2[i];
        output[i + 1] = frame1[i + 1] + amount * (frame2[i + 1] - frame1[i + 1]);
    }
}

void EnhanceChannels(float* frame, uint64_t fftSize, float ratio, float rolloff, int64_t harmonics) {
    // One harmonic with rolloff 0.8 gives 0.625; four with rolloff 0.5 give 0.25, raised to 0.5.
    // Zero harmonics divide by zero to infinity, which the upper clamp turns into 1, so the frame
    // passes unchanged.
    float g = static_cast<float>(0.5 / static_cast<double>(static_cast<float>(harmonics) * rolloff));
    if (g > 1.0f) g = 1.0f;
    if (g < 0.5f) g = 0.5f;

    // From the top down: a copy that lands below k is spread again in its own turn.
    for (uint64_t i = 0; i <= fftSize; i += 2) {
        const uint64_t k = fftSize - i;
        float a = frame[k];
        for (int64_t h = 1; h <= harmonics; ++h) {
            const float position = (static_cast<float>(k) * ratio) * static_cast<float>(h);
            // Truncation toward zero: anything above −1 lands at 0 or higher. Tested before
            // converting so that huge or NaN positions never reach the integer conversion.
            if (!(position > -1.0f) || !(static_cast<double>(position) < static_cast<double>(fftSize) + 1.0)) break;
            // The bound above is fftSize + 1, exclusive, so after truncation j is at most fftSize.
            const uint64_t j = static_cast<uint64_t>(static_cast<double>(position));
            // The decay is applied even when the copy would land on k itself and is skipped, so
            // the level depends on h alone.
            a = a * rolloff;
            if (j != k) frame[j] = frame[j] + a;
        }
        // Scaling comes last because the copies are derived from the unscaled amplitude.
        frame[k] = frame[k] * g;
    }
}

namespace {

float PairMagnitude(const float* pair) {
    // Double precision keeps the squares of large or tiny floats from overflowing or vanishing.
    return static_cast<float>(std::hypot(static_cast<double>(pair[0]), static_cast<double>(pair[1])));
}

}  // namespace

void MaskChannels(const float* source, float* destination, int64_t fftSize) {
    // The bound stops before the pair at fftSize, so a Nyquist channel stored there keeps its
    // destination values.
    for (int64_t i = 0; i + 1 < fftSize; i += 2) {
        if (PairMagnitude(source + i) > PairMagnitude(destination + i)) {
            destination[i] = source[i];
            destination[i + 1] = source[i + 1];
        }
    }
}

// With pivot 1000 and below = 2, 600 Hz moves to 1000 − 400 · 2 = 200 Hz, while 400 Hz would reach
// −200 and is silenced.
void StretchChannels(float* frame, int64_t length, uint64_t pivot, float above, float below, uint64_t rate) {
    const float p = static_cast<float>(pivot);
    const float ceiling = static_cast<float>(rate / 2);
    for (int64_t i = 1; i < length; i += 2) {
        const float f = frame[i];
        if (p > f) {
            frame[i] = p - (p - f) * below;
            if (frame[i] < 0.0f) {
                frame[i] = 0.0f;
                frame[i - 1] = 0.0f;
            }
        } else {
            frame[i] = p + (f - p) * above;
            if (frame[i] > ceiling) {
                frame[i] = 0.0f;
                frame[i - 1] = 0.0f;
            }
        }
    }
}

void BlurChannels(const float* frame1, const float* frame2, float* output, float amount, int64_t length) {
    // Each index reads only itself before writing, so output may be the same array as frame1 or
    // frame2.
    for (int64_t i = 0; i < length; ++i) output[i] = amount * (frame2[i] - frame1[i]) + frame1[i];
}

void InvertChannels(float* frame, int64_t fftSize) {
    const int64_t half = fftSize / 2;
    // Stopping before half keeps pairs from being swapped back: for fftSize 8 the swaps are 0 with
    // 8 and 2 with 6, and float 4 is its own partner.
    for (int64_t i = 0; i < half; i += 2) std::swap(frame[i], frame[fftSize - i]);
}

void ShiftChannels(float* frame, uint64_t steps, int64_t top) {
    for (uint64_t step = 0; step < steps; ++step) {
        // With top = 6 and amplitudes a, b, c, t, one step gives t, a, b, t. Since float top is
        // not rewritten, the next step inserts t again.
        float carried = frame[top];
        for (int64_t j = 0; j < top; j += 2) std::swap(carried, frame[j]);
    }
}

void AccumulateChannels(float* accumulator, const float* frame, int64_t fftSize, float decay) {
    for (int64_t i = 0; i <= fftSize; i += 2) {
        if (frame[i] > accumulator[i]) {
            accumulator[i] = frame[i];
            accumulator[i + 1] = frame[i + 1];
        } else {
            // The held frequency stays while its amplitude fades, so a decaying peak keeps its
            // pitch.
            accumulator[i] = accumulator[i] * decay;
        }
    }
}

void newTraceChannels(float* frame, float* scratch, int32_t keep, uint32_t fftSize) {
    const uint32_t length = fftSize + 2;
    // Outside 1 … N/2 + 1 the threshold index would fall outside scratch.
    const int64_t mostChannels = static_cast<int64_t>(fftSize / 2) + 1;
    int64_t kept = keep;
    if (kept < 1) kept = 1;
    if (kept > mostChannels) kept = mostChannels;

    // Sorting happens on a copy because frame must keep its channel order.
    std::memcpy(scratch, frame, static_cast<size_t>(length) * sizeof(float));
    shellSort(scratch, length);
    // Amplitudes sit ascending at even positions: for fftSize 8 the length is 10, so keep 1 reads
    // position 8, the loudest, and keep 5 reads position 0.
    const float threshold = scratch[length - 2u * static_cast<uint32_t>(kept)];
    for (uint32_t j = 0; j < length; j += 2) {
        if (frame[j] < threshold) frame[j] = 0.0f;
    }
}

void shellSort(float* values, uint32_t length) {
    // Gaps run 6, 2, 0: halving 6 gives 3, made even as 2, and halving 2 gives 1, made 0. Even
    // gaps keep frequencies out of the comparisons, and the last pass at 2 is a full insertion
    // sort, which guarantees the order.
    uint32_t gap = 6;
    while (gap != 0) {
        for (uint32_t i = 0; i < length; i += 2) {
            const float v = values[i];
            uint32_t j = i;
            // Testing j >= gap first keeps the unsigned subtraction from wrapping below zero.
            while (j >= gap && values[j - gap] > v) {
                values[j] = values[j - gap];
                j -= gap;
            }
            values[j] = v;
        }
        gap /= 2;
        if (gap % 2 == 1) gap -= 1;
    }
}

namespace {

// The process-wide table of TraceChannels: (amplitude, frequency) entries.
// Never freed; replaced by a larger one when a call needs more entries.
float* traceChannel = nullptr;
// Counted in entries of two floats, not in floats.
int64_t traceCapacity = 0;

bool EnsureTraceTable(int64_t capacity) {
    if (capacity < 1) return false;
    if (capacity <= traceCapacity) return true;
    if (static_cast<uint64_t>(capacity) > SIZE_MAX / (2 * sizeof(float))) return false;
    // The old contents are not copied, because TraceChannels rebuilds the table from entry 0. The
    // old table is freed only once the new one exists, so a failed allocation leaves it usable.
    auto* grown = static_cast<float*>(std::calloc(static_cast<size_t>(capacity), 2 * sizeof(float)));
    if (grown == nullptr) return false;
    std::free(traceChannel);
    traceChannel = grown;
    traceCapacity = capacity;
    return true;
}

// The comparison is strict, so an equal newcomer ranks behind entries already held. Any other mode
// beats nothing.
bool Beats(float x, float y, int16_t mode) {
    if (mode == 1) return x > y;
    if (mode == 2) return x < y;
    return false;
}

void SetEntry(int64_t k, float amplitude, float frequency) {
    traceChannel[2 * k] = amplitude;
    traceChannel[2 * k + 1] = frequency;
}

// Silences the first channel that still carries the evicted entry's pair.
void SilenceEvicted(float* frame, int64_t fftSize, int64_t k) {
    const float amplitude = traceChannel[2 * k];
    const float frequency = traceChannel[2 * k + 1];
    for (int64_t c = 0; c <= fftSize; c += 2) {
        if (frame[c] == amplitude && frame[c + 1] == frequency) {
            frame[c] = 0.0f;
            return;
        }
    }
}

}  // namespace

// The table is kept ordered from best to worst. With capacity 3, mode 1 and amplitudes 9, 6, 4, a
// newcomer of 7 evicts 4, moves 6 down and settles behind 9, giving 9, 7, 6.
void TraceChannels(float* frame, int64_t capacity, int64_t fftSize, int16_t mode) {
    if (!EnsureTraceTable(capacity)) return;
    const int64_t last = capacity - 1;

    SetEntry(0, frame[0], frame[1]);
    int64_t filled = 1;
    for (int64_t i = 0; i <= fftSize; i += 2) {
        const float a = frame[i];
        const float f = frame[i + 1];
        // The last filled entry is the weakest, so this one comparison decides whether the
        // newcomer displaces anything.
        if (!Beats(a, traceChannel[2 * (filled - 1)], mode)) {
            if (filled < capacity) {
                SetEntry(filled, a, f);
                ++filled;
            } else {
                frame[i] = 0.0f;
            }
            continue;
        }
        const int64_t oldLast = filled - 1;
        if (filled < capacity) ++filled;
        for (int64_t k = oldLast;; --k) {
            if (!Beats(a, traceChannel[2 * k], mode)) {
                SetEntry(k + 1, a, f);
                break;
            }
            if (k < last) {
                SetEntry(k + 1, traceChannel[2 * k], traceChannel[2 * k + 1]);
            } else {
                // Only the lowest slot of a full table gets here; its pair must be read before the
                // next pass overwrites it with the entry above.
                SilenceEvicted(frame, fftSize, k);
            }
            if (k == 0) {
                SetEntry(0, a, f);
                break;
            }
        }
    }
}

void MultiplyFFT(const float* spectrum1, const float* spectrum2, float* product, int64_t fftSize) {
    product[0] = spectrum1[0] * spectrum2[0];
    product[1] = spectrum1[1] * spectrum2[1];
    for (int64_t r = 2; r < fftSize; r += 2) {
        // For 1 + 2i times 3 + 4i this gives 3 − 8 = −5 and, on the next line, 4 + 6 = 10. Writing
        // over an input would spoil the real part that the next line still reads.
        product[r] = spectrum1[r] * spectrum2[r] - spectrum1[r + 1] * spectrum2[r + 1];
        product[r + 1] = spectrum1[r] * spectrum2[r + 1] + spectrum1[r + 1] * spectrum2[r];
    }
}

void BrightenFFT(float* spectrum, int64_t fftSize, float amount) {
    const float w = 1.0f / (1.0f + amount / 10.0f);
    const double n = static_cast<double>(fftSize);
    for (int64_t i = 0; i < fftSize; i += 2) {
        // The exponential is 1 at i = 0, leaving w as the whole gain there, and approaches exp(5),
        // about 148, at the top. With amount 10, w is 0.5.
        const double e = std::exp(5.0 * static_cast<double>(i) / n);
        const float gain =
            static_cast<float>(static_cast<double>(w) * (1.0 + (e - 1.0) * static_cast<double>(amount)));
        spectrum[i] = spectrum[i] * gain;
        spectrum[i + 1] = spectrum[i + 1] * gain;
    }
}
