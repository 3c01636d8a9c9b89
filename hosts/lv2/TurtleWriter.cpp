/*
 * Builds the three Turtle texts of a bundle as strings: the manifest that lists the plug-ins and
 * presets, the full description of each variant's ports, and the presets' values. The port writers
 * leave their last statement unterminated, so that PluginTurtle can choose the semicolon or full
 * stop that follows. Shared functions for URIs and port symbols, and LV2PortLayout for port
 * numbers, tie the texts to each other and to the running plug-in. Non-finite numbers and unusable
 * preset values throw TurtleError.
 */
#include "TurtleWriter.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <sstream>

#include "Names.h"
#include "common/PortSymbol.h"

namespace {

const char* kPrefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
    "\n";

// The licence the bundles are published under (the project's LICENSE file).
const char* kLicense = "http://opensource.org/licenses/isc";
// Who looks after the plug-ins. There is no public web page: the home is
// the repository's README, which the build copies into each bundle, so the
// relative reference resolves to a file beside the .ttl.
const char* kMaintainerName = "Dilatone and Modaline developers";

std::string URI(const std::string& uri) { return "<" + uri + ">"; }

// Both the manifest and the presets text name a preset through this function, so that a host can
// match the two. A slug of warm gives the effect's URI followed by :preset:warm.
std::string PresetURI(const dm::EffectInfo& effect, const dm::EffectPreset& preset) {
    return std::string(effect.lv2URI) + ":preset:" + preset.slug;
}

// Null means that no LV2 unit is written for the parameter; that covers Boolean and Indexed, which
// WriteControlPort turns into port properties, and every other unit without a case here.
const char* UnitOf(AudioUnitParameterUnit unit) {
    switch (unit) {
        case kAudioUnitParameterUnit_Hertz: return "units:hz";
        case kAudioUnitParameterUnit_Seconds: return "units:s";
        case kAudioUnitParameterUnit_Milliseconds: return "units:ms";
        case kAudioUnitParameterUnit_Cents: return "units:cent";
        case kAudioUnitParameterUnit_Percent: return "units:pc";
        case kAudioUnitParameterUnit_Decibels: return "units:db";
        case kAudioUnitParameterUnit_SampleFrames: return "units:frame";
        case kAudioUnitParameterUnit_RelativeSemiTones: return "units:semitone12TET";
        case kAudioUnitParameterUnit_BPM: return "units:bpm";
        default: return nullptr;
    }
}

// The display kind is a value spread over several flag bits, so the field is masked and compared
// as a whole, leaving unrelated flags out of the test.
bool IsLogarithmic(const AudioUnitParameterInfo& info) {
    return (info.flags & kAudioUnitParameterFlag_DisplayMask) == kAudioUnitParameterFlag_DisplayLogarithmic;
}

// Optional clauses each begin with the semicolon that ends the clause before, so any of them can
// be left out without spoiling the syntax. The block closes without punctuation, which the caller
// adds.
void WriteControlPort(std::ostream& out, const dm::EffectInfo& effect, const EffectParameter& p, uint32_t index) {
    const AudioUnitParameterInfo& info = p.info;
    // Presets address the port by this symbol, so it must be derived exactly as in PresetsTurtle.
    const std::string symbol = dm::PortSymbol(p.name);
    out << "\tlv2:port [\n"
        << "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << dm::EscapedQuoted(symbol) << " ;\n"
        << "\t\tlv2:name " << dm::EscapedQuoted(p.name) << " ;\n"
        << "\t\tlv2:default " << TurtleNumber(info.defaultValue) << " ;\n"
        << "\t\tlv2:minimum " << TurtleNumber(info.minValue) << " ;\n"
        << "\t\tlv2:maximum " << TurtleNumber(info.maxValue);

    // Gathered first, since they share one lv2:portProperty clause and an empty list must write
    // none. An Indexed parameter with a menu gives lv2:integer , lv2:enumeration.
    std::vector<std::string> properties;
    if (info.unit == kAudioUnitParameterUnit_Boolean) {
        properties.push_back("lv2:toggled");
    } else if (info.unit == kAudioUnitParameterUnit_Indexed) {
        properties.push_back("lv2:integer");
        if (!p.menu.empty()) properties.push_back("lv2:enumeration");
    }
    if (IsLogarithmic(info)) properties.push_back("pprops:logarithmic");
    if (p.id == effect.expensiveParameter) properties.push_back("pprops:expensive");
    for (size_t i = 0; i < properties.size(); ++i) out << (i == 0 ? " ;\n\t\tlv2:portProperty " : " , ") << properties[i];

    if (const char* unit = UnitOf(info.unit)) out << " ;\n\t\tunits:unit " << unit;
    if (effect.parameters && effect.parameters->Has(p.id) && effect.parameters->Row(p.id).comment)
        out << " ;\n\t\trdfs:comment " << dm::EscapedQuoted(effect.parameters->Row(p.id).comment);
    if (!p.menu.empty()) {
        out << " ;\n\t\tlv2:scalePoint ";
        for (size_t i = 0; i < p.menu.size(); ++i)
            out << (i == 0 ? "" : " , ") << "[\n\t\t\trdfs:label " << dm::EscapedQuoted(p.menu[i]) << " ;\n\t\t\trdf:value " << i
                << "\n\t\t]";
    }
    out << "\n\t] ";
}

// The stereo variant's channels form one input and one output group, so
// hosts pair them and know which is left and which is right.
std::string GroupURI(const std::string& pluginURI, bool output) {
    return pluginURI + (output ? ":group:out" : ":group:in");
}

void WriteAudioPort(std::ostream& out, const std::string& pluginURI, uint32_t channels, uint32_t channel, bool output,
                    uint32_t index) {
    out << "\tlv2:port [\n"
        << "\t\ta lv2:AudioPort , " << (output ? "lv2:OutputPort" : "lv2:InputPort") << " ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol " << dm::EscapedQuoted(LV2AudioPortSymbol(channels, channel, output)) << " ;\n"
        << "\t\tlv2:name " << dm::EscapedQuoted(LV2AudioPortName(channels, channel, output));
    // Group and designation are written for stereo alone; the group URIs must be the ones
    // WriteStereoGroups defines, hence GroupURI in both.
    if (channels == 2) {
        out << " ;\n\t\tpg:group " << URI(GroupURI(pluginURI, output)) << " ;\n"
            << "\t\tlv2:designation " << (channel == 0 ? "pg:left" : "pg:right");
    }
    out << "\n\t] ";
}

// Writes two complete statements of their own, so it has to run before the plug-in's statement is
// opened. The pg:source line tells hosts that the output group carries the processed input group.
void WriteStereoGroups(std::ostream& out, const std::string& pluginURI) {
    const std::string in = GroupURI(pluginURI, false), outGroup = GroupURI(pluginURI, true);
    out << URI(in) << "\n"
        << "\ta pg:StereoGroup , pg:InputGroup ;\n"
        << "\tlv2:symbol \"in\" ;\n"
        << "\trdfs:label \"Input\" .\n\n"
        << URI(outGroup) << "\n"
        << "\ta pg:StereoGroup , pg:OutputGroup ;\n"
        << "\tlv2:symbol \"out\" ;\n"
        << "\trdfs:label \"Output\" ;\n"
        << "\tpg:source " << URI(in) << " .\n\n";
}

// Describes the value the adapter's WriteLatency stores, a whole number of frames, hence
// lv2:integer and the frame unit.
void WriteLatencyPort(std::ostream& out, uint32_t index) {
    out << "\tlv2:port [\n"
        << "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
        << "\t\tlv2:index " << index << " ;\n"
        << "\t\tlv2:symbol \"latency\" ;\n"
        << "\t\tlv2:name \"Latency\" ;\n"
        << "\t\tlv2:designation lv2:latency ;\n"
        << "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
        << "\t\tlv2:minimum 0 ;\n"
        << "\t\tunits:unit units:frame\n\t] ";
}

}  // namespace

