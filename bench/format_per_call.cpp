// The cost of one call in each plug-in format against the LV2 bundle's:
// both effects, stereo, 48 kHz, default settings, noise in calls of 64
// frames, the LV2 run(), the CLAP process() and the VST3 process() (DPF's
// wrappers over the same plug-in class as the JACK builds). Each round
// renders the same number of calls through each format in turn, rotating
// which goes first, and times them by the calling thread's CPU time (the
// machine is shared); the figures are the medians over the rounds, the
// ratios the medians of each round's ratio.
//
//   dm_format_per_call [--rounds R] [--calls N]
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "LV2Adapter.h"
#include "Vst3Host.h"

namespace {

constexpr uint32_t kBlock = 64;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Lv2Run {
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    std::vector<float> controls;
    float latency = 0;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9, calls = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--calls") == 0) calls = std::atoi(argv[i + 1]);
    }
    std::vector<float> audio[4];
    std::mt19937 random(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (auto& a : audio) {
        a.resize(kBlock);
        for (float& x : a) x = noise(random);
    }
    std::printf("format per-call cost, stereo 48 kHz, %u-frame calls, defaults; medians of %d rounds of %d calls\n",
                kBlock, rounds, calls);
    std::printf("%-10s %12s %12s %12s %9s %9s\n", "effect", "LV2 us/call", "CLAP us/call", "VST3 us/call", "CLAP/LV2",
                "VST3/LV2");
    for (const dm::EffectInfo& effect : dm::Effects()) {
        // LV2: the stereo descriptor, controls at their defaults.
        const LV2Variants variants(effect);
        Lv2Run lv2;
        lv2.d = variants.Descriptor(1);
        const LV2_Feature* const features[] = {nullptr};
        lv2.h = lv2.d->instantiate(lv2.d, 48000, "", features);
        auto description = EffectHost::Open(effect.factory);
        const auto& parameters = description->Parameters();
        const LV2PortLayout layout{2, static_cast<uint32_t>(parameters.size()), effect.reportsLatency};
        for (const EffectParameter& p : parameters) lv2.controls.push_back(p.info.defaultValue);
        for (uint32_t c = 0; c < 2; ++c) {
            lv2.d->connect_port(lv2.h, layout.AudioIn(c), audio[c].data());
            lv2.d->connect_port(lv2.h, layout.AudioOut(c), audio[2 + c].data());
        }
        for (uint32_t k = 0; k < parameters.size(); ++k) lv2.d->connect_port(lv2.h, layout.Control(k), &lv2.controls[k]);
        if (layout.latency) lv2.d->connect_port(lv2.h, layout.Latency(), &lv2.latency);
        lv2.d->activate(lv2.h);

        // CLAP: the built plug-in, its host's largest block 64 frames.
        std::string error;
        auto library = claptest::ClapLibrary::Open(std::string(DM_CLAP_DIR) + "/" + effect.displayName + ".clap", &error);
        if (library == nullptr) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        claptest::ClapInstance clap(*library, (std::string(effect.clapId) + ".stereo").c_str());
        clap.Activate(48000, 1, kBlock);
        const float* in[2] = {audio[0].data(), audio[1].data()};
        float* out[2] = {audio[2].data(), audio[3].data()};

        // VST3: the built bundle, its host's largest block 64 frames; the
        // process data made once, as a host reuses its own.
        auto vst3Library = vst3test::Vst3Library::Open(std::string(DM_VST3_DIR) + "/" + effect.displayName +
                                                           ".vst3/Contents/" + DM_VST3_ARCH + "-linux/" +
                                                           effect.displayName + ".so",
                                                       &error);
        if (vst3Library == nullptr) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        vst3test::Vst3Instance vst3(*vst3Library);
        if (!vst3.Valid() || !vst3.Activate(48000, kBlock)) {
            std::fprintf(stderr, "%s: the VST3 plug-in does not activate\n", effect.name);
            return 1;
        }
        v3_audio_processor** processor = vst3.Processor();
        v3_process_data* data = vst3.Prepare(in, out, 2, kBlock, nullptr, 0);

        auto timeLv2 = [&] {
            const double start = ThreadSeconds();
            for (int i = 0; i < calls; ++i) lv2.d->run(lv2.h, kBlock);
            return (ThreadSeconds() - start) / calls * 1e6;
        };
        auto timeClap = [&] {
            const double start = ThreadSeconds();
            for (int i = 0; i < calls; ++i) clap.Process(in, out, 2, kBlock);
            return (ThreadSeconds() - start) / calls * 1e6;
        };
        auto timeVst3 = [&] {
            const double start = ThreadSeconds();
            for (int i = 0; i < calls; ++i) v3_cpp_obj(processor)->process(processor, data);
            return (ThreadSeconds() - start) / calls * 1e6;
        };
        timeLv2();  // warm all up
        timeClap();
        timeVst3();
        std::vector<double> times[3], clapRatios, vst3Ratios;
        for (int r = 0; r < rounds; ++r) {
            double t[3];
            for (int k = 0; k < 3; ++k) {
                const int format = (r + k) % 3;
                t[format] = format == 0 ? timeLv2() : format == 1 ? timeClap() : timeVst3();
            }
            for (int k = 0; k < 3; ++k) times[k].push_back(t[k]);
            clapRatios.push_back(t[1] / t[0]);
            vst3Ratios.push_back(t[2] / t[0]);
        }
        std::printf("%-10s %12.3f %12.3f %12.3f %9.3f %9.3f\n", effect.name, Median(times[0]), Median(times[1]),
                    Median(times[2]), Median(clapRatios), Median(vst3Ratios));
        lv2.d->deactivate(lv2.h);
        lv2.d->cleanup(lv2.h);
    }
    return 0;
}
