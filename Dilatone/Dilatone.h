// Dilatone, the spectral warp effect: every spectral peak of a frame moves,
// with the region around it, to where a power law of its normalised
// frequency puts it. The plug-in class declares the parameters; one kernel
// per channel does the work.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "AUEffectBase.h"
#include "Accelerate.h"
#include "DilatoneParameters.h"
#include "PhaseVocoder.h"

// The exported factory, also called directly by hosts linked with the effect.
extern "C" AudioComponentPlugInInterface* DilatoneFactory(const AudioComponentDescription* desc);

constexpr OSStatus kDilatoneVersion = 0x00010000;

// ---- one configuration's buffers -------------------------------------------------------

// Everything a kernel needs for one FFT size N, built in one piece outside
// the render path when a host can (a worker thread), or on demand by Process.
struct DilatoneConfiguration {
    UInt32 fftSize;      // N
    UInt32 fftLog2;      // log2 N
    FFTSetup fftSetup;
    UInt32 halfSize;     // N/2
    UInt32 binCount;     // N/2 + 1
    UInt32 windowLength; // 2N
    UInt32 ringLength;   // 3N

    float* analysisWindow;   // 2N
    float* synthesisWindow;  // 2N
    // The analysis and synthesis windows slide along these longer buffers by
    // a hop a frame and move back to the start only every few frames.
    UInt32 slideLength;      // 6N
    UInt32 analysisStart;    // the analysis window is analysisBuffer[analysisStart …+2N)
    UInt32 synthesisStart;   // likewise; synthesisBuffer is zero from synthesisStart + 3N/2 on
    float* analysisBuffer;   // slideLength
    float* synthesisBuffer;  // slideLength
    PhaseVocoderState* pvState;
    float* hopInput;         // N/2
    float* outputRing;       // 3N
    float* magnitudes;       // N/2 + 1
    UInt32* peakBins;        // N/2
    double* peakPowers;      // N/2: x^alpha of a peak at bin k, NaN until needed
    double peakPowersAlpha;  // the alpha peakPowers hold powers of
    SInt32* peakShifts;      // N/2: the shift of a peak at bin k, valid where
    UInt32* peakShiftStamps; //   its stamp equals peakShiftStamp
    UInt32 peakShiftStamp;   // bumped whenever alpha or beta changes
    float peakShiftAlpha;
    float peakShiftBeta;
    float* spectrumReal;     // N/2 + 1
    float* spectrumImag;
    float* stretchedReal;    // N/2 + 1
    float* stretchedImag;
    float* phasorCos;        // N/2 + 1
    float* phasorSin;
    float* rotationScratch;  // N/4
};

enum class DilatoneConfigurationError { None, Allocation, FFTSetup };

// Allocates every buffer zero-filled, draws the random phase table from the
// C library generator, creates the FFT set-up, makes the windows and resets
// the phase-vocoder record. On failure returns null, releases whatever was
// made and says why in *error (if given). Not for the render thread.
DilatoneConfiguration* CreateDilatoneConfiguration(UInt32 fftSize, DilatoneConfigurationError* error = nullptr);
void DestroyDilatoneConfiguration(DilatoneConfiguration* configuration);  // null is fine

// Test hook: the allocator (calloc-like) and FFT set-up used by
// CreateDilatoneConfiguration. Null restores the C library / platform ones.
struct DilatoneAllocator {
    void* (*allocate)(size_t count, size_t size);
    FFTSetup (*createFFTSetup)(vDSP_Length log2n, FFTRadix radix);
};
void SetDilatoneAllocator(const DilatoneAllocator* allocator);

// ---- the frame transform ---------------------------------------------------------------


// β′ of one frame. hop is the hop that completed the frame (N/2 samples);
// sampleCount the kernel's frames rendered before the current call. Draws
// one random number in the "Random" mode.
float DilatoneEffectiveBeta(const DilatoneSettings& settings, const float* hop, UInt32 hopLength, UInt32 sampleCount,
                            float quantizationScale);

// Builds stretchedReal/Imag (bins 0 … N/2) from spectrumReal/Imag of the
// configuration: peaks, region moves, phase rotation, cutoffs. Returns the
// number of peaks found.
UInt32 DilatoneTransformFrame(const DilatoneSettings& settings, float effectiveBeta, DilatoneConfiguration& buffers);

