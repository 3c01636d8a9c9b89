// Frames run a hop late on the instance's helper thread: the output is the
// exact timing's output delayed by N/2, bit for bit, whatever the slices,
// the path and the parameter changes; the latency says so; a frame the
// helper could not finish in time costs one hop of silence and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Dilatone.h"
#include "DilatoneKernelTesting.h"

using namespace dilatone;

namespace {

using Kernel = Dilatone::DilatoneKernel;

std::vector<float> Noise(size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> out(n);
    for (float& x : out) x = value(generator);
    return out;
}

struct Change {
    size_t atCall;
    AudioUnitParameterID id;
    float value;
};

constexpr long kHoldCalls = 5;

struct Rendered {
    std::vector<float> output;
    UInt32 latency = 0;
    UInt64 missed = 0;
    bool late = false;
};

// One mono instance with a configuration made from the generator seeded
// with seed. liveBlock 0: no helper, exact timing. The helper is held back
// from call holdAtCall until before call holdAtCall + kHoldCalls.
Rendered Render(UInt32 fftIndex, UInt32 liveBlock, const std::vector<float>& input, const std::vector<UInt32>& pattern,
           const std::vector<Change>& changes, bool reference, long holdAtCall = -1, long holdCalls = kHoldCalls) {
    ComponentInstanceRecord record{};
    Dilatone effect(&record);
    effect.SetParameter(kFFTSize, static_cast<float>(fftIndex));
    EXPECT_EQ(effect.DoInitialize(), noErr);
    auto* kernel = static_cast<Kernel*>(effect.Kernels().at(0));
    if (liveBlock > 0) {
        EXPECT_TRUE(kernel->SetHostTiming(liveBlock));
    }
    kernel->UseReferencePath(reference);
    srand(11);  // the first call draws the phase table

    Rendered run;
    run.output.assign(input.size(), 0.0f);
    size_t at = 0;
    for (size_t call = 0; at < input.size(); ++call) {
        for (const Change& c : changes) {
            if (c.atCall == call) effect.SetParameter(c.id, c.value);
        }
        if (static_cast<long>(call) == holdAtCall) DilatoneKernelTesting::HoldHelperFrames(*kernel, true);
        if (static_cast<long>(call) == holdAtCall + holdCalls) DilatoneKernelTesting::HoldHelperFrames(*kernel, false);
        const UInt32 n = static_cast<UInt32>(std::min<size_t>(pattern[call % pattern.size()], input.size() - at));
        bool silent = false;
        kernel->Process(input.data() + at, run.output.data() + at, n, 1, silent);
        at += n;
        // Faster than real time: give the helper the time a live host would.
        if (static_cast<long>(call) < holdAtCall || static_cast<long>(call) >= holdAtCall + holdCalls)
            while (!DilatoneKernelTesting::HelperIdle(*kernel)) std::this_thread::yield();
    }
    run.late = kernel->RunsLate();
    run.latency = kernel->LatencySamples();
    run.missed = kernel->LateFramesMissed();
    return run;
}

long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    return -1;
}

std::vector<float> Delayed(const std::vector<float>& v, size_t d) {
    std::vector<float> out(v.size(), 0.0f);
    for (size_t j = d; j < v.size(); ++j) out[j] = v[j - d];
    return out;
}

TEST(LateFrames, RuleByFFTSizeAndBlockLength) {
    EXPECT_FALSE(RunsFramesLate(65536, 0)) << "no block length stated: exact";
    EXPECT_FALSE(RunsFramesLate(8192, 64));
    EXPECT_TRUE(RunsFramesLate(16384, 64));
    EXPECT_TRUE(RunsFramesLate(65536, 64));
    EXPECT_FALSE(RunsFramesLate(16384, 128));
    EXPECT_TRUE(RunsFramesLate(32768, 128));
    EXPECT_TRUE(RunsFramesLate(65536, 256));
    EXPECT_FALSE(RunsFramesLate(65536, 257));
    EXPECT_FALSE(RunsFramesLate(65536, 4096));
}

struct IdentityCase {
    UInt32 fftIndex;
    UInt32 liveBlock;
    std::vector<UInt32> slices;
    std::vector<Change> changes;
    bool reference;
};

