// Steady-state render loops of both effects, through the effect base and
// through the LV2 adapter's run(), under the RealtimeSanitizer: any
// allocation, lock or blocking call beneath a render entry point ends the
// process with a report. Dilatone's reconfiguration for a new FFT size is
// the one exemption, and is exercised too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "EffectCatalogue.h"
#include "EffectHost.h"

#ifdef DM_WITH_LV2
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
            // Each FFT size change reconfigures Dilatone: the exempted part.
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
TEST(Realtime, LV2RunLoops) {
    for (const dm::EffectInfo& effect : dm::Effects()) {
        SCOPED_TRACE(effect.name);
        const LV2Variants variants(effect);
        const LV2_Descriptor* descriptor = variants.Descriptor(1);  // stereo
        ASSERT_NE(descriptor, nullptr);
        auto description = EffectHost::Open(effect.factory);
        ASSERT_NE(description, nullptr);
        const auto& parameters = description->Parameters();
        const LV2PortLayout layout{2, static_cast<uint32_t>(parameters.size()), effect.reportsLatency};

        const LV2_Feature* const features[] = {nullptr};  // no worker: preparations happen in run()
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
        for (uint32_t k = 0; k < parameters.size(); ++k) {
            controls[k] = parameters[k].info.defaultValue;
            descriptor->connect_port(handle, layout.Control(k), &controls[k]);
        }
        if (layout.latency) descriptor->connect_port(handle, layout.Latency(), &latency);
        descriptor->activate(handle);
        for (unsigned call = 0; call < 300; ++call) {
            if (call % 6 == 0) {
                const uint32_t k = call % parameters.size();
                controls[k] = Value(parameters[k], call);
            }
            descriptor->run(handle, (call * 997u) % 4097u);
        }
        descriptor->deactivate(handle);
        descriptor->cleanup(handle);
    }
}
#endif

}  // namespace
