/*
 * Builds and tears down the block of storage a kernel runs on for one FFT size. Creation sets the
 * lengths, walks one buffer list to allocate, then fills the phase table, FFT set-up, windows and
 * phase-vocoder record. Any failure goes through the same destroy function that a finished
 * configuration uses. Two process-wide atomic hooks can replace the allocator and the FFT set-up
 * call.
 */
#include "DilatoneConfiguration.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <type_traits>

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

// Every buffer of a configuration with its length in elements, in the order
// they are made. Creation and release both walk this one list.
template <typename Visit>
void ForEachBuffer(DilatoneConfiguration& c, Visit&& visit) {
    // The lengths come from the configuration itself, so fftSize, slideLength and ringLength must
    // be set before the walk. For N = 1024 there are 513 bins, and rotationScratch gets 513 >> 1 =
    // 256 elements.
    const size_t N = c.fftSize;
    const size_t half = N / 2;
    const size_t bins = half + 1;
    visit(c.analysisWindow, 2 * N);
    visit(c.synthesisWindow, 2 * N);
    visit(c.analysisBuffer, c.slideLength);
    visit(c.synthesisBuffer, c.slideLength);
    visit(c.pvState.analysisPhase, bins);
    visit(c.pvState.synthesisPhase, bins);
    visit(c.pvState.oscAmp, bins);
    visit(c.pvState.oscFreq, bins);
    visit(c.pvState.oscIndex, bins);
    visit(c.pvState.oscTable, size_t{8192});
    visit(c.hopInput, half);
    visit(c.outputRing, c.ringLength);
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

// One stored random phase per bin, bin 0 first.
void DrawPhaseTable(DilatoneConfiguration& c) {
    for (UInt32 i = 0; i <= c.halfSize; ++i) {
        // A draw of 536870912 gives u = 0.25 and theta = π/2, kept as a cosine near 0 and a sine
        // of 1. Each table takes N/2 + 1 draws from the shared generator.
        const float u = static_cast<float>(rand()) / 2147483648.0f;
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
    // Also runs on a half-made configuration, where the set-up may still be null; null buffers
    // need no test, since free ignores them.
    if (c->fftSetup != nullptr) vDSP_destroy_fftsetup(c->fftSetup);
    ReleasePhaseVocoderScratch(&c->pvState);
    ForEachBuffer(*c, [](auto*& buffer, size_t) {
        std::free(buffer);
        buffer = nullptr;
    });
    std::free(c);
}

DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 N, DilatoneConfigurationError* error) {
    if (error != nullptr) *error = DilatoneConfigurationError::None;
    auto fail = [error](DilatoneConfiguration* c, DilatoneConfigurationError why) -> DilatoneConfiguration* {
        DestroyDilatoneConfiguration(c);
        if (error != nullptr) *error = why;
        return nullptr;
    };

    // Zeroed memory matters here: the set-up pointer must read as null if a later step fails and
    // the configuration is destroyed early.
    auto* c = static_cast<DilatoneConfiguration*>(Allocate(1, sizeof(DilatoneConfiguration)));
    if (c == nullptr) return fail(nullptr, DilatoneConfigurationError::Allocation);
    c->fftSize = N;
    // The cast truncates, so N is expected to be a power of two: 1024 gives 10.
    c->fftLog2 = static_cast<UInt32>(std::log2(static_cast<double>(N)));
    c->halfSize = N / 2;
    c->binCount = N / 2 + 1;
    c->windowLength = 2 * N;
    c->ringLength = 3 * N;
    c->slideLength = 6 * N;
    // NaN equals nothing, itself included, so no real alpha or beta can match these marks.
    c->peakPowersAlpha = NAN;
    c->peakShiftStamp = 0;  // no stamp is current until the first frame
    c->peakShiftAlpha = NAN;
    c->peakShiftBeta = NAN;

    // Every block is made, and tested, before any is used.
    bool ok = true;
    ForEachBuffer(*c, [&ok](auto*& buffer, size_t count) {
        using Element = std::remove_reference_t<decltype(*buffer)>;
        // A failed allocation does not stop the walk, so every pointer ends up either null or
        // owning a block.
        buffer = static_cast<Element*>(Allocate(count, sizeof(Element)));
        ok = ok && buffer != nullptr;
    });
    if (!ok) return fail(c, DilatoneConfigurationError::Allocation);

    DrawPhaseTable(*c);

    auto create = gCreateFFTSetup.load();
    c->fftSetup = create != nullptr ? create(c->fftLog2, kFFTRadix2) : vDSP_create_fftsetup(c->fftLog2, kFFTRadix2);
    if (c->fftSetup == nullptr) return fail(c, DilatoneConfigurationError::FFTSetup);

    MakeWindows(c->analysisWindow, c->synthesisWindow, 2 * N, N);
    ResetPhaseVocoder(c->halfSize, &c->pvState);
    return c;
}
