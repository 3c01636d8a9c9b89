// Running one file through one effect.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Automation.h"
#include "EffectCatalogue.h"
#include "Settings.h"

namespace dmfx {

struct RenderKeep;

struct RenderOptions {
    std::vector<ParameterSetting> settings;
    uint32_t blockFrames = 512;
    bool raw = false;  // exactly what the effect emits for the input's length
    // Parameters that move over each file, on top of the settings.
    std::vector<ParameterAutomation> automation;
    // The effects' random draws start from this seed in every file (see
    // Seed.h); without one they draw from the process's generator as it is.
    std::optional<uint32_t> seed;
};

// Tails ring out until they stay below -120 dBFS for a while, and no longer
// than kMaxTailSeconds after the input's end.
constexpr double kMaxTailSeconds = 30.0;
constexpr float kSilenceLevel = 1e-6f;  // -120 dBFS
constexpr double kQuietSeconds = 0.2;   // longer than a period of the lowest tone the effects ring at

// A stretch of an effect's raw output over which it reported one latency:
// from `offset` (frames into the output handed over) to the next run's.
struct LatencyRun {
    int64_t offset;
    int64_t latency;
};

// Decides which of the effect's output frames go to the file. By default
// output frame k of the effect stands for input frame k - L, L the latency
// the effect reported for it, and lands at that position in the file: the
// first L frames (before the input's start) are dropped, so file frame t
// lines up with input frame t. Where the latency changes (Dilatone's FFT
// size moved by automation), alignment holds across the change: when it
// grows, the new frames for positions already written are dropped (what was
// written stays); when it shrinks, the positions it skips get silence. Frames
// past the input's end (the tail) are kept up to the last one above the
// silence level, once quietFrames in a row stayed below it (and the effect's
// reported tail has passed) or the tail reached its cap, all counted in
// positions, so the length follows the final latency. Raw keeps exactly the
// input's length and ignores the latency.
class OutputAligner {
public:
    // Receives runs of frames for the file, in order: planar[c][offset …].
    using Sink = std::function<bool(const float* const* planar, int64_t offset, int64_t count)>;

    // inputFrames < 0: not known yet; SetInputFrames gives it once the input
    // has ended, before the output of the block that ended it is pushed.
    // reuse: an aligner whose buffers this one takes (left empty), or null.
    OutputAligner(int channels, int64_t inputFrames, bool raw, int64_t quietFrames, int64_t maxTailFrames,
                  int64_t maxBlockFrames, OutputAligner* reuse = nullptr);
    void SetInputFrames(int64_t frames);
    // The latency of the frames pushed from now on.
    void SetLatency(int64_t frames) { mLatency = mRaw ? 0 : frames; }
    // The tail the effect reports: quiet within it does not end the tail yet.
    void SetMinimumTail(int64_t frames) { mMinTail = std::min(frames, mMaxTail); }
    // One block of effect output at the latency last set; false when the sink failed.
    bool Push(const float* const* block, int64_t frames, const Sink& sink);
    // One block of effect output with the latency of each of its runs (in
    // order, the first at offset 0; EffectStream::LatencyRuns).
    bool Push(const float* const* block, int64_t frames, const std::vector<LatencyRun>& runs, const Sink& sink);
    bool Done() const { return mDone; }

private:
    bool PushRange(const float* const* block, int64_t from, int64_t to, const Sink& sink);
    // Frames block[offset …] for the positions from mWritten on: at most count, fewer at the input's end or
    // the tail's cap; how many were taken, or -1 when the sink failed.
    int64_t Place(const float* const* block, int64_t offset, int64_t count, const Sink& sink);
    bool PushTail(const float* const* block, int64_t offset, int64_t count, int64_t tailEnd, const Sink& sink);
    int mChannels;
    int64_t mInputFrames;
    bool mRaw;
    int64_t mQuietFrames;
    int64_t mMaxTail;
    int64_t mMaxBlock;
    int64_t mLatency = 0;
    int64_t mMinTail = 0;
    int64_t mSeen = 0;     // effect output frames pushed so far
    int64_t mWritten = 0;  // file positions decided so far (sent to the sink or held)
    std::vector<std::vector<float>> mHeld;  // quiet tail frames not yet known to be followed by sound
    std::vector<float*> mHeldPointers;
    int64_t mHeldFrames = 0;
    std::vector<float> mSilence;  // one block of zeros, for positions a falling latency skips
    std::vector<const float*> mSilencePointers;
    bool mDone = false;
};

// One block of planar input and output for an effect, and the pointer
// arrays its render call takes.
struct PlanarBlocks {
    PlanarBlocks(int channels, uint32_t frames);
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPointers, outPointers;
};

// What the tool does with the output: the options' raw mode, the tail's
// limits at this rate.
// reuse: an aligner whose buffers the new one takes (it is left empty).
OutputAligner MakeAligner(const RenderOptions& options, int channels, int64_t inputFrames, double sampleRate,
                          OutputAligner* reuse = nullptr);

// The latency and tail the effect reports, in frames at sampleRate; 0 for
// anything negative, not finite or absurdly long.
int64_t ReportedLatencyFrames(const EffectHost& host, double sampleRate);
int64_t ReportedTailFrames(const EffectHost& host, double sampleRate);

struct FileJob {
    std::string input;
    std::string output;
    int format = 0;
    // False: an output that exists when the render ends (made meanwhile by
    // someone else) is left as it is and the render fails.
    bool replace = true;
};

// Receives warnings, one line each (without the tool's prefix).
using WarningSink = std::function<void(const std::string&)>;

// Processes one file; false with *error set to one line for the user. The
// output appears (atomically, by rename) only on success. *progress counts
// the input frames consumed. Warnings: a truncated input, and samples beyond
// full scale (clipped in integer outputs, kept in float ones) unless
// quietClipping.
// keep: what the last render of one caller left for the next (Stream.h), or null.
bool ProcessFile(const dm::EffectInfo& effect, const RenderOptions& options, const FileJob& job,
                 std::atomic<int64_t>* progress, std::string* error, const WarningSink& warn = nullptr,
                 bool quietClipping = false, RenderKeep* keep = nullptr);

}  // namespace dmfx
