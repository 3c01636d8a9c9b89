// A fuzz target body for any effect built on the effect base: the bytes
// decide the format, then a sequence of parameter changes (any float),
// scheduled changes, renders of any length up to the maximum with any
// samples, resets and bypass switches. It aborts when a render fails or
// when finite, bounded input ever gives non-finite output.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AudioUnitTypes.h"

int FuzzEffect(AudioComponentFactoryFunction factory, const uint8_t* data, size_t size);
