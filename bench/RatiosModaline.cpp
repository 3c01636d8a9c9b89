/*
 * Measures Modaline's filter banks as time ratios: the reference path against the fast one, combs
 * against biquads, a gliding bank against a steady one, and decaying silence against noise. The
 * row functions configure their rigs first, then let AlternatingRatio time two closures that
 * overwrite the same output buffers run after run. Rigs keep their state between runs, so whatever
 * depends on a fresh start or a finished design is taken before the timing or restored inside the
 * closure. A separate factory wraps one configured bank for callers that time or render it
 * themselves.
 */
#include <cstring>
#include <memory>

#include "BenchModaline.h"
#include "Ratios.h"

using namespace modaline;

namespace ratios {

Processor ModalineProcessor(const std::string& type, int filters) {
    const int filterType = bench::FilterTypeByName(type.c_str());
    // The null becomes an empty std::function, which the caller can test. The count is not checked
    // the same way: anything but 120, say 64, gets the default bank.
    if (filterType < 0) return nullptr;
    const auto size = filters == 120 ? bench::BankSize::Full120 : bench::BankSize::Default36;
    auto rig = std::make_shared<bench::ModalineRig>(bench::BankSampleRate(size));
    bench::ConfigureBank(*rig, filterType, size);
    float scratch = 0.0f;
    // Without this call the design would fall into the first, possibly timed, run. The one sample
    // of silence stays in the rig's past.
    rig->Process(&scratch, &scratch, 1);  // designs the bank
    return [rig](const std::vector<float>& in, std::vector<float>& out) { bench::RunSlices(*rig, in, out); };
}

namespace {

std::string Bank(int type) { return std::string("Modaline 120 ") + bench::FilterTypeName(type); }

void AgainstReference(const std::vector<float>& music, int runs, int type) {
    bench::ModalineRig fast(bench::kFull120SampleRate), reference(bench::kFull120SampleRate);
    reference.Kernel().UseReferencePath(true);
    std::vector<float> a, b;
    bench::ConfigureBank(fast, type, bench::BankSize::Full120);
    bench::ConfigureBank(reference, type, bench::BankSize::Full120);
    // The same input from the same start: the same output, bit for bit.
    bench::RunSlices(fast, music, a);
    bench::RunSlices(reference, music, b);
    // Compared before the timing, while both rigs have seen the music exactly once. memcmp looks
    // at bits, so even 0.0 against -0.0 counts as different.
    const bool identical = std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    const int active = fast.Kernel().ActiveFilterCount();
    // The reference goes on top, so 4 means the fast path needs a quarter of its time.
    const double ratio = AlternatingRatio(
        runs, [&] { bench::RunSlices(reference, music, b); }, [&] { bench::RunSlices(fast, music, a); });
    Row(Bank(type) + ": literal loop / fast path", ratio, ">=4",
        std::to_string(active) + " active, " + (identical ? "bit-identical" : "OUTPUT DIFFERS"));
}

// What a comb lane costs beside a biquad lane, both banks on their fast
// paths, the same ladder at the given rate: at 705.6 kHz all 120 filters
// sound and the combs' rings (3.4 MB) stream from beyond the L2 cache; at
// 48 kHz the 90 below Nyquist sound and the rings take 0.1 MB.
void CombAgainstBiquad(const std::vector<float>& music, int runs, double sampleRate, const std::string& name,
                       const std::string& goal) {
    const int comb = static_cast<int>(FilterType::Comb), biquad = static_cast<int>(FilterType::Biquad);
    bench::ModalineRig combs(sampleRate), biquads(sampleRate);
    bench::ConfigureBank(combs, comb, bench::BankSize::Full120);
    bench::ConfigureBank(biquads, biquad, bench::BankSize::Full120);
    std::vector<float> a, b;
    // An untimed run first, so that the counts below describe designed banks. The ratio compares
    // lane with lane only if the two counts agree, hence both go into the note.
    bench::RunSlices(combs, music, a);
    bench::RunSlices(biquads, music, b);
    const std::string active = std::to_string(combs.Kernel().ActiveFilterCount()) + " and " +
                               std::to_string(biquads.Kernel().ActiveFilterCount()) + " active";
    const double ratio = AlternatingRatio(
        runs, [&] { bench::RunSlices(combs, music, a); }, [&] { bench::RunSlices(biquads, music, b); });
    Row(name, ratio, goal, active);
}

void GlideAgainstSteady(const std::vector<float>& music, int runs, int type) {
    bench::ModalineRig steady(bench::kFull120SampleRate), glide(bench::kFull120SampleRate);
    std::vector<float> a, b;
    for (auto* rig : {&steady, &glide}) {
        bench::ConfigureBank(*rig, type, bench::BankSize::Full120);
        // Large slices do here because this pass just designs and fills the banks; its output is
        // overwritten later.
        bench::RunSlices(*rig, music, a, 1 << 20);
    }
    // A glide as long as the input: every call redesigns all 120 filters.
    const float seconds = static_cast<float>(music.size() / bench::kFull120SampleRate);
    // The length is in the kernel's time: 441000 samples, 10 s at 44.1 kHz, last 0.625 s at 705.6
    // kHz. The time is set before the fundamental so that the new target is approached over that
    // span.
    auto glideRun = [&] {
        glide.Set(kInterpolationTime, seconds);
        glide.Set(kFundamental, bench::kFull120GlideTarget);
        bench::RunSlices(glide, music, a);
        glide.Set(kInterpolationTime, 0.0f);
        glide.Set(kFundamental, bench::kFull120Fundamental);
        // One sample lets the kernel take up the jump back to 10 Hz. Otherwise the next run would
        // set 10.3 Hz again before the kernel had seen the change, and there would be nothing to
        // glide over. This call is inside the timed closure.
        glide.Process(music.data(), a.data(), 1);
    };
    const double ratio = AlternatingRatio(runs, glideRun, [&] { bench::RunSlices(steady, music, b); });
    Row(Bank(type) + ": glide / steady, 512-frame calls", ratio, "<=2");
}

void DenormalsAgainstNoise(int runs, int type, bench::BankSize size) {
    const size_t frames = static_cast<size_t>(30 * bench::kSampleRate);
    const auto impulse = bench::ImpulseThenSilence(frames);
    const auto noise = bench::Noise(frames, 11);
    std::vector<float> a, b;
    // Both sides share this rig, so bank and memory are the same and the ratio shows what the
    // signal alone costs, such as slow arithmetic on tiny decaying values.
    bench::ModalineRig rig(bench::BankSampleRate(size));
    bench::ConfigureBank(rig, type, size);
    const double ratio = AlternatingRatio(
        runs, [&] { bench::RunSlices(rig, impulse, a); }, [&] { bench::RunSlices(rig, noise, b); });
    const std::string name = size == bench::BankSize::Full120 ? Bank(type) : "Modaline defaults";
    Row(name + ": 30 s impulse+silence / 30 s noise", ratio, "<=1.1");
}

}  // namespace

void ModalineRows(const std::vector<float>& music, int runs) {
    for (int type = 0; type < kFilterTypeCount; ++type) AgainstReference(music, runs, type);
    CombAgainstBiquad(music, runs, bench::kFull120SampleRate, "Modaline 120 comb / 120 biquad, fast paths", "<=1.5");
    // The same banks with the rings in cache: what memory costs the goal's row.
    CombAgainstBiquad(music, runs, 48000.0, "Modaline comb / biquad at 48 kHz (the ladder's 90 below Nyquist), fast paths",
                      "");
    for (int type = 0; type < kFilterTypeCount; ++type) GlideAgainstSteady(music, runs, type);
    DenormalsAgainstNoise(runs, static_cast<int>(FilterType::Reson), bench::BankSize::Default36);
    DenormalsAgainstNoise(runs, static_cast<int>(FilterType::ConstantGain), bench::BankSize::Full120);
}

}  // namespace ratios
