// A uniformly distributed float from the C library's process-wide generator.
#pragma once

// rand() / 2^31 in float: [0, 1], where rounding to float makes 1 reachable.
// Consumes exactly one rand().
float RandomUnit();

// Draws from [value − spread, value], where value and spread are each
// interpolated between their start and end by position, then clamps to
// minimum (first) and maximum (second). Consumes exactly one rand().
float RandomFloat(float valueStart, float valueEnd, float position, float spreadStart, float spreadEnd,
                  float maximum, float minimum);
