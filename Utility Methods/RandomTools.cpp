#include "RandomTools.h"

#include <cstdlib>

float RandomFloat(float valueStart, float valueEnd, float position, float spreadStart, float spreadEnd,
                  float maximum, float minimum) {
    const float value = valueStart + position * (valueEnd - valueStart);
    const float spread = spreadStart + position * (spreadEnd - spreadStart);
    // Rounding rand() to float makes u = 1 reachable: the top of the range can occur.
    const float u = static_cast<float>(std::rand()) / 2147483648.0f;
    float result = (value - spread) + spread * u;
    if (minimum > result) result = minimum;
    if (result > maximum) result = maximum;
    return result;
}
