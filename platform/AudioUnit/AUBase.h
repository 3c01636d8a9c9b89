// The generic part of an Audio Unit: elements and their stream formats, the
// global parameter store, property dispatch, render entry with parameter
// scheduling and slicing, reset, and state save/restore.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ComponentBase.h"
#include "Realtime.h"

// Parameters of one element: 32-bit floats addressed by id 0 … count−1.
// Values are stored as given (no clamping). Each value is a relaxed atomic:
// a control thread may set while the render thread reads, without a lock.
// Call UseIndexedParameters only while nothing renders (construction).
class AUParameterStore {
public:
    void UseIndexedParameters(UInt32 count);
    UInt32 Count() const { return mCount; }
    bool Has(AudioUnitParameterID id) const { return id < mCount; }
    AudioUnitParameterValue Get(AudioUnitParameterID id) const;  // 0 for an unknown id
    void Set(AudioUnitParameterID id, AudioUnitParameterValue value);  // ignores an unknown id
private:
    std::unique_ptr<std::atomic<AudioUnitParameterValue>[]> mValues;
    UInt32 mCount = 0;
};

// An input or output bus: its stream format.
struct AUIOElement {
    AudioStreamBasicDescription format;
    Float64 GetSampleRate() const { return format.mSampleRate; }
    UInt32 NumberChannels() const { return format.mChannelsPerFrame; }
};

class AUBase : public ComponentBase {
public:
    static constexpr UInt32 kDefaultMaxFramesPerSlice = 1156;
    // Limits on what hosts may ask for; they bound the buffers made at Initialize.
    static constexpr UInt32 kMaxFramesPerSliceLimit = 65536;
    static constexpr UInt32 kMaxChannels = 256;
    // Parameter events one render call can hold (ScheduleParameters beyond it fails).
    static constexpr UInt32 kMaxScheduledEvents = 512;

    explicit AUBase(AudioComponentInstance inInstance, UInt32 numInputElements = 1, UInt32 numOutputElements = 1);
    ~AUBase() override;

    // ---- set-up used by constructors --------------------------------------------------
    // Creates the global, input and output elements (stereo 44.1 kHz canonical
    // formats). The constructor already does it; calling it again changes nothing.
    void CreateElements();
    AUParameterStore& Globals() { return mGlobals; }
    const AUParameterStore& Globals() const { return mGlobals; }

    // ---- parameters ------------------------------------------------------------------
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                          AudioUnitParameterValue value, UInt32 bufferOffsetInFrames);
    OSStatus GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                          AudioUnitParameterValue& outValue);
    // Global scope, element 0.
    void SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value) { mGlobals.Set(id, value); }
    AudioUnitParameterValue GetParameter(AudioUnitParameterID id) const { return mGlobals.Get(id); }
    // Stores events to be applied at their offsets during the next render call.
    OSStatus ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 numEvents);

    // Stores the name (not released when releaseString is false), sets
    // kAudioUnitParameterFlag_HasCFNameString (and CFNameRelease when asked)
    // and copies the UTF-8 text into info.name.
    static void FillInParameterName(AudioUnitParameterInfo& info, CFStringRef name, bool releaseString);

    // ---- overridables --------------------------------------------------------------
    virtual OSStatus GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo);
    virtual OSStatus GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings);
    virtual OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                     UInt32& outDataSize, Boolean& outWritable);
    virtual OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData);
    virtual OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                 const void* inData, UInt32 inDataSize);
    virtual bool SupportsTail() { return false; }
    virtual Float64 GetLatency() { return 0.0; }   // seconds
    virtual Float64 GetTailTime() { return 0.0; }  // seconds
    virtual OSStatus Initialize() { return noErr; }
    virtual void Cleanup() {}
    // Uninitialises before the object goes away.
    void PreDestructor() override;
    virtual OSStatus Reset(AudioUnitScope scope, AudioUnitElement elem);
    // Renders one slice of the output bus; the frames of ioData are the slice's.
    virtual OSStatus Render(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                            UInt32 nFrames) DM_NONBLOCKING = 0;
    virtual OSStatus SaveState(CFPropertyListRef* outData);
    virtual OSStatus RestoreState(CFPropertyListRef inData);
    // Called when a stream format changes while uninitialised.
    virtual OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                        const AudioStreamBasicDescription& format);

    // ---- dispatch used by the entry points --------------------------------------------
    OSStatus DoInitialize();
    void DoCleanup();
    OSStatus DoReset(AudioUnitScope scope, AudioUnitElement elem);
    OSStatus DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                     UInt32* outDataSize, Boolean* outWritable);
    OSStatus DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                 void* outData, UInt32* ioDataSize);
    OSStatus DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                 const void* inData, UInt32 inDataSize);
    // Host render: checks state and frame count, then renders, splitting the
    // call into slices at the offsets of scheduled parameter changes.
    OSStatus DoRender(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                      UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) DM_NONBLOCKING;
    // Component Manager style dispatch of every selector but open.
    static OSStatus ComponentEntryDispatch(ComponentParameters* params, AUBase* This);

    // ---- state for subclasses ----------------------------------------------------------
    bool IsInitialized() const { return mInitialized; }
    UInt32 GetMaxFramesPerSlice() const { return mMaxFramesPerSlice; }
    AUIOElement& Input(UInt32 i = 0) { return mInputs.at(i); }
    AUIOElement& Output(UInt32 i = 0) { return mOutputs.at(i); }
    const AUIOElement& Input(UInt32 i = 0) const { return mInputs.at(i); }
    const AUIOElement& Output(UInt32 i = 0) const { return mOutputs.at(i); }
    UInt32 NumberOfInputs() const { return static_cast<UInt32>(mInputs.size()); }
    UInt32 NumberOfOutputs() const { return static_cast<UInt32>(mOutputs.size()); }
    Float64 GetSampleRate() const { return mOutputs.empty() ? 44100.0 : mOutputs[0].GetSampleRate(); }
    bool HasInput(UInt32 bus = 0) const;  // a render callback is set
    // Pulls nFrames of input into the preallocated input buffers; returns them.
    OSStatus PullInput(UInt32 bus, AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                       UInt32 nFrames, AudioBufferList*& outInput);
    // The output buffer list of the slice being rendered.
    AudioBufferList* CurrentOutput() const { return mCurrentOutput; }

    // Host-facing notes for plugins that report values only known after rendering.
    void PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem);

protected:
    // Silence bookkeeping and in-place preference are for the effect base.
    bool mProcessesInPlace = true;

private:
    OSStatus RenderSlices(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                          UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList& ioData);
    OSStatus SetStreamFormat(AudioUnitScope scope, AudioUnitElement elem, const AudioStreamBasicDescription& format);
    void AllocateBuffers();
    void ReleaseBuffers();

    struct Impl;
    std::unique_ptr<Impl> mImpl;  // preallocated buffers, scheduled events, render callbacks
    AUParameterStore mGlobals;
    std::vector<AUIOElement> mInputs;
    std::vector<AUIOElement> mOutputs;
    UInt32 mMaxFramesPerSlice = kDefaultMaxFramesPerSlice;
    bool mInitialized = false;
    AudioBufferList* mCurrentOutput = nullptr;
    friend struct AUBaseImplAccess;
};
