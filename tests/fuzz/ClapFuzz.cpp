// The CLAP plug-ins as built (DPF's wrapper over the plug-in class over
// EffectHost), loaded by the tests' CLAP host and driven by the bytes: the
// effect, sample rate and largest block, then a sequence of parameter
// events (any double, raw bit patterns included) at frames inside the next
// block, text a user might type turned into values and sent on, values
// turned into text in buffers of any size (a stepped parameter's within its
// range), flushes, resets, the bypass,
// and process calls of any length up to the largest (now and then beyond
// it) with any samples. It aborts when a call fails, when text comes back
// unterminated, or when finite, bounded input gives non-finite output.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "EffectCatalogue.h"
#include "FuzzInput.h"
#include "FuzzSignals.h"

namespace {

using claptest::ClapInstance;
using claptest::ClapLibrary;
using claptest::ParamEvent;

// Each effect's plug-in, loaded once for the whole run and never unloaded:
// at exit the module's own static objects go first, and an entry's deinit
// after them would find its state gone.
const ClapLibrary& Library(const dm::EffectInfo& effect) {
    static auto* libraries = new std::vector<std::unique_ptr<ClapLibrary>>(dm::Effects().size());
    const size_t index = static_cast<size_t>(&effect - dm::Effects().data());
    auto& library = (*libraries)[index];
    if (library == nullptr) {
        std::string error;
        library = ClapLibrary::Open(std::string(DM_CLAP_DIR) + "/" + effect.displayName + ".clap", &error);
        if (library == nullptr) Fail(error.c_str());
    }
    return *library;
}

double EventValue(FuzzInput& in, const clap_param_info_t& p) {
    if (in.U8() % 4 == 0) {  // any double: values no float can hold among them
        const uint64_t bits = static_cast<uint64_t>(in.U32()) | static_cast<uint64_t>(in.U32()) << 32;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return FuzzValue(in, static_cast<float>(p.min_value), static_cast<float>(p.max_value));
}

// Text a host may hand over: typed garbage, or numbers no parameter holds.
std::string Text(FuzzInput& in) {
    static const char* const kTexts[] = {"nan", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999", "1e-320", "",
                                         " ", "0x1p-149", "-0", "3.4028236e38", "12abc", "Random", "Link inverted amp",
                                         "2147483648", "-2147483649", "1,5", "\xff\xfe"};
    if (in.U8() % 2 == 0) return in.Pick(kTexts);
    std::string text;
    for (unsigned n = in.U8() % 24; n > 0; --n) text += static_cast<char>(in.U8() | 1);  // no NUL inside
    return text;
}

// value_to_text into a buffer of `size` bytes, with guard bytes after it:
// the text ends inside the buffer and nothing is written past it. A stepped
// parameter's value is first held to its range: DPF 1.6 converts it to int
// unchecked (undefined for NaN, infinities and values past int's range),
// inside the wrapper, where the plug-in has no say.
void ExpectTextFits(const clap_plugin_t& plugin, const clap_plugin_params_t& params, const clap_param_info_t& p,
                    double value, uint32_t size) {
    if (p.flags & CLAP_PARAM_IS_STEPPED) value = std::isnan(value) ? p.min_value : std::clamp(value, p.min_value, p.max_value);
    const clap_id id = p.id;
    char buffer[CLAP_NAME_SIZE + 8];
    std::memset(buffer, '#', sizeof buffer);
    if (!params.value_to_text(&plugin, id, value, buffer, size)) return;
    if (std::memchr(buffer, '\0', size) == nullptr) Fail("value_to_text left its text unterminated");
    for (size_t i = size; i < sizeof buffer; ++i)
        if (buffer[i] != '#') Fail("value_to_text wrote past the buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const double kRates[] = {44100, 48000, 8000, 96000, 192000, 22050, 11025, 1, 0, -48000};
    static const uint32_t kMaxFrames[] = {64, 512, 1, 16, 1156, 4096};
    srand(1);  // Dilatone's phase tables draw from the C library generator: same input, same run
    FuzzInput in(data, size);
    const auto& effects = dm::Effects();
    const dm::EffectInfo& effect = effects[in.U8() % effects.size()];
    const ClapLibrary& library = Library(effect);
    const double rate = in.Pick(kRates);
    const uint32_t maxFrames = in.Pick(kMaxFrames);

    ClapInstance instance(library, (std::string(effect.clapId) + ".stereo").c_str());
    if (!instance.Valid()) Fail("the plug-in does not init");
    const clap_plugin_t& plugin = instance.Plugin();
    const clap_plugin_params_t* params = instance.Params();
    if (params == nullptr || params->count(&plugin) < 2) Fail("no parameters");
    std::vector<clap_param_info_t> infos(params->count(&plugin));
    for (uint32_t i = 0; i < infos.size(); ++i)
        if (!params->get_info(&plugin, i, &infos[i])) Fail("get_info fails");
    const clap_id bypass = infos.back().id;
    instance.Activate(rate, 1, maxFrames);  // refusing an invalid rate is fine; processing must cope either way

    const uint32_t largest = 4 * maxFrames;
    std::vector<std::vector<float>> input(2, std::vector<float>(largest)), output = input;
    std::vector<ParamEvent> pending;
    bool tainted = false;  // some input was non-finite or unbounded
    bool bypassed = false;
    uint64_t rendered = 0;
    while (!in.Empty() && rendered < kFrameBudget) {
        switch (in.U8() % 10) {
            case 0:
            case 1:
            case 2: {
                const clap_param_info_t& p = infos[in.U8() % infos.size()];
                pending.push_back({in.U16(), p.id, EventValue(in, p)});
                break;
            }
            case 3: {  // typed text, and the value it gives sent on as a host would
                const clap_param_info_t& p = infos[in.U8() % infos.size()];
                const std::string text = Text(in);
                double value = 0;
                if (params->text_to_value(&plugin, p.id, text.c_str(), &value)) {
                    pending.push_back({in.U16(), p.id, value});
                    ExpectTextFits(plugin, *params, p, value, 1 + in.U8() % CLAP_NAME_SIZE);
                }
                break;
            }
            case 4: {
                const clap_param_info_t& p = infos[in.U8() % infos.size()];
                const double value = EventValue(in, p);
                ExpectTextFits(plugin, *params, p, value, 1 + in.U8() % CLAP_NAME_SIZE);
                break;
            }
            case 5:
                for (ParamEvent& e : pending) e.offset = 0;
                instance.Flush(pending);
                pending.clear();
                break;
            case 6:
                plugin.reset(&plugin);
                srand(1);
                break;
            case 7:
                bypassed = !bypassed;
                pending.push_back({in.U16(), bypass, bypassed ? 1.0 : 0.0});
                break;
            default: {
                // Up to the largest block, now and then past it.
                const uint32_t limit = in.U8() % 8 == 0 ? largest : maxFrames;
                const uint32_t frames = in.U16() % (limit + 1);
                tainted = !FillInput(in, input, frames) || tainted;
                for (ParamEvent& e : pending) e.offset = frames > 0 ? e.offset % frames : 0;
                std::stable_sort(pending.begin(), pending.end(),
                                 [](const ParamEvent& a, const ParamEvent& b) { return a.offset < b.offset; });
                const bool inPlace = in.U8() & 1;
                const float* source[2] = {input[0].data(), input[1].data()};
                float* out[2] = {inPlace ? input[0].data() : output[0].data(), inPlace ? input[1].data() : output[1].data()};
                if (instance.Process(source, out, 2, frames, pending) == CLAP_PROCESS_ERROR) Fail("process failed");
                pending.clear();
                rendered += frames;
                if (tainted) break;
                for (int c = 0; c < 2; ++c)
                    for (uint32_t i = 0; i < frames; ++i)
                        if (!std::isfinite(out[c][i])) Fail("finite input gave non-finite output");
                break;
            }
        }
    }
    return 0;
}
