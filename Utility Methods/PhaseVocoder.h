// Phase vocoder library: the per-channel record, windows and framing
// (ShiftIn, Fold, OverlapAdd, ShiftOut), analysis and resynthesis (Convert,
// Unconvert and two further rules), an additive oscillator bank, and a
// portable FFT. Plain functions over caller-owned arrays; the caller
// guarantees sizes and preconditions.
#pragma once

#include <cstdint>

// One channel's phase-vocoder history and scratch. The owner allocates the
// record and the five per-bin arrays (N2 + 1 floats each) and oscTable
// (8192 floats), all zero-filled, then calls ResetPhaseVocoder before the
// first frame. Convert creates binFrequency, polarScratch and phaseScratch
// itself; ReleasePhaseVocoderScratch frees those three.
struct PhaseVocoderState {
    float* analysisPhase;
    float* synthesisPhase;
    float* oscAmp;
    float* oscFreq;
    float* oscIndex;
    float* oscTable;
    float* binFrequency;
    float* polarScratch;
    float* phaseScratch;
    int32_t resetMarker;
    uint8_t convertFirst;
    uint8_t oscBankFirst;
    uint8_t unconvertFirst;

    // Values fixed by the first call after a reset. They belong to the record
    // so that channels with different sizes, hops or rates never disturb
    // each other.
    float convertFundamental;   // R / (2·N2)
    float convertFactor;        // R / (D · 6.28318530717959)
    float unconvertFactor;      // I · 6.28318530717959 / R
    int32_t unconvertSize;      // N2 + 1
    int64_t oscCount;           // np
    float oscHopInverse;        // 1 / I
    float oscIncrementScale;    // P · 8192 / R
    uint32_t scratchBins;       // N2 + 1 the Convert arrays were made for; 0 = none
};

// ---- framing ----------------------------------------------------------------
void ResetPhaseVocoder(uint32_t N2, PhaseVocoderState* state);
// Frees the arrays Convert created (safe on a record that has none). Owners
// call it before freeing the record.
void ReleasePhaseVocoderScratch(PhaseVocoderState* state);
void ResetInput(float* buffer, uint32_t count);
void MakeWindows(float* analysisWindow, float* synthesisWindow, uint32_t windowLength, uint32_t fftSize);
void ShiftIn(const float* input, float* buffer, uint32_t bufferLength, uint32_t hop, float scale);
void Fold(const float* input, const float* window, float* frame, uint32_t fftSize, int32_t time);
void OverlapAdd(const float* frame, uint32_t fftSize, const float* window, float* output, int32_t time);
void ShiftOut(float* output, float* buffer, uint32_t bufferLength, uint32_t hop);

// ---- analysis and resynthesis -----------------------------------------------------
// spectrum: split packed (re[0] = DC, im[0] = Nyquist), N2 + 1 entries per array,
// as the platform's (negative-exponent) real FFT delivers it. Convert reads
// each bin's frequency from its phase advance over one hop; Unconvert
// advances the phases by the same rule, so the two are each other's inverse.
void Convert(float* re, float* im, uint32_t N2, uint32_t analysisHop, uint32_t sampleRate, PhaseVocoderState* state);
void Unconvert(float* re, float* im, uint32_t N2, uint32_t synthesisHop, uint32_t sampleRate, PhaseVocoderState* state);
void UnconvertIntegerModification(const float* C, float* S, float x, uint32_t N2, PhaseVocoderState* state);
void UnconvertPhaseLocked(const float* C, float* S, uint32_t N2, uint32_t synthesisHop, PhaseVocoderState* state);

// ---- oscillator bank ------------------------------------------------------------------
// Any finite frequency keeps its oscillator's position in 0 … 8192, however
// large; an oscillator whose glide starts or ends at a non-finite frequency
// adds nothing for that hop and keeps its position.
void OscBank(float* C, uint32_t N2, uint32_t sampleRate, uint32_t hop, float* output, float pitch, float threshold,
             PhaseVocoderState* state);

// ---- portable FFT ---------------------------------------------------------------------
void bitreverse(float* x, uint32_t ND);
void cfft(float* x, uint32_t NC, uint8_t forward);
void rfft(float* x, uint32_t N, uint8_t forward);
