/*
 * Scales one rand() draw and uses it to place a float within an interpolated spread below an
 * interpolated value.
 */
#include "RandomTools.h"

#include <cstdlib>

float RandomUnit() { return static_cast<float>(std::rand()) / 2147483648.0f; }

float RandomFloat(float valueStart, float valueEnd, float position, float spreadStart, float spreadEnd,
                  float maximum, float minimum) {
    const float value = valueStart + position * (valueEnd - valueStart);
    const float spread = spreadStart + position * (spreadEnd - spreadStart);
    // u = 1 is reachable: the top of the range can occur.
    const float u = RandomUnit();
    // With value 10, spread 4 and u 0.25 this gives 6 + 1 = 7.
    float result = (value - spread) + spread * u;
    if (minimum > result) result = minimum;
    // Tested last, so maximum wins if the limits cross.
    if (result > maximum) result = maximum;
    return result;
}
