// Steady-state render loops of both effects, through the effect base,
// the LV2 adapter's run() and the CLAP and VST3 plug-ins' process, under
// the RealtimeSanitizer: any
// allocation, lock or blocking call beneath a render entry point ends the
// process with a report. There is no exemption: Dilatone's FFT size
// changes are exercised too (everything they need was made at
// activation), and with a live block length the largest sizes run their
// frames on the kernels' helper thread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "EffectCatalogue.h"
#include "EffectHost.h"

#ifdef DM_WITH_LV2
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <string>
#include <thread>

#include "LV2Adapter.h"
#endif

#if defined(DM_WITH_CLAP) || defined(DM_WITH_VST3)
#include <random>

#include "Realtime.h"
#endif
#ifdef DM_WITH_CLAP
#include "ClapHost.h"
#endif
#ifdef DM_WITH_VST3
#include "Vst3Host.h"
#endif

namespace {

// A deterministic walk through parameter values within their ranges.
float Value(const EffectParameter& p, unsigned step) {
    const float fraction = static_cast<float>((step * 2654435761u) % 1000u) / 999.0f;
    return p.info.minValue + fraction * (p.info.maxValue - p.info.minValue);
}

TEST(Realtime, EffectBaseRenderLoops) {
    for (const dm::EffectInfo& effect : dm::Effects()) {
        SCOPED_TRACE(effect.name);
        auto host = EffectHost::Open(effect.factory);
        ASSERT_NE(host, nullptr);
        ASSERT_EQ(host->SetFormat(48000, 2), noErr);
        ASSERT_EQ(host->SetMaxFramesPerSlice(4096), noErr);
        ASSERT_EQ(host->Initialize(), noErr);
        std::vector<float> left(4096, 0.25f), right(4096, -0.5f);
        for (size_t i = 0; i < left.size(); i += 7) left[i] = -left[i];
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {right.data(), left.data()};
        const auto& parameters = host->Parameters();
        for (unsigned call = 0; call < 400; ++call) {
            const EffectParameter& p = parameters[call % parameters.size()];
            // FFT size changes among them.
            if (call % 5 == 0) host->SetParameter(p.id, Value(p, call));
            if (call % 7 == 0) {
                AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, p.id, kParameterEvent_Immediate, {}};
                event.eventValues.immediate = {call % 512, Value(p, call + 1)};
                host->ScheduleParameters(&event, 1);
            }
            const UInt32 frames = (call * 613u) % 4097u;
            ASSERT_EQ(host->Render(in, call % 2 ? out : const_cast<float**>(in), frames), noErr);
        }
        host->Reset();  // not a render call
        ASSERT_EQ(host->Render(in, out, 512), noErr);
    }
}

#ifdef DM_WITH_LV2
// URIDs for the options a live host offers.
std::vector<std::string> gURIs;
LV2_URID MapURI(LV2_URID_Map_Handle, const char* uri) {
    for (size_t i = 0; i < gURIs.size(); ++i)
        if (gURIs[i] == uri) return static_cast<LV2_URID>(i + 1);
    gURIs.emplace_back(uri);
    return static_cast<LV2_URID>(gURIs.size());
}

void RunLoops(const LV2_Feature* const* features, bool live) {
    for (const dm::EffectInfo& effect : dm::Effects()) {
        SCOPED_TRACE(effect.name);
        const LV2Variants variants(effect);
        const LV2_Descriptor* descriptor = variants.Descriptor(1);  // stereo
        ASSERT_NE(descriptor, nullptr);
        auto description = EffectHost::Open(effect.factory);
        ASSERT_NE(description, nullptr);
        const auto& parameters = description->Parameters();
        const LV2PortLayout layout{2, static_cast<uint32_t>(parameters.size()), effect.reportsLatency};

        LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, "", features);
        ASSERT_NE(handle, nullptr);
        std::vector<float> audio[4];
        for (auto& a : audio) a.assign(4096, 0.1f);
        std::vector<float> controls(parameters.size());
        float latency = 0;
        for (uint32_t c = 0; c < 2; ++c) {
            descriptor->connect_port(handle, layout.AudioIn(c), audio[c].data());
            descriptor->connect_port(handle, layout.AudioOut(c), audio[2 + c].data());
        }
        // Live: Dilatone at N = 16384, where 64-frame blocks run frames late.
        uint32_t fftPort = UINT32_MAX;
        for (uint32_t k = 0; k < parameters.size(); ++k) {
            controls[k] = parameters[k].info.defaultValue;
            if (live && std::string(parameters[k].name) == "FFT Size") {
                fftPort = k;
                controls[k] = 5;
            }
            descriptor->connect_port(handle, layout.Control(k), &controls[k]);
        }
        if (layout.latency) descriptor->connect_port(handle, layout.Latency(), &latency);
        descriptor->activate(handle);
        for (unsigned call = 0; call < (live ? 1200u : 300u); ++call) {
            if (call % 6 == 0) {
                const uint32_t k = call % parameters.size();
                if (k != fftPort) controls[k] = Value(parameters[k], call);
            }
            descriptor->run(handle, live ? 64 : (call * 997u) % 4097u);
            // Time for the helper threads, as a live host's blocks give.
            std::this_thread::sleep_for(std::chrono::microseconds(live ? 300 : 50));
        }
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
    }
}

