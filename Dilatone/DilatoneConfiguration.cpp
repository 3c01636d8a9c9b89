#include "DilatoneConfiguration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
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

// Blocks are later released with std::free and are expected to arrive zeroed, so a replacement
// allocator has to meet both conditions.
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

// Where in its allocation each buffer starts, by its place in the list
// above. Buffers made for the largest size are each mapped from fresh
// pages, so they would all begin at one place in a page; at a small size,
// where a buffer is a few cache lines, the lines of every buffer then fall
// in the same few cache sets and evict one another. 192 bytes apart spreads
// the 22 starts over the page. The FFT's own buffers are kept out of the
// same sets by a set-up per size (small sizes' buffers are small heap
// blocks). Measured at N = 512: frames took a tenth longer with either
// alone, as long as with neither.
constexpr size_t kBufferStagger = 192;
constexpr size_t kPageBytes = 4096;
size_t StaggerOf(size_t index) { return index * kBufferStagger % kPageBytes; }

// ForEachBuffer with each buffer's stagger.
template <typename Visit>
void ForEachStaggeredBuffer(DilatoneConfiguration& c, size_t N, Visit&& visit) {
    size_t index = 0;
    ForEachBuffer(c, N, [&](auto*& buffer, size_t count) { visit(buffer, count, StaggerOf(index++)); });
}

// The windows of one size: the same for every kernel, made once for the
// process the first time a storage that holds the size is made, and never
// changed after.
struct SizeWindows {
    float* analysis = nullptr;
    float* synthesis = nullptr;
};

// N's place in the "FFT Size" menu, or kFFTSizeCount for a size not in it.
UInt32 SizeIndex(UInt32 N) {
    return static_cast<UInt32>(std::find(kFFTSizeArray, kFFTSizeArray + kFFTSizeCount, N) - kFFTSizeArray);
}

bool IsMenuSize(UInt32 N) { return SizeIndex(N) < kFFTSizeCount; }

const SizeWindows* WindowsFor(UInt32 N) {
    static SizeWindows table[kFFTSizeCount];
    static std::once_flag made[kFFTSizeCount];
    const UInt32 i = SizeIndex(N);
    if (i == kFFTSizeCount) return nullptr;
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
    for (FFTSetup& setup : c->sizeSetups) {
        if (setup != nullptr) vDSP_destroy_fftsetup(setup);
        setup = nullptr;
    }
    ReleasePhaseVocoderScratch(&c->pvState);
    ForEachStaggeredBuffer(*c, c->capacity, [](auto*& buffer, size_t, size_t stagger) {
        if (buffer != nullptr) std::free(reinterpret_cast<char*>(buffer) - stagger);
        buffer = nullptr;
    });
    std::free(c);
}

size_t DilatoneStorageBytes(UInt32 capacity) {
    DilatoneConfiguration c{};
    size_t bytes = sizeof c;
    ForEachStaggeredBuffer(c, capacity, [&bytes](auto*& buffer, size_t count, size_t stagger) {
        bytes += count * sizeof(*buffer) + stagger;
    });
    // Each FFT set-up's own time and bin buffers.
    for (UInt32 N : kFFTSizeArray)
        if (N <= capacity) bytes += sizeof(float) * N + 2 * sizeof(float) * (N / 2 + 1);
    return bytes;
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
    ForEachStaggeredBuffer(*c, capacity, [&ok](auto*& buffer, size_t count, size_t stagger) {
        using Element = std::remove_reference_t<decltype(*buffer)>;
        static_assert(kBufferStagger % alignof(std::max_align_t) == 0, "a stagger keeps malloc's alignment");
        auto* block = static_cast<char*>(Allocate(1, count * sizeof(Element) + stagger));
        ok = ok && block != nullptr;
        if (block == nullptr) return;
        std::memset(block, 0, count * sizeof(Element) + stagger);
        buffer = reinterpret_cast<Element*>(block + stagger);
    });
    if (!ok) return fail(c, DilatoneConfigurationError::Allocation);

    auto create = gCreateFFTSetup.load();
    // Every menu size up to the capacity (itself one).
    const UInt32 largest = SizeIndex(capacity);
    for (UInt32 i = 0; i <= largest; ++i) {
        const UInt32 N = kFFTSizeArray[i];
        const auto log2 = static_cast<UInt32>(std::log2(static_cast<double>(N)));
        FFTSetup setup = create != nullptr ? create(log2, kFFTRadix2) : vDSP_create_fftsetup(log2, kFFTRadix2);
        if (setup == nullptr) return fail(c, DilatoneConfigurationError::FFTSetup);
        c->sizeSetups[i] = setup;
        std::memset(DMRealFFTTimeBuffer(setup), 0, sizeof(float) * N);
        if (WindowsFor(N) == nullptr) return fail(c, DilatoneConfigurationError::Allocation);
    }
    return c;
}

void RecycleDilatoneStorage(DilatoneConfiguration& c) {
    c.fftSize = 0;
    c.steps = dilatone::TransformStepsFor(0);
}

bool SelectDilatoneFFTSize(DilatoneConfiguration& c, UInt32 N) {
    const UInt32 index = SizeIndex(N);
    if (N > c.capacity || index == kFFTSizeCount) return false;
    const SizeWindows* windows = WindowsFor(N);  // made with the storage: no wait here
    if (windows == nullptr) return false;
    c.fftSize = N;
    c.fftSetup = c.sizeSetups[index];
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