std::string TurtleNumber(float value) {
    // Infinity and NaN have no plain decimal form, so generation stops here instead of writing a
    // text hosts cannot parse.
    if (!std::isfinite(value)) throw TurtleError("a parameter description holds a non-finite number");
    // Plain decimals: "1.1e+02" would be a double, "3" an integer, and
    // hosts restoring a preset may take only floats for a control port.
    char text[64];
    // With no precision given, 0.1f comes out as 0.1 and not as a longer expansion. The longest
    // float in this form takes about fifty characters, so 64 suffice; to_chars writes no
    // terminating null, so the string is cut at result.ptr.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string number(text, result.ptr);
    // A whole number comes out bare, so 110 becomes 110.0.
    if (number.find('.') == std::string::npos) number += ".0";
    return number;
}

std::string BundleBinaryName(const dm::EffectInfo& effect) { return std::string(effect.displayName) + ".so"; }
std::string BundlePluginFileName(const dm::EffectInfo& effect) { return std::string(effect.displayName) + ".ttl"; }

// The manifest holds just enough to find things: each variant's type, version and binary, and the
// file that rdfs:seeAlso names for the rest. The versions are repeated in PluginTurtle from the
// same fields, so the two texts agree.
std::string ManifestTurtle(const dm::EffectInfo& effect) {
    std::ostringstream out;
    out << kPrefixes;
    for (uint32_t v = 0; v < kLV2VariantCount; ++v) {
        out << URI(LV2VariantURI(effect, v)) << "\n"
            << "\ta lv2:Plugin ;\n"
            << "\tlv2:minorVersion " << effect.lv2MinorVersion << " ;\n"
            << "\tlv2:microVersion " << effect.lv2MicroVersion << " ;\n"
            << "\tlv2:binary " << URI(BundleBinaryName(effect)) << " ;\n"
            << "\trdfs:seeAlso " << URI(BundlePluginFileName(effect)) << " .\n\n";
    }
    // One entry serves both variants, since their control symbols are the same.
    for (size_t i = 0; i < effect.presetCount; ++i) {
        const dm::EffectPreset& preset = effect.presets[i];
        out << URI(PresetURI(effect, preset)) << "\n\ta pset:Preset ;\n\tlv2:appliesTo ";
        for (uint32_t v = 0; v < kLV2VariantCount; ++v) out << (v == 0 ? "" : " , ") << URI(LV2VariantURI(effect, v));
        out << " ;\n\trdfs:seeAlso " << URI(kBundlePresetsFileName) << " .\n\n";
    }
    return out.str();
}

