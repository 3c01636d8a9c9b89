/*
 * Runs the shared effect fuzz body on the effect ModalineFactory makes.
 */
#include "EffectFuzz.h"
#include "Modaline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzEffect(ModalineFactory, data, size); }
