// A Modaline instance with one initialised channel, its kernel called
// directly, and white noise from a seeded generator.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "Modaline.h"
#include "ModalineBank.h"
#include "TestSignals.h"

using dmtest::Bank;
using dmtest::Noise;

inline std::vector<float> Impulse(size_t frames) {
    std::vector<float> v(frames, 0.0f);
    if (frames > 0) v[0] = 1.0f;
    return v;
}
