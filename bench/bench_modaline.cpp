// Modaline's kernel: the fast path and the literal per-sample loop beside
// it, at the default 36 filters and at 120 sounding filters of each type,
// and a glide (every call redesigns the whole bank).
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchModaline.h"

using namespace modaline;

namespace {

// Frames per call. The inputs are 64 slices long, so stepping by this amount wraps exactly to 0
// and no call reads past the end.
constexpr size_t kSlice = 512;

// Body of both steady benchmarks, which differ only in the path they select, so their times
// compare directly. The path is chosen before the first call, and that call stays outside the
// timed loop because it designs the bank.
void Steady(benchmark::State& state, bool reference) {
    const int type = static_cast<int>(state.range(0));
    const auto size = state.range(1) == 120 ? bench::BankSize::Full120 : bench::BankSize::Default36;
    bench::ModalineRig rig(bench::BankSampleRate(size));
    bench::ConfigureBank(rig, type, size);
    rig.Kernel().UseReferencePath(reference);
    const auto input = bench::Noise(kSlice * 64, 1);
    std::vector<float> output(kSlice);
    rig.Process(input.data(), output.data(), kSlice);  // designs the bank
    size_t at = 0;
    for (auto _ : state) {
        rig.Process(input.data() + at, output.data(), kSlice);
        benchmark::DoNotOptimize(output.data());
        at = (at + kSlice) % input.size();
    }
    // Shows how many filters really sounded, since a filter count alone does not say how much work
    // was done.
    state.counters["active"] = rig.Kernel().ActiveFilterCount();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSlice));
    state.SetLabel(bench::FilterTypeName(type));
}

void BM_ModalineFast(benchmark::State& state) { Steady(state, false); }
void BM_ModalineReference(benchmark::State& state) { Steady(state, true); }

// The order matters: Steady reads the type as range(0) and the filter count as range(1).
void Types(benchmark::internal::Benchmark* b) {
    for (int filters : {36, 120})
        for (int type = 0; type < kFilterTypeCount; ++type) b->Args({type, filters});
}
BENCHMARK(BM_ModalineFast)->Apply(Types);
BENCHMARK(BM_ModalineReference)->Apply(Types);

// 512-frame calls in a glide over 120 filters: each redesigns and clears.
void BM_ModalineGlide(benchmark::State& state) {
    const int type = static_cast<int>(state.range(0));
    bench::ModalineRig rig(bench::kFull120SampleRate);
    bench::ConfigureBank(rig, type, bench::BankSize::Full120);
    const auto input = bench::Noise(kSlice * 64, 2);
    std::vector<float> output(kSlice);
    rig.Process(input.data(), output.data(), kSlice);
    // Set only after the bank has been designed at 10 Hz, so the first call is no glide. At 705.6
    // kHz 60 s is 42336000 frames, about 82688 calls, so new glides seldom start inside the loop.
    rig.Set(kInterpolationTime, 60.0f);
    float target = bench::kFull120Fundamental;
    size_t at = 0;
    for (auto _ : state) {
        // A progress of 0 is taken to mean that no glide is running, so the target swaps ends:
        // first 10.3 Hz, then back to 10 Hz. The exact float comparisons hold because target only
        // ever takes these two constants.
        if (rig.Kernel().GlideProgress() == 0.0f) {
            target = target == bench::kFull120Fundamental ? bench::kFull120GlideTarget : bench::kFull120Fundamental;
            rig.Set(kFundamental, target);
        }
        rig.Process(input.data() + at, output.data(), kSlice);
        benchmark::DoNotOptimize(output.data());
        at = (at + kSlice) % input.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSlice));
    state.SetLabel(bench::FilterTypeName(type));
}
// DenseRange includes its upper end, hence the minus one.
BENCHMARK(BM_ModalineGlide)->DenseRange(0, kFilterTypeCount - 1);

}  // namespace

BENCHMARK_MAIN();