TEST(Realtime, LV2RunLoops) {
    const LV2_Feature* const features[] = {nullptr};  // no worker, no block length
    RunLoops(features, false);
}

// A live host stating 64-frame blocks, no worker: frames a hop late from
// N = 16384 on.
TEST(Realtime, LV2RunLoopsLive) {
    LV2_URID_Map map{nullptr, MapURI};
    const int32_t block = 64;
    const LV2_URID atomInt = MapURI(nullptr, LV2_ATOM__Int);
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, MapURI(nullptr, LV2_BUF_SIZE__nominalBlockLength), sizeof block, atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, MapURI(nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof block, atomInt, &block},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    const LV2_Feature* const features[] = {&mapFeature, &optionsFeature, nullptr};
    RunLoops(features, true);
}
#endif

#ifdef DM_WITH_CLAP
// The CLAP plug-ins' process calls, DPF's wrapper and the plug-in class
// beneath it, made from a function the sanitizer treats as a host's audio
// thread: parameter events inside the blocks (FFT sizes among them), the
// bypass switched, blocks of every length up to the host's largest.
struct EventList {
    clap_event_param_value_t events[4];
    uint32_t count = 0;
};
uint32_t ListSize(const clap_input_events_t* list) { return static_cast<const EventList*>(list->ctx)->count; }
const clap_event_header_t* ListGet(const clap_input_events_t* list, uint32_t i) {
    return &static_cast<const EventList*>(list->ctx)->events[i].header;
}
bool Push(const clap_output_events_t*, const clap_event_header_t*) { return true; }

clap_process_status ProcessOnAudioThread(const clap_plugin_t* plugin, const clap_process_t* process) DM_NONBLOCKING {
    return plugin->process(plugin, process);
}

TEST(Realtime, ClapProcessLoops) {
    for (const dm::EffectInfo& effect : dm::Effects()) {
        SCOPED_TRACE(effect.name);
        std::string error;
        auto library = claptest::ClapLibrary::Open(std::string(DM_CLAP_DIR) + "/" + effect.displayName + ".clap", &error);
        ASSERT_NE(library, nullptr) << error;
        claptest::ClapInstance instance(*library, (std::string(effect.clapId) + ".stereo").c_str());
        ASSERT_TRUE(instance.Valid());
        ASSERT_TRUE(instance.Activate(48000, 1, 2048));
        const uint32_t count = instance.Params()->count(&instance.Plugin());
        clap_param_info_t infos[64];
        for (uint32_t i = 0; i < count && i < 64; ++i) instance.Params()->get_info(&instance.Plugin(), i, &infos[i]);
        std::vector<float> audio[4];
        for (auto& a : audio) a.assign(2048, 0.1f);
        float* in[2] = {audio[0].data(), audio[1].data()};
        float* out[2] = {audio[2].data(), audio[3].data()};
        clap_audio_buffer_t inBuffer{in, nullptr, 2, 0, 0}, outBuffer{out, nullptr, 2, 0, 0};
        EventList list;
        const clap_input_events_t events{&list, ListSize, ListGet};
        const clap_output_events_t outEvents{nullptr, Push};
        std::mt19937 random(3);
        for (unsigned call = 0; call < 300; ++call) {
            const uint32_t frames = 1 + random() % 2048;
            list.count = 0;
            for (uint32_t e = 0; e < 2; ++e) {
                const clap_param_info_t& p = infos[(call * 3 + e) % count];
                // the bypass (the last parameter) on for a stretch, then off
                const bool bypass = p.id == count - 1;
                const double value = bypass ? (call % 40 < 8 ? 1.0 : 0.0)
                                            : p.min_value + (p.max_value - p.min_value) * ((random() % 1000) / 999.0);
                clap_event_param_value_t& v = list.events[list.count++];
                v = {};
                v.header = {sizeof v, static_cast<uint32_t>(e * frames / 2), CLAP_CORE_EVENT_SPACE_ID,
                            CLAP_EVENT_PARAM_VALUE, 0};
                v.param_id = p.id;
                v.note_id = v.port_index = v.channel = v.key = -1;
                v.value = p.flags & CLAP_PARAM_IS_STEPPED ? std::round(value) : value;
            }
            const clap_process_t process{call * 2048, frames, nullptr, &inBuffer, &outBuffer, 1, 1, &events, &outEvents};
            ASSERT_EQ(ProcessOnAudioThread(&instance.Plugin(), &process), CLAP_PROCESS_CONTINUE);
        }
    }
}
#endif

