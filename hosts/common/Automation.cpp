/*
 * Parses the texts of ramps and breakpoint lists into ParameterAutomation records, then plays
 * these back as timed parameter events. ResolveRamp and ResolveAutomation hand the values to
 * ResolveSetting and stop with one message at the first problem. CheckDistinct and AutomationFits
 * then test the resolved set, against itself and against one input's length. An AutomationPlayer
 * turns the records into lanes measured in frames. SetStart has to run before the first Plan, and
 * blocks have to be planned in playing order, because each lane remembers the value it last sent
 * and Plan leaves out repeats.
 */
#include "Automation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Settings.h"
#include "common/PortSymbol.h"

namespace dmfx {
namespace {

// Breakpoint files are small text; anything larger is not one.
constexpr std::streamsize kMaxFileBytes = 1 << 20;
// Events one render call carries on the grid; breakpoints of menus come on top.
constexpr uint64_t kGridEventBudget = 256;
// A moving value is sent every 20 ms. Finer steps gain nothing audible on
// levels, and each new fundamental retunes Modaline's filters from rest,
// which at a finer step would leave them no time to ring.
constexpr double kGridSeconds = 0.02;

// '\r' counts as a blank so that a file with CRLF line ends leaves no stray character on a value.
// Text of blanks alone gives "".
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

bool ParseTime(const std::string& text, double* seconds) {
    const std::string t = Trimmed(text);
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end pointer must reach the end of the text, so "1.5x" is refused. strtod also reads
    // "inf" and "nan" and returns infinity on overflow, hence the isfinite test. *seconds is
    // written only on success.
    if (end != t.c_str() + t.size() || !std::isfinite(v) || v < 0) return false;
    *seconds = v;
    return true;
}

// The parameter NAME stands for; false with the tool's usual message.
const EffectParameter* FindParameter(const std::vector<EffectParameter>& parameters, const std::string& name,
                                     std::string* error) {
    // Both sides are compared as port symbols, so "Wet/dry mix" and wet_dry_mix find the same
    // parameter. The pointer returned points into the caller's vector and lives as long as its
    // elements stay put.
    const std::string symbol = dm::PortSymbol(name);
    for (const EffectParameter& p : parameters)
        if (!symbol.empty() && dm::PortSymbol(p.name) == symbol) return &p;
    ParameterSetting unused;
    ResolveSetting(parameters, name + "=0", &unused, error);  // names the closest parameter
    return nullptr;
}

// The menu test comes first: an Indexed parameter that has a menu is Held, and one without a menu
// moves by whole steps.
ParameterAutomation::Shape ShapeOf(const EffectParameter& p) {
    if (!p.menu.empty() || p.info.unit == kAudioUnitParameterUnit_Boolean) return ParameterAutomation::Shape::Held;
    if (p.info.unit == kAudioUnitParameterUnit_Indexed) return ParameterAutomation::Shape::WholeSteps;
    return ParameterAutomation::Shape::Linear;
}

bool SplitAssignment(const std::string& text, const char* flag, std::string* name, std::string* value,
                     std::string* error) {
    // The first '=' splits, so a file path after it may hold further '=' characters. The name is
    // trimmed, the value is passed on as typed.
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        *error = std::string(flag) + " needs NAME=" + (std::string(flag) == "--set" ? "V0..V1" : "t0:v0,t1:v1,...") +
                 ", got \"" + text + "\"";
        return false;
    }
    *name = Trimmed(text.substr(0, equals));
    *value = text.substr(equals + 1);
    return true;
}

}  // namespace

bool IsRamp(const std::string& text) {
    const auto equals = text.find('=');
    return equals != std::string::npos && text.find("..", equals) != std::string::npos;
}

