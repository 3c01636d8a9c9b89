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
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ClapHost.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "Processes.h"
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

const dm::EffectInfo& EffectNamed(const std::string& name) { return *dm::FindEffect(dm::Effects(), name); }

std::string ClapPath(const dm::EffectInfo& effect) {
    return std::string(DM_CLAP_DIR) + "/" + effect.displayName + ".clap";
}

// The effect's own parameter list, as every host reads it.
std::vector<EffectParameter> EffectParameters(const dm::EffectInfo& effect) {
    auto host = EffectHost::Open(effect.factory);
    return host ? host->Parameters() : std::vector<EffectParameter>{};
}

clap_id IndexOf(const std::vector<EffectParameter>& parameters, const std::string& name) {
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name) return static_cast<clap_id>(i);
    ADD_FAILURE() << "no parameter " << name;
    return 0;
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

struct Setting {
    const char* name;  // the effect's parameter name
    float value;       // for a menu, its index
};

struct RenderCase {
    const char* label;
    const char* effect;
    int rate;
    uint32_t maxFrames;  // the host's largest block; blocks are random up to it
    std::vector<Setting> settings;  // sent as events inside the first block
    const char* moving;  // a menu moved by events inside later blocks (null: none)
    std::vector<float> moves;  // its values, one every few blocks
    uint32_t latency;    // what the plug-in must report, by the effect's rule
};

void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.label; }

// What dmfx is told: menus by their strings.
std::string DmfxValue(const EffectParameter& p, float value) {
    if (!p.menu.empty()) return p.menu.at(static_cast<size_t>(value - p.info.minValue));
    std::ostringstream text;
    text.precision(9);
    text << value;
    return text.str();
}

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
    const std::vector<EffectParameter> parameters = EffectParameters(effect);
    std::string error;
    auto library = ClapLibrary::Open(ClapPath(effect), &error);
    ASSERT_NE(library, nullptr) << error;
    dpftest::ScratchDir dir;
    ASSERT_FALSE(dir.Path().empty());

    const size_t frames = static_cast<size_t>(c.rate);  // one second
    const Audio input = dmtest::NoiseChannels(2, frames, 2024u + c.rate, 0.5f);
    dmtest::WriteWav(dir / "in.wav", input, c.rate);

    std::mt19937 random(7u + c.maxFrames);
    auto render = [&](ClapInstance& instance, bool withEvents, std::vector<std::pair<size_t, float>>* moves) {
        const size_t total = frames + c.latency;
        Audio output(2, std::vector<float>(total, 0.0f));
        std::vector<float> silence(c.maxFrames, 0.0f);
        size_t move = 0;
        for (size_t done = 0, block = 0; done < total; ++block) {
            const uint32_t n = static_cast<uint32_t>(
                std::min<size_t>(total - done, std::uniform_int_distribution<uint32_t>(1, c.maxFrames)(random)));
            std::vector<ParamEvent> events;
            if (withEvents && block == 0)
                for (const Setting& s : c.settings)
                    events.push_back({std::uniform_int_distribution<uint32_t>(0, n - 1)(random),
                                      IndexOf(parameters, s.name), s.value});
            if (withEvents && c.moving != nullptr && block % 7 == 3 && move < c.moves.size() && done < frames) {
                events.push_back({std::uniform_int_distribution<uint32_t>(0, n - 1)(random),
                                  IndexOf(parameters, c.moving), c.moves[move]});
                moves->push_back({done, c.moves[move++]});
            }
            std::stable_sort(events.begin(), events.end(),
                             [](const ParamEvent& a, const ParamEvent& b) { return a.offset < b.offset; });
            const float* in[2];
            float* out[2] = {output[0].data() + done, output[1].data() + done};
            for (int ch = 0; ch < 2; ++ch) in[ch] = done + n <= frames ? input[ch].data() + done : silence.data();
            std::vector<float> tail[2];  // input running out inside the block
            if (done < frames && done + n > frames)
                for (int ch = 0; ch < 2; ++ch) {
                    tail[ch].assign(n, 0.0f);
                    std::copy(input[ch].begin() + done, input[ch].end(), tail[ch].begin());
                    in[ch] = tail[ch].data();
                }
            EXPECT_EQ(instance.Process(in, out, 2, n, events), CLAP_PROCESS_CONTINUE);
            done += n;
            // A live host's blocks come a block's time apart: time for the
            // frames Dilatone runs on its helper threads.
            if (c.maxFrames <= 64) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return output;
    };

    // dmfx: the same settings; the moving menu, if any, held from each
    // (frame, value) on: the first frame at or after a breakpoint half a
    // frame before it.
    using Moves = std::vector<std::pair<size_t, float>>;
    auto dmfx = [&](const Moves& moves, const std::string& name) {
        std::vector<std::string> argv = {DMFX_TOOL, c.effect, dir / "in.wav", dir / name, "-q", "-y"};
        for (const Setting& s : c.settings) {
            if (c.moving != nullptr && std::string(s.name) == c.moving) continue;
            const EffectParameter& p = parameters[IndexOf(parameters, s.name)];
            argv.insert(argv.end(), {"--set", dm::PortSymbol(p.name) + "=" + DmfxValue(p, s.value)});
        }
        if (!moves.empty()) {
            const EffectParameter& p = parameters[IndexOf(parameters, c.moving)];
            std::ostringstream points;
            points.precision(17);
            for (size_t k = 0; k < moves.size(); ++k) {
                const double at = moves[k].first == 0 ? 0.0 : (static_cast<double>(moves[k].first) - 0.5) / c.rate;
                points << (k ? "," : "") << at << ":" << DmfxValue(p, moves[k].second);
            }
            argv.insert(argv.end(), {"--automate", dm::PortSymbol(p.name) + "=" + points.str()});
        }
        const dpftest::ToolRun run = dpftest::RunTool(argv, dir / (name + ".log"), 120);
        EXPECT_EQ(run.status, 0) << run.output;
        return run.status == 0 ? dmtest::ReadAudio(dir / name) : Audio{};
    };

    auto compare = [&](const Audio& plugin, uint32_t latency, const Audio& expected) {
        ASSERT_EQ(expected.size(), 2u);
        ASSERT_GE(expected[0].size(), frames);
        for (int ch = 0; ch < 2; ++ch) {
            size_t differ = 0, first = frames;
            for (size_t i = 0; i < frames; ++i)
                if (std::memcmp(&plugin[ch][i + latency], &expected[ch][i], sizeof(float)) != 0) {
                    if (differ++ == 0) first = i;
                }
            EXPECT_EQ(differ, 0u) << "channel " << ch << ": first at " << first << " of " << frames << ", "
                                  << plugin[ch][first + latency] << " against dmfx's " << expected[ch][first];
        }
        double energy = 0;
        for (size_t i = 0; i < frames; ++i) energy += double(plugin[0][i + latency]) * plugin[0][i + latency];
        EXPECT_GT(energy, 1.0) << "the output is (nearly) silent";
    };

    // 1. Events inside blocks.
    auto first = std::make_unique<ClapInstance>(*library, kClapIds.at(c.effect).c_str());
    ASSERT_TRUE(first->Valid());
    ASSERT_TRUE(first->Activate(c.rate, 1, c.maxFrames));
    Moves moves;
    const Audio rendered = render(*first, true, &moves);
    EXPECT_EQ(first->LatencyFrames(), c.latency);
    ASSERT_EQ(moves.size(), c.moves.size()) << "the input is too short for the moves";
    if (c.moving != nullptr) {
        // Before the first move, the menu's setting (or its default).
        const EffectParameter& p = parameters[IndexOf(parameters, c.moving)];
        float start = p.info.defaultValue;
        for (const Setting& s : c.settings)
            if (std::string(s.name) == c.moving) start = s.value;
        moves.insert(moves.begin(), {0, start});
    }
    compare(rendered, first->LatencyFrames(), dmfx(moves, "events.wav"));

    // 2. Its state in a new instance, loaded before activation.
    const std::vector<char> state = first->SaveState();
    ASSERT_FALSE(state.empty());
    first.reset();
    ClapInstance second(*library, kClapIds.at(c.effect).c_str());
    ASSERT_TRUE(second.LoadState(state));
    std::vector<Setting> final;
    for (const Setting& s : c.settings)
        if (c.moving == nullptr || std::string(s.name) != c.moving) final.push_back(s);
    if (c.moving) final.push_back({c.moving, c.moves.back()});
    for (const Setting& s : final) EXPECT_EQ(second.Value(IndexOf(parameters, s.name)), s.value) << s.name;
    ASSERT_TRUE(second.Activate(c.rate, 1, c.maxFrames));
    const Audio reloaded = render(second, false, nullptr);
    EXPECT_EQ(second.LatencyFrames(), c.latency);
    Moves last;
    if (c.moving != nullptr) last.push_back({0, c.moves.back()});
    compare(reloaded, second.LatencyFrames(), dmfx(last, "state.wav"));
}

