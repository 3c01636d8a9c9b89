// The CLAP plug-ins, loaded from the build tree by the small host in
// ClapHost.cpp, as a CLAP host would load them: entry, factory, ids and
// features; parameters with value-to-text and back; activation at 44.1 and
// 48 kHz; noise processed in random block sizes with parameter events
// inside the blocks; latency; state saved and loaded into a new instance.
// Every render is compared bit for bit with dmfx's render of the same input
// and settings. Expected descriptions come from the effect itself through
// EffectHost, ids from the table the README publishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "FormatRender.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"
#include "TestTools.h"
#include "common/PortSymbol.h"

namespace {

using claptest::ClapInstance;
using claptest::ClapLibrary;
using claptest::ParamEvent;
using dmtest::Audio;

// Hosts keep these in their sessions: they never change.
const std::map<std::string, std::string> kClapIds = {
    {"dilatone", "org.dilatone-modaline.dilatone.stereo"},
    {"modaline", "org.dilatone-modaline.modaline.stereo"},
};

using dpftest::EffectNamed;
using dpftest::EffectParameters;
using dpftest::IndexOf;

std::string ClapPath(const dm::EffectInfo& effect) {
    return std::string(DM_CLAP_DIR) + "/" + effect.displayName + ".clap";
}

class ClapPlugin : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        mEffect = &EffectNamed(GetParam());
        std::string error;
        mLibrary = ClapLibrary::Open(ClapPath(*mEffect), &error);
        ASSERT_NE(mLibrary, nullptr) << error;
        mParameters = EffectParameters(*mEffect);
        ASSERT_FALSE(mParameters.empty());
    }
    std::unique_ptr<ClapInstance> NewInstance() {
        auto instance = std::make_unique<ClapInstance>(*mLibrary, kClapIds.at(GetParam()).c_str());
        EXPECT_TRUE(instance->Valid());
        return instance;
    }
    const dm::EffectInfo* mEffect = nullptr;
    std::unique_ptr<ClapLibrary> mLibrary;
    std::vector<EffectParameter> mParameters;
};

TEST_P(ClapPlugin, EntryAndFactoryShowOneStereoEffectUnderItsPublishedId) {
    const clap_plugin_factory_t* factory = mLibrary->Factory();
    ASSERT_NE(factory, nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 1u);
    const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, 0);
    ASSERT_NE(d, nullptr);
    const std::string id = kClapIds.at(GetParam());
    EXPECT_EQ(std::string(d->id), id);
    EXPECT_NE(dmtest::ReadFile(DM_README).find("`" + id + "`"), std::string::npos) << "the README does not show " << id;
    EXPECT_STREQ(d->name, mEffect->displayName);
    EXPECT_STREQ(d->vendor, "Dilatone and Modaline developers");
    EXPECT_STREQ(d->description, mEffect->comment);

    std::vector<std::string> features;
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) features.emplace_back(*f);
    std::istringstream words(mEffect->clapFeatures);
    std::vector<std::string> expected{std::istream_iterator<std::string>(words), {}};
    expected.push_back("stereo");
    EXPECT_EQ(features, expected);
    EXPECT_EQ(features.front(), "audio-effect");

    auto instance = NewInstance();
    ASSERT_NE(instance->AudioPorts(), nullptr);
    for (bool input : {true, false}) {
        ASSERT_EQ(instance->AudioPorts()->count(&instance->Plugin(), input), 1u);
        clap_audio_port_info_t port{};
        ASSERT_TRUE(instance->AudioPorts()->get(&instance->Plugin(), 0, input, &port));
        // DPF 1.6 names no port type: it offsets a stereo group's id before
        // matching it against the stereo group.
        EXPECT_EQ(port.channel_count, 2u);
        EXPECT_TRUE(port.flags & CLAP_AUDIO_PORT_IS_MAIN);
    }
    EXPECT_EQ(instance->Latency() != nullptr, mEffect->reportsLatency);
}