// ---- the effect ------------------------------------------------------------------------

class Dilatone : public AUEffectBase {
public:
    explicit Dilatone(AudioComponentInstance inComponentInstance);
    ~Dilatone() override;

    OSStatus Version() override { return kDilatoneVersion; }
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             UInt32& outDataSize, Boolean& outWritable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) override;
    OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) override;
    OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) override;
    bool SupportsTail() override { return true; }
    // Kernel 0's latency in seconds; 0 until it has rendered.
    Float64 GetLatency() override;
    AUKernelBase* NewKernel() override;
    // Off the render thread: the configuration for FFT size key.
    AUKernelPreparedState* PrepareKernelState(UInt64 key) override;

    // The FFT size a raw "FFT Size" value selects (made safe like Process does).
    static UInt32 FFTSizeForValue(AudioUnitParameterValue value);

    class DilatoneKernel : public AUKernelBase {
    public:
        explicit DilatoneKernel(AUEffectBase* inAudioUnit);
        ~DilatoneKernel() override;

        void Reset() override;
        void Process(const Float32* inSourceP, Float32* inDestP, UInt32 inFramesToProcess, UInt32 inNumChannels,
                     bool& ioSilence) DM_NONBLOCKING override;
        using AUKernelBase::Process;

        void Initialize();
        void Cleanup();

        // Installs a configuration made by CreateDilatoneConfiguration and
        // starts it afresh (empty ring, times and counters restarted), as if
        // Process had configured. Returns the previous configuration for the
        // caller to destroy off the render thread. Allocates nothing.
        DilatoneConfiguration* SwapConfiguration(DilatoneConfiguration* configuration);
        // When off, Process never allocates: with no configuration for the
        // selected size it outputs silence until one is swapped in.
        void SetConfiguresOnDemand(bool on) { mConfiguresOnDemand = on; }

        // The preparation hooks of the effect base, over the two above: the
        // key is the FFT size the parameters select when it is not the
        // configured one.
        UInt64 PreparationWanted() const override;
        AUKernelPreparedState* AdoptPrepared(AUKernelPreparedState* state) override;
        void SetPreparesOnDemand(bool on) override { SetConfiguresOnDemand(on); }

        // Configured N, 0 when unconfigured.
        UInt32 FFTSize() const { return fftSize; }
        // Output lag behind input in samples; 0 while unconfigured.
        UInt32 LatencySamples() const { return mLatency.load(std::memory_order_relaxed); }
        // Fold time of the next frame, kept reduced modulo N.
        SInt32 AnalysisTime() const { return analysisTime; }

    private:
        void ReadSettings(DilatoneSettings& settings) const;
        bool Configure(UInt32 N);
        bool ConfigureInRender(UInt32 N);
        void StartConfiguration();
        void ProcessChunk(const DilatoneSettings& settings, const Float32* source, Float32* dest, UInt32 frames,
                          bool& ioSilence);
        void RunFrame(const DilatoneSettings& settings);
        void StageOutput(Float32* dest, UInt32 frames, bool& ioSilence);
        void PublishLatency();

        DilatoneConfiguration* mConfig = nullptr;
        UInt32 fftSize = 0;
        UInt32 halfSize = 0;
        UInt32 ringLength = 0;
        SInt32 analysisTime = 0;
        SInt32 synthesisTime = 0;
        UInt32 hopFill = 0;
        UInt32 ringWritePos = 0;
        UInt32 ringReadPos = 0;
        UInt32 ringAvailable = 0;
        UInt32 sampleCount = 0;
        float lastGain = 99999.0f;
        float gainFactor = 1.0f;
        float lastQuantization = -1.0f;
        float quantizationScale;

        // Output timing: output sample j (since configuration) is ring
        // sample j + mReadAhead − N/2, zero while that is negative.
        // mReadAhead = 2N − latency, from 1 to N/2.
        UInt32 mReadAhead = 0;
        bool mOutputStarted = false;
        UInt32 mFramesBeforeStart = 0;
        UInt32 mZerosOwed = 0;

        bool mConfiguresOnDemand = true;
        bool mFailureReported = false;
        std::atomic<UInt32> mLatency{0};
    };
};
