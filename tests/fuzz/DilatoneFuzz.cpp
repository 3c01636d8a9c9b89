#include <cstdlib>

#include "Dilatone.h"
#include "EffectFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    srand(1);  // the phase tables draw from the C library generator: same input, same run
    return FuzzEffect(DilatoneFactory, data, size);
}
