#include "DilatoneConfiguration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "DilatoneParameters.h"
#include "DilatoneTransform.h"
#include "RandomTools.h"
#include "RealFFT.h"

using dilatone::kFFTSizeArray;
using dilatone::kFFTSizeCount;

namespace {

constexpr double pi = 3.14159265358979323846;

std::atomic<void* (*)(size_t, size_t)> gAllocate{nullptr};
std::atomic<FFTSetup (*)(vDSP_Length, FFTRadix)> gCreateFFTSetup{nullptr};

void* Allocate(size_t count, size_t size) {
    auto allocate = gAllocate.load();
    return allocate != nullptr ? allocate(count, size) : std::calloc(count, size);
}

// Every buffer of a configuration with its length in elements for FFT size
// N. Creation (at the capacity), selection (at the selected size) and
// release all walk this one list.
template <typename Visit>
void ForEachBuffer(DilatoneConfiguration& c, size_t N, Visit&& visit) {
    const size_t half = N / 2;
    const size_t bins = half + 1;
    visit(c.analysisBuffer, 6 * N);
    visit(c.synthesisBuffer, 6 * N);
    visit(c.pvState.analysisPhase, bins);
    visit(c.pvState.synthesisPhase, bins);
    visit(c.pvState.oscAmp, bins);
    visit(c.pvState.oscFreq, bins);
    visit(c.pvState.oscIndex, bins);
    visit(c.pvState.oscTable, size_t{8192});
    visit(c.hopInput, half);
    visit(c.outputRing, 3 * N);
    visit(c.magnitudes, bins);
    visit(c.peakBins, half);
    visit(c.peakPowers, half);
    visit(c.peakShifts, half);
    visit(c.peakShiftStamps, half);
    visit(c.spectrumReal, bins);
    visit(c.spectrumImag, bins);
    visit(c.stretchedReal, bins);
    visit(c.stretchedImag, bins);
    visit(c.phasorCos, bins);
    visit(c.phasorSin, bins);
    visit(c.rotationScratch, bins >> 1);
}

// The windows of one size: the same for every kernel, made once for the
// process the first time a storage that holds the size is made, and never
// changed after.
struct SizeWindows {
    float* analysis = nullptr;
    float* synthesis = nullptr;
};

const SizeWindows* WindowsFor(UInt32 N) {
    static SizeWindows table[kFFTSizeCount];
    static std::once_flag made[kFFTSizeCount];
    for (UInt32 i = 0; i < kFFTSizeCount; ++i) {
        if (kFFTSizeArray[i] != N) continue;
        std::call_once(made[i], [N, &w = table[i]] {
            // Kept for the life of the process: every instance's windows.
            auto* analysis = static_cast<float*>(std::calloc(2 * size_t{N}, sizeof(float)));
            auto* synthesis = static_cast<float*>(std::calloc(2 * size_t{N}, sizeof(float)));
            if (analysis == nullptr || synthesis == nullptr) {
                std::free(analysis);
                std::free(synthesis);
                return;  // not made; later storages of this size fail
            }
            MakeWindows(analysis, synthesis, 2 * N, N);
            w.analysis = analysis;
            w.synthesis = synthesis;
        });
        return table[i].analysis != nullptr ? &table[i] : nullptr;
    }
    return nullptr;
}

bool IsMenuSize(UInt32 N) {
    return std::find(kFFTSizeArray, kFFTSizeArray + kFFTSizeCount, N) != kFFTSizeArray + kFFTSizeCount;
}

// One stored random phase per bin, bin 0 first.
void DrawPhaseTable(DilatoneConfiguration& c) {
    for (UInt32 i = 0; i <= c.halfSize; ++i) {
        const float u = RandomUnit();
        const float theta = static_cast<float>(2.0 * pi * static_cast<double>(u));
        c.phasorCos[i] = std::cos(theta);
        c.phasorSin[i] = std::sin(theta);
    }
}

}  // namespace

void SetDilatoneAllocator(const DilatoneAllocator* allocator) {
    gAllocate.store(allocator != nullptr ? allocator->allocate : nullptr);
    gCreateFFTSetup.store(allocator != nullptr ? allocator->createFFTSetup : nullptr);
}

void DestroyDilatoneConfiguration(DilatoneConfiguration* c) {
    if (c == nullptr) return;
    if (c->fftSetup != nullptr) vDSP_destroy_fftsetup(c->fftSetup);
    ReleasePhaseVocoderScratch(&c->pvState);
    ForEachBuffer(*c, c->capacity, [](auto*& buffer, size_t) {
        std::free(buffer);
        buffer = nullptr;
    });
    std::free(c);
}

