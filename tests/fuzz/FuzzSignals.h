// What the effect fuzz targets share: hostile parameter values and input
// audio decoded from the fuzzer's bytes, a per-input frame budget, and the
// abort that reports a fault.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"

// Past this the input counts as unbounded: an effect's arithmetic may
// overflow to infinity legitimately.
constexpr float kBoundedInput = 1.0e4f;
// Audio rendered per input, so each run stays short.
constexpr uint64_t kFrameBudget = 1u << 15;

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

struct XorShift {
    uint32_t state;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.0f - 1.0f;
    }
};

// Any float, a value inside [lo, hi], a whole number around the range (for
// menus and counts) or one of the values hosts get wrong.
inline float FuzzValue(FuzzInput& in, float lo, float hi) {
    static const float kSpecial[] = {NAN, -NAN, INFINITY, -INFINITY, 1.0e-42f, -0.0f, 3.0e38f, -3.0e38f, 1.0e30f, -1.0e9f};
    switch (in.U8() % 4) {
        case 0: return in.RawFloat();
        case 1: return lo + in.Unit() * (hi - lo);
        case 2: {
            const unsigned span = static_cast<unsigned>(std::fmin(hi - lo + 5.0f, 250.0f));
            return std::trunc(lo) - 2.0f + static_cast<float>(in.U8() % span);
        }
        default: return in.Pick(kSpecial);
    }
}

// Fills every channel's first frames samples; returns whether they are all
// finite and bounded.
inline bool FillInput(FuzzInput& in, std::vector<std::vector<float>>& audio, unsigned frames) {
    static const float kScale[] = {1.0f, 1.0e-3f, 1.0e-39f, kBoundedInput};
    bool bounded = true;
    const unsigned kind = in.U8() % 4;
    XorShift noise{in.U32() | 1u};
    const float scale = in.Pick(kScale);
    float raw[16];
    for (float& r : raw) r = in.RawFloat();
    for (auto& channel : audio) {
        for (unsigned i = 0; i < frames; ++i) {
            float x = 0.0f;
            switch (kind) {
                case 0: x = noise.Next() * scale; break;
                case 1: x = raw[i % 16]; break;
                case 2: x = 0.0f; break;
                default: x = i % 97 == 0 ? scale : 0.0f; break;
            }
            channel[i] = x;
            bounded = bounded && std::isfinite(x) && std::fabs(x) <= kBoundedInput;
        }
    }
    return bounded;
}
