// Phase vocoder framing: the record's reset, the windows, and the buffer
// operations that carry a stream through overlapping frames of N samples
// windowed over 2N.
#include "PhaseVocoder.h"

#include <cmath>
#include <cstring>

#include "Accelerate.h"

namespace {

// The frame rotation for a running sample time: time modulo N in 0 … N−1.
// Computed in 64 bits so that no time value can overflow on the way.
uint32_t ReduceTime(int32_t time, uint32_t fftSize) {
    const int64_t n = fftSize;
    int64_t t = static_cast<int64_t>(time) % n;
    if (t < 0) t += n;
    return static_cast<uint32_t>(t);
}

}  // namespace

void ResetPhaseVocoder(uint32_t N2, PhaseVocoderState* state) {
    state->resetMarker = -1;
    state->convertFirst = 1;
    state->oscBankFirst = 1;
    state->unconvertFirst = 1;

    // 64-bit count so that N2 + 1 cannot wrap.
    for (uint64_t k = 0; k <= N2; ++k) {
        state->analysisPhase[k] = 0.0f;
        state->synthesisPhase[k] = 0.0f;
        state->oscAmp[k] = 0.0f;
        state->oscFreq[k] = 0.0f;
        state->oscIndex[k] = 0.0f;
    }

    // The first calls after a reset fix these again; until then they hold
    // nothing left over from the previous cycle. scratchBins stays: it
    // describes arrays that still exist.
    state->convertFundamental = 0.0f;
    state->convertFactor = 0.0f;
    state->unconvertFactor = 0.0f;
    state->unconvertSize = 0;
    state->oscCount = 0;
    state->oscHopInverse = 0.0f;
    state->oscIncrementScale = 0.0f;
}

void ResetInput(float* buffer, uint32_t count) {
    if (count > 0) std::memset(buffer, 0, sizeof(float) * count);
}

void MakeWindows(float* analysisWindow, float* synthesisWindow, uint32_t windowLength, uint32_t fftSize) {
    vDSP_hann_window(synthesisWindow, windowLength, vDSP_HANN_DENORM);
    vDSP_hann_window(analysisWindow, windowLength, vDSP_HANN_DENORM);

    // Level scale of the analysis side, rounded to float at each step.
    const float a = static_cast<float>(1.0 / static_cast<double>(fftSize));
    const float L = static_cast<float>(std::log2(static_cast<double>(fftSize)));
    const float s = static_cast<float>(static_cast<double>(a) * (static_cast<double>(L) / 26.0));
    vDSP_vsmul(analysisWindow, 1, &s, analysisWindow, 1, windowLength);
}

void ShiftIn(const float* input, float* buffer, uint32_t bufferLength, uint32_t hop, float scale) {
    const uint32_t kept = bufferLength - hop;
    if (kept > 0) std::memmove(buffer, buffer + hop, sizeof(float) * kept);
    if (hop > 0) std::memcpy(buffer + kept, input, sizeof(float) * hop);
    // A NaN scale counts as "not 1" and is applied.
    if (!(scale == 1.0f)) vDSP_vsmul(buffer + kept, 1, &scale, buffer + kept, 1, hop);
}

void Fold(const float* input, const float* window, float* frame, uint32_t fftSize, int32_t time) {
    const uint32_t N = fftSize;
    const uint32_t t = ReduceTime(time, N);
    // frame[(j + t) mod N] = input[j + N]·window[j + N] + input[j]·window[j],
    // as two runs (one when t = 0).
    const uint32_t m = N - t;
    vDSP_vmma(input + N, 1, window + N, 1, input, 1, window, 1, frame + t, 1, m);
    if (t > 0) vDSP_vmma(input + N + m, 1, window + N + m, 1, input + m, 1, window + m, 1, frame, 1, t);
}

void OverlapAdd(const float* frame, uint32_t fftSize, const float* window, float* output, int32_t time) {
    const uint32_t N = fftSize;
    const uint32_t t = ReduceTime(time, N);
    const uint32_t m = N - t;
    // output[i] += frame[(i + t) mod N]·window[i] for i in 0 … 2N−1.
    vDSP_vma(frame + t, 1, window, 1, output, 1, output, 1, m);
    vDSP_vma(frame, 1, window + m, 1, output + m, 1, output + m, 1, N);
    if (t > 0) vDSP_vma(frame, 1, window + 2 * N - t, 1, output + 2 * N - t, 1, output + 2 * N - t, 1, t);
}

void ShiftOut(float* output, float* buffer, uint32_t bufferLength, uint32_t hop) {
    const uint32_t kept = bufferLength - hop;
    if (hop > 0) std::memcpy(output, buffer, sizeof(float) * hop);
    if (kept > 0) std::memmove(buffer, buffer + hop, sizeof(float) * kept);
    if (hop > 0) std::memset(buffer + kept, 0, sizeof(float) * hop);
}