// Every parameter of the effect, in its list order, then the host's bypass.
TEST_P(ClapPlugin, ParametersAreTheEffectsWithTextBothWays) {
    auto instance = NewInstance();
    const clap_plugin_params_t* params = instance->Params();
    const clap_plugin_t* plugin = &instance->Plugin();
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(plugin), mParameters.size() + 1);
    for (uint32_t i = 0; i < mParameters.size(); ++i) {
        const EffectParameter& p = mParameters[i];
        SCOPED_TRACE(p.name);
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(plugin, i, &info));
        EXPECT_EQ(info.id, i);
        EXPECT_EQ(std::string(info.name), p.name);
        EXPECT_EQ(std::string(info.module), dm::PortSymbol(p.name));
        EXPECT_EQ(info.min_value, p.info.minValue);
        EXPECT_EQ(info.max_value, p.info.maxValue);
        EXPECT_EQ(info.default_value, p.info.defaultValue);
        EXPECT_EQ(instance->Value(i), p.info.defaultValue);
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        const bool whole = p.info.unit == kAudioUnitParameterUnit_Indexed || p.info.unit == kAudioUnitParameterUnit_Boolean;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, whole);
        EXPECT_FALSE(info.flags & CLAP_PARAM_IS_BYPASS);

        char text[CLAP_NAME_SIZE];
        double back = -1;
        if (!p.menu.empty()) {
            // Each menu string for its value, and each string back to it.
            for (size_t k = 0; k < p.menu.size(); ++k) {
                const double value = p.info.minValue + static_cast<double>(k);
                ASSERT_TRUE(params->value_to_text(plugin, i, value, text, sizeof text));
                EXPECT_EQ(std::string(text), p.menu[k]);
                ASSERT_TRUE(params->text_to_value(plugin, i, p.menu[k].c_str(), &back));
                EXPECT_EQ(back, value);
            }
        } else {
            // A value between the ends reads back as shown.
            const double value = p.info.minValue + 0.37 * (p.info.maxValue - p.info.minValue);
            const double shown = whole ? std::round(value) : value;
            ASSERT_TRUE(params->value_to_text(plugin, i, value, text, sizeof text));
            ASSERT_TRUE(params->text_to_value(plugin, i, text, &back)) << text;
            EXPECT_NEAR(back, shown, 1e-3 * std::max(1.0, std::fabs(shown))) << text;
        }
    }
    clap_param_info_t bypass{};
    ASSERT_TRUE(params->get_info(plugin, static_cast<clap_id>(mParameters.size()), &bypass));
    EXPECT_TRUE(bypass.flags & CLAP_PARAM_IS_BYPASS);
    EXPECT_EQ(bypass.min_value, 0.0);
    EXPECT_EQ(bypass.max_value, 1.0);
    EXPECT_EQ(bypass.default_value, 0.0);
}

// ---- renders against dmfx ----------------------------------------------------------------------

using dpftest::BlockRender;
using dpftest::Change;
using dpftest::RenderCase;
using dpftest::Setting;

class ClapRender : public testing::TestWithParam<RenderCase> {};

