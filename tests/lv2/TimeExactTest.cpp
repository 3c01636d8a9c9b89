// One promise, every way in: the same input and settings give the same
// output, shifted by the latency the effect reports, however the host
// slices its calls, moves parameters inside them or says what it offers.
// Modaline at a dry mix returns its input bit for bit while its gain moves;
// Dilatone's output is the plain 512-frame render shifted by the latency
// difference, bit for bit; the reported latency is one value per stream.
// Paths: the effect base through its plug-in interface with parameter
// events inside the calls, and the LV2 bundle as hosts load it, with no
// features (lv2apply), a worker offered, block lengths stated, and a fixed
// block length promised.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LV2TestHost.h"
#include "common/PortSymbol.h"

namespace {

using Audio = std::vector<std::vector<float>>;

struct Move {
    size_t frame;  // where the new value takes effect
    const char* symbol;
    float value;
};

enum class Path { EffectBase, LV2Bare, LV2Worker, LV2BlockLengths, LV2FixedBlocks };
enum class Slicing { Fixed, Random, SplitAtMoves };

const char* Name(Path p) {
    switch (p) {
        case Path::EffectBase: return "effect base, events inside calls";
        case Path::LV2Bare: return "LV2, no features";
        case Path::LV2Worker: return "LV2, worker offered";
        case Path::LV2BlockLengths: return "LV2, block lengths stated";
        case Path::LV2FixedBlocks: return "LV2, fixed block length";
    }
    return "";
}

const char* Name(Slicing s) {
    switch (s) {
        case Slicing::Fixed: return "fixed 512";
        case Slicing::Random: return "random 1 … maximum";
        case Slicing::SplitAtMoves: return "512, split at each move";
    }
    return "";
}

constexpr uint32_t kMaxBlock = 1024;

// Call lengths for frames of input: fixed, random (seeded), or 512 cut at
// every move's frame.
std::vector<uint32_t> Lengths(Slicing slicing, size_t frames, const std::vector<Move>& moves, uint32_t seed) {
    std::vector<uint32_t> lengths;
    std::mt19937 generator(seed);
    std::uniform_int_distribution<uint32_t> random(1, kMaxBlock);
    for (size_t at = 0; at < frames;) {
        size_t n = slicing == Slicing::Random ? random(generator) : 512;
        if (slicing == Slicing::SplitAtMoves)
            for (const Move& m : moves)
                if (m.frame > at && m.frame < at + n) n = m.frame - at;
        n = std::min(n, frames - at);
        lengths.push_back(static_cast<uint32_t>(n));
        at += n;
    }
    return lengths;
}

struct Rendered {
    Audio output;
    std::vector<float> latencies;  // after each call
};

AudioUnitParameterID IdOf(const EffectHost& host, const std::string& symbol) {
    for (const EffectParameter& p : host.Parameters())
        if (dm::PortSymbol(p.name) == symbol) return p.id;
    ADD_FAILURE() << "no parameter " << symbol;
    return 0;
}

// Through the effect base: moves become parameter events at their offset
// inside the call that holds them, as a host's automation arrives.
Rendered RenderEffectBase(const EffectUnderTest& effect, const Audio& input, const std::vector<uint32_t>& lengths,
                          const std::vector<std::pair<const char*, float>>& settings, const std::vector<Move>& moves,
                          uint32_t fixedBlock = 0) {
    Rendered r;
    auto host = EffectHost::Open(effect.factory);
    EXPECT_NE(host, nullptr);
    if (host == nullptr) return r;
    EXPECT_EQ(host->SetFormat(48000, static_cast<UInt32>(input.size())), noErr);
    EXPECT_EQ(host->SetMaxFramesPerSlice(4096), noErr);
    EXPECT_EQ(host->SetHostTiming(AUHostTiming{0, fixedBlock}), noErr);
    for (const auto& [symbol, value] : settings) host->SetParameter(IdOf(*host, symbol), value);
    EXPECT_EQ(host->Initialize(), noErr);
    r.output.assign(input.size(), std::vector<float>(input[0].size()));
    std::vector<const float*> in(input.size());
    std::vector<float*> out(input.size());
    size_t at = 0;
    for (uint32_t n : lengths) {
        for (const Move& m : moves)
            if (m.frame >= at && m.frame < at + n) {
                AudioUnitParameterEvent e{kAudioUnitScope_Global, 0, IdOf(*host, m.symbol), kParameterEvent_Immediate, {}};
                e.eventValues.immediate = {static_cast<UInt32>(m.frame - at), m.value};
                EXPECT_EQ(host->ScheduleParameters(&e, 1), noErr);
            }
        for (size_t c = 0; c < input.size(); ++c) {
            in[c] = input[c].data() + at;
            out[c] = r.output[c].data() + at;
        }
        EXPECT_EQ(host->Render(in.data(), out.data(), n), noErr);
        r.latencies.push_back(static_cast<float>(std::llround(host->LatencySeconds() * 48000)));
        at += n;
    }
    return r;
}

// Through the LV2 bundle: moves are control values set before the run()
// that starts at their frame (the slicing puts a run boundary there).
Rendered RenderLV2(const EffectUnderTest& effect, Path path, const Audio& input, const std::vector<uint32_t>& lengths,
                   const std::vector<std::pair<const char*, float>>& settings, const std::vector<Move>& moves) {
    Rendered r;
    HostOptions options{false, false, 0, 0};  // lv2apply offers nothing
    if (path == Path::LV2Worker) options = HostOptions{true, true, 0, 0};
    if (path == Path::LV2BlockLengths) options = HostOptions{true, true, static_cast<int32_t>(kMaxBlock), 512};
    if (path == Path::LV2FixedBlocks) options = HostOptions{false, true, 512, 512, true};
    auto plugin = LV2Plugin::Load(effect, static_cast<unsigned>(input.size()), 48000, options);
    EXPECT_NE(plugin, nullptr);
    if (plugin == nullptr) return r;
    for (const auto& [symbol, value] : settings) plugin->SetControl(symbol, value);
    plugin->Activate();
    size_t at = 0;
    for (uint32_t n : lengths) {
        for (const Move& m : moves)
            if (m.frame == at) plugin->SetControl(m.symbol, m.value);
        Append(r.output, plugin->Run(Slice(input, at, n)));
        r.latencies.push_back(plugin->Latency());
        at += n;
    }
    return r;
}

Rendered RenderOn(Path path, const EffectUnderTest& effect, const Audio& input, const std::vector<uint32_t>& lengths,
                  const std::vector<std::pair<const char*, float>>& settings, const std::vector<Move>& moves) {
    if (path == Path::EffectBase) return RenderEffectBase(effect, input, lengths, settings, moves);
    return RenderLV2(effect, path, input, lengths, settings, moves);
}

struct Case {
    Path path;
    Slicing slicing;
};

// The path and slicing pairs the suite runs: each path with each slicing it
// can carry (LV2 moves land between runs, so only a slicing cut at them
// carries moves there; a fixed promise holds for fixed calls only).
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (Path p : {Path::EffectBase, Path::LV2Bare, Path::LV2Worker, Path::LV2BlockLengths})
        for (Slicing s : {Slicing::Fixed, Slicing::Random, Slicing::SplitAtMoves}) cases.push_back({p, s});
    cases.push_back({Path::LV2FixedBlocks, Slicing::Fixed});
    return cases;
}

