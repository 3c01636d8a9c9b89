/*
 * Drives one audio effect with a session decoded from a byte string, aborting the process when a
 * check fails. The leading bytes choose the format, then each step draws a command: change or
 * schedule a parameter, reset, toggle bypass, or render. The same FuzzInput is passed by reference
 * to each helper, so the order of the draws fixes what every later byte means. Rendered samples
 * must be finite as long as the audio fed in has been finite and bounded; extreme parameter values
 * do not lift that demand.
 */
#include "EffectFuzz.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "EffectHost.h"
#include "FuzzInput.h"

namespace {

// Past this the input counts as unbounded: an effect's arithmetic may
// overflow to infinity legitimately.
constexpr float kBoundedInput = 1.0e4f;
// Audio rendered per input, so each run stays short.
constexpr uint64_t kFrameBudget = 1u << 15;

// Does not return, and callers rely on that: FuzzEffect dereferences the host right after its null
// check.
void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// The state must start nonzero, because shifts and xors keep zero at zero forever. Output lies in
// -1 to 1; a state of 0x80000000 gives 0.
struct XorShift {
    uint32_t state;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.0f - 1.0f;
    }
};

float ParameterValue(FuzzInput& in, const EffectParameter& p) {
    static const float kSpecial[] = {NAN, -NAN, INFINITY, -INFINITY, 1.0e-42f, -0.0f, 3.0e38f, -3.0e38f, 1.0e30f, -1.0e9f};
    const float lo = p.info.minValue, hi = p.info.maxValue;
    switch (in.U8() % 4) {
        case 0: return in.RawFloat();
        case 1: return lo + in.Unit() * (hi - lo);
        case 2: {  // whole numbers around the range, for menus and counts
            // For a range of 0 to 3 the span is 8, giving -2 to 5: two whole steps beyond either
            // end.
            const unsigned span = static_cast<unsigned>(std::fmin(hi - lo + 5.0f, 250.0f));
            return std::trunc(lo) - 2.0f + static_cast<float>(in.U8() % span);
        }
        default: return in.Pick(kSpecial);
    }
}

// Fills every channel's first frames samples; returns whether they are all
// finite and bounded.
bool FillInput(FuzzInput& in, std::vector<std::vector<float>>& audio, unsigned frames) {
    static const float kScale[] = {1.0f, 1.0e-3f, 1.0e-39f, kBoundedInput};
    bool bounded = true;
    const unsigned kind = in.U8() % 4;
    // Setting the low bit rules out a zero seed.
    XorShift noise{in.U32() | 1u};
    const float scale = in.Pick(kScale);
    float raw[16];
    // Drawn whichever kind is in use, so a render step reads the same sequence of fields for all
    // four kinds.
    for (float& r : raw) r = in.RawFloat();
    for (auto& channel : audio) {
        for (unsigned i = 0; i < frames; ++i) {
            float x = 0.0f;
            switch (kind) {
                case 0: x = noise.Next() * scale; break;
                case 1: x = raw[i % 16]; break;
                case 2: x = 0.0f; break;
                default: x = i % 97 == 0 ? scale : 0.0f; break;
            }
            channel[i] = x;
            bounded = bounded && std::isfinite(x) && std::fabs(x) <= kBoundedInput;
        }
    }
    return bounded;
}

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
    // The steps below take a byte modulo the parameter count, which must not be zero.
    if (parameters.empty()) Fail("no parameters");

    std::vector<std::vector<float>> input(channels, std::vector<float>(maxFrames)), output = input;
    std::vector<const float*> inPointers(channels);
    std::vector<float*> outPointers(channels);
    bool tainted = false;  // some input was non-finite or unbounded
    bool bypassed = false;
    uint64_t rendered = 0;

    // The budget is tested between steps, so the last render may overshoot it by up to maxFrames.
    while (!in.Empty() && rendered < kFrameBudget) {
        // Of the eight values, two set a parameter at once and three (5 to 7) render.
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
                // Braced initialisation evaluates left to right, so the offset is drawn before the
                // value. The offset may equal maxFrames, one past the last frame of the largest
                // slice.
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
                // FillInput stands first so that short-circuiting cannot skip it. The flag stays
                // set, even through a reset, since an effect may carry earlier input in its state.
                tainted = !FillInput(in, input, frames) || tainted;
                for (unsigned c = 0; c < channels; ++c) {
                    inPointers[c] = input[c].data();
                    outPointers[c] = inPlace ? input[c].data() : output[c].data();
                }
                if (host->Render(inPointers.data(), outPointers.data(), frames) != noErr) Fail("render failed");
                rendered += frames;
                // Leaves the switch only: later steps still run and renders must still succeed,
                // but samples go unchecked.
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
