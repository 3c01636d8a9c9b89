// The VST3 plug-ins, loaded from the build tree by the small host in
// Vst3Host.cpp as a VST3 host loads them: module entry, factory, one
// component answering as audio processor and edit controller, stereo buses;
// noise processed in random block sizes with parameter changes inside the
// blocks, compared bit for bit with dmfx's render after the latency the
// plug-in reports; the state saved and loaded into a new instance; hostile
// values. A host sends normalised values: the test maps the effect's plain
// values to them linearly over the parameter's range (DPF's VST3 mapping,
// whatever a parameter's display), so every value arrives as the float the
// effect gets from dmfx.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "FormatRender.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "TestTools.h"
#include "Vst3Host.h"

namespace {

using dmtest::Audio;
using dpftest::BlockRender;
using dpftest::Change;
using dpftest::EffectNamed;
using dpftest::EffectParameters;
using dpftest::IndexOf;
using dpftest::RenderCase;
using dpftest::Setting;
using vst3test::ParamChange;
using vst3test::Vst3Instance;
using vst3test::Vst3Library;

std::string Vst3Path(const dm::EffectInfo& effect) {
    return std::string(DM_VST3_DIR) + "/" + effect.displayName + ".vst3/Contents/" + DM_VST3_ARCH + "-linux/" +
           effect.displayName + ".so";
}

// DPF maps a normalised value n to min + n (max - min) in double precision,
// but with the span max - min worked out in single precision; a value sent
// as (v - min) / span with that span therefore arrives as v exactly.
double Normalised(const EffectParameter& p, double plain) {
    const float span = p.info.maxValue - p.info.minValue;
    return (plain - p.info.minValue) / span;
}

// The VST3 ids of the effect's parameters, found by their titles, in the
// effect's list order, then the host's bypass. Failures for any missing.
std::vector<v3_param_id> ParameterIds(const Vst3Instance& instance, const std::vector<EffectParameter>& parameters) {
    std::vector<v3_param_id> ids(parameters.size() + 1, UINT32_MAX);
    for (int32_t i = 0; i < instance.ParameterCount(); ++i) {
        v3_param_info info{};
        if (!instance.ParameterInfo(i, &info)) continue;
        if (info.flags & V3_PARAM_IS_BYPASS) ids.back() = info.param_id;
        const std::string title = vst3test::Narrow(info.title, 128);
        for (size_t k = 0; k < parameters.size(); ++k)
            if (parameters[k].name == title) ids[k] = info.param_id;
    }
    for (size_t k = 0; k < ids.size(); ++k)
        EXPECT_NE(ids[k], UINT32_MAX) << (k < parameters.size() ? parameters[k].name : std::string("the bypass"));
    return ids;
}

class Vst3Plugin : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        mEffect = &EffectNamed(GetParam());
        std::string error;
        mLibrary = Vst3Library::Open(Vst3Path(*mEffect), &error);
        ASSERT_NE(mLibrary, nullptr) << error;
        mParameters = EffectParameters(*mEffect);
        ASSERT_FALSE(mParameters.empty());
    }
    const dm::EffectInfo* mEffect = nullptr;
    std::unique_ptr<Vst3Library> mLibrary;
    std::vector<EffectParameter> mParameters;
};

// One class, the effect's, under its published id; one stereo bus each way; every parameter of the
// effect automatable, with a menu's steps; the bypass flagged as such.
TEST_P(Vst3Plugin, FactoryShowsOneStereoEffectWithItsParameters) {
    ASSERT_EQ(mLibrary->ClassCount(), 1);
    v3_class_info_2 info{};
    ASSERT_TRUE(mLibrary->ClassInfo(0, &info));
    EXPECT_STREQ(info.name, mEffect->displayName);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.vendor, "Dilatone and Modaline developers");
    // Hosts keep the class id in their sessions: the one the README publishes.
    char id[33];
    for (int i = 0; i < 16; ++i) std::snprintf(id + 2 * i, 3, "%02X", info.class_id[i]);
    EXPECT_NE(dmtest::ReadFile(DM_README).find("`" + std::string(id) + "`"), std::string::npos)
        << "the README does not show " << id;

    Vst3Instance instance(*mLibrary);
    ASSERT_TRUE(instance.Valid());
    v3_component* component = v3_cpp_obj(instance.Component());
    for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        ASSERT_EQ(component->get_bus_count(instance.Component(), V3_AUDIO, direction), 1);
        v3_bus_info bus{};
        ASSERT_EQ(component->get_bus_info(instance.Component(), V3_AUDIO, direction, 0, &bus), V3_OK);
        EXPECT_EQ(bus.channel_count, 2);
        EXPECT_EQ(bus.bus_type, V3_MAIN);
    }
    const std::vector<v3_param_id> ids = ParameterIds(instance, mParameters);
    for (int32_t i = 0; i < instance.ParameterCount(); ++i) {
        v3_param_info p{};
        ASSERT_TRUE(instance.ParameterInfo(i, &p));
        for (size_t k = 0; k < mParameters.size(); ++k) {
            if (p.param_id != ids[k]) continue;
            SCOPED_TRACE(mParameters[k].name);
            EXPECT_TRUE(p.flags & V3_PARAM_CAN_AUTOMATE);
            EXPECT_FALSE(p.flags & V3_PARAM_IS_BYPASS);
            if (!mParameters[k].menu.empty()) {
                EXPECT_EQ(p.step_count, int32_t(mParameters[k].menu.size()) - 1);
            }
            EXPECT_NEAR(p.default_normalised_value, Normalised(mParameters[k], mParameters[k].info.defaultValue), 1e-7);
        }
    }
}