bool CarriesMoves(const Case& c) { return c.path == Path::EffectBase || c.slicing == Slicing::SplitAtMoves; }

TEST(TimeExact, ModalineAtADryMixReturnsItsInputWhileItsGainMoves) {
    const Audio input = Noise(2, 48000, 41);
    std::vector<Move> moves;
    for (size_t f = 700; f < 48000; f += 2937) moves.push_back({f, "gain", -3.0f * static_cast<float>(f) / 48000.0f});
    for (const Case& c : Cases()) {
        if (c.path == Path::LV2FixedBlocks) continue;  // the same code as LV2 bare for an effect without latency
        SCOPED_TRACE(testing::Message() << Name(c.path) << ", " << Name(c.slicing));
        const auto lengths = Lengths(c.slicing, input[0].size(), moves, 5);
        const Rendered r = RenderOn(c.path, ModalineUnderTest(), input, lengths, {{"wet_dry_mix", 0}},
                                    CarriesMoves(c) ? moves : std::vector<Move>{});
        ASSERT_EQ(r.output.size(), input.size());
        for (size_t ch = 0; ch < input.size(); ++ch)
            for (size_t j = 0; j < input[ch].size(); ++j)
                ASSERT_EQ(std::memcmp(&r.output[ch][j], &input[ch][j], sizeof(float)), 0) << "channel " << ch << ", frame " << j;
    }
}

