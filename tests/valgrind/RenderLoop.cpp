// One render loop of an effect, loaded from its library as a host loads it,
// for valgrind's memcheck: open, initialise, render a second of stereo
// noise in host-sized slices with a few parameter changes, a reset and a
// bypass switch, uninitialise, close. Exits non-zero if any call fails.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "EffectHarness.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY NAME\n", argv[0]);
        return 2;
    }
    std::string error;
    auto library = EffectLibrary::Load(argv[1], argv[2], &error);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto host = library->Open(&error);
    if (host == nullptr || host->SetFormat(44100, 2) != noErr || host->SetMaxFramesPerSlice(1024) != noErr ||
        host->Initialize() != noErr) {
        std::fprintf(stderr, "cannot open and initialise %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    AudioBlock in(2, 1024), out(2, 1024);
    uint32_t state = 1;
    const auto& parameters = host->Parameters();
    for (int call = 0; call < 44; ++call) {
        for (auto& channel : in.channel)
            for (float& s : channel) {
                state = state * 1664525u + 1013904223u;
                s = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
            }
        if (call % 8 == 3 && !parameters.empty()) {
            const EffectParameter& p = parameters[static_cast<size_t>(call) % parameters.size()];
            host->SetParameter(p.id, 0.5f * (p.info.minValue + p.info.maxValue));
        }
        if (call == 20 && host->Reset() != noErr) return 1;
        if (call == 30) host->SetBypass(true);
        if (call == 32) host->SetBypass(false);
        const unsigned frames = 1024 - 37 * static_cast<unsigned>(call % 3);
        if (host->Render(in.In(), out.Out(), frames) != noErr) {
            std::fprintf(stderr, "render %d failed\n", call);
            return 1;
        }
        for (const auto& channel : out.channel)
            for (unsigned i = 0; i < frames; ++i)
                if (!std::isfinite(channel[i])) return 1;  // reads every sample, so memcheck sees uninitialised ones
    }
    if (host->Uninitialize() != noErr) return 1;
    std::printf("%s: %d render calls clean\n", argv[2], 44);
    return 0;
}