// Expects text that IsRamp accepts, so that ".." is present in the range. *automation is written
// only after both ends have resolved; a failure leaves it as it was.
bool ResolveRamp(const std::vector<EffectParameter>& parameters, const std::string& text,
                 ParameterAutomation* automation, std::string* error) {
    std::string name, range;
    if (!SplitAssignment(text, "--set", &name, &range, error)) return false;
    const EffectParameter* p = FindParameter(parameters, name, error);
    if (p == nullptr) return false;
    if (ShapeOf(*p) == ParameterAutomation::Shape::Held) {
        *error = "\"" + p->name + "\" is a " + (p->menu.empty() ? "switch" : "menu") +
                 " and cannot ramp; use --automate to change it at chosen times";
        return false;
    }
    // The first ".." splits the range: "1...5" becomes "1" and ".5".
    const auto dots = range.find("..");
    ParameterSetting from, to;
    if (!ResolveSetting(parameters, name + "=" + range.substr(0, dots), &from, error)) return false;
    if (!ResolveSetting(parameters, name + "=" + range.substr(dots + 2), &to, error)) return false;
    automation->id = p->id;
    automation->name = p->name;
    automation->shape = ShapeOf(*p);
    automation->overInput = true;
    // Both times are placeholders. With overInput set, the player ignores them and puts the points
    // at frame 0 and at the input's last frame count, so one resolved ramp serves inputs of
    // different lengths.
    automation->points = {{0.0, from.value}, {0.0, to.value}};  // the end is each input's length
    return true;
}

// Collects the breakpoints as text from either source first, then checks them in one shared loop,
// so a list and a file obey the same rules. On failure *automation may hold some of the points and
// is to be discarded.
bool ResolveAutomation(const std::vector<EffectParameter>& parameters, const std::string& text,
                       ParameterAutomation* automation, std::string* error) {
    std::string name, spec;
    if (!SplitAssignment(text, "--automate", &name, &spec, error)) return false;
    const EffectParameter* p = FindParameter(parameters, name, error);
    if (p == nullptr) return false;
    const std::string prefix = "--automate " + dm::PortSymbol(p->name) + ": ";

    // Each breakpoint as (where it was written, time text, value text).
    struct Item {
        std::string where, time, value;
    };
    std::vector<Item> items;
    // A ':' anywhere makes the text a list of breakpoints; without one it is the path of a file.
    if (spec.find(':') != std::string::npos) {
        std::stringstream list(spec);
        std::string item;
        for (int n = 1; std::getline(list, item, ','); ++n) {
            const auto colon = item.find(':');
            const std::string where = "breakpoint " + std::to_string(n) + " (\"" + Trimmed(item) + "\")";
            if (colon == std::string::npos) {
                *error = prefix + where + " needs TIME:VALUE";
                return false;
            }
            items.push_back({where, item.substr(0, colon), item.substr(colon + 1)});
        }
        // getline yields no empty item after a final ',', so "0:1,2:3," would pass as two
        // breakpoints without this test. An empty item in the middle is caught above, as it has no
        // ':'.
        if (!spec.empty() && spec.back() == ',') {
            *error = prefix + "a breakpoint is missing after the last ','";
            return false;
        }
    } else {
        std::ifstream file(spec, std::ios::binary);
        if (!file) {
            *error = prefix + "\"" + spec + "\" is neither breakpoints (t0:v0,t1:v1,...) nor a file that can be read";
            return false;
        }
        // One byte more than the limit is asked for, which tells a file of exactly the limit from
        // a longer one. A shorter file ends the read early, and gcount gives the bytes that
        // arrived.
        std::string content(static_cast<size_t>(kMaxFileBytes) + 1, '\0');
        file.read(&content[0], kMaxFileBytes + 1);
        content.resize(static_cast<size_t>(file.gcount()));
        if (content.size() > static_cast<size_t>(kMaxFileBytes)) {
            *error = prefix + spec + " is over 1 MiB: not a breakpoint file";
            return false;
        }
        std::stringstream lines(content);
        std::string line;
        for (int n = 1; std::getline(lines, line); ++n) {
            // The '#' remark is cut before trimming, so the blanks in front of it go too: "2 0.5
            // # up" becomes "2 0.5". Skipped lines still count in n, which keeps the reported
            // number equal to the line in the file.
            line = Trimmed(line.substr(0, line.find('#')));
            if (line.empty()) continue;
            // The first blank ends the time; everything after it is the value, so a value may
            // itself contain blanks.
            const auto gap = line.find_first_of(" \t");
            const std::string where = spec + " line " + std::to_string(n) + " (\"" + line + "\")";
            if (gap == std::string::npos) {
                *error = prefix + where + " needs a time and a value";
                return false;
            }
            items.push_back({where, line.substr(0, gap), line.substr(gap + 1)});
        }
    }
    // Reached with an empty file or one that holds nothing but remarks.
    if (items.empty()) {
        *error = prefix + "no breakpoints given";
        return false;
    }

    automation->points.clear();
    for (const Item& item : items) {
        Breakpoint point{};
        if (!ParseTime(item.time, &point.seconds)) {
            *error = prefix + item.where + ": the time must be a number of seconds from 0, not \"" +
                     Trimmed(item.time) + "\"";
            return false;
        }
        // Equal times are refused as well as falling ones. ValueAt relies on this: it divides by
        // the distance between neighbouring breakpoints.
        if (!automation->points.empty() && !(point.seconds > automation->points.back().seconds)) {
            *error = prefix + item.where + ": times must rise, and " + Seconds(point.seconds) + " comes after " +
                     Seconds(automation->points.back().seconds);
            return false;
        }
        ParameterSetting setting;
        std::string why;
        // The parameter's own name replaces what was typed, and the message goes to a local string
        // so that the breakpoint's place can be put in front of it.
        if (!ResolveSetting(parameters, p->name + "=" + item.value, &setting, &why)) {
            *error = prefix + item.where + ": " + why;
            return false;
        }
        point.value = setting.value;
        automation->points.push_back(point);
    }
    automation->id = p->id;
    automation->name = p->name;
    automation->shape = ShapeOf(*p);
    automation->overInput = false;
    return true;
}

