// The effects linked into this build of the tool. DMFX_WITH_DILATONE and
// DMFX_WITH_MODALINE follow the targets that exist; DMFX_WITH_TEST_EFFECT
// is set only for the copy of the tool the tests run.
#include "EffectRegistry.h"

#if DMFX_WITH_DILATONE
extern "C" AudioComponentPlugInInterface* DilatoneFactory(const AudioComponentDescription*);
#endif
#if DMFX_WITH_MODALINE
extern "C" AudioComponentPlugInInterface* ModalineFactory(const AudioComponentDescription*);
#endif
#if DMFX_WITH_TEST_EFFECT
extern "C" AudioComponentPlugInInterface* GainTestEffectFactory(const AudioComponentDescription*);
#endif

namespace dmfx {

const std::vector<EffectEntry>& AvailableEffects() {
    static const std::vector<EffectEntry> effects = {
#if DMFX_WITH_DILATONE
        {"dilatone", "spectral peak warp: moves every spectral peak along a power law", DilatoneFactory},
#endif
#if DMFX_WITH_MODALINE
        {"modaline", "bank of up to 120 band-pass filters tuned to a musical scale", ModalineFactory},
#endif
#if DMFX_WITH_TEST_EFFECT
        {"gaintest", "test-only gain with a reported latency and tail", GainTestEffectFactory},
#endif
    };
    return effects;
}

}  // namespace dmfx
