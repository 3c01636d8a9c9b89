/*
 * Renders one case through a plug-in in blocks of random size and checks the result bit for bit
 * against the dmfx tool. The constructor makes the noise input and writes it to in.wav; Render
 * feeds the same noise to the plug-in through a callback and records in mMoves the frame where
 * each menu change takes effect. ExpectDmfx turns those frames into an automation list, runs dmfx
 * on in.wav and compares after skipping the latency. A render with changes must therefore come
 * before ExpectDmfx without afterReload.
 */
#include "FormatRender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "TestSignals.h"
#include "common/PortSymbol.h"

namespace dpftest {

// The name must be one in the catalogue, since the result of the lookup is dereferenced at once.
const dm::EffectInfo& EffectNamed(const std::string& name) { return *dm::FindEffect(dm::Effects(), name); }

std::vector<EffectParameter> EffectParameters(const dm::EffectInfo& effect) {
    auto host = EffectHost::Open(effect.factory);
    return host ? host->Parameters() : std::vector<EffectParameter>{};
}

// The index doubles as the parameter number in the events Render sends, so the list's order
// matters. An unknown name records a test failure and yields 0, so callers still get an index.
uint32_t IndexOf(const std::vector<EffectParameter>& parameters, const std::string& name) {
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].name == name) return static_cast<uint32_t>(i);
    ADD_FAILURE() << "no parameter " << name;
    return 0;
}

