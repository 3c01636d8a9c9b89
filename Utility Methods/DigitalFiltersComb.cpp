/*
 * Runs comb and chorus delays one sample at a time, with all state in memory the caller holds. A
 * chorus line goes from InitChorus through ProcessChorus, which needs the same length, line and
 * write index on each call, to DisposeChorus.
 */
#include "DigitalFiltersComb.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

float CombFilter(float input, float spacing, float offset, float feedback, float* delayLine) {
    // The quotient must fall inside the line: offset 7 with spacing 2 picks cell 3.
    const int32_t cell = static_cast<int32_t>(offset / spacing);
    const float y = delayLine[cell] * feedback + input;
    delayLine[cell] = y;
    return y;
}

float CombFilterLite(float input, float feedback, float* cell) {
    // The old content is returned, so an input is first heard on the cell's next visit, whereas
    // CombFilter passes it at once.
    const float y = *cell;
    *cell = input + y * feedback;
    return y;
}

float CombFilter2(float input, const float* k, float* c) {
    const float y = c[1];
    // Saved before c[0] is overwritten. With k = {0.5, 0}, an input of 1 followed by zeros gives
    // 0, 0, 1, 0.5.
    const float first = c[0];
    c[1] = first + c[1] * k[0];
    c[0] = input + first * k[1];
    return y;
}

namespace {

void StoreNoLine(uint32_t* lineLength, float** delayLine, uint32_t* writeIndex) {
    *lineLength = 0;
    *delayLine = nullptr;
    *writeIndex = 0;
}

}  // namespace

void InitChorus(float maxDelay, uint32_t sampleRate, uint32_t* lineLength, float** delayLine, uint32_t* writeIndex) {
    const float samples = maxDelay * static_cast<float>(sampleRate);
    // A NaN or astronomically long delay makes no line (and no integer).
    if (!(std::fabs(samples) < 9.0e18f)) return StoreNoLine(lineLength, delayLine, writeIndex);
    const uint32_t length = static_cast<uint32_t>(static_cast<int64_t>(samples) + 1);
    // A product of −1.5 truncates to −1 and lands here.
    if (length == 0) {
        std::fputs("Delay buffer length is non-positive", stdout);
        *lineLength = 0;
        *delayLine = nullptr;  // a line of no floats needs no memory
        *writeIndex = length - 1;
        return;
    }
    float* line = static_cast<float*>(std::calloc(length, sizeof(float)));
    if (line == nullptr) return StoreNoLine(lineLength, delayLine, writeIndex);
    *lineLength = length;
    *delayLine = line;
    *writeIndex = length - 1;
}

float ProcessChorus(float input, uint32_t lineLength, float* line, uint32_t* writeIndex, float feedback, float delay,
                    uint32_t sampleRate, float dry, float wet) {
    const uint32_t L = lineLength;
    if (L < 2) return dry * input;

    float d = static_cast<float>(static_cast<double>(delay * static_cast<float>(sampleRate)) + 2.0);
    if (!(d >= 0.0f)) d = 0.0f;  // also catches a NaN delay
    // At this limit the interpolation reaches back to cell w + 1, not the cell about to be
    // overwritten.
    if (d > static_cast<float>(L - 2)) d = static_cast<float>(L - 2);

    const uint32_t w = *writeIndex;
    float r = static_cast<float>(w) - d;
    while (r < 0.0f) r = r + static_cast<float>(L);
    while (r >= static_cast<float>(L)) r = r - static_cast<float>(L);

    const uint32_t i = static_cast<uint32_t>(std::ceil(r));
    // i can pass L only when float(L) rounds up (lines beyond 2^24 cells).
    const uint32_t readCell = i >= L ? 0 : i;
    const uint32_t cellBefore = readCell == 0 ? L - 1 : readCell - 1;
    // The fraction is taken from i, not the wrapped cell: with L = 10 and r = 9.5, i is 10 and the
    // result is midway between cells 9 and 0.
    const float y = line[readCell] + (line[readCell] - line[cellBefore]) * (r - static_cast<float>(i));

    const float output = dry * input + wet * y;
    // Feedback takes the delayed sample, so dry and wet never alter what recirculates.
    line[w] = input + feedback * y;
    *writeIndex = w + 1 == L ? 0 : w + 1;
    return output;
}

// The caller's copy of the pointer is not cleared and must not be used again.
void DisposeChorus(float* delayLine) {
    if (delayLine != nullptr) std::free(delayLine);
}
