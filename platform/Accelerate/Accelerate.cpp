// Vector routines: plain element-wise float loops. Each has a contiguous
// fast path (all strides 1) that the compiler can vectorise without
// changing any value, and a strided path. Strides are signed element
// counts applied as p[i·stride] from the pointer passed in.
#include "Accelerate.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "CPUFeatures.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using Index = long;

inline Index At(vDSP_Length i, vDSP_Stride stride) { return static_cast<Index>(i) * stride; }

template <class Op>
inline void Unary(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n, Op op) {
    if (ia == 1 && ic == 1) {
        for (vDSP_Length i = 0; i < n; ++i) c[i] = op(a[i]);
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) c[At(i, ic)] = op(a[At(i, ia)]);
}

template <class Op>
inline void Binary(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
                   vDSP_Length n, Op op) {
    if (ia == 1 && ib == 1 && ic == 1) {
        for (vDSP_Length i = 0; i < n; ++i) c[i] = op(a[i], b[i]);
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) c[At(i, ic)] = op(a[At(i, ia)], b[At(i, ib)]);
}

}  // namespace

// The element-wise passes the effects run every frame are built for wider
// vectors too and chosen at run time; neither fuses nor reorders, so every
// build gives the same bits.
// Clang (the fuzzing and real-time sanitizer builds) gets the plain loops:
// before version 16 it emits a clone's resolver only where the function is
// called. GCC's AddressSanitizer build gets the clones (CPUFeatures.h).
#if defined(__x86_64__) && !defined(__clang__)
#define DM_WIDE_VECTORS __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define DM_WIDE_VECTORS
#endif

DM_WIDE_VECTORS void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n) {
    const float* in = reinterpret_cast<const float*>(c);
    float* re = z->realp;
    float* im = z->imagp;
    if (ic == 2 && iz == 1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            re[i] = in[2 * i];
            im[i] = in[2 * i + 1];
        }
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) {
        re[At(i, iz)] = in[At(i, ic)];
        im[At(i, iz)] = in[At(i, ic) + 1];
    }
}

DM_WIDE_VECTORS void vDSP_ztoc(const DSPSplitComplex* z, vDSP_Stride iz, DSPComplex* c, vDSP_Stride ic, vDSP_Length n) {
    float* out = reinterpret_cast<float*>(c);
    const float* re = z->realp;
    const float* im = z->imagp;
    if (ic == 2 && iz == 1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            out[2 * i] = re[i];
            out[2 * i + 1] = im[i];
        }
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) {
        out[At(i, ic)] = re[At(i, iz)];
        out[At(i, ic) + 1] = im[At(i, iz)];
    }
}

DM_WIDE_VECTORS void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n) {
    Binary(a, ia, b, ib, c, ic, n, [](float x, float y) { return x * y; });
}

DM_WIDE_VECTORS void vDSP_vma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c, vDSP_Stride ic, float* d,
              vDSP_Stride id, vDSP_Length n) {
    // The product is rounded to float before the sum (no fused multiply-add).
    if (ia == 1 && ib == 1 && ic == 1 && id == 1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            const float product = a[i] * b[i];
            d[i] = product + c[i];
        }
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) {
        const float product = a[At(i, ia)] * b[At(i, ib)];
        d[At(i, id)] = product + c[At(i, ic)];
    }
}

DM_WIDE_VECTORS void vDSP_vmma(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, const float* c, vDSP_Stride ic,
               const float* d, vDSP_Stride id, float* e, vDSP_Stride ie, vDSP_Length n) {
    // Both products are rounded to float before the sum (no fused multiply-add).
    if (ia == 1 && ib == 1 && ic == 1 && id == 1 && ie == 1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            const float first = a[i] * b[i];
            const float second = c[i] * d[i];
            e[i] = first + second;
        }
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) {
        const float first = a[At(i, ia)] * b[At(i, ib)];
        const float second = c[At(i, ic)] * d[At(i, id)];
        e[At(i, ie)] = first + second;
    }
}

DM_WIDE_VECTORS void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* b, float* c, vDSP_Stride ic, vDSP_Length n) {
    const float scale = *b;  // read once: c may overlap *b
    Unary(a, ia, c, ic, n, [scale](float x) { return x * scale; });
}

void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n) {
    Binary(a, ia, b, ib, c, ic, n, [](float x, float y) { return x + y; });
}

void vDSP_vsub(const float* b, vDSP_Stride ib, const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n) {
    // The subtrahend comes first in the argument list.
    Binary(a, ia, b, ib, c, ic, n, [](float x, float y) { return x - y; });
}

void vDSP_vneg(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n) {
    Unary(a, ia, c, ic, n, [](float x) { return -x; });
}

namespace {

// The contiguous distance, several at a time: each square root is IEEE's,
// the products are rounded before the sum, exactly as the plain loop does.
void ContiguousDistance(const float* a, const float* b, float* c, vDSP_Length n) {
    vDSP_Length i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(a + i);
        const __m128 y = _mm_loadu_ps(b + i);
        _mm_storeu_ps(c + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y))));
    }
#endif
    for (; i < n; ++i) c[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]);
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void ContiguousDistance16(const float* a, const float* b, float* c, vDSP_Length n) {
    vDSP_Length i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 x = _mm512_loadu_ps(a + i);
        const __m512 y = _mm512_loadu_ps(b + i);
        _mm512_storeu_ps(c + i, _mm512_maskz_sqrt_ps(0xffff, _mm512_add_ps(_mm512_mul_ps(x, x), _mm512_mul_ps(y, y))));
    }
    ContiguousDistance(a + i, b + i, c + i, n - i);
}

