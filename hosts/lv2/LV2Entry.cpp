// The one symbol a bundle's binary exports. Built once per bundle, with
// DM_LV2_EFFECT naming the catalogue row (its command-line name).
#include <cstdlib>

#include "LV2Adapter.h"

#ifndef DM_LV2_EFFECT
#error "DM_LV2_EFFECT must name the bundle's effect in the catalogue"
#endif

namespace {

const dm::EffectInfo& BundleEffect() {
    const dm::EffectInfo* effect = dm::FindEffect(dm::Effects(), DM_LV2_EFFECT);
    // The build names a row that exists; anything else is a broken build.
    if (effect == nullptr) std::abort();
    return *effect;
}

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    static const LV2Variants variants(BundleEffect());
    return variants.Descriptor(index);
}
