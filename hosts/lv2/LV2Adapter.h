// The LV2 side of any effect built on the effect base: one descriptor per
// variant (mono, stereo) of an effect of the catalogue. An instance drives its effect through
// the plug-in interface (EffectHost) alone, tells it what the host states of
// its run() calls, and renders each run() in slices of at most the effect's
// maximum.
#pragma once

#include <cstdint>
#include <string>

#include <lv2/core/lv2.h>

#include "LV2Bundle.h"

class LV2Variants {
public:
    explicit LV2Variants(const dm::EffectInfo& effect);
    LV2Variants(const LV2Variants&) = delete;
    LV2Variants& operator=(const LV2Variants&) = delete;

    // Null past the last variant.
    const LV2_Descriptor* Descriptor(uint32_t index) const;

    // The descriptor and what the adapter needs to build an instance of it.
    struct Variant {
        LV2_Descriptor descriptor;  // first: the host hands its address back
        const dm::EffectInfo* effect;
        uint32_t channels;
    };

private:
    std::string mURIs[kLV2VariantCount];
    Variant mVariants[kLV2VariantCount];
};

// Slice length when the host states no block length.
constexpr uint32_t kLV2DefaultMaxFrames = 4096;
