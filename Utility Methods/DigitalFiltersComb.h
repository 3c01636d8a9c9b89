// Delay-based filters: comb steps over caller-owned delay memory, and a
// chorus delay line read at a per-sample delay with linear interpolation and
// feedback. Nothing is validated beyond what each function states.
#pragma once

#include <cstdint>

// Feedback comb on cell offset/spacing (truncated) of the caller's line: the
// output is input + feedback × cell, written back into the cell.
float CombFilter(float input, float spacing, float offset, float feedback, float* delayLine);

// Feedback comb on one cell: returns the cell's content (the delayed sample)
// and stores input + feedback × that content. The caller moves the cell along
// its line between samples.
float CombFilterLite(float input, float feedback, float* cell);

// Two one-pole recursions in a chain (coefficient k[1], then k[0]); with both
// coefficients 0 it returns the input of two calls earlier.
float CombFilter2(float input, const float* coefficients, float* cells);

// Creates a zero-filled line of (maxDelay × sampleRate, truncated) + 1
// floats and a write position of length − 1. A computed length of 0 prints a
// message to standard output. If the line cannot be created, lineLength is 0,
// delayLine null and writeIndex 0.
void InitChorus(float maxDelay, uint32_t sampleRate, uint32_t* lineLength, float** delayLine, uint32_t* writeIndex);

// One sample: reads delay × sampleRate + 2 samples behind the write position
// (held to 0 … length − 2), returns dry × input + wet × delayed and writes
// input + feedback × delayed. A line shorter than 2 returns dry × input and
// touches neither the line nor the write position.
float ProcessChorus(float input, uint32_t lineLength, float* delayLine, uint32_t* writeIndex, float feedback,
                    float delay, uint32_t sampleRate, float dry, float wet);

// Releases a line made by InitChorus; a null line is ignored.
void DisposeChorus(float* delayLine);
