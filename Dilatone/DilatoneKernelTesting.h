// What tests and benchmarks read or hold inside a Dilatone kernel, kept out
// of the interface hosts use.
#pragma once

#include "DilatoneKernel.h"

struct DilatoneKernelTesting {
    // Whether the helper has run every frame handed to it.
    static bool HelperIdle(const DilatoneKernel& kernel) { return kernel.HelperIdle(); }
    // Holds the helper's frames back, as a starved thread would be, or lets
    // them go.
    static void HoldHelperFrames(DilatoneKernel& kernel, bool hold) {
        if (kernel.mHelper != nullptr) kernel.mHelper->HoldFrames(hold);
    }
    // Fold time of the next frame, kept reduced modulo N.
    static SInt32 AnalysisTime(const DilatoneKernel& kernel) { return kernel.mStream.analysisTime; }
    // The storage (null when it could not be made): after a fast frame it
    // still holds that frame's peaks and stretched spectrum.
    static const DilatoneConfiguration* Configuration(const DilatoneKernel& kernel) { return kernel.mConfig; }
};
