/*
 * Runs one effect through its host for a whole fuzz input. The first bytes pick the format, which
 * is set before the host is initialised; after that each pass of the loop takes one byte to choose
 * a call and more bytes for its arguments. Parameters, bypass and the effect's own state carry
 * over from pass to pass, so a render is tested against all that came before it.
 */
#include "EffectFuzz.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "EffectHost.h"
#include "FuzzInput.h"
#include "FuzzSignals.h"

namespace {

// The result may lie outside the parameter's range or be NaN: for a range of 0 to 1, the
// whole-number case alone gives -2 to 3.
float ParameterValue(FuzzInput& in, const EffectParameter& p) { return FuzzValue(in, p.info.minValue, p.info.maxValue); }

}  // namespace

int FuzzEffect(AudioComponentFactoryFunction factory, const uint8_t* data, size_t size) {
    static const double kRates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000, 11025, 10, 1};
    static const unsigned kMaxFrames[] = {16, 512, 1156, 4096, 8192};
    static const unsigned kChannels[] = {1, 1, 2, 2, 3};
    FuzzInput in(data, size);

    auto host = EffectHost::Open(factory);
    if (host == nullptr) Fail("the effect does not open");
    const double rate = in.Pick(kRates);
    const unsigned channels = in.Pick(kChannels);
    const unsigned maxFrames = in.Pick(kMaxFrames);
    if (host->SetFormat(rate, channels) != noErr || host->SetMaxFramesPerSlice(maxFrames) != noErr ||
        host->Initialize() != noErr)
        Fail("the effect refuses a canonical format");
    const auto& parameters = host->Parameters();
    if (parameters.empty()) Fail("no parameters");

    std::vector<std::vector<float>> input(channels, std::vector<float>(maxFrames)), output = input;
    std::vector<const float*> inPointers(channels);
    std::vector<float*> outPointers(channels);
    bool tainted = false;  // some input was non-finite or unbounded
    bool bypassed = false;
    uint64_t rendered = 0;

    // Each pass uses at least one byte, so the loop ends even if every render has zero frames. The
    // budget is checked before a render, so the last one may overshoot it.
    while (!in.Empty() && rendered < kFrameBudget) {
        switch (in.U8() % 8) {
            case 0:
            case 1: {
                const EffectParameter& p = parameters[in.U8() % parameters.size()];
                host->SetParameter(p.id, ParameterValue(in, p));
                break;
            }
            case 2: {
                const EffectParameter& p = parameters[in.U8() % parameters.size()];
                AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, p.id, kParameterEvent_Immediate, {}};
                // The offset may equal maxFrames, one past the last frame of the largest block,
                // and may exceed the length of the next render, which is chosen later.
                event.eventValues.immediate = {in.U16() % (maxFrames + 1), ParameterValue(in, p)};
                host->ScheduleParameters(&event, 1);
                break;
            }
            case 3:
                host->Reset();
                srand(1);  // a reset may reseed the shared generator from the clock
                break;
            case 4:
                bypassed = !bypassed;
                host->SetBypass(bypassed);
                break;
            default: {
                const unsigned frames = in.U16() % (maxFrames + 1);
                const bool inPlace = in.U8() & 1;
                // FillInput stands first so that it still runs once tainted is set; otherwise
                // later renders would reuse old samples and the following bytes would decode
                // differently.
                tainted = !FillInput(in, input, frames) || tainted;
                for (unsigned c = 0; c < channels; ++c) {
                    inPointers[c] = input[c].data();
                    outPointers[c] = inPlace ? input[c].data() : output[c].data();
                }
                if (host->Render(inPointers.data(), outPointers.data(), frames) != noErr) Fail("render failed");
                rendered += frames;
                // Leaves only the switch: later renders must still succeed, but their samples go
                // unchecked, even after a reset.
                if (tainted) break;
                for (unsigned c = 0; c < channels; ++c)
                    for (unsigned i = 0; i < frames; ++i)
                        if (!std::isfinite(outPointers[c][i])) Fail("finite input gave non-finite output");
                break;
            }
        }
    }
    return 0;
}
