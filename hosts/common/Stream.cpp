/*
 * Runs an effect over a stream of blocks and keeps the instance for the next render. Open prepares
 * a new host, Restart brings a used one back to its first values, and both end in Begin, which
 * applies settings, automation and seed before starting the effect. Process cuts each block where
 * automation events fall and records the latency after each call, which OutputAligner needs to
 * place the frames. The Kept functions reuse or replace what a RenderKeep holds, and RenderBuffers
 * uses them to render from memory with the same loop as ProcessFile.
 */
#include "Stream.h"

#include <algorithm>
#include <cmath>

namespace dmfx {
namespace {

std::string StatusText(OSStatus status) { return "status " + std::to_string(status); }

std::string RateText(double sampleRate) {
    // "44100", or "22050.5" for a rate that is not a whole number.
    return sampleRate == std::floor(sampleRate) ? std::to_string(static_cast<long long>(sampleRate))
                                                : FormatValue(static_cast<float>(sampleRate));
}

UInt32 OffsetOf(const AudioUnitParameterEvent& e) { return e.eventValues.immediate.bufferOffset; }

// A ramp over the input needs the input's length; false with *error set when it has none.
bool LengthKnownForRamps(const RenderOptions& options, int64_t inputFrames, const std::string& what,
                         std::string* error) {
    const bool ramps = std::any_of(options.automation.begin(), options.automation.end(),
                                   [](const ParameterAutomation& a) { return a.overInput; });
    if (ramps && inputFrames < 0) {
        *error = "a ramp over the input needs its length, and " + what + " states none";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<EffectStream> EffectStream::Open(const dm::EffectInfo& effect, const RenderOptions& options,
                                                 double sampleRate, int channels, int64_t inputFrames,
                                                 const std::string& what, std::string* error) {
    const std::string problem = dm::StreamProblem(sampleRate, channels);
    if (!problem.empty()) {
        *error = std::string("cannot run ") + effect.name + " on " + what + ": " + problem;
        return nullptr;
    }
    if (!LengthKnownForRamps(options, inputFrames, what, error)) return nullptr;
    std::unique_ptr<EffectStream> stream(new EffectStream);
    std::string hostError;
    stream->mHost = EffectHost::Open(effect.factory, &hostError);
    if (!stream->mHost) {
        *error = std::string("cannot open ") + effect.name + ": " + hostError;
        return nullptr;
    }
    EffectHost& host = *stream->mHost;
    // Recorded before any setting is applied, so that Restart can return to these values.
    for (const EffectParameter& p : host.Parameters()) stream->mMadeWith.emplace_back(p.id, host.GetParameter(p.id));
    // A channel count of 0 or less gives an error status instead of being cast to a huge unsigned
    // number.
    OSStatus status = channels > 0 ? host.SetFormat(sampleRate, static_cast<UInt32>(channels)) : -1;
    if (status == noErr) status = host.SetMaxFramesPerSlice(options.blockFrames);
    stream->mSampleRate = sampleRate;
    // The format and the largest slice must be set before Initialize, which allocates for them.
    if (status == noErr) status = stream->Begin(options, inputFrames, &EffectHost::Initialize);
    if (status != noErr) {
        *error = std::string("cannot run ") + effect.name + " on " + what + " (" + std::to_string(channels) +
                 " channels at " + RateText(sampleRate) + " Hz): " + StatusText(status);
        return nullptr;
    }
    // Only the address is kept, so the EffectInfo must outlive the stream.
    stream->mEffect = &effect;
    stream->mWhat = what;
    stream->mChannels = channels;
    stream->mBlock = options.blockFrames;
    stream->mIn.resize(channels);
    stream->mOut.resize(channels);
    return stream;
}

bool EffectStream::Restart(const RenderOptions& options, int64_t inputFrames, const std::string& what,
                           std::string* error) {
    mWhat = what;
    if (!LengthKnownForRamps(options, inputFrames, what, error)) return false;
    if (options.blockFrames != mBlock) {
        *error = "a stream of another block size";
        return false;
    }
    // The values a new instance holds, then what Open does after it.
    OSStatus status = noErr;
    // Without this, a value set for the last file would carry over into one whose settings do not
    // name it.
    for (const auto& [id, value] : mMadeWith) {
        if (status == noErr) status = mHost->SetParameter(id, value);
    }
    if (status == noErr) status = Begin(options, inputFrames, &EffectHost::StartAfresh);
    mPosition = 0;
    mRuns.clear();
    if (status != noErr) {
        *error = std::string(mEffect->name) + " cannot start afresh: " + StatusText(status);
        return false;
    }
    return true;
}

// The start step comes last so that the effect starts with the settings and the automation's first
// values in place. After a failure the remaining host calls are skipped and the first bad status
// is returned.
OSStatus EffectStream::Begin(const RenderOptions& options, int64_t inputFrames, OSStatus (EffectHost::*start)()) {
    EffectHost& host = *mHost;
    OSStatus status = noErr;
    for (const ParameterSetting& s : options.settings) {
        if (status == noErr) status = host.SetParameter(s.id, s.value);
    }
    // An unknown length is passed as 0, which is fine because LengthKnownForRamps has already
    // refused the ramps that would use it.
    mAutomation = std::make_unique<AutomationPlayer>(options.automation, mSampleRate, std::max<int64_t>(inputFrames, 0),
                                                     options.blockFrames);
    if (status == noErr) status = mAutomation->SetStart(host);
    // A new generator for every start, so each file's draws begin at the start of the seed's
    // sequence, whatever was rendered before.
    mGenerator = std::make_unique<FileGenerator>(options.seed);
    if (status == noErr) {
        FileGenerator::Turn turn(*mGenerator);
        status = (host.*start)();
    }
    return status;
}

// With a block of 512 and events at 0 and 200, the effect is called twice: 200 frames after the
// first event, then 312 after the second. The events must be in order of offset, since next only
// moves forward.
bool EffectStream::Process(const float* const* input, float* const* output, int64_t frames, std::string* error) {
    mRuns.clear();
    for (int64_t done = 0; done < frames;) {
        const auto block = static_cast<UInt32>(std::min<int64_t>(mBlock, frames - done));
        const std::vector<AudioUnitParameterEvent>& events = mAutomation->Plan(mPosition, block);
        size_t next = 0;
        for (UInt32 at = 0; at < block;) {
            // The events at this frame, at the start of a call of their own.
            mCallEvents.clear();
            for (; next < events.size() && OffsetOf(events[next]) <= at; ++next) {
                mCallEvents.push_back(events[next]);
                mCallEvents.back().eventValues.immediate.bufferOffset = 0;
            }
            // The loop above has taken every event up to at, so the next one lies beyond it and
            // each call renders at least one frame.
            const UInt32 end = next < events.size() ? std::min(OffsetOf(events[next]), block) : block;
            for (int c = 0; c < mChannels; ++c) {
                mIn[c] = input[c] + done + at;
                mOut[c] = output[c] + done + at;
            }
            OSStatus status = mCallEvents.empty()
                                  ? noErr
                                  : mHost->ScheduleParameters(mCallEvents.data(), static_cast<UInt32>(mCallEvents.size()));
            if (status == noErr) {
                // The turn covers only the render call, so seeded streams on other threads wait no
                // longer than they must.
                FileGenerator::Turn turn(*mGenerator);
                status = mHost->Render(mIn.data(), mOut.data(), end - at);
            }
            if (status != noErr) {
                *error = std::string(mEffect->name) + " failed on " + mWhat + ": " + StatusText(status);
                return false;
            }
            // A latency that changed during this call changed at its first frame.
            const int64_t latency = LatencyFrames();
            // Calls with the same latency share a run. As mRuns starts empty, the first run is
            // always at offset 0; OutputAligner::Push relies on this, because it skips any frames
            // before the first run.
            if (mRuns.empty() || mRuns.back().latency != latency) mRuns.push_back({done + at, latency});
            at = end;
        }
        // Counts on across Process calls, so Plan sees positions in the whole stream; only Restart
        // sets it back to 0.
        mPosition += block;
        done += block;
    }
    return true;
}

bool EffectStream::SetParameter(const ParameterSetting& setting, std::string* error) {
    const OSStatus status = mHost->SetParameter(setting.id, setting.value);
    if (status != noErr) *error = std::string("cannot set a parameter of ") + mEffect->name + ": " + StatusText(status);
    return status == noErr;
}

int64_t EffectStream::LatencyFrames() const { return ReportedLatencyFrames(*mHost, mSampleRate); }

int64_t EffectStream::TailFrames() const { return ReportedTailFrames(*mHost, mSampleRate); }

// Returns a stream ready for the input's first frame, or null with *error set. A failed Restart is
// not reported: a new stream is opened instead, and its error is the one that counts. The pointer
// belongs to keep and holds until the next call replaces the stream.
EffectStream* KeptStream(RenderKeep& keep, const dm::EffectInfo& effect, const RenderOptions& options,
                         double sampleRate, int channels, int64_t inputFrames, const std::string& what,
                         std::string* error) {
    std::string restartError;
    if (keep.stream && keep.stream->Serves(effect, sampleRate, channels) &&
        keep.stream->Restart(options, inputFrames, what, &restartError))
        return keep.stream.get();
    keep.stream = EffectStream::Open(effect, options, sampleRate, channels, inputFrames, what, error);
    return keep.stream.get();
}

// Kept blocks still hold the last render's samples, so callers must fill the input before using
// it. There must be at least one channel, as in[0] is read for the block size.
PlanarBlocks& KeptBlocks(RenderKeep& keep, int channels, uint32_t frames) {
    if (!keep.blocks || keep.blocks->in.size() != static_cast<size_t>(channels) || keep.blocks->in[0].size() != frames)
        keep.blocks = std::make_unique<PlanarBlocks>(channels, frames);
    return *keep.blocks;
}

OutputAligner& KeptAligner(RenderKeep& keep, const RenderOptions& options, int channels, int64_t inputFrames,
                           double sampleRate) {
    // The old aligner gives up its buffers while keep still owns it and is destroyed by the
    // assignment. Moving the new one into place keeps its vectors' storage, so its pointer arrays
    // stay valid.
    keep.aligner =
        std::make_unique<OutputAligner>(MakeAligner(options, channels, inputFrames, sampleRate, keep.aligner.get()));
    return *keep.aligner;
}

bool RenderBuffers(const dm::EffectInfo& effect, const RenderOptions& options, const float* const* input,
                   int channels, int64_t frames, double sampleRate, const std::string& what,
                   const OutputAligner::Sink& sink, std::string* error, RenderKeep* keep) {
    RenderKeep local;
    if (keep == nullptr) keep = &local;
    EffectStream* stream = KeptStream(*keep, effect, options, sampleRate, channels, frames, what, error);
    if (stream == nullptr) return false;
    const uint32_t block = options.blockFrames;
    // Whole blocks with zeros past the input's end, as a file is read.
    PlanarBlocks& blocks = KeptBlocks(*keep, channels, block);
    std::vector<std::vector<float>>& in = blocks.in;
    OutputAligner& aligner = KeptAligner(*keep, options, channels, frames, sampleRate);
    int64_t read = 0;
    bool tailKnown = false;
    while (!aligner.Done()) {
        // For 1000 frames in blocks of 512 this gives 512, then 488 with 24 zeros after them, then
        // 0: whole blocks of silence that let the latency and the tail run out until the aligner
        // is done.
        const int64_t got = std::min<int64_t>(block, frames - read);
        for (int c = 0; c < channels; ++c) {
            std::copy(input[c] + read, input[c] + read + got, in[c].begin());
            std::fill(in[c].begin() + got, in[c].end(), 0.0f);
        }
        read += got;
        if (!stream->Process(blocks.inPointers.data(), blocks.outPointers.data(), block, error)) return false;
        if (read == frames && !tailKnown) {
            // The tail only counts past the input's end: the one the final settings give.
            aligner.SetMinimumTail(stream->TailFrames());
            tailKnown = true;
        }
        if (!aligner.Push(blocks.outPointers.data(), block, stream->LatencyRuns(), sink)) return false;
    }
    return true;
}

}  // namespace dmfx