// Menu indices as values. Variance types whose draws or sweep do not
// depend on the host's block lengths (the LFO advances per call). The rule
// for Dilatone's latency at FFT size N is 2N - 1, one hop (N/2) more for a
// live host whose blocks are at most N/256 frames (DPF states the largest
// block as the live block length).
const std::vector<RenderCase> kRenderCases = {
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

namespace {
// What dmfx is told: menus by their strings.
std::string DmfxValue(const EffectParameter& p, float value) {
    // The value counts from the parameter's minimum: with a minimum of 0, 3 picks the fourth
    // string. at() throws if the value lies past the menu.
    if (!p.menu.empty()) return p.menu.at(static_cast<size_t>(value - p.info.minValue));
    std::ostringstream text;
    // Nine significant digits are enough for a float to survive the trip through text unchanged;
    // fewer could break the bit-exact comparison.
    text.precision(9);
    text << value;
    return text.str();
}
}  // namespace

// mInput is built from mFrames, so mFrames must be declared before it. The seeds depend only on
// the case, which makes a failing run repeatable; mRandom runs on between renders, so a second
// Render continues the sequence instead of restarting it.
BlockRender::BlockRender(const RenderCase& c, ChangeTiming timing)
    : mCase(c),
      mTiming(timing),
      mParameters(EffectParameters(EffectNamed(c.effect))),
      mFrames(static_cast<size_t>(c.rate)),  // one second
      mInput(dmtest::NoiseChannels(2, mFrames, 2024u + c.rate, 0.5f)),
      mRandom(7u + c.maxFrames) {
    if (Ready()) dmtest::WriteWav(mDir / "in.wav", mInput, c.rate);
}

Audio BlockRender::Render(const ProcessCall& process, uint32_t latency, bool changes) {
    const RenderCase& c = mCase;
    // The extra frames push the last input out of the plug-in: 44100 frames at a latency of 1023
    // need 45123.
    const size_t total = mFrames + latency;
    Audio output(2, std::vector<float>(total, 0.0f));
    std::vector<float> silence(c.maxFrames, 0.0f);
    if (changes) mMoves.clear();
    size_t move = 0;
    for (size_t done = 0, block = 0; done < total; ++block) {
        const uint32_t n = static_cast<uint32_t>(
            std::min<size_t>(total - done, std::uniform_int_distribution<uint32_t>(1, c.maxFrames)(mRandom)));
        auto offset = [&] { return std::uniform_int_distribution<uint32_t>(0, n - 1)(mRandom); };
        std::vector<Change> events;
        // Under kBlockStart the settings may sit anywhere in the first block and still hold from
        // its first frame. Otherwise they go at offset 0, so none has to wait for the next block.
        if (changes && block == 0)
            for (const Setting& s : c.settings)
                events.push_back({mTiming == ChangeTiming::kBlockStart ? offset() : 0u, IndexOf(mParameters, s.name),
                                  s.value});
        // Blocks 3, 10, 17 and so on carry one move each, until the moves run out.
        if (changes && c.moving != nullptr && block % 7 == 3 && move < c.moves.size()) {
            const uint32_t at = offset();
            // Under kNextBlock, a move at offset 5 of a 200-frame block starting at frame 1000
            // counts from frame 1200; at offset 0 it counts from 1000.
            const size_t from = mTiming == ChangeTiming::kNextBlock && at > 0 ? done + n : done;
            // A move taking effect after the input's end would lie outside the compared frames, so
            // it is neither sent nor recorded.
            if (from < mFrames) {
                events.push_back({at, IndexOf(mParameters, c.moving), c.moves[move]});
                mMoves.push_back({from, c.moves[move++]});
            }
        }
        // Stable, so settings that share an offset keep the case's order.
        std::stable_sort(events.begin(), events.end(), [](const Change& a, const Change& b) { return a.offset < b.offset; });
        const float* in[2];
        float* out[2] = {output[0].data() + done, output[1].data() + done};
        // Blocks wholly inside the input read it directly, and later ones read silence. A block
        // across the end gets a padded copy: with 44100 input frames, 500 frames from 44000 are
        // 100 of noise and 400 zeros.
        for (int ch = 0; ch < 2; ++ch) in[ch] = done + n <= mFrames ? mInput[ch].data() + done : silence.data();
        std::vector<float> tail[2];  // input running out inside the block
        if (done < mFrames && done + n > mFrames)
            for (int ch = 0; ch < 2; ++ch) {
                tail[ch].assign(n, 0.0f);
                std::copy(mInput[ch].begin() + static_cast<std::ptrdiff_t>(done), mInput[ch].end(), tail[ch].begin());
                in[ch] = tail[ch].data();
            }
        process(in, out, n, events);
        done += n;
        // A live host's blocks come a block's time apart: time for the
        // frames Dilatone runs on its helper threads.
        if (c.maxFrames <= 64) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (changes) {
        EXPECT_EQ(mMoves.size(), c.moves.size()) << "the input is too short for the moves";
    }
    return output;
}

std::vector<Setting> BlockRender::FinalSettings() const {
    std::vector<Setting> final;
    for (const Setting& s : mCase.settings)
        if (mCase.moving == nullptr || std::string(s.name) != mCase.moving) final.push_back(s);
    // The last move replaces the menu's own setting: Modaline44k sets "Filter type" to 3, but its
    // moves end at 4.
    if (mCase.moving != nullptr) final.push_back({mCase.moving, mCase.moves.back()});
    return final;
}

// dmfx: the same settings; the moving menu, if any, held from each
// (frame, value) on: the first frame at or after a breakpoint half a frame
// before it.
Audio BlockRender::Dmfx(const std::vector<std::pair<size_t, float>>& moves, const std::string& name) {
    const RenderCase& c = mCase;
    std::vector<std::string> argv = {DMFX_TOOL, c.effect, mDir / "in.wav", mDir / name, "-q", "-y"};
    for (const Setting& s : c.settings) {
        // The moving menu is passed through --automate instead, with its starting value as the
        // first point.
        if (c.moving != nullptr && std::string(s.name) == c.moving) continue;
        const EffectParameter& p = mParameters[IndexOf(mParameters, s.name)];
        argv.insert(argv.end(), {"--set", dm::PortSymbol(p.name) + "=" + DmfxValue(p, s.value)});
    }
    if (!moves.empty()) {
        const EffectParameter& p = mParameters[IndexOf(mParameters, c.moving)];
        std::ostringstream points;
        points.precision(17);
        for (size_t k = 0; k < moves.size(); ++k) {
            // A move at frame 4410 of 44100 Hz is written as 4409.5 / 44100 s. Frame 4409 lies
            // before that and 4410 after it, so rounding in the time cannot shift the change by a
            // frame.
            const double at = moves[k].first == 0 ? 0.0 : (static_cast<double>(moves[k].first) - 0.5) / c.rate;
            points << (k ? "," : "") << at << ":" << DmfxValue(p, moves[k].second);
        }
        argv.insert(argv.end(), {"--automate", dm::PortSymbol(p.name) + "=" + points.str()});
    }
    const ToolRun run = RunTool(argv, mDir / (name + ".log"), 120);
    EXPECT_EQ(run.status, 0) << run.output;
    // An empty result makes ExpectDmfx stop at its channel count check.
    return run.status == 0 ? dmtest::ReadAudio(mDir / name) : Audio{};
}

void BlockRender::ExpectDmfx(const Audio& plugin, uint32_t latency, bool afterReload) {
    const RenderCase& c = mCase;
    std::vector<std::pair<size_t, float>> moves;
    if (c.moving != nullptr) {
        if (afterReload) {
            // The reloaded state already holds the last move's value, so the menu is constant from
            // frame 0.
            moves.push_back({0, c.moves.back()});
        } else {
            // Before the first move, the menu's setting (or its default).
            const EffectParameter& p = mParameters[IndexOf(mParameters, c.moving)];
            float start = p.info.defaultValue;
            for (const Setting& s : c.settings)
                if (std::string(s.name) == c.moving) start = s.value;
            // Recorded moves start in block 3 or later and blocks have at least one frame, so none
            // shares frame 0 with this point.
            moves.push_back({0, start});
            moves.insert(moves.end(), mMoves.begin(), mMoves.end());
        }
    }
    const Audio expected = Dmfx(moves, afterReload ? "state.wav" : "changes.wav");
    // These assertions leave the function on failure, which keeps the indexing below within both
    // buffers.
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_GE(expected[0].size(), mFrames);
    ASSERT_EQ(plugin.size(), 2u);
    ASSERT_GE(plugin[0].size(), mFrames + latency);
    for (int ch = 0; ch < 2; ++ch) {
        size_t differ = 0, first = mFrames;
        // Compares bits, not values: 0.0 and -0.0 count as different, while NaNs with the same
        // bits match.
        for (size_t i = 0; i < mFrames; ++i)
            if (std::memcmp(&plugin[ch][i + latency], &expected[ch][i], sizeof(float)) != 0) {
                if (differ++ == 0) first = i;
            }
        // The message is built only on a mismatch, when `first` has been set to a real frame; its
        // initial mFrames would be past the compared range.
        EXPECT_EQ(differ, 0u) << "channel " << ch << ": first at " << first << " of " << mFrames << ", "
                              << plugin[ch][first + latency] << " against dmfx's " << expected[ch][first];
    }
    // Two silent renders would also match bit for bit, so the first channel's sum of squares must
    // exceed 1.
    double energy = 0;
    for (size_t i = 0; i < mFrames; ++i) energy += double(plugin[0][i + latency]) * plugin[0][i + latency];
    EXPECT_GT(energy, 1.0) << "the output is (nearly) silent";
}

}  // namespace dpftest
