/*
 * Renders one audio file through one effect, block by block, and decides which output frames reach
 * the file. ProcessFile reads a block, lets the stream process it and hands the result, with its
 * latency runs, to an OutputAligner whose sink writes to the AudioWriter. The aligner subtracts
 * the latency to get a frame's file position and compares that with the positions already decided:
 * it then writes, drops or fills with silence. Past the input's end it holds quiet frames back
 * until sound follows, so trailing silence is not written. The output is committed only once the
 * aligner is done.
 */
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "AudioFiles.h"
#include "EffectHost.h"
#include "Seed.h"
#include "Stream.h"

namespace dmfx {

// An unknown length becomes INT64_MAX / 2, not INT64_MAX, so that adding the tail cap to it in
// Place cannot overflow. quietFrames is at least 1: with 0, PushTail would end the tail on its
// first call, even right after sound.
OutputAligner::OutputAligner(int channels, int64_t inputFrames, bool raw, int64_t quietFrames,
                             int64_t maxTailFrames, int64_t maxBlockFrames, OutputAligner* reuse)
    : mChannels(channels), mInputFrames(inputFrames < 0 ? INT64_MAX / 2 : inputFrames), mRaw(raw),
      mQuietFrames(std::max<int64_t>(quietFrames, 1)), mMaxTail(raw ? 0 : maxTailFrames),
      mMaxBlock(std::max<int64_t>(maxBlockFrames, 1)), mHeld(channels), mHeldPointers(channels),
      mSilencePointers(channels) {
    if (reuse != nullptr && reuse->mChannels == channels) {
        // What is in them is never read: nothing is held yet.
        mHeld.swap(reuse->mHeld);
        mSilence.swap(reuse->mSilence);
    }
    // Raw has latency 0 and no tail, so a frame's position always equals mWritten and neither the
    // hold buffer nor the silence is used.
    if (!raw) {
        for (int c = 0; c < channels; ++c) {
            mHeld[c].resize(static_cast<size_t>(mQuietFrames + maxBlockFrames));
            mHeldPointers[c] = mHeld[c].data();
        }
        mSilence.assign(static_cast<size_t>(mMaxBlock), 0.0f);
        for (int c = 0; c < channels; ++c) mSilencePointers[c] = mSilence.data();
    }
    mDone = mInputFrames == 0 && mMaxTail == 0;
}

// Must come before any frame past the end is pushed: until then Place takes every position for
// input and would write the tail untrimmed.
void OutputAligner::SetInputFrames(int64_t frames) {
    mInputFrames = frames;
    mDone = mDone || (mInputFrames == 0 && mMaxTail == 0);
}

bool OutputAligner::Push(const float* const* block, int64_t frames, const Sink& sink) {
    const bool ok = PushRange(block, 0, frames, sink);
    mSeen += frames;
    return ok;
}

// Runs {0, 100} and {200, 60} over 512 frames push frames 0 to 199 at latency 100 and 200 to 511
// at 60. mSeen moves only after the last run, because PushRange adds offsets within the block to
// it.
bool OutputAligner::Push(const float* const* block, int64_t frames, const std::vector<LatencyRun>& runs,
                         const Sink& sink) {
    bool ok = true;
    for (size_t i = 0; ok && i < runs.size(); ++i) {
        const int64_t from = std::clamp<int64_t>(runs[i].offset, 0, frames);
        const int64_t to = i + 1 < runs.size() ? std::clamp<int64_t>(runs[i + 1].offset, from, frames) : frames;
        SetLatency(runs[i].latency);
        ok = PushRange(block, from, to, sink);
    }
    if (ok && runs.empty()) ok = PushRange(block, 0, frames, sink);
    mSeen += frames;
    return ok;
}

// With latency 100, frame 0 of the first 512 has position -100, so 100 frames are dropped and 412
// written. If the latency then falls to 60, the next frame has position 512 - 60 = 452 against
// mWritten 412, and 40 positions get silence. That branch leaves offset alone: mWritten catches up
// and the same frame is placed on the next pass.
bool OutputAligner::PushRange(const float* const* block, int64_t from, int64_t to, const Sink& sink) {
    for (int64_t offset = from; offset < to && !mDone;) {
        // The file position this output frame stands for: its input frame.
        const int64_t position = mSeen + offset - mLatency;
        if (position < mWritten) {
            // Before the input's start, or written already at a smaller latency: what is there stays.
            offset += std::min(to - offset, mWritten - position);
        } else if (position > mWritten) {
            // The latency fell: the positions between get silence (the effect dropped their input).
            const int64_t taken = Place(mSilencePointers.data(), 0, std::min(position - mWritten, mMaxBlock), sink);
            if (taken < 0) return false;
        } else {
            const int64_t taken = Place(block, offset, to - offset, sink);
            if (taken < 0) return false;
            offset += taken;
        }
    }
    return true;
}

// Never takes frames from both sides of the input's end in one call. With 1000 input frames, 900
// written and 512 offered, it takes 100; PushRange then comes back with the other 412 as tail.
int64_t OutputAligner::Place(const float* const* block, int64_t offset, int64_t count, const Sink& sink) {
    const int64_t position = mWritten;
    if (position < mInputFrames) {
        count = std::min(count, mInputFrames - position);
        if (!sink(block, offset, count)) return -1;
        if (position + count == mInputFrames && mMaxTail == 0) mDone = true;
    } else {
        count = std::min(count, mInputFrames + mMaxTail - position);
        if (!PushTail(block, offset, count, position + count - mInputFrames, sink)) return -1;
        if (position + count >= mInputFrames + mMaxTail) mDone = true;
    }
    mWritten += count;
    return count;
}

// Sends the tail up to its last loud frame and holds the rest. tailEnd is how many tail positions
// are decided after this call, to compare with the reported tail.
bool OutputAligner::PushTail(const float* const* block, int64_t offset, int64_t count, int64_t tailEnd,
                             const Sink& sink) {
    int64_t lastLoud = -1;
    for (int c = 0; c < mChannels; ++c) {
        // Each channel is searched backwards and only down to the latest loud frame found so far,
        // since an earlier one could not change the result.
        for (int64_t i = count - 1; i > lastLoud; --i) {
            // Not finite counts as sound: better a visible fault than a cut one.
            if (!(std::fabs(block[c][offset + i]) < kSilenceLevel)) {
                lastLoud = i;
                break;
            }
        }
    }
    // The held frames come before this sound in the file, so they go out first. For 512 frames
    // whose last loud one is 99, frames 0 to 99 are sent and 412 are held.
    if (lastLoud >= 0) {
        if (mHeldFrames > 0 && !sink(mHeldPointers.data(), 0, mHeldFrames)) return false;
        mHeldFrames = 0;
        if (!sink(block, offset, lastLoud + 1)) return false;
    }
    const int64_t quiet = count - (lastLoud + 1);
    for (int c = 0; c < mChannels; ++c) {
        // Grows past its first size only while a reported tail keeps quiet frames waiting.
        if (mHeld[c].size() < static_cast<size_t>(mHeldFrames + quiet)) {
            mHeld[c].resize(static_cast<size_t>(mHeldFrames + quiet) * 2);
        }
        mHeldPointers[c] = mHeld[c].data();
        std::copy(block[c] + offset + lastLoud + 1, block[c] + offset + count, mHeld[c].data() + mHeldFrames);
    }
    mHeldFrames += quiet;
    // What is still held when the tail ends here or at its cap is dropped, which trims the file to
    // its last sound.
    if (mHeldFrames >= mQuietFrames && tailEnd >= mMinTail) mDone = true;
    return true;
}

PlanarBlocks::PlanarBlocks(int channels, uint32_t frames)
    : in(channels, std::vector<float>(frames)), out(channels, std::vector<float>(frames)), inPointers(channels),
      outPointers(channels) {
    // These point into the vectors' storage: resizing a vector, or copying the struct, would leave
    // them pointing at the wrong memory.
    for (int c = 0; c < channels; ++c) {
        inPointers[c] = in[c].data();
        outPointers[c] = out[c].data();
    }
}

// At 48000 Hz the tail ends after 9600 quiet frames in a row, and at the latest 1440000 frames
// past the input.
OutputAligner MakeAligner(const RenderOptions& options, int channels, int64_t inputFrames, double sampleRate,
                          OutputAligner* reuse) {
    return OutputAligner(channels, inputFrames, options.raw, std::llround(kQuietSeconds * sampleRate),
                         std::llround(kMaxTailSeconds * sampleRate), options.blockFrames, reuse);
}

int64_t ReportedLatencyFrames(const EffectHost& host, double sampleRate) {
    const double latency = host.LatencySeconds() * sampleRate;
    return latency > 0 && latency < 1e9 ? std::llround(latency) : 0;
}

int64_t ReportedTailFrames(const EffectHost& host, double sampleRate) {
    const double tail = host.TailTimeSeconds() * sampleRate;
    return tail > 0 && tail < 1e12 ? std::llround(tail) : 0;
}

namespace {

// A magnitude of 2 gives "+6.02 dBFS". Zero has no finite logarithm; the callers pass only peaks
// of clipped or over-full-scale output.
std::string Decibels(float magnitude) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f dBFS", 20.0 * std::log10(static_cast<double>(magnitude)));
    return text;
}

}  // namespace

