// Helpers for the command-line tests: scratch folders, audio files, running
// the tool as a separate process, and rendering through EffectHost directly.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "AudioUnitTypes.h"

namespace clitest {

using Planar = std::vector<std::vector<float>>;  // [channel][frame]

// A fresh folder, removed with its contents at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }
    std::vector<std::string> Files() const;  // names, sorted, hidden ones included

private:
    std::string mPath;
};

void WriteAudio(const std::string& path, const Planar& audio, int sampleRate,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT);
// Empty when the file cannot be read.
Planar ReadAudio(const std::string& path, int* sampleRate = nullptr);
void WriteText(const std::string& path, const std::string& text);

// Deterministic test signals: a sum of tones per channel plus a click.
Planar TestSignal(int channels, int frames, int sampleRate, unsigned seed = 1);

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};
// Runs an executable with arguments; fileSizeLimit > 0 caps the size of any
// file it writes (RLIMIT_FSIZE), to make writes fail.
RunResult RunProcess(const std::string& program, const std::vector<std::string>& args, long fileSizeLimit = 0);

struct Setting {
    AudioUnitParameterID id;
    float value;
};
// What the effect emits for `input` rendered in slices of `block` frames,
// zero-padded to `totalFrames` (rounded up to whole slices); *latencyFrames
// is the latency the effect reports after the first slice.
Planar RenderDirect(AudioComponentFactoryFunction factory, const std::vector<Setting>& settings, const Planar& input,
                    int sampleRate, unsigned block, size_t totalFrames, long* latencyFrames = nullptr);

}  // namespace clitest
