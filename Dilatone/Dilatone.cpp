/*
 * Divides kernel 0's latency in samples by the sample rate.
 */
#include "Dilatone.h"

Float64 Dilatone::GetLatency() {
    const auto& kernels = Kernels();
    if (kernels.empty() || kernels[0] == nullptr) return 0.0;
    const Float64 rate = GetSampleRate();
    // Written negated so a NaN rate also gives 0.
    if (!(rate > 0.0)) return 0.0;
    return static_cast<const DilatoneKernel*>(kernels[0])->LatencySamples() / rate;
}