// Menu indices as values. Variance types whose draws or sweep do not
// depend on the host's block lengths (the LFO advances per call). The rule for Dilatone's latency at FFT size N
// is 2N - 1, one hop (N/2) more for a live host whose blocks are at most
// N/256 frames (DPF states the largest block as the live block length).
const RenderCase kRenderCases[] = {
    {"Dilatone44kSmallFFT", "dilatone", 44100, 1024,
     {{"FFT Size", 0}, {"Alpha stretch", 1.2345678f}, {"Beta stretch", 0.93f}, {"Gain", -2.5f},
      {"Variance type", 3}, {"Beta stretch variance", 0.7f}},
     "Variance type", {4, 0, 3}, 2 * 512 - 1},
    {"Dilatone48kDefaultFFT", "dilatone", 48000, 512,
     {{"Alpha stretch", 0.8f}, {"Hi bin cutoff", 61.5f}, {"Lo bin cutoff", 2.25f}},
     "Variance type", {3, 4}, 2 * 4096 - 1},
    {"Dilatone44kLiveBlocks", "dilatone", 44100, 64, {{"FFT Size", 5}, {"Alpha stretch", 1.5f}}, nullptr, {},
     2 * 16384 - 1 + 16384 / 2},
    {"Modaline48k", "modaline", 48000, 700,
     {{"Fundamental frequency", 123.45f}, {"Number of filters", 24}, {"Bandwidth", 17.5f}, {"Wet/dry mix", 80},
      {"Interpolation time", 0.05f}},
     "Scale", {0, 9, 3, 7}, 0},
    {"Modaline44k", "modaline", 44100, 333, {{"Filter type", 3}, {"Gain", 4.5f}}, "Filter type", {0, 2, 4}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, ClapRender, testing::ValuesIn(kRenderCases),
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
