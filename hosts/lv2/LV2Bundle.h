// How an effect of the catalogue becomes an LV2 bundle: its variants and
// their URIs, and the port layout the adapter and the .ttl generator share,
// so the two always agree on the ports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "EffectCatalogue.h"

// The two variants every effect ships in.
constexpr uint32_t kLV2VariantCount = 2;
inline uint32_t LV2VariantChannels(uint32_t variant) { return variant == 0 ? 1 : 2; }
inline const char* LV2VariantSuffix(uint32_t variant) { return variant == 0 ? "mono" : "stereo"; }
inline std::string LV2VariantURI(const dm::EffectInfo& effect, uint32_t variant) {
    return std::string(effect.lv2URI) + ":" + LV2VariantSuffix(variant);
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
