// A host-side driver for any effect built on the effect base, used the way a
// host uses a plug-in: only through the plug-in interface its factory
// returns (Open, Lookup'd selectors, Close). The command-line tool, the LV2
// adapter, the tests and the benchmarks all drive effects through it, either
// from a linked factory function or from one found with dlsym.
//
// Threads: everything but Render, SetParameter and GetParameter is for a
// control thread. Render allocates nothing and takes no lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AudioUnitTypes.h"

struct EffectParameter {
    AudioUnitParameterID id;
    std::string name;                // UTF-8 name as the effect describes it
    AudioUnitParameterInfo info;     // the effect's description (cfNameString not owned)
    std::vector<std::string> menu;   // value strings, empty when the parameter has none
};

class EffectHost {
public:
    // Creates and opens an instance; null (and *error set) on failure.
    static std::unique_ptr<EffectHost> Open(AudioComponentFactoryFunction factory, std::string* error = nullptr);
    ~EffectHost();  // uninitialises and closes
    EffectHost(const EffectHost&) = delete;
    EffectHost& operator=(const EffectHost&) = delete;

    // Descriptions of every parameter in the ParameterList, in list order.
    const std::vector<EffectParameter>& Parameters() const { return mParameters; }
    // Index into Parameters() of a parameter id; -1 when unknown.
    int IndexOf(AudioUnitParameterID id) const;

    // Canonical float, non-interleaved format on both buses (uninitialised only).
    OSStatus SetFormat(Float64 sampleRate, UInt32 channels);
    OSStatus SetMaxFramesPerSlice(UInt32 frames);
    // How the host will call Render (kAudioUnitProperty_HostTiming): effects
    // whose timing depends on it, or that start threads for a live host,
    // learn it here, before Initialize or between render calls.
    OSStatus SetHostTiming(const AUHostTiming& timing);
    OSStatus Initialize();
    OSStatus Uninitialize();
    bool IsInitialized() const { return mInitialized; }
    UInt32 Channels() const { return mChannels; }
    Float64 SampleRate() const { return mSampleRate; }
    UInt32 MaxFramesPerSlice() const { return mMaxFrames; }

    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value, UInt32 bufferOffset = 0);
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const;
    OSStatus ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count);
    OSStatus SetBypass(bool bypass);
    OSStatus Reset();
    // The initialised instance as a new one just initialised with the
    // parameter values it holds (kAudioUnitProperty_StartAfresh), reusing
    // what its kernels allocated; time starts again at 0. An error, and
    // nothing changed, for an effect that cannot.
    OSStatus StartAfresh();

    // Renders frames (≤ MaxFramesPerSlice) of every channel: input[c] is read
    // through the effect's pull-input callback, output[c] written. input and
    // output may be the same arrays (in-place). *outputSilent, if given,
    // reports the silence flag the effect returned.
    OSStatus Render(const float* const* input, float* const* output, UInt32 frames,
                    bool inputSilent = false, bool* outputSilent = nullptr);
    // Renders with no input connection at all (to test that case).
    OSStatus RenderUnconnected(float* const* output, UInt32 frames);

    Float64 LatencySeconds() const;   // kAudioUnitProperty_Latency
    Float64 TailTimeSeconds() const;  // kAudioUnitProperty_TailTime
    // Class-info state: caller releases the result with CFRelease.
    OSStatus SaveState(CFPropertyListRef* outState) const;
    OSStatus RestoreState(CFPropertyListRef state);

    // The raw interface and a typed method lookup, for tests of the dispatch itself.
    AudioComponentPlugInInterface* Interface() const { return mInterface; }
    // Generic property access through the interface (for tests and tools).
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData,
                         UInt32* ioDataSize) const;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, const void* inData,
                         UInt32 inDataSize);
    template <class Method>
    Method Lookup(SInt16 selector) const {
        return reinterpret_cast<Method>(reinterpret_cast<void (*)()>(mInterface->Lookup(selector)));
    }

private:
    EffectHost() = default;
    OSStatus ReadParameters();
    OSStatus SetInputCallback(bool connected);
    static OSStatus InputCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
                                  UInt32 bus, UInt32 frames, AudioBufferList* ioData);
    AudioComponentPlugInInterface* mInterface = nullptr;
    bool mOpened = false;
    AUInitializeMethod mInitialize = nullptr;
    AUUninitializeMethod mUninitialize = nullptr;
    AUGetPropertyInfoMethod mGetPropertyInfo = nullptr;
    AUGetPropertyMethod mGetProperty = nullptr;
    AUSetPropertyMethod mSetProperty = nullptr;
    AUGetParameterMethod mGetParameter = nullptr;
    AUSetParameterMethod mSetParameter = nullptr;
    AUScheduleParametersMethod mScheduleParameters = nullptr;
    AUResetMethod mReset = nullptr;
    AURenderMethod mRender = nullptr;
    ComponentInstanceRecord mInstance{};
    std::vector<EffectParameter> mParameters;
    std::vector<unsigned char> mOutputList;  // AudioBufferList storage for render
    const float* const* mPendingInput = nullptr;
    UInt32 mPendingFrames = 0;  // the length of the call mPendingInput serves
    bool mPendingInputSilent = false;
    Float64 mSampleRate = 44100.0;
    UInt32 mChannels = 0;
    UInt32 mMaxFrames = 1156;
    bool mInitialized = false;
    double mSampleTime = 0.0;
};