// NaN, infinite and out-of-range normalised values, at a block's first
// frame and inside it; empty blocks and blocks up to the largest; odd and
// invalid sample rates: the plug-in keeps running and every output sample
// is finite. (Blocks stay within the largest the host set up: DPF 1.6's
// VST3 wrapper clears a scratch buffer of that size with each call's
// length.)
TEST_P(Vst3Plugin, HostileHostValuesGiveFiniteOutput) {
    const double hostile[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30, 0.0, -1.0, 2.0, 1.0, 1e-300};
    const size_t count = sizeof hostile / sizeof hostile[0];
    for (double rate : {0.0, static_cast<double>(NAN), 1.0, 8000.0, 705600.0}) {
        SCOPED_TRACE(rate);
        Vst3Instance instance(*mLibrary);
        ASSERT_TRUE(instance.Valid());
        const std::vector<v3_param_id> ids = ParameterIds(instance, mParameters);
        instance.Activate(rate, 512);
        const Audio input = dmtest::NoiseChannels(2, 512, 11, 0.5f);
        Audio output(2, std::vector<float>(512));
        const float* in[2] = {input[0].data(), input[1].data()};
        float* out[2] = {output[0].data(), output[1].data()};
        for (int32_t call = 0; call < 24; ++call) {
            const int32_t frames = call % 6 == 0 ? 0 : call % 6 == 5 ? 512 : 1 + call * 37 % 512;
            std::vector<ParamChange> changes;
            for (size_t k = 0; k < mParameters.size(); ++k)
                changes.push_back({call % 2 ? frames / 2 : 0, ids[k], hostile[(call + k) % count]});
            ASSERT_EQ(instance.Process(in, out, 2, frames, changes), V3_OK);
            for (int ch = 0; ch < 2; ++ch)
                for (int32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(out[ch][i])) << "call " << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, Vst3Plugin, testing::Values("dilatone", "modaline"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// ---- renders against dmfx ----------------------------------------------------------------------

class Vst3Render : public testing::TestWithParam<RenderCase> {};

// The settings at the first block's first frame, the moving menu's values
// at random frames inside later blocks. DPF 1.6's VST3 wrapper applies a
// change sent at a block's first frame before the block, and one sent
// later in a block after it (at the next block's first frame): dmfx is
// told each value from that frame. After the latency the plug-in reports,
// its output is dmfx's, bit for bit. Then its state goes into a new
// instance, which shows the final values and renders as dmfx does with them.
TEST_P(Vst3Render, EqualsDmfxAfterTheLatencyAndAfterAStateReload) {
    const RenderCase& c = GetParam();
    const dm::EffectInfo& effect = EffectNamed(c.effect);
    std::string error;
    auto library = Vst3Library::Open(Vst3Path(effect), &error);
    ASSERT_NE(library, nullptr) << error;
    BlockRender render(c, dpftest::ChangeTiming::kNextBlock);
    ASSERT_TRUE(render.Ready());
    const std::vector<EffectParameter>& parameters = render.Parameters();
    auto through = [&parameters](Vst3Instance& instance, const std::vector<v3_param_id>& ids) {
        return [&, ids](const float* const* in, float* const* out, uint32_t frames, const std::vector<Change>& changes) {
            std::vector<ParamChange> sent;
            for (const Change& e : changes)
                sent.push_back({static_cast<int32_t>(e.offset), ids[e.parameter], Normalised(parameters[e.parameter], e.value)});
            EXPECT_EQ(instance.Process(in, out, 2, static_cast<int32_t>(frames), sent), V3_OK);
        };
    };

    // 1. Changes inside blocks.
    auto first = std::make_unique<Vst3Instance>(*library);
    ASSERT_TRUE(first->Valid());
    const std::vector<v3_param_id> ids = ParameterIds(*first, parameters);
    ASSERT_TRUE(first->Activate(c.rate, static_cast<int32_t>(c.maxFrames)));
    const Audio rendered = render.Render(through(*first, ids), c.latency, true);
    EXPECT_EQ(first->LatencyFrames(), c.latency);
    render.ExpectDmfx(rendered, first->LatencyFrames(), false);

    // 2. Its state in a new instance, loaded before activation.
    const std::vector<char> state = first->SaveState();
    ASSERT_FALSE(state.empty());
    first.reset();
    Vst3Instance second(*library);
    ASSERT_TRUE(second.Valid());
    ASSERT_TRUE(second.LoadState(state));
    for (const Setting& s : render.FinalSettings()) {
        const uint32_t k = IndexOf(parameters, s.name);
        // DPF works the value out in single precision.
        EXPECT_NEAR(second.Normalised(ids[k]), Normalised(parameters[k], s.value), 1e-6) << s.name;
    }
    ASSERT_TRUE(second.Activate(c.rate, static_cast<int32_t>(c.maxFrames)));
    const Audio reloaded = render.Render(through(second, ids), c.latency, false);
    EXPECT_EQ(second.LatencyFrames(), c.latency);
    render.ExpectDmfx(reloaded, second.LatencyFrames(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vst3Render, testing::ValuesIn(dpftest::kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.label); });

}  // namespace
