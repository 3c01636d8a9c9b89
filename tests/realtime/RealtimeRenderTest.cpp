// Steady-state render loops of both effects, through the effect base and
// through the LV2 adapter's run(), under the RealtimeSanitizer: any
// allocation, lock or blocking call beneath a render entry point ends the
// process with a report. There is no exemption: Dilatone's FFT size
// changes are exercised too (everything they need was made at
// activation), and with a live block length the largest sizes run their
// frames on the kernels' helper thread.
#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