// The order of parameters fixes the control port indices, so it must be the order the effect
// itself reports, from which Instantiate builds its arrays.
std::string PluginTurtle(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters) {
    std::ostringstream out;
    out << kPrefixes;
    for (uint32_t v = 0; v < kLV2VariantCount; ++v) {
        const uint32_t channels = LV2VariantChannels(v);
        // For stereo with five parameters this puts the controls at 4 to 8 and the latency, if
        // reported, at 9, the same numbers ConnectPort resolves.
        const LV2PortLayout layout{channels, static_cast<uint32_t>(parameters.size()), effect.reportsLatency};
        const std::string variantName = v == 0 ? " (mono)" : " (stereo)";
        const std::string pluginURI = LV2VariantURI(effect, v);
        if (channels == 2) WriteStereoGroups(out, pluginURI);
        out << URI(pluginURI) << "\n"
            // A plug-in is a doap:Project, which doap:maintainer and doap:license describe.
            << "\ta lv2:Plugin , " << effect.lv2Class << " , doap:Project ;\n"
            << "\tdoap:name " << dm::EscapedQuoted(effect.displayName + variantName) << " ;\n"
            << "\tdoap:license " << URI(kLicense) << " ;\n"
            << "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " << dm::EscapedQuoted(kMaintainerName) << " ;\n"
            << "\t\tfoaf:homepage " << URI(kBundleReadmeFileName) << "\n\t] ;\n"
            << "\tlv2:minorVersion " << effect.lv2MinorVersion << " ;\n"
            << "\tlv2:microVersion " << effect.lv2MicroVersion << " ;\n"
            << "\trdfs:comment " << dm::EscapedQuoted(effect.comment) << " ;\n"
            // run() never allocates, locks or waits: whatever any parameter
            // value needs is made at activation.
            << "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options , bufsz:fixedBlockLength ;\n"
            << "\topts:supportedOption bufsz:maxBlockLength , bufsz:minBlockLength , bufsz:nominalBlockLength ;\n";
        if (channels == 2) {
            out << "\tpg:mainInput " << URI(GroupURI(pluginURI, false)) << " ;\n"
                << "\tpg:mainOutput " << URI(GroupURI(pluginURI, true)) << " ;\n";
        }
        for (uint32_t c = 0; c < channels; ++c) {
            WriteAudioPort(out, pluginURI, channels, c, false, layout.AudioIn(c));
            out << ";\n";
        }
        for (uint32_t c = 0; c < channels; ++c) {
            WriteAudioPort(out, pluginURI, channels, c, true, layout.AudioOut(c));
            out << ";\n";
        }
        for (uint32_t i = 0; i < parameters.size(); ++i) {
            WriteControlPort(out, effect, parameters[i], layout.Control(i));
            // A semicolon keeps the plug-in's statement open for another port. The last control
            // ends it with a full stop, unless the latency port follows and does so itself.
            out << (i + 1 < parameters.size() || layout.latency ? ";\n" : ".\n\n");
        }
        if (layout.latency) {
            WriteLatencyPort(out, layout.Latency());
            out << ".\n\n";
        }
    }
    return out.str();
}

