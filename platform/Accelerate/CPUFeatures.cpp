/*
 * Runs the compiler's CPU detection inside a function-local static, so the first query finds
 * finished answers from any thread, even while another file's globals are still being initialised.
 */
#include "CPUFeatures.h"

namespace {

struct Features {
    bool avx2 = false;
    bool avx512f = false;
    bool popcnt = false;
};

const Features& Detected() {
    static const Features features = [] {
        Features f;
#if defined(__x86_64__) || defined(__i386__)
        // Needed before the queries when this runs from a static initialiser, ahead of the
        // runtime's own set-up.
        __builtin_cpu_init();
        f.avx2 = __builtin_cpu_supports("avx2") != 0;
        f.avx512f = __builtin_cpu_supports("avx512f") != 0;
        f.popcnt = __builtin_cpu_supports("popcnt") != 0;
#endif
        return f;
    }();
    return features;
}

}  // namespace

bool DMCPUHasAVX2() { return Detected().avx2; }
bool DMCPUHasAVX512F() { return Detected().avx512f; }
bool DMCPUHasPOPCNT() { return Detected().popcnt; }
