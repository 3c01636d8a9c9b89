/*
 * Checks RandomFloat against chosen draws by replacing the C library's rand(). A test stores the
 * draw in nextDraw, calls RandomFloat and compares the result; draws counts the calls. The
 * expected range runs from the interpolated value minus the interpolated spread up to the value
 * itself, and is then clamped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "RandomTools.h"

namespace {
int nextDraw = 0;
int64_t draws = 0;
}  // namespace

// The library is linked statically into this program, so RandomFloat's rand()
// resolves here and each test chooses the draw it sees.
extern "C" int rand() noexcept {
    ++draws;
    return nextDraw;
}

namespace {

struct Case {
    const char* name;
    float valueStart, valueEnd, position, spreadStart, spreadEnd, maximum, minimum;
    int draw;
    float expected;
};

constexpr int kTop = 2147483647;  // the largest rand()

TEST(RandomFloat, DrawsBelowTheInterpolatedValueAndClamps) {
    // With draw 2^30 the fraction is one half: at position 0 that gives 10 − 4 + 0.5 · 4 = 8. At
    // position 2 the value is 30 and the spread 12, so draw 0 gives 18.
    const Case cases[] = {
        {"no spread gives the value", 2, 4, 0.5f, 0, 0, 100, -100, kTop / 3, 3},
        {"no spread, clamped to maximum", 2, 4, 0.5f, 0, 0, 2.5f, -100, 12345, 2.5f},
        {"no spread, clamped to minimum", 2, 4, 0.5f, 0, 0, 100, 3.5f, 12345, 3.5f},
        {"position 0, lowest draw", 10, 20, 0, 4, 8, 100, -100, 0, 6},
        {"position 0, middle draw", 10, 20, 0, 4, 8, 100, -100, 1 << 30, 8},
        {"position 1, lowest draw", 10, 20, 1, 4, 8, 100, -100, 0, 12},
        {"position 1, middle draw", 10, 20, 1, 4, 8, 100, -100, 1 << 30, 16},
        {"position past 1 extrapolates", 10, 20, 2, 4, 8, 100, -100, 0, 18},
        {"minimum above maximum gives maximum", 10, 20, 0, 4, 8, 3, 5, 1 << 30, 3},
        // float(r) rounds to nearest even: every r from 2^31 − 64 up reaches 1.
        {"top draw reaches 1", 1, 1, 0, 1, 1, 100, -100, kTop, 1},
        {"2^31 − 64 reaches 1", 1, 1, 0, 1, 1, 100, -100, kTop - 63, 1},
        {"2^31 − 65 stays below 1", 1, 1, 0, 1, 1, 100, -100, kTop - 64, 1.0f - 0x1p-24f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nextDraw = c.draw;
        draws = 0;
        EXPECT_EQ(c.expected, RandomFloat(c.valueStart, c.valueEnd, c.position, c.spreadStart, c.spreadEnd,
                                          c.maximum, c.minimum));
        // One draw is taken even when the spread is zero.
        EXPECT_EQ(1, draws);
    }
}

TEST(RandomFloat, NaNPassesBothClamps) {
    nextDraw = 0;
    // Comparisons with NaN are false, so neither limit replaces it.
    EXPECT_TRUE(std::isnan(RandomFloat(NAN, 1, 0, 1, 1, 1, 0)));
}

}  // namespace