// Compares ids, not names, so two spellings of one parameter are still found to be the same.
bool CheckDistinct(const std::vector<ParameterAutomation>& automations, std::string* error) {
    for (size_t i = 0; i < automations.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (automations[i].id == automations[j].id) {
                *error = "\"" + automations[i].name + "\" is given two motions (a ramp or --automate each); keep one";
                return false;
            }
        }
    }
    return true;
}

bool AutomationFits(const std::vector<ParameterAutomation>& automations, const std::string& input, int64_t frames,
                    int sampleRate, std::string* error) {
    const double length = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
    for (const ParameterAutomation& a : automations) {
        if (a.overInput || a.points.empty()) continue;
        const double last = a.points.back().seconds;
        // Times rise, so testing the last one covers the rest. The comparison is in whole frames,
        // and the very end is allowed: at 48000 Hz with 96000 frames, 2 s gives 96000 and passes,
        // while 2.0001 s rounds to 96005 and is refused.
        if (std::llround(last * sampleRate) > frames) {
            *error = "--automate " + dm::PortSymbol(a.name) + ": the breakpoint at " + Seconds(last) +
                     " is past the end of " + input + " (" + Seconds(length) + " long)";
            return false;
        }
    }
    return true;
}

// Converts times to frames once, kept as doubles so that a breakpoint may lie between two frames.
// The grid is 960 frames at 48000 Hz and at least 1, since Plan divides by it. An automation
// without points gets no lane, which lets ValueAt read front() and back() unchecked.
AutomationPlayer::AutomationPlayer(const std::vector<ParameterAutomation>& automations, double sampleRate,
                                   int64_t inputFrames, uint32_t maxFrames)
    : mGrid(static_cast<uint32_t>(std::max(1.0, std::round(sampleRate * kGridSeconds)))) {
    for (const ParameterAutomation& a : automations) {
        if (a.points.empty()) continue;
        Lane lane{a.id, a.shape, {}, {}, 0.0f};
        for (size_t i = 0; i < a.points.size(); ++i) {
            const double frame = a.overInput ? (i == 0 ? 0.0 : static_cast<double>(inputFrames))
                                             : a.points[i].seconds * sampleRate;
            lane.frames.push_back(frame);
            lane.values.push_back(a.points[i].value);
        }
        mLanes.push_back(std::move(lane));
    }
    // Reserves enough for the moving lanes at their densest plus one event for each breakpoint, so
    // Plan need not allocate during the render while calls stay within maxFrames.
    size_t held = 0;
    for (const ParameterAutomation& a : automations) held += a.points.size();
    mEvents.reserve(std::min<size_t>(mLanes.size() * (maxFrames / mGrid + 2), kGridEventBudget + mLanes.size()) +
                    held);
}

float AutomationPlayer::ValueAt(size_t index, double frame) const {
    const Lane& lane = mLanes[index];
    // The first value holds before the first breakpoint and the last value after the last one.
    // These two returns also cover a lane of one point and a ramp over an empty input, whose two
    // frames are both 0, so the division below is not reached with a zero distance.
    if (!(frame > lane.frames.front())) return lane.values.front();
    if (!(frame < lane.frames.back())) return lane.values.back();
    // upper_bound finds the first breakpoint after the frame; one before it is the last at or
    // before it. With frames 0 and 48000 and values 100 and 200, frame 12000 gives i = 0, a share
    // of 0.25 and the value 125.
    const size_t i = static_cast<size_t>(std::upper_bound(lane.frames.begin(), lane.frames.end(), frame) -
                                         lane.frames.begin()) - 1;
    if (lane.shape == ParameterAutomation::Shape::Held) return lane.values[i];
    const double share = (frame - lane.frames[i]) / (lane.frames[i + 1] - lane.frames[i]);
    const double value = lane.values[i] + (static_cast<double>(lane.values[i + 1]) - lane.values[i]) * share;
    return static_cast<float>(lane.shape == ParameterAutomation::Shape::WholeSteps ? std::round(value) : value);
}