TEST(TimeExact, DilatoneIsThePlainRenderShiftedByItsLatency) {
    for (uint32_t index : {0u, 3u, 7u}) {
        const uint32_t N = 512u << index;
        const size_t frames = 2 * N + 12 * 512 + 4096;
        const Audio input = Noise(1, frames, 43 + index);
        const std::vector<std::pair<const char*, float>> settings = {{"fft_size", static_cast<float>(index)}};
        const std::vector<Move> moves = {
            {frames / 3 + 17, "alpha_stretch", 1.3f}, {frames / 2 + 301, "gain", -2.0f}, {frames - 999, "beta_stretch", 0.8f}};
        // The plain render: 512-frame calls, no promise.
        const Rendered plain = RenderEffectBase(DilatoneUnderTest(), input, Lengths(Slicing::Fixed, frames, {}, 0), settings, {});
        const Rendered plainMoved = RenderEffectBase(DilatoneUnderTest(), input,
                                                     Lengths(Slicing::SplitAtMoves, frames, moves, 0), settings, moves);
        ASSERT_FALSE(plain.latencies.empty());
        const float plainLatency = plain.latencies.front();
        ASSERT_EQ(plainLatency, static_cast<float>(2 * N - 1));

        for (const Case& c : Cases()) {
            SCOPED_TRACE(testing::Message() << "N " << N << ", " << Name(c.path) << ", " << Name(c.slicing));
            const bool moved = CarriesMoves(c);
            const auto lengths = Lengths(c.slicing, frames, moves, 7 + index);
            const Rendered r = RenderOn(c.path, DilatoneUnderTest(), input, lengths, settings,
                                        moved ? moves : std::vector<Move>{});
            ASSERT_FALSE(r.latencies.empty());
            const float latency = r.latencies.front();
            for (float l : r.latencies) ASSERT_EQ(l, latency) << "one latency for the stream";
            const float expected = c.path == Path::LV2FixedBlocks ? static_cast<float>(2 * N - std::min(512u, N / 2))
                                                                  : plainLatency;
            EXPECT_EQ(latency, expected);

            const Audio& reference = moved ? plainMoved.output : plain.output;
            const long shift = static_cast<long>(latency) - static_cast<long>(plainLatency);
            size_t sounding = 0;
            // Where the plain render stopped short of a shorter latency's
            // reach there is nothing to compare.
            for (size_t j = 0; static_cast<long>(j) - shift < static_cast<long>(frames) && j < frames; ++j) {
                const long from = static_cast<long>(j) - shift;
                const float want = from >= 0 ? reference[0][from] : 0.0f;
                ASSERT_EQ(std::memcmp(&r.output[0][j], &want, sizeof(float)), 0) << "frame " << j;
                sounding += want != 0.0f;
            }
            EXPECT_GT(sounding, frames / 4);
        }
    }
}

}  // namespace
