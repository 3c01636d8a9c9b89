// The lane renderers at each width, each compiled for the processors that
// run it, and the choice among them at run time. Shipped builds target
// plain x86-64; the wider copies run only where the processor has them.
#include "ModalineLanes.h"

#include <type_traits>
#include <utility>

#include "CPUFeatures.h"
#include "DigitalFiltersBank.h"

namespace modaline {

#if defined(__x86_64__) || defined(__i386__)

#pragma GCC push_options
#pragma GCC target("avx512f")
namespace lanes16 {
constexpr int W = 16;
static_assert(W == kWidestLanes);
#include "ModalineLanes.inc"
}  // namespace lanes16
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
namespace lanes8 {
constexpr int W = 8;
#include "ModalineLanes.inc"
}  // namespace lanes8
#pragma GCC pop_options

namespace lanes4 {
constexpr int W = 4;
#include "ModalineLanes.inc"
}  // namespace lanes4

const LaneRenderer* LaneRendererFor(int width) {
    const bool has16 = DMCPUHasAVX512F();
    const bool has8 = DMCPUHasAVX2();
    switch (width) {
        case 0: return has16 ? &lanes16::kRenderer : has8 ? &lanes8::kRenderer : &lanes4::kRenderer;
        case 16: return has16 ? &lanes16::kRenderer : nullptr;
        case 8: return has8 ? &lanes8::kRenderer : nullptr;
        case 4: return &lanes4::kRenderer;
        default: return nullptr;
    }
}

#else

namespace lanes4 {
constexpr int W = 4;
#include "ModalineLanes.inc"
}  // namespace lanes4

const LaneRenderer* LaneRendererFor(int width) {
    return width == 0 || width == 4 ? &lanes4::kRenderer : nullptr;
}

#endif

}  // namespace modaline
