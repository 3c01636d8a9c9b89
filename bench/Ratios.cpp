// dm_ratios: the side-by-side measurements bench/compare prints.
//
//   dm_ratios make-input OUT SECONDS     music-like mono test input (44.1 kHz float WAV)
//   dm_ratios internal IN [RUNS]         every in-process ratio, as ROW lines
//   dm_ratios dilatone IN [RUNS]         Dilatone's in-process ratios alone
//   dm_ratios time EFFECT IN             seconds of processing alone, in process
//   dm_ratios process EFFECT IN OUT      whole process: read, process, write
//
// EFFECT: none | dilatone-N | modaline-TYPE-COUNT (TYPE comb, reson,
// butterworth, biquad or constant-gain; COUNT 36 or 120). Audio runs through
// each kernel in 512-frame slices.
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSignals.h"
#include "Ratios.h"

namespace ratios {

double AlternatingRatio(int runs, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> values;
    a();  // warm caches and pages on both sides first
    b();
    for (int r = 0; r < runs; ++r) {
        const bool aFirst = r % 2 == 0;
        double ta = 0.0, tb = 0.0;
        for (int side = 0; side < 2; ++side) {
            const bool runA = (side == 0) == aFirst;
            const double start = bench::Now();
            (runA ? a : b)();
            (runA ? ta : tb) = bench::Now() - start;
        }
        values.push_back(ta / tb);
    }
    return bench::Median(values);
}

void Row(const std::string& name, double value, const std::string& goal, const std::string& note) {
    std::printf("ROW\t%s\t%.2f\t%s\t%s\n", name.c_str(), value, goal.c_str(), note.c_str());
    std::fflush(stdout);
}

}  // namespace ratios

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "dm_ratios: %s\n", message.c_str());
    std::exit(1);
}

std::vector<float> ReadMono(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) Fail("cannot read " + path);
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = interleaved[i * info.channels];
    return mono;
}

void WriteMono(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(bench::kSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) Fail("cannot write " + path);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

ratios::Processor MakeProcessor(const std::string& effect) {
    if (effect == "none") return [](const std::vector<float>& in, std::vector<float>& out) { out = in; };
    if (effect.rfind("dilatone-", 0) == 0) return ratios::DilatoneProcessor(std::stoul(effect.substr(9)));
    if (effect.rfind("modaline-", 0) == 0) {
        const size_t dash = effect.rfind('-');
        if (auto p = ratios::ModalineProcessor(effect.substr(9, dash - 9), std::stoi(effect.substr(dash + 1)))) return p;
    }
    Fail("no effect " + effect);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: dm_ratios make-input OUT SECONDS | internal IN [RUNS] | dilatone IN [RUNS] | time EFFECT IN | "
                 "process EFFECT IN OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    if (command == "make-input" && argc == 4) {
        WriteMono(argv[2], bench::MusicLike(static_cast<size_t>(std::atof(argv[3]) * bench::kSampleRate)));
        return 0;
    }
    if (command == "internal" && (argc == 3 || argc == 4)) {
        const auto music = ReadMono(argv[2]);
        const int runs = argc == 4 ? std::atoi(argv[3]) : 5;
        ratios::DilatoneRows(music, runs);
        ratios::ModalineRows(music, runs);
        return 0;
    }
    if (command == "dilatone" && (argc == 3 || argc == 4)) {
        ratios::DilatoneRows(ReadMono(argv[2]), argc == 4 ? std::atoi(argv[3]) : 5);
        return 0;
    }
    if (command == "time" && argc == 4) {
        const auto input = ReadMono(argv[3]);
        const ratios::Processor process = MakeProcessor(argv[2]);
        std::vector<float> output = input;  // pages touched before the clock starts
        const double start = bench::Now();
        process(input, output);
        std::printf("%.6f\n", bench::Now() - start);
        return 0;
    }
    if (command == "process" && argc == 5) {
        const ratios::Processor process = MakeProcessor(argv[2]);
        const auto input = ReadMono(argv[3]);
        std::vector<float> output;
        process(input, output);
        WriteMono(argv[4], output);
        return 0;
    }
    return Usage();
}