// The plug-in gets noise in random blocks up to the host's largest, the
// settings as events at random offsets inside the first block and the
// moving menu's values inside later ones. DPF hands a block's events to
// the effect before the block's first frame: dmfx is told each menu value
// at the first frame of the block that carried it. After the latency the
// plug-in reports, its output is dmfx's, bit for bit. Then its state goes
// into a new instance, which renders as dmfx does with the final values.
TEST_P(ClapRender, EqualsDmfxAfterTheLatencyAndAfterAStateReload) {
    const RenderCase& c = GetParam();
    const dm::EffectInfo& effect = EffectNamed(c.effect);
    std::string error;
    auto library = ClapLibrary::Open(ClapPath(effect), &error);
    ASSERT_NE(library, nullptr) << error;
    BlockRender render(c, dpftest::ChangeTiming::kBlockStart);
    ASSERT_TRUE(render.Ready());
    auto through = [](ClapInstance& instance) {
        return [&instance](const float* const* in, float* const* out, uint32_t frames, const std::vector<Change>& changes) {
            std::vector<ParamEvent> events;
            for (const Change& e : changes) events.push_back({e.offset, e.parameter, e.value});
            EXPECT_EQ(instance.Process(in, out, 2, frames, events), CLAP_PROCESS_CONTINUE);
        };
    };

    // 1. Events inside blocks.
    auto first = std::make_unique<ClapInstance>(*library, kClapIds.at(c.effect).c_str());
    ASSERT_TRUE(first->Valid());
    ASSERT_TRUE(first->Activate(c.rate, 1, c.maxFrames));
    const Audio rendered = render.Render(through(*first), c.latency, true);
    EXPECT_EQ(first->LatencyFrames(), c.latency);
    render.ExpectDmfx(rendered, first->LatencyFrames(), false);

    // 2. Its state in a new instance, loaded before activation.
    const std::vector<char> state = first->SaveState();
    ASSERT_FALSE(state.empty());
    first.reset();
    ClapInstance second(*library, kClapIds.at(c.effect).c_str());
    ASSERT_TRUE(second.LoadState(state));
    for (const Setting& s : render.FinalSettings())
        EXPECT_EQ(second.Value(IndexOf(render.Parameters(), s.name)), s.value) << s.name;
    ASSERT_TRUE(second.Activate(c.rate, 1, c.maxFrames));
    const Audio reloaded = render.Render(through(second), c.latency, false);
    EXPECT_EQ(second.LatencyFrames(), c.latency);
    render.ExpectDmfx(reloaded, second.LatencyFrames(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClapRender, testing::ValuesIn(dpftest::kRenderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.label); });

// ---- bypass and hostile hosts ------------------------------------------------------------------

// The host's bypass passes the input through unchanged, as the effect's
// own bypass does, and processing resumes when it is lifted.
TEST_P(ClapPlugin, BypassPassesTheInputThrough) {
    auto instance = NewInstance();
    ASSERT_TRUE(instance->Activate(48000, 1, 256));
    const Audio input = dmtest::NoiseChannels(2, 256, 5, 0.5f);
    Audio output(2, std::vector<float>(256));
    const float* in[2] = {input[0].data(), input[1].data()};
    float* out[2] = {output[0].data(), output[1].data()};
    const clap_id bypass = static_cast<clap_id>(mParameters.size());
    for (int call = 0; call < 40; ++call) {
        std::vector<ParamEvent> events;
        if (call == 10) events.push_back({17, bypass, 1.0});
        if (call == 20) events.push_back({3, bypass, 0.0});
        ASSERT_EQ(instance->Process(in, out, 2, 256, events), CLAP_PROCESS_CONTINUE);
        const bool bypassed = call >= 10 && call < 20;
        EXPECT_EQ(output == input, bypassed) << "call " << call;
    }
}

// NaN, infinite and out-of-range values, empty and oversized blocks, odd
// and invalid sample rates: the plug-in keeps running and every output
// sample is finite.
TEST_P(ClapPlugin, HostileHostValuesGiveFiniteOutput) {
    const float hostile[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f, -1.0f, 1e-30f};
    for (double rate : {0.0, static_cast<double>(NAN), 1.0, 8000.0, 705600.0}) {
        SCOPED_TRACE(rate);
        auto instance = NewInstance();
        instance->Activate(rate, 1, 512);
        const Audio input = dmtest::NoiseChannels(2, 2048, 11, 0.5f);
        Audio output(2, std::vector<float>(2048));
        const float* in[2] = {input[0].data(), input[1].data()};
        float* out[2] = {output[0].data(), output[1].data()};
        for (uint32_t call = 0; call < 24; ++call) {
            std::vector<ParamEvent> events;
            for (uint32_t i = 0; i < mParameters.size(); ++i)
                events.push_back({0, i, hostile[(call + i) % (sizeof hostile / sizeof hostile[0])]});
            // 0 frames, ordinary blocks, and blocks four times the promised largest.
            const uint32_t frames = call % 6 == 0 ? 0 : call % 6 == 5 ? 2048 : 1 + call * 37 % 512;
            ASSERT_EQ(instance->Process(in, out, 2, frames, events), CLAP_PROCESS_CONTINUE);
            for (int ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < frames; ++i) ASSERT_TRUE(std::isfinite(out[ch][i])) << "call " << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Effects, ClapPlugin, testing::Values("dilatone", "modaline"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