TEST(LateFrames, OutputIsTheExactOutputDelayedByHalfN) {
    const std::vector<Change> busy = {{3, kRandomizePhases, 1},   {3, kVarType, 1},      {40, kGain, 6},
                                      {60, kStretchAlpha, 0.7f},  {90, kVarType, 3},     {120, kLoBinCutoff, 10},
                                      {150, kRandomizePhases, 0}, {170, kVarType, 2},    {200, kGain, -12}};
    const IdentityCase cases[] = {
        {5, 64, {64}, busy, false},             // 16384 at 64-frame blocks
        {5, 64, {64}, busy, true},              // the plain path
        {0, 2, {100}, busy, false},             // 512, slices that do not divide the hop
        {0, 2, {1, 7, 200, 64}, busy, true},    // (late frames need calls shorter than a hop)
        {3, 16, {127}, busy, false},            // odd slices
        {3, 16, {64, 128, 256}, {}, false},
        {6, 128, {128}, {{5, kGain, 3}}, false},  // 32768 at 128-frame blocks
    };
    for (const IdentityCase& c : cases) {
        const UInt32 N = kFFTSizeArray[c.fftIndex];
        SCOPED_TRACE(testing::Message() << "N " << N << " block " << c.liveBlock << " first slice " << c.slices[0]
                                        << (c.reference ? " plain" : " fast"));
        const auto input = Noise(std::max<size_t>(12 * N, 256 * 220), 5 + c.fftIndex);
        const Rendered exact = Render(c.fftIndex, 0, input, c.slices, c.changes, c.reference);
        const Rendered late = Render(c.fftIndex, c.liveBlock, input, c.slices, c.changes, c.reference);
        ASSERT_FALSE(exact.late);
        ASSERT_TRUE(late.late);
        EXPECT_EQ(late.missed, 0u);
        EXPECT_EQ(late.latency, exact.latency + N / 2);
        EXPECT_EQ(FirstDifference(late.output, Delayed(exact.output, N / 2)), -1);
        float loudest = 0;
        for (float x : late.output) loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.01f) << "the comparison must see sound";
    }
}

TEST(LateFrames, BelowTheRuleTheTimingStaysExact) {
    const auto input = Noise(8 * 4096, 3);
    const Rendered exact = Render(3, 0, input, {64}, {}, false);
    const Rendered withHelper = Render(3, 64, input, {64}, {}, false);  // 4096 < 256 × 64
    EXPECT_FALSE(withHelper.late);
    EXPECT_EQ(withHelper.latency, exact.latency);
    EXPECT_EQ(FirstDifference(withHelper.output, exact.output), -1);
}

// A held helper misses the frames due while it is held: each of their hops
// is silence, every other sample is still the delayed exact output. Two
// missed frames leave three in flight, all within the hand-over slots: the
// hops gathered meanwhile must not touch the windows those frames have yet
// to read, at any point of the windows' slide along their buffer (it moves
// back to the start every seventh frame at N = 512).
TEST(LateFrames, FramesNotReadyInTimeCostAHopOfSilenceEach) {
    const UInt32 N = 512, half = N / 2;
    const auto input = Noise(40 * N, 9);
    const Rendered exact = Render(0, 0, input, {64}, {}, false);
    const auto expected = Delayed(exact.output, half);
    for (UInt64 misses : {1u, 2u}) {
        for (long hop = 10; hop < 17; ++hop) {
            SCOPED_TRACE(testing::Message() << misses << " missed, from hop " << hop);
            // 64-frame calls: call 4k − 1 completes hop k, whose frame is due
            // at call 4k + 3. The helper is held from that hand-over until
            // before the call after the last missed one is due.
            const long holdAt = 4 * hop - 1;
            const Rendered late = Render(0, 2, input, {64}, {}, false, holdAt, 4 * static_cast<long>(misses) + 1);
            EXPECT_TRUE(late.late);
            std::vector<size_t> differing;
            for (size_t j = 0; j < expected.size(); ++j)
                if (std::memcmp(&late.output[j], &expected[j], sizeof(float)) != 0) differing.push_back(j);
            EXPECT_EQ(late.missed, misses);
            ASSERT_FALSE(differing.empty());
            EXPECT_GE(differing.front(), static_cast<size_t>(64 * holdAt));
            EXPECT_LE(differing.back() - differing.front(), static_cast<size_t>(misses * half - 1)) << "a hop each";
            for (size_t j : differing) EXPECT_EQ(late.output[j], 0.0f);
        }
    }
}

// Held for five hops, the helper finds every hand-over slot taken: the hops
// gathered meanwhile are dropped (their places in the output are silence),
// the output before them is untouched, and once the helper runs again every
// frame is ready in time and the stream sounds again.
TEST(LateFrames, AStarvedHelperDropsHopsAndRecovers) {
    const UInt32 N = 512, half = N / 2;
    const auto input = Noise(60 * N, 13);
    const Rendered exact = Render(0, 0, input, {64}, {}, false);
    const long holdAt = 39, holdCalls = 20;
    const Rendered late = Render(0, 2, input, {64}, {}, false, holdAt, holdCalls);
    const auto expected = Delayed(exact.output, half);
    const long first = FirstDifference(late.output, expected);
    // Hop 10's frame, handed at call 39, is the first one due while held.
    EXPECT_GE(first, 64 * (holdAt + 1));
    EXPECT_GE(late.missed, 3u);
    EXPECT_LE(late.missed, static_cast<UInt64>(holdCalls / 4 + 2)) << "no misses once the helper runs again";
    size_t zeros = 0;
    for (size_t j = 64 * holdAt; j < static_cast<size_t>(64 * (holdAt + holdCalls) + 2 * N); ++j)
        zeros += late.output[j] == 0.0f;
    EXPECT_GE(zeros, late.missed * half) << "each dropped hop is a hop of silence";
    float loudest = 0;
    for (size_t j = late.output.size() - 4 * N; j < late.output.size(); ++j) {
        ASSERT_TRUE(std::isfinite(late.output[j]));
        loudest = std::max(loudest, std::fabs(late.output[j]));
    }
    EXPECT_GT(loudest, 0.01f);
}