#ifdef DM_WITH_VST3
// The VST3 plug-ins' process calls, DPF's wrapper and the plug-in class
// beneath it, made from a function the sanitizer treats as a host's audio
// thread: parameter changes at a block's first frame and inside it (FFT
// sizes among them), the bypass switched, blocks of every length up to the
// host's largest. The host's side of the call (Vst3Host.cpp) allocates
// nothing either: the process data is made outside, in storage the
// instance made.
v3_result ProcessOnAudioThread(v3_audio_processor** processor, v3_process_data* data) DM_NONBLOCKING {
    return v3_cpp_obj(processor)->process(processor, data);
}

TEST(Realtime, Vst3ProcessLoops) {
    for (const dm::EffectInfo& effect : dm::Effects()) {
        SCOPED_TRACE(effect.name);
        std::string error;
        auto library = vst3test::Vst3Library::Open(std::string(DM_VST3_DIR) + "/" + effect.displayName + ".vst3/Contents/" +
                                                       DM_VST3_ARCH + "-linux/" + effect.displayName + ".so",
                                                   &error);
        ASSERT_NE(library, nullptr) << error;
        vst3test::Vst3Instance instance(*library);
        ASSERT_TRUE(instance.Valid());
        ASSERT_TRUE(instance.Activate(48000, 2048));
        // The parameters a host may change: DPF's own (latency, program) are read-only or not automatable.
        std::vector<v3_param_info> infos;
        v3_param_id bypass = UINT32_MAX;
        for (int32_t i = 0; i < instance.ParameterCount(); ++i) {
            v3_param_info info{};
            if (!instance.ParameterInfo(i, &info) || !(info.flags & V3_PARAM_CAN_AUTOMATE)) continue;
            if (info.flags & V3_PARAM_IS_BYPASS) bypass = info.param_id;
            infos.push_back(info);
        }
        ASSERT_GT(infos.size(), 1u);
        ASSERT_NE(bypass, UINT32_MAX);
        std::vector<float> audio[4];
        for (auto& a : audio) a.assign(2048, 0.1f);
        const float* in[2] = {audio[0].data(), audio[1].data()};
        float* out[2] = {audio[2].data(), audio[3].data()};
        std::mt19937 random(3);
        for (unsigned call = 0; call < 300; ++call) {
            const int32_t frames = static_cast<int32_t>(1 + random() % 2048);
            vst3test::ParamChange changes[2];
            for (int e = 0; e < 2; ++e) {
                const v3_param_info& p = infos[(call * 3 + e) % infos.size()];
                // the bypass on for a stretch, then off
                double value = p.param_id == bypass ? (call % 40 < 8 ? 1.0 : 0.0) : (random() % 1000) / 999.0;
                if (p.step_count > 0) value = std::round(value * p.step_count) / p.step_count;
                changes[e] = {e * frames / 2, p.param_id, value};
            }
            v3_process_data* data = instance.Prepare(in, out, 2, frames, changes, 2);
            ASSERT_EQ(ProcessOnAudioThread(instance.Processor(), data), V3_OK);
        }
    }
}
#endif

}  // namespace
