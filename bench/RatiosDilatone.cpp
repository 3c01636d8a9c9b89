/*
 * Times Dilatone against a bare STFT round trip, and an impulse with its silence against noise,
 * and prints the median ratios as rows. Set-up stays outside the clock, and AlternatingRatio runs
 * the paired closures.
 */
#include <memory>

#include "BenchDilatone.h"
#include "Ratios.h"

namespace ratios {

Processor DilatoneProcessor(unsigned fftSize) {
    auto rig = std::make_shared<bench::DilatoneRig>(fftSize);
    rig->Process(nullptr, nullptr, 0);  // configures
    // Shared ownership, since std::function needs a copyable target; copies drive the same rig,
    // whose state carries over between calls.
    return [rig](const std::vector<float>& in, std::vector<float>& out) { bench::RunSlices(*rig, in, out); };
}

namespace {

void AgainstBaseline(const std::vector<float>& music, int runs, unsigned N, const char* goal) {
    bench::DilatoneRig rig(N);
    rig.Process(nullptr, nullptr, 0);
    bench::StftBaseline stft(N);
    std::vector<float> a, b;
    const double ratio = AlternatingRatio(
        runs, [&] { bench::RunSlices(rig, music, a); }, [&] { stft.Run(music, b); });
    Row("Dilatone N=" + std::to_string(N) + " / bare STFT round trip", ratio, goal, "per channel, 512-frame slices");
}

}  // namespace

void DilatoneRows(const std::vector<float>& music, int runs) {
    AgainstBaseline(music, runs, 4096, "<=1.2");
    AgainstBaseline(music, runs, 512, "<=1.35");

    const size_t frames = static_cast<size_t>(30 * bench::kSampleRate);
    const auto impulse = bench::ImpulseThenSilence(frames);
    const auto noise = bench::Noise(frames, 11);
    std::vector<float> a, b;
    // One rig plays both sides, so each run starts from the state the other left; the untimed
    // warm-up pair covers its set-up.
    bench::DilatoneRig rig(4096);
    const double ratio = AlternatingRatio(
        runs, [&] { bench::RunSlices(rig, impulse, a); }, [&] { bench::RunSlices(rig, noise, b); });
    Row("Dilatone N=4096: 30 s impulse+silence / 30 s noise", ratio, "<=1.1");
}

}  // namespace ratios
