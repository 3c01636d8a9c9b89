// Flushes denormal floats to zero for as long as it lives, then restores
// the previous mode. Hold one around render work only: decaying filters
// and feedback paths would otherwise crawl through denormal arithmetic.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
#include <xmmintrin.h>

class DenormalGuard {
public:
    DenormalGuard() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | kFlushToZero | kDenormalsAreZero); }
    ~DenormalGuard() { _mm_setcsr(mSaved); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;     // MXCSR.FTZ
    static constexpr unsigned kDenormalsAreZero = 0x0040;  // MXCSR.DAZ
    unsigned mSaved;
};

#else

class DenormalGuard {
public:
    DenormalGuard() = default;
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;
};

#endif
