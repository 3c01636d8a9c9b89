// One frame of the kernel, run when a hop is complete: the fast path, with
// the windows sliding along longer buffers and the FFTs reading and writing
// the framing's order directly, and the plain path, step by step through
// the library's framing and the packed FFT. Both give the same samples.
#include <cstring>

#include "DilatoneKernel.h"
#include "DilatoneTransform.h"
#include "PhaseVocoder.h"
#include "RealFFT.h"

using namespace dilatone;

namespace {

// Keeps a frame time reduced modulo N; Fold and OverlapAdd only use it so.
SInt32 AdvanceTime(SInt32 time, UInt32 hop, UInt32 N) {
    // A reduced time and a hop below N, as every frame has: no division.
    if (time >= 0 && static_cast<UInt32>(time) < N && hop < N) {
        const UInt32 t = static_cast<UInt32>(time) + hop;
        return static_cast<SInt32>(t >= N ? t - N : t);
    }
    int64_t t = (static_cast<int64_t>(time) + hop) % static_cast<int64_t>(N);
    if (t < 0) t += N;
    return static_cast<SInt32>(t);
}

// Room for the next hop behind each window, or both move back to the start.
void KeepRoomBehindWindows(DilatoneConfiguration& c, StreamPosition& at) {
    const UInt32 N = c.fftSize;
    const UInt32 half = c.halfSize;
    if (WindowStartAfterFrame(c, at.analysisStart) != at.analysisStart) {
        std::memmove(c.analysisBuffer, c.analysisBuffer + at.analysisStart, sizeof(float) * 2 * N);
        at.analysisStart = 0;
    }
    if (at.synthesisStart + 2 * N > c.slideLength) {
        const UInt32 live = 2 * N - half;
        std::memmove(c.synthesisBuffer, c.synthesisBuffer + at.synthesisStart, sizeof(float) * live);
        std::memset(c.synthesisBuffer + live, 0, sizeof(float) * at.synthesisStart);
        at.synthesisStart = 0;
    }
}

}  // namespace

UInt32 dilatone::WindowStartAfterFrame(const DilatoneConfiguration& c, UInt32 start) {
    return start + 2 * c.fftSize + c.halfSize > c.slideLength ? 0 : start;
}

void DilatoneKernel::RunFrame(const Settings& s, float beta, UInt32 phaseDraw, float gain, float* finished) {
    DilatoneConfiguration& c = *mConfig;
    StreamPosition& at = mStream;
    const UInt32 N = c.fftSize;
    const UInt32 half = c.halfSize;

    // The hop just gathered completes the window (what ShiftIn would make).
    at.analysisStart += half;
    const float* analysisWindow = c.analysisBuffer + at.analysisStart;
    // The frame folds straight into the FFT's own buffer and the inverse is
    // overlap-added from it: no packing or copying passes between.
    float* timeOrder = DMRealFFTTimeBuffer(c.fftSetup);
    Fold(analysisWindow, c.analysisWindow, timeOrder, N, at.analysisTime);
    // The bins' magnitudes come out of the FFT's own array with the bins.
    DMRealFFTForwardMagnitudes(c.fftSetup, c.fftLog2, c.spectrumReal, c.spectrumImag, c.magnitudes);

    DilatoneTransformFrameFromMagnitudes(s, beta, c, &phaseDraw);

    DMRealFFTInverse(c.fftSetup, c.fftLog2, c.stretchedReal, c.stretchedImag);
    float* synthesisWindow = c.synthesisBuffer + at.synthesisStart;
    OverlapAdd(timeOrder, N, c.synthesisWindow, synthesisWindow, at.synthesisTime);
    std::memcpy(finished, synthesisWindow, sizeof(float) * half);
    at.synthesisStart += half;
    if (s.gain != 0.0f) vDSP_vsmul(finished, 1, &gain, finished, 1, half);

    KeepRoomBehindWindows(c, at);
}

void DilatoneKernel::RunReferenceFrame(const Settings& s, const float* hop, float beta, UInt32 phaseDraw, float gain,
                                       float* finished) {
    DilatoneConfiguration& c = *mConfig;
    const UInt32 N = c.fftSize;
    const UInt32 half = c.halfSize;

    ShiftIn(hop, c.analysisBuffer, 2 * N, half, 1.0f);
    // The set-up's time buffer serves as the folded frame and the time
    // frame: the packed FFT uses it only after reading its input and before
    // writing its output.
    float* frame = DMRealFFTTimeBuffer(c.fftSetup);
    Fold(c.analysisBuffer, c.analysisWindow, frame, N, mStream.analysisTime);
    const DSPSplitComplex spectrum{c.spectrumReal, c.spectrumImag};
    vDSP_ctoz(reinterpret_cast<const DSPComplex*>(frame), 2, &spectrum, 1, half);
    vDSP_fft_zrip(c.fftSetup, &spectrum, 1, c.fftLog2, kFFTDirection_Forward);
    c.spectrumReal[half] = c.spectrumImag[0];
    c.spectrumImag[half] = 0.0f;
    c.spectrumImag[0] = 0.0f;

    DilatoneTransformFrameReference(s, beta, c, &phaseDraw);

    c.stretchedImag[0] = c.stretchedReal[half];
    const DSPSplitComplex stretched{c.stretchedReal, c.stretchedImag};
    vDSP_fft_zrip(c.fftSetup, &stretched, 1, c.fftLog2, kFFTDirection_Inverse);
    vDSP_ztoc(&stretched, 1, reinterpret_cast<DSPComplex*>(frame), 2, half);
    OverlapAdd(frame, N, c.synthesisWindow, c.synthesisBuffer, mStream.synthesisTime);
    ShiftOut(finished, c.synthesisBuffer, 2 * N, half);
    if (s.gain != 0.0f)
        for (UInt32 i = 0; i < half; ++i) finished[i] *= gain;
}

void DilatoneKernel::AdvanceFrameTimes() {
    const UInt32 N = mConfig->fftSize;
    const UInt32 half = mConfig->halfSize;
    mStream.analysisTime = AdvanceTime(mStream.analysisTime, half, N);
    mStream.synthesisTime = AdvanceTime(mStream.synthesisTime, half, N);
}

void DilatoneKernel::AdvanceRing() {
    const UInt32 half = mConfig->halfSize;
    mStream.ringWritePos = (mStream.ringWritePos + half) % mConfig->ringLength;
    mStream.ringAvailable += half;
}
