// The one symbol a bundle's binary exports. Built once per bundle, with
// DM_LV2_BUNDLE naming the function that returns its LV2BundleInfo.
#include "LV2Adapter.h"

#ifndef DM_LV2_BUNDLE
#error "DM_LV2_BUNDLE must name the bundle's description function"
#endif

const LV2BundleInfo& DM_LV2_BUNDLE();

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    static const LV2Variants variants(DM_LV2_BUNDLE());
    return variants.Descriptor(index);
}
