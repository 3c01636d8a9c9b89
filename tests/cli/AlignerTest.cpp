// Which of an effect's output frames reach the file: the latency cut from
// the start, the tail kept up to its last frame above -120 dBFS, the cap.
#include <gtest/gtest.h>

#include <functional>

#include "Render.h"

namespace {

// Pushes an effect's output, frame i = emitted(i), through an aligner in
// blocks; returns what the file would get.
std::vector<float> Align(std::function<float(int64_t)> emitted, int64_t inputFrames, bool raw, int64_t latency,
                         int64_t block = 4, int64_t quiet = 6, int64_t maxTail = 40, int64_t reportedTail = 0) {
    dmfx::OutputAligner aligner(1, inputFrames, raw, quiet, maxTail, block);
    aligner.SetLatency(latency);
    aligner.SetMinimumTail(reportedTail);
    std::vector<float> file, buffer(static_cast<size_t>(block));
    const dmfx::OutputAligner::Sink sink = [&](const float* const* planar, int64_t offset, int64_t count) {
        file.insert(file.end(), planar[0] + offset, planar[0] + offset + count);
        return true;
    };
    for (int64_t start = 0; !aligner.Done(); start += block) {
        if (start > 1000) {
            ADD_FAILURE() << "never done";
            break;
        }
        for (int64_t i = 0; i < block; ++i) buffer[static_cast<size_t>(i)] = emitted(start + i);
        float* planar[] = {buffer.data()};
        EXPECT_TRUE(aligner.Push(planar, block, sink));
    }
    return file;
}

// An effect that delays by `delay` frames, fed 1, 2, 3 … for `frames` frames
// followed by `tail` (frame index past the input's end → value).
std::function<float(int64_t)> Delayed(int64_t delay, int64_t frames, std::function<float(int64_t)> tail) {
    return [=](int64_t i) {
        const int64_t t = i - delay;
        if (t < 0) return 0.0f;
        return t < frames ? static_cast<float>(t + 1) : tail(t - frames);
    };
}

std::vector<float> Ramp(int64_t from, int64_t to) {  // the values the input frames from…to-1 carry
    std::vector<float> v;
    for (int64_t t = from; t < to; ++t) v.push_back(static_cast<float>(t + 1));
    return v;
}

const auto kSilence = [](int64_t) { return 0.0f; };

TEST(OutputAligner, RawKeepsExactlyTheInputLengthFromTheFirstFrame) {
    EXPECT_EQ(Align(Delayed(5, 10, kSilence), 10, true, 5), (std::vector<float>{0, 0, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(Align(Delayed(0, 0, kSilence), 0, true, 0).empty());
}

TEST(OutputAligner, LatencyIsCutSoOutputFrameTIsInputFrameT) {
    for (int64_t latency : {0, 1, 3, 4, 5, 13}) {
        EXPECT_EQ(Align(Delayed(latency, 10, kSilence), 10, false, latency), Ramp(0, 10)) << latency;
    }
}

TEST(OutputAligner, TailEndsAtItsLastAudibleFrame) {
    // Sound until 7 frames past the end, with a quiet gap shorter than the quiet run.
    const auto ringing = [](int64_t t) { return t == 2 || t == 7 ? 0.5f : 1e-7f; };
    std::vector<float> expected = Ramp(0, 10);
    for (int64_t t = 0; t <= 7; ++t) expected.push_back(ringing(t));
    EXPECT_EQ(Align(Delayed(3, 10, ringing), 10, false, 3), expected);
}

TEST(OutputAligner, QuietWithinTheReportedTailDoesNotEndIt) {
    // An echo 16 frames after the end, after 13 quiet frames (more than the quiet run of 6).
    const auto echo = [](int64_t t) { return t == 2 || t == 16 ? 0.5f : 0.0f; };
    EXPECT_EQ(Align(Delayed(0, 10, echo), 10, false, 0).size(), 13u);
    EXPECT_EQ(Align(Delayed(0, 10, echo), 10, false, 0, 4, 6, 40, 20).size(), 27u);
}

TEST(OutputAligner, TailStopsAtTheCap) {
    const auto endless = [](int64_t) { return 0.25f; };
    EXPECT_EQ(Align(Delayed(2, 10, endless), 10, false, 2, 4, 6, 40).size(), 50u);
}

}  // namespace
