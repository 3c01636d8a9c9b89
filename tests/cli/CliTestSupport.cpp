/*
 * Prepares inputs for the command-line tests and runs both the tool and the effects they compare.
 * Audio is held planar in memory and interleaved only at the libsndfile boundary, on the way out
 * by the writer and undone by the reader. A program runs in a forked child whose output streams go
 * to files in a scratch folder, which the parent reads once the child has ended. An effect can
 * also be rendered inside the test process: format, slice size and parameters are set first, then
 * the host is initialised, then slices are rendered in order.
 */
#include "CliTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "EffectHost.h"

namespace clitest {

ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in
    // place, so the pattern must be a writable string, and afterwards it holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dmfx-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

ScratchFolder::~ScratchFolder() {
    const std::string command = "rm -rf '" + mPath + "'";
    // A failed removal is only printed, because an exception leaving a destructor would end the
    // test process.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", mPath.c_str());
}

std::vector<std::string> ScratchFolder::Files() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(mPath.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare against a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteAudio(const std::string& path, const Planar& audio, int sampleRate, int format) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(audio.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write test file " + path + ": " + sf_strerror(nullptr));
    // The first channel sets the length, so every other channel must hold at least as many frames.
    const size_t frames = audio.empty() ? 0 : audio[0].size();
    std::vector<float> interleaved(frames * audio.size());
    for (size_t c = 0; c < audio.size(); ++c) {
        // With 2 channels, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
        for (size_t i = 0; i < frames; ++i) interleaved[i * audio.size() + c] = audio[c][i];
    }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

Planar ReadAudio(const std::string& path, int* sampleRate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    Planar audio(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
    for (size_t c = 0; c < audio.size(); ++c) {
        for (size_t i = 0; i < audio[c].size(); ++i) audio[c][i] = interleaved[i * audio.size() + c];
    }
    if (sampleRate) *sampleRate = info.samplerate;
    return audio;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

Planar TestSignal(int channels, int frames, int sampleRate, unsigned seed) {
    Planar audio(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c) {
        // Tones between bin centres, different on every channel, and a click.
        const double f1 = 110.0 * (1 + c) * (1.0 + 0.013 * seed), f2 = 1234.5 + 321.0 * c;
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            audio[c][i] = static_cast<float>(0.4 * std::sin(2 * M_PI * f1 * t) + 0.2 * std::sin(2 * M_PI * f2 * t));
        }
        // The click moves 97 frames per channel and wraps at the end: for 3000 frames it sits at
        // 1000 on channel 0 and 1097 on channel 1. The modulo requires at least one frame.
        audio[c][static_cast<size_t>((frames / 3 + 97 * c) % frames)] += 0.3f;
    }
    return audio;
}

namespace {
std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace

RunResult RunProcess(const std::string& program, const std::vector<std::string>& args, long fileSizeLimit) {
    ScratchFolder capture;
    const std::string outPath = capture / "stdout", errPath = capture / "stderr";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null-terminated array. The pointers borrow from program and args, which
    // outlive the call.
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Files rather than pipes take the output, so a talkative child never blocks while the
        // parent sits in waitpid.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // Set after the fork, so the test process keeps its own limit. It survives execv and
        // passes to the child's own children, and it covers the two capture files too.
        if (fileSizeLimit > 0) {
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    RunResult result;
    // A death by signal is reported as shells do: SIGKILL, 9, gives 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

Planar RenderDirect(AudioComponentFactoryFunction factory, const std::vector<Setting>& settings, const Planar& input,
                    int sampleRate, unsigned block, size_t totalFrames, long* latencyFrames) {
    const size_t channels = input.size();
    const size_t inputFrames = input.empty() ? 0 : input[0].size();
    std::unique_ptr<EffectHost> host = EffectHost::Open(factory);
    if (!host || host->SetFormat(sampleRate, static_cast<UInt32>(channels)) != noErr ||
        host->SetMaxFramesPerSlice(block) != noErr) {
        throw std::runtime_error("cannot set up the effect");
    }
    for (const Setting& s : settings) host->SetParameter(s.id, s.value);
    if (host->Initialize() != noErr) throw std::runtime_error("cannot initialise the effect");
    // Rounds up: 1000 frames in blocks of 256 make (1000 + 255) / 256 = 4 slices, so 1024 frames
    // come back.
    const size_t slices = (totalFrames + block - 1) / block;
    Planar output(channels, std::vector<float>(slices * block));
    std::vector<std::vector<float>> in(channels, std::vector<float>(block));
    std::vector<const float*> inPointers(channels);
    std::vector<float*> outPointers(channels);
    for (size_t s = 0; s < slices; ++s) {
        for (size_t c = 0; c < channels; ++c) {
            for (size_t i = 0; i < block; ++i) {
                const size_t frame = s * block + i;
                in[c][i] = frame < inputFrames ? input[c][frame] : 0.0f;
            }
            inPointers[c] = in[c].data();
            outPointers[c] = output[c].data() + s * block;
        }
        if (host->Render(inPointers.data(), outPointers.data(), block) != noErr) {
            throw std::runtime_error("render failed");
        }
        // Seconds become whole frames by rounding: 0.02 s at 22050 Hz is 441.
        if (s == 0 && latencyFrames) *latencyFrames = std::lround(host->LatencySeconds() * sampleRate);
    }
    return output;
}

}  // namespace clitest
