// One effect instance driven in order, on the engine every host of it
// shares: the same host setup, block size, settings, automation, latency
// alignment and tails, so a signal rendered in memory equals the file the
// tool writes from it. Files (ProcessFile), whole signals (RenderBuffers)
// and the Python module's streams all render through EffectStream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Automation.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "Render.h"
#include "Seed.h"

namespace dmfx {

// One effect instance fed in order: what a live host or a chunked reader
// does. With a seed, its random draws start from the seed as one file's do.
// The output of each call is the effect's raw output for that call's input
// frames (no latency removed), so the outputs of any chunking, concatenated,
// equal the raw render of the whole signal.
//
// Render calls: each block of at most the options' block size is one call,
// except that the options' automation starts a new call at every frame that
// carries parameter events. The effect sees the same slices either way (the
// platform cuts a call into slices at its events), but reading the latency
// after every call then tells exactly where it changed: an effect switches
// latency only at the start of a slice, so a change seen after a call
// happened at the call's first frame. LatencyRuns() gives those places.
class EffectStream {
public:
    // Opens and initialises the effect for channels at sampleRate with
    // options' settings and the start of its automation (inputFrames is the
    // signal's length, which ramps over the input need; < 0 when unknown);
    // null with *error set to one line on failure.
    static std::unique_ptr<EffectStream> Open(const dm::EffectInfo& effect, const RenderOptions& options,
                                              double sampleRate, int channels, int64_t inputFrames,
                                              const std::string& what, std::string* error);
    // Makes this stream what Open would make for the same effect, sample
    // rate, channels and block size, with options' settings and automation,
    // reusing the instance and what its kernels allocated. False (and
    // *error set) when the effect cannot start afresh or the options need
    // another block size: Open a new stream then.
    bool Restart(const RenderOptions& options, int64_t inputFrames, const std::string& what, std::string* error);
    // Whether Restart can make this stream serve effect at sampleRate with channels.
    bool Serves(const dm::EffectInfo& effect, double sampleRate, int channels) const {
        return mEffect == &effect && mSampleRate == sampleRate && mChannels == channels;
    }
    // Renders frames of planar input into output (both channels × frames),
    // in blocks of at most the options' block size.
    bool Process(const float* const* input, float* const* output, int64_t frames, std::string* error);
    // A new value for one parameter, from the next call on.
    bool SetParameter(const ParameterSetting& setting, std::string* error);

    int Channels() const { return mChannels; }
    double SampleRate() const { return mSampleRate; }
    // What the effect reports now (after Initialize, then after each call), in frames.
    int64_t LatencyFrames() const;
    int64_t TailFrames() const;
    // The latency over the output of the last Process call: runs in order,
    // the first at offset 0, a new one wherever the latency changed.
    const std::vector<LatencyRun>& LatencyRuns() const { return mRuns; }

private:
    EffectStream() = default;
    // The options' settings and the start of their automation, then start
    // (Initialize, or StartAfresh) with the options' seed current.
    OSStatus Begin(const RenderOptions& options, int64_t inputFrames, OSStatus (EffectHost::*start)());
    const dm::EffectInfo* mEffect = nullptr;
    std::unique_ptr<EffectHost> mHost;
    std::unique_ptr<FileGenerator> mGenerator;  // the options' seed, as for one file
    std::unique_ptr<AutomationPlayer> mAutomation;
    std::string mWhat;
    int mChannels = 0;
    double mSampleRate = 0;
    uint32_t mBlock = 0;
    int64_t mPosition = 0;  // frames rendered so far
    std::vector<const float*> mIn;
    std::vector<float*> mOut;
    std::vector<AudioUnitParameterEvent> mCallEvents;
    std::vector<LatencyRun> mRuns;
    // Every parameter's value as the instance was made, before any setting.
    std::vector<std::pair<AudioUnitParameterID, AudioUnitParameterValue>> mMadeWith;
};

// What a whole-signal render keeps for the next one, so that a short render
// costs little more than its processing: the effect instance (its kernels'
// buffers made and touched once), the blocks and the aligner's buffers.
// Used by one render at a time.
struct RenderKeep {
    std::unique_ptr<EffectStream> stream;
    std::unique_ptr<PlanarBlocks> blocks;
    std::unique_ptr<OutputAligner> aligner;
};

// The kept stream made ready for a render as Open would make it (restarted
// when it serves this effect, rate and channels, else opened anew); null
// with *error set on failure.
EffectStream* KeptStream(RenderKeep& keep, const dm::EffectInfo& effect, const RenderOptions& options,
                         double sampleRate, int channels, int64_t inputFrames, const std::string& what,
                         std::string* error);
// The kept blocks, made anew only for another shape.
PlanarBlocks& KeptBlocks(RenderKeep& keep, int channels, uint32_t frames);
// A new aligner (MakeAligner) on the kept one's buffers.
OutputAligner& KeptAligner(RenderKeep& keep, const RenderOptions& options, int channels, int64_t inputFrames,
                           double sampleRate);

// Renders a whole signal as ProcessFile renders a file: sink receives the
// output in order (aligned and with its tail, or raw). `what` names the
// signal in messages. False with *error set to one line on failure.
bool RenderBuffers(const dm::EffectInfo& effect, const RenderOptions& options, const float* const* input,
                   int channels, int64_t frames, double sampleRate, const std::string& what,
                   const OutputAligner::Sink& sink, std::string* error, RenderKeep* keep = nullptr);

}  // namespace dmfx