// Records each value as last sent, so Plan makes no event for a lane that still stands at its
// start value. Stops at the first parameter the host refuses and returns that status.
OSStatus AutomationPlayer::SetStart(EffectHost& host) {
    for (size_t i = 0; i < mLanes.size(); ++i) {
        mLanes[i].last = ValueAt(i, 0.0);
        const OSStatus status = host.SetParameter(mLanes[i].id, mLanes[i].last);
        if (status != noErr) return status;
    }
    return noErr;
}

// Returns the player's own buffer, which the next call overwrites; use the events before planning
// another block.
const std::vector<AudioUnitParameterEvent>& AutomationPlayer::Plan(int64_t position, uint32_t frames) {
    mEvents.clear();
    if (mLanes.empty() || frames == 0) return mEvents;
    // Lines are followed in steps on a grid of frames counted from the
    // input's start, so the values do not depend on the block length; a call
    // spanning many steps takes every few, to carry no more than the budget.
    const uint64_t steps = (static_cast<uint64_t>(frames) / mGrid + 1) * mLanes.size();
    // Widens the step by a whole factor when a call would exceed the budget. At 48000 Hz, 480000
    // frames and two lanes make 501 * 2 = 1002 steps, so the factor is 4 and a step is 3840
    // frames. A block of 4096 frames makes 10 steps and keeps 960.
    const int64_t grid = static_cast<int64_t>(mGrid * ((steps + kGridEventBudget - 1) / kGridEventBudget));
    auto add = [&](size_t index, uint32_t offset) {
        Lane& lane = mLanes[index];
        const float value = ValueAt(index, static_cast<double>(position + offset));
        // Flat stretches produce no events. It also merges two menu breakpoints that round up to
        // the same frame: both look up the later value, and the second is dropped as a repeat.
        if (value == lane.last) return;
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Global;
        e.element = 0;
        e.parameter = lane.id;
        e.eventType = kParameterEvent_Immediate;
        e.eventValues.immediate.bufferOffset = offset;
        e.eventValues.immediate.value = value;
        mEvents.push_back(e);
        lane.last = value;
    };
    for (size_t index = 0; index < mLanes.size(); ++index) {
        const Lane& lane = mLanes[index];
        if (lane.shape == ParameterAutomation::Shape::Held) {
            // A menu or a switch changes on the first frame at or after its breakpoint.
            for (double frame : lane.frames) {
                // A breakpoint at frame 445.41 acts on frame 446, which is offset 190 in a block
                // that starts at 256. Rounding down would make ValueAt return the previous value.
                // An offset outside the block belongs to another call.
                const double offset = std::ceil(frame) - static_cast<double>(position);
                if (offset >= 0 && offset < frames) add(index, static_cast<uint32_t>(offset));
            }
            continue;
        }
        // Starts at the first multiple of the step at or after position: with a step of 960,
        // position 1000 gives 1920 and position 960 gives 960 itself. A corner between two steps
        // shows up at the next step.
        for (int64_t frame = (position + grid - 1) / grid * grid; frame < position + frames; frame += grid)
            add(index, static_cast<uint32_t>(frame - position));
    }
    // Lane by lane above; into offset order, keeping the order at one offset
    // (an insertion sort, as the platform sorts a call's events).
    const auto offset = [](const AudioUnitParameterEvent& e) { return e.eventValues.immediate.bufferOffset; };
    for (size_t i = 1; i < mEvents.size(); ++i) {
        const AudioUnitParameterEvent e = mEvents[i];
        size_t j = i;
        // The strict comparison stops at an equal offset; with >= events at one offset would
        // change places. The sort works inside mEvents and needs no further memory.
        for (; j > 0 && offset(mEvents[j - 1]) > offset(e); --j) mEvents[j] = mEvents[j - 1];
        mEvents[j] = e;
    }
    return mEvents;
}

}  // namespace dmfx
