// Audio held in memory through one effect, on the same engine as a file:
// the same host setup, block size, settings, latency alignment and tails,
// so a signal rendered here equals the file the tool writes from it.
// Used by the Python module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "Render.h"
#include "Seed.h"

namespace dmfx {

// One effect instance fed in order: what a live host or a chunked reader
// does. With a seed, its random draws start from the seed as one file's do. The output of each call is the effect's raw output for that call's
// input frames (no latency removed), so the outputs of any chunking,
// concatenated, equal the raw render of the whole signal.
class EffectStream {
public:
    // Opens and initialises the effect for channels at sampleRate with
    // options' settings; null with *error set to one line on failure.
    static std::unique_ptr<EffectStream> Open(const dm::EffectInfo& effect, const RenderOptions& options,
                                              double sampleRate, int channels, const std::string& what,
                                              std::string* error);
    // Renders frames of planar input into output (both channels × frames),
    // in slices of at most the options' block size.
    bool Process(const float* const* input, float* const* output, int64_t frames, std::string* error);
    // A new value for one parameter, from the next slice on.
    bool SetParameter(const ParameterSetting& setting, std::string* error);

    int Channels() const { return mChannels; }
    double SampleRate() const { return mSampleRate; }
    // What the effect reports once it has rendered (0 before), in frames.
    int64_t LatencyFrames() const;
    int64_t TailFrames() const;

private:
    EffectStream() = default;
    const dm::EffectInfo* mEffect = nullptr;
    std::unique_ptr<EffectHost> mHost;
    std::unique_ptr<FileGenerator> mGenerator;  // the options' seed, as for one file
    std::string mWhat;
    int mChannels = 0;
    double mSampleRate = 0;
    uint32_t mBlock = 0;
    std::vector<const float*> mIn;
    std::vector<float*> mOut;
};

// Renders a whole signal as ProcessFile renders a file: sink receives the
// output in order (aligned and with its tail, or raw). `what` names the
// signal in messages. False with *error set to one line on failure.
bool RenderBuffers(const dm::EffectInfo& effect, const RenderOptions& options, const float* const* input,
                   int channels, int64_t frames, double sampleRate, const std::string& what,
                   const OutputAligner::Sink& sink, std::string* error);

}  // namespace dmfx
