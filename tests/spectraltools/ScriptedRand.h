// Replaces the C library's rand() in this test program, so a test can choose
// the draws HybridiseChannels sees and count how many it takes.
#pragma once

#include <cstdint>
#include <vector>

namespace scripted_rand {
// Draws are served from this list in order, then 0 once it runs out.
void Script(std::vector<int> draws);
int64_t Draws();  // rand() calls since the last Script()
}  // namespace scripted_rand