bool ProcessFile(const dm::EffectInfo& effect, const RenderOptions& options, const FileJob& job,
                 std::atomic<int64_t>* progress, std::string* error, const WarningSink& warn, bool quietClipping,
                 RenderKeep* keep) {
    AudioReader reader;
    if (!reader.Open(job.input, error)) return false;
    const int channels = reader.Channels();
    const double sampleRate = reader.SampleRate();
    const uint32_t block = options.blockFrames;
    const std::string problem = dm::StreamProblem(sampleRate, channels);
    if (!problem.empty()) {
        *error = std::string("cannot run ") + effect.name + " on " + DisplayName(job.input, false) + ": " + problem;
        return false;
    }

    // Ramps over the input take its stated length (the tool refuses motion over an input that states none).
    RenderKeep local;
    // Without a caller's keep, the stream, blocks and aligner live in the local one until the
    // function returns.
    if (keep == nullptr) keep = &local;
    EffectStream* stream =
        KeptStream(*keep, effect, options, sampleRate, channels, reader.Frames(), DisplayName(job.input, false), error);
    if (stream == nullptr) return false;

    // Opened only after the stream is ready, so an effect that cannot run fails before any output
    // is begun.
    AudioWriter writer;
    if (!writer.Open(job.output, job.format, reader.SampleRate(), channels, error)) return false;

    PlanarBlocks& blocks = KeptBlocks(*keep, channels, block);
    float* const* inPointers = blocks.inPointers.data();
    float* const* outPointers = blocks.outPointers.data();

    // The input's length is whatever it holds: counted as it is read, never taken from its header.
    OutputAligner& aligner = KeptAligner(*keep, options, channels, kUnknownFrames, sampleRate);
    const OutputAligner::Sink sink = [&](const float* const* planar, int64_t offset, int64_t count) {
        return writer.WritePlanar(planar, offset, count, error);
    };
    bool tailKnown = false;
    while (!aligner.Done()) {
        const sf_count_t got = reader.ReadPlanar(inPointers, block, error);
        if (got < 0) return false;
        if (progress) *progress += got;
        // The block that ends the input can already hold tail frames, so the aligner needs the
        // length before this block's Push below.
        if (reader.Ended()) aligner.SetInputFrames(reader.FramesRead());
        if (!stream->Process(inPointers, outPointers, block, error)) return false;
        if (reader.Ended() && !tailKnown) {
            // The tail only counts past the input's end: the one the final settings give.
            aligner.SetMinimumTail(stream->TailFrames());
            tailKnown = true;
        }
        if (!aligner.Push(outPointers, block, stream->LatencyRuns(), sink)) return false;
    }
    if (!writer.Commit(error, job.replace)) return false;
    if (!warn) return true;
    const std::string early = reader.EndedEarlyWarning();
    if (!early.empty()) warn(early);
    if (!quietClipping && writer.ClippedSamples() > 0) {
        warn(DisplayName(job.output, true) + ": " + std::to_string(writer.ClippedSamples()) + " samples clipped, peak " +
             Decibels(writer.Peak()));
    } else if (!quietClipping && writer.IsFloat() && writer.Peak() > 1.0f) {
        warn(DisplayName(job.output, true) + ": peak " + Decibels(writer.Peak()) +
             " exceeds 0 dBFS (kept in the float file; it clips once converted to integer)");
    }
    return true;
}

}  // namespace dmfx