// Starts from every parameter's default and lays the preset's values over them, so loading a
// preset leaves no control at its earlier setting. Should a preset set one parameter twice, the
// later value wins. An error throws, and no text at all is returned.
std::string PresetsTurtle(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters) {
    std::ostringstream out;
    out << kPrefixes;
    for (size_t i = 0; i < effect.presetCount; ++i) {
        const dm::EffectPreset& preset = effect.presets[i];
        std::vector<float> values;
        for (const EffectParameter& p : parameters) values.push_back(p.info.defaultValue);
        for (size_t j = 0; j < preset.valueCount; ++j) {
            const dm::PresetValue& set = preset.values[j];
            size_t k = 0;
            while (k < parameters.size() && parameters[k].id != set.id) ++k;
            if (k == parameters.size())
                throw TurtleError(std::string("preset \"") + preset.label + "\" sets unknown parameter " +
                                  std::to_string(set.id));
            // The bounds themselves are allowed, and the negated form refuses NaN as well.
            if (!(set.value >= parameters[k].info.minValue && set.value <= parameters[k].info.maxValue))
                throw TurtleError(std::string("preset \"") + preset.label + "\" sets " + parameters[k].name +
                                  " out of range");
            values[k] = set.value;
        }
        out << URI(PresetURI(effect, preset)) << "\n\ta pset:Preset ;\n\tlv2:appliesTo ";
        for (uint32_t v = 0; v < kLV2VariantCount; ++v) out << (v == 0 ? "" : " , ") << URI(LV2VariantURI(effect, v));
        out << " ;\n\trdfs:label " << dm::EscapedQuoted(preset.label);
        // Ports are named by symbol and not by index, since the index depends on the variant: the
        // first control is port 2 in mono and port 4 in stereo.
        for (size_t k = 0; k < parameters.size(); ++k)
            out << " ;\n\tlv2:port [\n\t\tlv2:symbol " << dm::EscapedQuoted(dm::PortSymbol(parameters[k].name))
                << " ;\n\t\tpset:value " << TurtleNumber(values[k]) << "\n\t]";
        out << " .\n\n";
    }
    return out.str();
}