const bool kHasAVX512 = DMCPUHasAVX512F();
#endif

}  // namespace

void vDSP_vdist(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n) {
    const bool overlaps = (c < a + n && a < c + n) || (c < b + n && b < c + n);
    if (ia == 1 && ib == 1 && ic == 1 && !overlaps) {
#if defined(__x86_64__)
        if (kHasAVX512) {
            ContiguousDistance16(a, b, c, n);
            return;
        }
#endif
        ContiguousDistance(a, b, c, n);
        return;
    }
    Binary(a, ia, b, ib, c, ic, n, [](float x, float y) { return std::sqrt(x * x + y * y); });
}

DM_WIDE_VECTORS void vDSP_zvmul(const DSPSplitComplex* a, vDSP_Stride ia, const DSPSplitComplex* b, vDSP_Stride ib,
                const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length n, int conjugate) {
    // c may be a or b: every operand is loaded before the results are stored.
    const float* ar = a->realp;
    const float* ai = a->imagp;
    const float* br = b->realp;
    const float* bi = b->imagp;
    float* cr = c->realp;
    float* ci = c->imagp;
    if (conjugate == -1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            const float xr = ar[At(i, ia)], xi = ai[At(i, ia)];
            const float yr = br[At(i, ib)], yi = bi[At(i, ib)];
            cr[At(i, ic)] = xr * yr + xi * yi;
            ci[At(i, ic)] = xr * yi - xi * yr;
        }
        return;
    }
    if (ia == 1 && ib == 1 && ic == 1) {
        for (vDSP_Length i = 0; i < n; ++i) {
            const float xr = ar[i], xi = ai[i];
            const float yr = br[i], yi = bi[i];
            cr[i] = xr * yr - xi * yi;
            ci[i] = xr * yi + xi * yr;
        }
        return;
    }
    for (vDSP_Length i = 0; i < n; ++i) {
        const float xr = ar[At(i, ia)], xi = ai[At(i, ia)];
        const float yr = br[At(i, ib)], yi = bi[At(i, ib)];
        cr[At(i, ic)] = xr * yr - xi * yi;
        ci[At(i, ic)] = xr * yi + xi * yr;
    }
}

void vDSP_maxmgv(const float* a, vDSP_Stride ia, float* c, vDSP_Length n) {
    // Compared as bit patterns: for non-negative floats the integer order is
    // the float order, and an integer maximum vectorises where a float one
    // (NaN-aware) does not. A NaN never wins and is passed over.
    constexpr int32_t kMagnitude = 0x7fffffff;
    constexpr int32_t kInfinity = 0x7f800000;
    int32_t largest = 0;
    for (vDSP_Length i = 0; i < n; ++i) {
        int32_t bits;
        std::memcpy(&bits, &a[At(i, ia)], sizeof bits);
        bits &= kMagnitude;
        bits = bits > kInfinity ? 0 : bits;
        largest = bits > largest ? bits : largest;
    }
    std::memcpy(c, &largest, sizeof largest);
}

void vDSP_hann_window(float* c, vDSP_Length n, int flag) {
    // Computed in double and rounded once, so the quarter, half and end
    // points come out exact for even lengths: w[0] = 0, w[n/4] = 0.5, w[n/2] = 1.
    const double pi = 3.14159265358979323846;
    const double scale = (flag & vDSP_HANN_NORM) ? 0.8165 : 1.0;
    vDSP_Length count = n;
    if (flag & vDSP_HALF_WINDOW) {
        const vDSP_Length half = (n + 1) / 2 + 1;
        count = half < n ? half : n;
    }
    for (vDSP_Length i = 0; i < count; ++i) {
        const double angle = 2.0 * pi * static_cast<double>(i) / static_cast<double>(n);
        double w = 0.5 * (1.0 - std::cos(angle));
        if (scale != 1.0) w *= scale;
        c[i] = static_cast<float>(w);
    }
}

void vDSP_vgen(const float* a, const float* b, float* c, vDSP_Stride ic, vDSP_Length n) {
    // Each value is formed in double from the two ends and rounded once, so
    // the error does not grow along the ramp; the last value is *b itself.
    if (n == 0) return;
    const double first = *a;
    const double last = *b;
    const double span = last - first;
    const double steps = static_cast<double>(n - 1);
    for (vDSP_Length i = 0; i + 1 < n; ++i) c[At(i, ic)] = static_cast<float>(first + static_cast<double>(i) * span / steps);
    c[At(n - 1, ic)] = n == 1 ? *a : *b;
}

void vDSP_polar(const float* a, vDSP_Stride ia, float* c, vDSP_Stride ic, vDSP_Length n) {
    // In place is allowed: both coordinates are read before either is written.
    for (vDSP_Length i = 0; i < n; ++i) {
        const float x = a[At(i, ia)];
        const float y = a[At(i, ia) + 1];
        c[At(i, ic)] = std::sqrt(x * x + y * y);
        c[At(i, ic) + 1] = std::atan2(y, x);
    }
}

void vvcosf(float* y, const float* x, const int* n) {
    for (int i = 0; i < *n; ++i) y[i] = std::cos(x[i]);
}

void vvsinf(float* y, const float* x, const int* n) {
    for (int i = 0; i < *n; ++i) y[i] = std::sin(x[i]);
}
