// One effect instance driven in order, on the engine every host of it
// shares: the same host setup, block size, settings, automation, latency
// alignment and tails, so a signal rendered in memory equals the file the
// tool writes from it. Files (ProcessFile), whole signals (RenderBuffers)
// and the Python module's streams all render through EffectStream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
};

// Renders a whole signal as ProcessFile renders a file: sink receives the
// output in order (aligned and with its tail, or raw). `what` names the
// signal in messages. False with *error set to one line on failure.
bool RenderBuffers(const dm::EffectInfo& effect, const RenderOptions& options, const float* const* input,
                   int channels, int64_t frames, double sampleRate, const std::string& what,
                   const OutputAligner::Sink& sink, std::string* error);

}  // namespace dmfx
