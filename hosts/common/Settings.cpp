/*
 * Turns what a user types for parameters and presets into id and value pairs, and prints values
 * and parameter tables for people. ResolveSetting splits NAME=VALUE, finds the parameter by
 * comparing port symbols, then reads the value as a menu entry, a number or an on/off word before
 * checking it against the range. ResolvePreset appends a preset's values to the same kind of list.
 * Failures return false with a one-line message, which suggests a close name where one is found,
 * and leave the caller's setting or list untouched.
 */
#include "Settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ParameterTable.h"
#include "common/PortSymbol.h"

namespace dmfx {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Strips spaces and tabs only; text of nothing else becomes empty.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A finite number and nothing else ("1e3", "-40", " 2 "); false otherwise.
bool ParseNumber(const std::string& text, double* value) {
    const std::string t = Trimmed(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // The end pointer must reach the end of the text, so "10 Hz" is refused. strtod also accepts
    // "inf" and "nan" and returns infinity for a number too large; the finite check refuses these.
    // *value is written only on success.
    if (end != t.c_str() + t.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool IsWholeNumberUnit(AudioUnitParameterUnit unit) {
    return unit == kAudioUnitParameterUnit_Indexed || unit == kAudioUnitParameterUnit_Boolean;
}

std::string JoinMenu(const std::vector<std::string>& menu, const char* separator) {
    std::string joined;
    for (size_t i = 0; i < menu.size(); ++i) joined += (i ? separator : "") + menu[i];
    return joined;
}

std::string UnitName(AudioUnitParameterUnit unit) {
    return unit == kAudioUnitParameterUnit_Boolean ? "0 or 1" : ParameterUnitSymbol(unit);
}

bool ResolveMenuValue(const EffectParameter& p, const std::string& text, double* value, std::string* error) {
    // One rule for every host (an LV2 port carries the index): a whole number
    // from 0 to count-1 is the index; anything else must be one of the
    // strings. Menus whose strings are numbers ("FFT Size": 512 ... 65536)
    // never hold a string below their count, so "3" is index 3 (4096) and
    // "4096" is the string.
    double index;
    // For a menu of 3 entries "2" is an index, while "3", "-1" and "1.5" are not and go on to be
    // compared with the strings.
    if (ParseNumber(text, &index) && index == std::floor(index) && index >= 0 &&
        index < static_cast<double>(p.menu.size())) {
        *value = index;
        return true;
    }
    // Comparing symbols lets another spelling of an entry match, as with parameter names. Text
    // that yields an empty symbol must match nothing, or it would select an entry whose symbol is
    // empty too.
    const std::string symbol = dm::PortSymbol(text);
    for (size_t i = 0; i < p.menu.size(); ++i) {
        if (!symbol.empty() && dm::PortSymbol(p.menu[i]) == symbol) {
            *value = static_cast<double>(i);
            return true;
        }
    }
    const std::string closest = ClosestName(text, p.menu);
    *error = Quoted(p.name) + " has no value " + Quoted(Trimmed(text)) +
             (closest.empty() ? "" : " (did you mean " + Quoted(closest) + "?)") + "; choose one of: " +
             JoinMenu(p.menu, ", ") + " (or its index, 0 to " + std::to_string(p.menu.size() - 1) + ")";
    return false;
}

// Takes only the words: ResolveSetting tries ParseNumber first, so "0" and "1" do not get here.
bool ResolveBoolean(const std::string& text, double* value) {
    const std::string s = dm::PortSymbol(text);
    if (s == "on" || s == "true" || s == "yes") return *value = 1, true;
    if (s == "off" || s == "false" || s == "no") return *value = 0, true;
    return false;
}

std::string PresetLabels(const dm::EffectInfo& effect) {
    std::string labels;
    for (size_t i = 0; i < effect.presetCount; ++i) labels += (i ? ", " : "") + Quoted(effect.presets[i].label);
    return labels;
}

}  // namespace

// Tries one more digit at a time until the text reads back as the same float; 9 significant digits
// are enough for any finite one. For 100, one and two digits give "1e+02", which is skipped, and
// three give "100". %g writes an exponent below 1e-4, or where the digits allowed are fewer than
// those before the point, so under 1e9 nine digits always reach a plain form.
std::string FormatValue(float value) {
    char text[32];
    for (int precision = 1; precision <= 9; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, static_cast<double>(value));
        // "100", not "1e+02", for every value a person would type in full.
        const bool plainRange = std::fabs(value) >= 1e-4f && std::fabs(value) < 1e9f;
        if (plainRange && std::strchr(text, 'e')) continue;
        if (std::strtof(text, nullptr) == value) break;
    }
    return text;
}

bool ResolveSetting(const std::vector<EffectParameter>& parameters, const std::string& text,
                    ParameterSetting* setting, std::string* error) {
    // Splits at the first equals sign; a later one stays in the value.
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "--set needs NAME=VALUE, got " + Quoted(text);
        return false;
    }
    const std::string name = Trimmed(text.substr(0, equals));
    const std::string valueText = text.substr(equals + 1);
    const std::string symbol = dm::PortSymbol(name);

    const EffectParameter* found = nullptr;
    for (const EffectParameter& p : parameters) {
        if (!symbol.empty() && dm::PortSymbol(p.name) == symbol) found = &p;
    }
    if (!found) {
        std::vector<std::string> names;
        for (const EffectParameter& p : parameters) names.push_back(p.name);
        std::string message = "unknown parameter " + Quoted(name);
        const std::string closest = ClosestName(name, names);
        message += closest.empty() ? "; the parameters are: " + JoinMenu(names, ", ")
                                   : " (did you mean " + Quoted(closest) + ", " + dm::PortSymbol(closest) + "?)";
        *error = message;
        return false;
    }

    const EffectParameter& p = *found;
    const AudioUnitParameterInfo& info = p.info;
    double value = 0;
    // A menu resolves by index or string. Otherwise a number is tried first, and on/off words only
    // if that fails and the unit is Boolean.
    if (!p.menu.empty()) {
        if (!ResolveMenuValue(p, valueText, &value, error)) return false;
    } else if (!ParseNumber(valueText, &value) &&
               !(info.unit == kAudioUnitParameterUnit_Boolean && ResolveBoolean(valueText, &value))) {
        *error = Quoted(p.name) + " needs a number from " + FormatValue(info.minValue) + " to " +
                 FormatValue(info.maxValue) + ", not " + Quoted(Trimmed(valueText));
        return false;
    }
    // A menu value is already a whole index, so this catches the likes of "0.5" for an Indexed or
    // Boolean parameter without a menu.
    if (IsWholeNumberUnit(info.unit) && value != std::floor(value)) {
        *error = Quoted(p.name) + " needs a whole number, not " + Quoted(Trimmed(valueText));
        return false;
    }
    // Compare as the effect will store it: a single-precision value.
    const float stored = static_cast<float>(value);
    // With a minimum of 0.1f, which is slightly above the double 0.1, typing "0.1" would fail as a
    // double but passes once rounded to float.
    if (!(stored >= info.minValue && stored <= info.maxValue)) {
        *error = Quoted(p.name) + " must be from " + FormatValue(info.minValue) + " to " +
                 FormatValue(info.maxValue) + (UnitName(info.unit).empty() || info.unit == kAudioUnitParameterUnit_Boolean
                                                   ? ""
                                                   : " " + UnitName(info.unit)) +
                 ", not " + Trimmed(valueText);
        return false;
    }
    setting->id = p.id;
    setting->value = stored;
    return true;
}

std::string DescribeParameters(const std::vector<EffectParameter>& parameters) {
    // The widths start at the lengths of the headings NAME and SYMBOL, so short names cannot make
    // a column narrower than its title.
    size_t nameWidth = 4, symbolWidth = 6;
    for (const EffectParameter& p : parameters) {
        nameWidth = std::max(nameWidth, p.name.size());
        symbolWidth = std::max(symbolWidth, dm::PortSymbol(p.name).size());
    }
    // Pads but never cuts: an entry longer than its column pushes the rest of its line to the
    // right.
    auto pad = [](std::string s, size_t width) { return s.append(width > s.size() ? width - s.size() : 0, ' '); };
    std::string table = pad("NAME", nameWidth + 2) + pad("SYMBOL", symbolWidth + 2) + pad("RANGE", 16) +
                        pad("DEFAULT", 10) + "UNIT\n";
    for (const EffectParameter& p : parameters) {
        const AudioUnitParameterInfo& info = p.info;
        std::string defaultText = FormatValue(info.defaultValue);
        const auto defaultIndex = static_cast<size_t>(info.defaultValue);
        // A menu parameter shows its default as text: default 2 prints the third entry. A default
        // outside the menu stays a number.
        if (!p.menu.empty() && info.defaultValue >= 0 && defaultIndex < p.menu.size()) {
            defaultText = p.menu[defaultIndex];
        }
        std::string line = pad(p.name, nameWidth + 2) + pad(dm::PortSymbol(p.name), symbolWidth + 2) +
                           pad(p.menu.empty() ? FormatValue(info.minValue) + " to " + FormatValue(info.maxValue)
                                              : "menu",
                               16) +
                           pad(defaultText, 10) + UnitName(info.unit);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        table += line + "\n";
        // The choices get a line of their own, indented to start under the SYMBOL column.
        if (!p.menu.empty()) table += pad("", nameWidth + 2) + "values: " + JoinMenu(p.menu, " | ") + "\n";
    }
    return table;
}

bool ResolvePreset(const dm::EffectInfo& effect, const std::string& typed, std::vector<ParameterSetting>* settings,
                   std::string* error) {
    const dm::EffectPreset* preset = dm::FindPreset(effect, typed);
    if (preset == nullptr) {
        std::vector<std::string> labels;
        for (size_t i = 0; i < effect.presetCount; ++i) labels.push_back(effect.presets[i].label);
        const std::string closest = ClosestName(typed, labels);
        *error = "unknown preset " + Quoted(typed) + " for " + effect.name;
        // The shortest useful hint wins: a close label, else that there are no presets, else the
        // full list.
        if (!closest.empty()) *error += " (did you mean " + Quoted(closest) + "?)";
        else if (labels.empty()) *error += "; it has no presets";
        else *error += "; the presets are: " + PresetLabels(effect);
        return false;
    }
    // EffectStream::Begin sets the list in order, so for an id that appears twice the later value
    // stays. Keep appending here, or a preset would override settings given after it.
    for (size_t i = 0; i < preset->valueCount; ++i) settings->push_back({preset->values[i].id, preset->values[i].value});
    return true;
}

}  // namespace dmfx