size_t DilatoneStorageBytes(UInt32 capacity) {
    DilatoneConfiguration c{};
    size_t bytes = sizeof c;
    ForEachBuffer(c, capacity, [&bytes](auto*& buffer, size_t count) { bytes += count * sizeof(*buffer); });
    // The FFT set-up's own time and bin buffers.
    return bytes + sizeof(float) * capacity + 2 * sizeof(float) * (capacity / 2 + 1);
}

DilatoneConfiguration* CreateDilatoneStorage(UInt32 capacity, DilatoneConfigurationError* error) {
    if (error != nullptr) *error = DilatoneConfigurationError::None;
    auto fail = [error](DilatoneConfiguration* c, DilatoneConfigurationError why) -> DilatoneConfiguration* {
        DestroyDilatoneConfiguration(c);
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (!IsMenuSize(capacity)) return fail(nullptr, DilatoneConfigurationError::Allocation);

    auto* c = static_cast<DilatoneConfiguration*>(Allocate(1, sizeof(DilatoneConfiguration)));
    if (c == nullptr) return fail(nullptr, DilatoneConfigurationError::Allocation);
    c->capacity = capacity;
    c->fftSize = 0;
    c->steps = dilatone::TransformStepsFor(0);

    // Every block is made, and tested, before any is used. Each is written
    // through once: a fresh allocation of this size is only address space,
    // and its pages would otherwise be faulted in by the first frames of a
    // larger size, on the render thread.
    bool ok = true;
    ForEachBuffer(*c, capacity, [&ok](auto*& buffer, size_t count) {
        using Element = std::remove_reference_t<decltype(*buffer)>;
        buffer = static_cast<Element*>(Allocate(count, sizeof(Element)));
        ok = ok && buffer != nullptr;
        if (buffer != nullptr) std::memset(static_cast<void*>(buffer), 0, count * sizeof(Element));
    });
    if (!ok) return fail(c, DilatoneConfigurationError::Allocation);

    auto create = gCreateFFTSetup.load();
    const auto log2 = static_cast<UInt32>(std::log2(static_cast<double>(capacity)));
    c->fftSetup = create != nullptr ? create(log2, kFFTRadix2) : vDSP_create_fftsetup(log2, kFFTRadix2);
    if (c->fftSetup == nullptr) return fail(c, DilatoneConfigurationError::FFTSetup);
    std::memset(DMRealFFTTimeBuffer(c->fftSetup), 0, sizeof(float) * capacity);

    for (UInt32 N : kFFTSizeArray)
        if (N <= capacity && WindowsFor(N) == nullptr) return fail(c, DilatoneConfigurationError::Allocation);
    return c;
}

void RecycleDilatoneStorage(DilatoneConfiguration& c) {
    c.fftSize = 0;
    c.steps = dilatone::TransformStepsFor(0);
}

bool SelectDilatoneFFTSize(DilatoneConfiguration& c, UInt32 N) {
    if (N > c.capacity || !IsMenuSize(N)) return false;
    const SizeWindows* windows = WindowsFor(N);  // made with the storage: no wait here
    if (windows == nullptr) return false;
    c.fftSize = N;
    c.fftLog2 = static_cast<UInt32>(std::log2(static_cast<double>(N)));
    c.halfSize = N / 2;
    c.binCount = N / 2 + 1;
    c.windowLength = 2 * N;
    c.ringLength = 3 * N;
    c.slideLength = 6 * N;
    c.analysisWindow = windows->analysis;
    c.synthesisWindow = windows->synthesis;
    c.peakPowersAlpha = NAN;
    c.peakShiftStamp = DilatoneConfiguration::kUnstamped;  // none is current until the first frame
    c.peakShiftAlpha = NAN;
    c.peakShiftBeta = NAN;
    ForEachBuffer(c, N, [](auto*& buffer, size_t count) {
        std::memset(static_cast<void*>(buffer), 0, count * sizeof(*buffer));
    });
    DrawPhaseTable(c);
    ResetPhaseVocoder(c.halfSize, &c.pvState);
    return true;
}

bool SetDilatoneTransformWidth(DilatoneConfiguration& c, int width) {
    const dilatone::TransformSteps* steps = dilatone::TransformStepsFor(width);
    if (steps == nullptr) return false;
    c.steps = steps;
    return true;
}

DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 N, DilatoneConfigurationError* error) {
    DilatoneConfiguration* c = CreateDilatoneStorage(N, error);
    if (c != nullptr && !SelectDilatoneFFTSize(*c, N)) {
        DestroyDilatoneConfiguration(c);
        if (error != nullptr) *error = DilatoneConfigurationError::Allocation;
        return nullptr;
    }
    return c;
}
