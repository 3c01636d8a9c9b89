// Parameters that move over a file: a ramp (--set NAME=V0..V1, from V0 at the
// input's start to V1 at its end) or breakpoints in seconds (--automate
// NAME=t0:v0,t1:v1,... or NAME=FILE with one "t v" pair per line). During the
// render the values reach the effect as scheduled parameter events inside
// each render call, the way a host automates a plug-in, so the effect's own
// smoothing (Modaline's glide) and timing (Dilatone's frames) apply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "EffectHost.h"

namespace dmfx {

struct Breakpoint {
    double seconds;
    float value;
};

struct ParameterAutomation {
    AudioUnitParameterID id = 0;
    std::string name;  // for messages
    // Numbers move in a straight line between breakpoints (whole-number
    // parameters by whole steps); menus and switches hold each value until
    // the next breakpoint.
    enum class Shape { Linear, WholeSteps, Held } shape = Shape::Linear;
    bool overInput = false;  // a ramp: points[0] at the start, points[1] at the input's end
    std::vector<Breakpoint> points;  // times strictly rising
};

// True when a --set text asks for a ramp ("NAME=V0..V1").
bool IsRamp(const std::string& text);
// Parse "NAME=V0..V1" / "NAME=t0:v0,..." / "NAME=FILE"; false with *error set
// to one line for the user.
bool ResolveRamp(const std::vector<EffectParameter>& parameters, const std::string& text,
                 ParameterAutomation* automation, std::string* error);
bool ResolveAutomation(const std::vector<EffectParameter>& parameters, const std::string& text,
                       ParameterAutomation* automation, std::string* error);

// One parameter follows one line: a second ramp or --automate for it is refused.
bool CheckDistinct(const std::vector<ParameterAutomation>& automations, std::string* error);

// The last breakpoint of any automation must fall within an input of
// `frames` frames at `sampleRate`; false with *error naming the input.
bool AutomationFits(const std::vector<ParameterAutomation>& automations, const std::string& input, int64_t frames,
                    int sampleRate, std::string* error);

// Plays automations over one file: the value at time 0 before the effect
// starts, then the events of each block. A moving value is sent every
// 20 ms of the input (on frames counted from its start, whatever the block
// length); a menu or switch at the first frame at or after its breakpoint.
class AutomationPlayer {
public:
    AutomationPlayer(const std::vector<ParameterAutomation>& automations, double sampleRate, int64_t inputFrames,
                     uint32_t maxFrames);
    bool Empty() const { return mLanes.empty(); }
    // Sets each automated parameter to its value at frame 0.
    OSStatus SetStart(EffectHost& host);
    // The changes within frames [position, position + frames), in offset
    // order (stable: later events win at one offset), bufferOffset counted
    // from position. The engine starts a render call at each offset that
    // carries events (see EffectStream::Process), so an event always falls
    // on the first frame of a call.
    const std::vector<AudioUnitParameterEvent>& Plan(int64_t position, uint32_t frames);

    // The value a lane has at an input frame (for tests).
    float ValueAt(size_t lane, double frame) const;

private:
    struct Lane {
        AudioUnitParameterID id;
        ParameterAutomation::Shape shape;
        std::vector<double> frames;
        std::vector<float> values;
        float last;  // the value last sent
    };
    uint32_t mGrid;  // frames between the steps of a moving value
    std::vector<Lane> mLanes;
    std::vector<AudioUnitParameterEvent> mEvents;
};

}  // namespace dmfx
