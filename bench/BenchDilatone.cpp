/*
 * Runs the effect's kernel directly on one channel, and separately performs a fold, transform,
 * inverse and overlap-add round trip on whole signals. The rig must finish construction, with
 * size, formats and initialisation accepted, before its kernel is used. The baseline owns its FFTW
 * buffers and plans and reuses them for each frame, so one instance must not run on two threads at
 * once.
 */
#include "BenchDilatone.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "PhaseVocoder.h"

using namespace dilatone;

namespace bench {

DilatoneRig::DilatoneRig(unsigned fftSize, double sampleRate) : unit(&record) {
    const UInt32* entry = std::find(kFFTSizeArray, kFFTSizeArray + kFFTSizeCount, fftSize);
    if (entry == kFFTSizeArray + kFFTSizeCount) throw std::runtime_error("bench: no such FFT size");
    // The parameter takes the position in the size array, not the size itself.
    unit.SetParameter(kFFTSize, static_cast<float>(entry - kFFTSizeArray));
    const AudioStreamBasicDescription format = CanonicalStreamFormat(sampleRate, 1);
    // A nonzero status means failure, and the chain stops at the first one, so initialisation is
    // attempted only after both formats are accepted.
    if (unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format) ||
        unit.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format) ||
        unit.DoInitialize()) {
        throw std::runtime_error("bench: Dilatone did not initialise");
    }
}

Dilatone::DilatoneKernel& DilatoneRig::Kernel() {
    return *static_cast<Dilatone::DilatoneKernel*>(unit.Kernels().at(0));
}

void DilatoneRig::Process(const float* in, float* out, size_t frames) {
    // The flag starts false so the input counts as sound; whatever the kernel leaves in it is
    // dropped.
    bool silence = false;
    Kernel().Process(in, out, static_cast<UInt32>(frames), 1, silence);
}

// The windows are sized from the member N, which works because N is declared before them.
StftBaseline::StftBaseline(unsigned fftSize) : N(fftSize), analysisWindow(2 * N), synthesisWindow(2 * N) {
    MakeWindows(analysisWindow.data(), synthesisWindow.data(), 2 * N, N);
    frame = fftwf_alloc_real(N);
    spectrum = fftwf_alloc_complex(N / 2 + 1);
    // FFTW's planner is not thread-safe, so one lock is shared by all instances being constructed.
    static std::mutex planner;
    std::lock_guard<std::mutex> lock(planner);
    // Letting FFTW destroy its input is acceptable because frame is refilled and spectrum
    // recomputed for every block.
    forward = fftwf_plan_dft_r2c_1d(static_cast<int>(N), frame, spectrum, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    inverse = fftwf_plan_dft_c2r_1d(static_cast<int>(N), spectrum, frame, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

StftBaseline::~StftBaseline() {
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(frame);
    fftwf_free(spectrum);
}

void StftBaseline::Run(const std::vector<float>& input, std::vector<float>& output) {
    const size_t hop = N / 2;
    const size_t W = 2 * N;
    // Zero filling is required since frames are added in; input shorter than 2N yields only zeros.
    output.assign(input.size() + W, 0.0f);
    const float* aw = analysisWindow.data();
    const float* sw = synthesisWindow.data();
    // Frame m reads input[m·hop, m·hop + 2N) and adds into the same span of
    // the output; the rotation t is that span's start modulo N.
    for (size_t at = 0; at + W <= input.size(); at += hop) {
        const float* in = input.data() + at;
        const size_t t = at % N;
        const size_t m = N - t;
        // With N = 8 and at = 4, t and m are both 4: in[0] to in[3] go to frame[4] onward, and
        // in[4] to in[7] wrap to frame[0].
        for (size_t j = 0; j < m; ++j) frame[j + t] = in[j] * aw[j] + in[j + N] * aw[j + N];
        for (size_t j = m; j < N; ++j) frame[j - m] = in[j] * aw[j] + in[j + N] * aw[j + N];
        fftwf_execute(forward);
        fftwf_execute(inverse);
        float* out = output.data() + at;
        // Three runs undo the rotation over 2N samples without a modulo per sample; the last has t
        // samples and is empty when t is 0.
        for (size_t i = 0; i < m; ++i) out[i] += frame[i + t] * sw[i];
        for (size_t i = m; i < m + N; ++i) out[i] += frame[i - m] * sw[i];
        for (size_t i = m + N; i < W; ++i) out[i] += frame[i - m - N] * sw[i];
    }
}

}  // namespace bench
