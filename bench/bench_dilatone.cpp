// Dilatone's kernel at three FFT sizes against the bare round trip at the
// same size, and the FFT layer under both.
#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <vector>

#include "Accelerate.h"
#include "BenchDilatone.h"

namespace {

// Registers one run per FFT size; the benchmarks read it back as range(0).
void FFTSizes(benchmark::internal::Benchmark* b) {
    for (int n : {512, 4096, 65536}) b->Arg(n);
}

// One call of N/2 frames runs exactly one frame.
void BM_DilatoneKernel(benchmark::State& state) {
    const unsigned N = static_cast<unsigned>(state.range(0));
    bench::DilatoneRig rig(N);
    const auto input = bench::MusicLike(static_cast<size_t>(bench::kSampleRate * 4));
    const size_t hop = N / 2;
    std::vector<float> output(hop);
    size_t at = 0;
    for (auto _ : state) {
        rig.Process(input.data() + at, output.data(), hop);
        benchmark::DoNotOptimize(output.data());
        at += hop;
        // Wraps before a hop would read past the end. The input has 176400 frames, so at N = 65536
        // five hops of 32768 fit and the sixth starts again at 0.
        if (at + hop > input.size()) at = 0;
    }
    // Items are audio frames, here one hop per iteration and in the baseline the whole input, so
    // the two items-per-second figures can be compared.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hop));
}
BENCHMARK(BM_DilatoneKernel)->Apply(FFTSizes);

// Four seconds of music per iteration.
void BM_StftBaseline(benchmark::State& state) {
    const unsigned N = static_cast<unsigned>(state.range(0));
    bench::StftBaseline stft(N);
    const auto input = bench::MusicLike(static_cast<size_t>(bench::kSampleRate * 4));
    std::vector<float> output;
    for (auto _ : state) {
        stft.Run(input, output);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_StftBaseline)->Apply(FFTSizes);

// The platform's packed real FFT, forward then inverse.
void BM_FFTLayer(benchmark::State& state) {
    const unsigned N = static_cast<unsigned>(state.range(0));
    // Ends at the exponent of N, 12 for 4096. The sizes have to be powers of two: any other N
    // would round up and the transform would run past the buffer.
    vDSP_Length log2n = 0;
    while ((1u << log2n) < N) ++log2n;
    FFTSetup setup = vDSP_create_fftsetup(log2n, kFFTRadix2);
    auto data = bench::Noise(N, 3);
    // The two halves of the buffer serve as the real and imaginary parts, N/2 floats each. split
    // only points into data, so data must not be resized while it is in use.
    DSPSplitComplex split{data.data(), data.data() + N / 2};
    // vDSP's real forward transform returns twice the mathematical values and the inverse leaves a
    // factor N, together 2N. Without the scaling, N = 4096 would grow the data 8192 times per
    // iteration and overflow a float within about ten.
    const float scale = 1.0f / (2.0f * N);
    for (auto _ : state) {
        vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Forward);
        vDSP_fft_zrip(setup, &split, 1, log2n, kFFTDirection_Inverse);
        vDSP_vsmul(data.data(), 1, &scale, data.data(), 1, N);
        benchmark::DoNotOptimize(data.data());
    }
    vDSP_destroy_fftsetup(setup);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}
BENCHMARK(BM_FFTLayer)->Apply(FFTSizes);

// FFTW alone, same plans as the platform makes: the floor under the layer.
void BM_FFTWBare(benchmark::State& state) {
    const int N = static_cast<int>(state.range(0));
    float* real = fftwf_alloc_real(N);
    // A real input of N samples has N/2 + 1 distinct bins, from DC to Nyquist.
    fftwf_complex* bins = fftwf_alloc_complex(N / 2 + 1);
    // Either transform may overwrite its input. That does no harm here, since each one's output
    // refills the other's input.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(N, real, bins, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(N, bins, real, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    const auto noise = bench::Noise(N, 4);
    std::copy(noise.begin(), noise.end(), real);
    // FFTW scales neither direction, so a round trip multiplies by N; undoing it keeps the values
    // steady over any number of iterations.
    const float scale = 1.0f / N;
    for (auto _ : state) {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        for (int i = 0; i < N; ++i) real[i] *= scale;
        benchmark::DoNotOptimize(real);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(real);
    fftwf_free(bins);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}
BENCHMARK(BM_FFTWBare)->Apply(FFTSizes);

}  // namespace

BENCHMARK_MAIN();