size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Both channels of an instance share one helper thread; each channel's
// output is still its exact output delayed by N/2.
TEST(LateFrames, TheChannelsOfAnInstanceShareOneHelper) {
    const UInt32 fftIndex = 0, N = kFFTSizeArray[fftIndex], block = 64;
    const std::vector<float> input[2] = {Noise(24 * N, 21), Noise(24 * N, 22)};
    std::vector<float> output[2][2];  // [timing][channel]
    for (int live = 0; live < 2; ++live) {
        ComponentInstanceRecord record{};
        Dilatone effect(&record);
        effect.SetParameter(kFFTSize, static_cast<float>(fftIndex));
        effect.SetParameter(kRandomizePhases, 1);
        const AudioStreamBasicDescription stereo = CanonicalStreamFormat(44100, 2);
        ASSERT_EQ(effect.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &stereo,
                                             sizeof stereo), noErr);
        ASSERT_EQ(effect.DispatchSetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &stereo,
                                             sizeof stereo), noErr);
        ASSERT_EQ(effect.DoInitialize(), noErr);
        ASSERT_EQ(effect.Kernels().size(), 2u);
        const size_t threadsBefore = ThreadCount();
        if (live) {
            for (AUKernelBase* k : effect.Kernels()) {
                ASSERT_TRUE(static_cast<Kernel*>(k)->SetHostTiming(2));
            }
        }
        EXPECT_EQ(ThreadCount(), threadsBefore + live) << "one helper thread for the instance";
        srand(5);  // each channel's first call draws its phase table
        for (int ch = 0; ch < 2; ++ch) output[live][ch].assign(input[ch].size(), 0.0f);
        for (size_t at = 0; at + block <= input[0].size(); at += block) {
            for (int ch = 0; ch < 2; ++ch) {
                bool silent = false;
                effect.Kernels()[ch]->Process(input[ch].data() + at, output[live][ch].data() + at, block, 1, silent);
            }
            for (AUKernelBase* k : effect.Kernels())
                while (!DilatoneKernelTesting::HelperIdle(*static_cast<Kernel*>(k))) std::this_thread::yield();
        }
        for (AUKernelBase* k : effect.Kernels()) {
            EXPECT_EQ(static_cast<Kernel*>(k)->RunsLate(), live == 1);
            EXPECT_EQ(static_cast<Kernel*>(k)->LateFramesMissed(), 0u);
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(testing::Message() << "channel " << ch);
        EXPECT_EQ(FirstDifference(output[1][ch], Delayed(output[0][ch], N / 2)), -1);
        float loudest = 0;
        for (float x : output[1][ch]) loudest = std::max(loudest, std::fabs(x));
        EXPECT_GT(loudest, 0.01f);
    }
}

// A new size takes effect in the call that selects it, also while frames
// run late (the helper is done with the previous frame, as in a live host),
// and the rule for running frames late is the new size's.
TEST(LateFrames, NewSizesStartInTheCallThatSelectsThem) {
    for (UInt32 liveBlock : {0u, 64u}) {
        SCOPED_TRACE(testing::Message() << "block " << liveBlock);
        ComponentInstanceRecord record{};
        Dilatone effect(&record);
        ASSERT_EQ(effect.DoInitialize(), noErr);
        auto* kernel = static_cast<Kernel*>(effect.Kernels().at(0));
        ASSERT_TRUE(kernel->SetHostTiming(liveBlock));
        const auto input = Noise(64 * 700, 8);
        std::vector<float> output(64);
        size_t at = 0;
        for (UInt32 index : {3u, 6u, 0u, 5u, 7u, 5u}) {
            effect.SetParameter(kFFTSize, static_cast<float>(index));
            for (int call = 0; call < 100; ++call, at += 64) {
                bool silent = false;
                kernel->Process(input.data() + at, output.data(), 64, 1, silent);
                for (float x : output) ASSERT_TRUE(std::isfinite(x));
                ASSERT_EQ(kernel->FFTSize(), kFFTSizeArray[index]) << "call " << call;
                while (!DilatoneKernelTesting::HelperIdle(*kernel)) std::this_thread::yield();
            }
            EXPECT_EQ(kernel->RunsLate(), RunsFramesLate(kFFTSizeArray[index], liveBlock));
            EXPECT_EQ(kernel->LatencySamples(),
                      2 * kFFTSizeArray[index] - 1 + (kernel->RunsLate() ? kFFTSizeArray[index] / 2 : 0));
        }
    }
}

}  // namespace
