#include "ScriptedRand.h"

#include <cstdlib>
#include <utility>

namespace {
std::vector<int> script;
size_t next = 0;
int64_t draws = 0;
}  // namespace

namespace scripted_rand {
void Script(std::vector<int> values) {
    script = std::move(values);
    next = 0;
    draws = 0;
}
int64_t Draws() { return draws; }
}  // namespace scripted_rand

// The library is linked statically into this program, so its rand() calls
// resolve here rather than in the C library.
extern "C" int rand() noexcept {
    ++draws;
    return next < script.size() ? script[next++] : 0;
}
