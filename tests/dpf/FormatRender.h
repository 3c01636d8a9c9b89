// What the tests of the DPF formats share: the effect's own parameter list,
// the render cases, and a render of noise in random blocks with parameter
// changes inside them, compared bit for bit with dmfx's render of the same
// input and settings. Each format's test supplies only its process call and
// when DPF applies a change sent inside a block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "Processes.h"
#include "TestAudioFiles.h"

namespace dpftest {

using dmtest::Audio;

const dm::EffectInfo& EffectNamed(const std::string& name);
// The effect's own parameter list, as every host reads it.
std::vector<EffectParameter> EffectParameters(const dm::EffectInfo& effect);
// Its index in `parameters` (a test failure when there is none).
uint32_t IndexOf(const std::vector<EffectParameter>& parameters, const std::string& name);

struct Setting {
    const char* name;  // the effect's parameter name
    float value;       // for a menu, its index
};

struct RenderCase {
    const char* label;
    const char* effect;
    int rate;
    uint32_t maxFrames;  // the host's largest block; blocks are random up to it
    std::vector<Setting> settings;  // sent inside the first block
    const char* moving;  // a menu moved by changes inside later blocks (null: none)
    std::vector<float> moves;  // its values, one every few blocks
    uint32_t latency;    // what the plug-in must report, by the effect's rule
};
inline void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.label; }
extern const std::vector<RenderCase> kRenderCases;

// When a plug-in format applies a change sent at a frame inside a block.
enum class ChangeTiming {
    kBlockStart,  // at the block's first frame, wherever inside it the change was sent
    kNextBlock,   // at the block's first frame if sent there, else at the next block's
};

struct Change {
    uint32_t offset;     // frame inside the block
    uint32_t parameter;  // index in the effect's list
    float value;         // plain value (a menu's index)
};

// One process call: `frames` frames of two planar channels, with changes.
using ProcessCall =
    std::function<void(const float* const* in, float* const* out, uint32_t frames, const std::vector<Change>&)>;

// A render of one second of noise (plus the latency in silence) through a
// plug-in, then its comparison with dmfx's.
class BlockRender {
public:
    BlockRender(const RenderCase& c, ChangeTiming timing);
    bool Ready() const { return !mDir.Path().empty(); }
    const std::vector<EffectParameter>& Parameters() const { return mParameters; }

    // Blocks of random length up to the case's largest; with `changes`, the
    // settings inside the first block and the moving menu's values inside
    // later ones. What was sent is what dmfx gets for the next Expect*.
    Audio Render(const ProcessCall& process, uint32_t latency, bool changes);
    // The plug-in's output after its latency equals dmfx's, bit for bit,
    // for the changes of the last Render with them (`afterReload`: the
    // settings' final values from the first frame, as a reloaded state has
    // them).
    void ExpectDmfx(const Audio& plugin, uint32_t latency, bool afterReload);
    // The settings with the moving menu at its last value.
    std::vector<Setting> FinalSettings() const;

private:
    Audio Dmfx(const std::vector<std::pair<size_t, float>>& moves, const std::string& name);
    const RenderCase& mCase;
    const ChangeTiming mTiming;
    std::vector<EffectParameter> mParameters;
    ScratchDir mDir;
    size_t mFrames;
    Audio mInput;
    std::mt19937 mRandom;
    std::vector<std::pair<size_t, float>> mMoves;  // (first frame, value) of the moving menu
};

}  // namespace dpftest
