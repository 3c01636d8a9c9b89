// The driver around a Faust-compiled mono effect (class mydsp), written for
// bench/compare: reads a mono file, runs compute() over it in 512-frame
// blocks, writes the result.
//
//   faust_bank time IN            seconds of compute() alone
//   faust_bank process IN OUT     whole process
//   faust_bank pass IN OUT        the same with no compute(): the pass-through
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Has to come before the generated class, which uses it for its samples and controls. main passes
// its float buffers straight to compute(), so another type here would need converted buffers.
#define FAUSTFLOAT float

// The little the generated class needs from its base classes.
struct Meta {
    virtual ~Meta() {}
    virtual void declare(const char*, const char*) {}
};
// Only pointers to it appear, so a declaration is enough.
struct Soundfile;
// The methods do nothing, and main never asks the effect to build its interface, so no control is
// changed from outside and the effect runs at its own defaults.
struct UI {
    virtual ~UI() {}
    virtual void openTabBox(const char*) {}
    virtual void openHorizontalBox(const char*) {}
    virtual void openVerticalBox(const char*) {}
    virtual void closeBox() {}
    virtual void addButton(const char*, FAUSTFLOAT*) {}
    virtual void addCheckButton(const char*, FAUSTFLOAT*) {}
    virtual void addVerticalSlider(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addHorizontalSlider(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addNumEntry(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addHorizontalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addVerticalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addSoundfile(const char*, const char*, Soundfile**) {}
    virtual void declare(FAUSTFLOAT*, const char*, const char*) {}
};
// main calls the generated class by its own type, so the base needs no virtual compute() or
// init().
struct dsp {
    virtual ~dsp() {}
};

<<includeIntrinsic>>

<<includeclass>>

namespace {

std::vector<float> Read(const char* path, int* rate) {
    // libsndfile expects the format field to be zero when it opens an ordinary file for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (!file) {
        std::fprintf(stderr, "faust_bank: cannot read %s\n", path);
        std::exit(1);
    }
    std::vector<float> all(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, all.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(static_cast<size_t>(info.frames));
    // Keeps the first channel and drops the others: a stereo file gives samples 0, 2, 4 and so on.
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * info.channels];
    *rate = info.samplerate;
    return mono;
}

void Write(const char* path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    // Float samples keep values beyond ±1 that an integer format would clip.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "faust_bank: cannot write %s\n", path);
        std::exit(1);
    }
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: faust_bank time IN | process IN OUT | pass IN OUT\n");
        return 2;
    }
    const std::string mode = argv[1];
    int rate = 44100;
    const std::vector<float> input = Read(argv[2], &rate);
    // The copy is already the result for pass. For the other modes it sizes the buffer and touches
    // its pages before the clock starts.
    std::vector<float> output = input;
    mydsp effect;
    // Done before the clock starts, so setup is not counted as compute() time.
    effect.init(rate);
    const auto start = std::chrono::steady_clock::now();
    if (mode != "pass") {
        for (size_t at = 0; at < input.size(); at += 512) {
            // The last block may be short: 1000 frames run as 512 and 488.
            const int n = static_cast<int>(std::min<size_t>(512, input.size() - at));
            // compute() takes non-const pointers, but input is a const vector, so the effect may
            // only read through this one.
            FAUSTFLOAT* in[1] = {const_cast<float*>(input.data() + at)};
            FAUSTFLOAT* out[1] = {output.data() + at};
            effect.compute(n, in, out);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (mode == "time") {
        std::printf("%.6f\n", seconds);
        return 0;
    }
    // time has returned by now, as it needs no OUT; the other modes have to name one.
    if (argc < 4) return 2;
    Write(argv[3], output, rate);
    return 0;
}
