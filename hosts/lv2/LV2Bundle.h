// What an effect's LV2 bundle says beyond the effect's own parameter
// descriptions: its URIs, class, comment, presets. One small table per
// effect (DilatoneBundle.cpp, ModalineBundle.cpp), read by the adapter
// and by the .ttl generator, so the two always agree on the ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "AudioUnitTypes.h"

struct LV2PresetValue {
    const char* symbol;  // port symbol of a parameter
    float value;
};

// Parameters a preset leaves out keep their defaults.
struct LV2Preset {
    const char* slug;   // last part of the preset's URI
    const char* label;  // what hosts show
    const LV2PresetValue* values;
    size_t valueCount;
};

struct LV2BundleInfo {
    const char* name;        // bundle folder <name>.lv2, binary <name>.so
    const char* uri;         // plug-in URIs are <uri>:mono and <uri>:stereo
    AudioComponentFactoryFunction factory;
    const char* pluginClass; // e.g. "lv2:SpectralPlugin"
    const char* comment;
    // An even, non-zero minor version marks a stable release for hosts.
    uint32_t minorVersion;
    uint32_t microVersion;
    bool reportsLatency;          // adds a latency output port
    const char* expensiveSymbol;  // a parameter costly to change (or null)
    const LV2Preset* presets;
    size_t presetCount;
};

// The two variants every effect ships in.
constexpr uint32_t kLV2VariantCount = 2;
inline uint32_t LV2VariantChannels(uint32_t variant) { return variant == 0 ? 1 : 2; }
inline const char* LV2VariantSuffix(uint32_t variant) { return variant == 0 ? "mono" : "stereo"; }
inline std::string LV2VariantURI(const LV2BundleInfo& bundle, uint32_t variant) {
    return std::string(bundle.uri) + ":" + LV2VariantSuffix(variant);
}

// Port indices: audio inputs, audio outputs, one control input per
// parameter in the effect's parameter-list order, then the latency output.
struct LV2PortLayout {
    uint32_t channels;
    uint32_t parameters;
    bool latency;

    uint32_t AudioIn(uint32_t channel) const { return channel; }
    uint32_t AudioOut(uint32_t channel) const { return channels + channel; }
    uint32_t Control(uint32_t parameter) const { return 2 * channels + parameter; }
    uint32_t Latency() const { return 2 * channels + parameters; }
    uint32_t Count() const { return 2 * channels + parameters + (latency ? 1 : 0); }
};

// Audio port symbols and names: in/out, or in_l, in_r, out_l, out_r.
std::string LV2AudioPortSymbol(uint32_t channels, uint32_t channel, bool output);
std::string LV2AudioPortName(uint32_t channels, uint32_t channel, bool output);
