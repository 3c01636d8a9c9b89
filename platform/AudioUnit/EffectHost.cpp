/*
 * Opens an effect through its factory function and drives it as a host would. Open fetches the
 * effect's method pointers, reads its format and parameters and connects the input callback; later
 * calls to the effect go through those pointers. Audio is pulled: Render parks the caller's input
 * in the mPending fields, the effect asks InputCallback for it during that same call, and the
 * result ends up in the caller's output buffers. The two share mSampleTime as their clock and use
 * no lock, so render calls on one host must not overlap.
 */
#include "EffectHost.h"

#include <cstring>
#include <string>

namespace {
// The message is optional: a null error pointer drops it.
void SetError(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
}
}  // namespace

// Returns a host that is ready for use but not initialised, or null with a message in error. On
// each failure after the factory call, the unique_ptr runs the destructor, so cleanup depends on
// mInterface, mOpened and mInitialized being right at that moment.
std::unique_ptr<EffectHost> EffectHost::Open(AudioComponentFactoryFunction factory, std::string* error) {
    if (factory == nullptr) {
        SetError(error, "no factory function");
        return nullptr;
    }
    std::unique_ptr<EffectHost> host(new EffectHost);
    AudioComponentDescription desc{};
    host->mInterface = factory(&desc);
    if (host->mInterface == nullptr || host->mInterface->Open == nullptr || host->mInterface->Close == nullptr ||
        host->mInterface->Lookup == nullptr) {
        SetError(error, "the factory returned no usable plug-in interface");
        // Without this the destructor would call Close on an interface just found to lack a needed
        // function.
        host->mInterface = nullptr;
        return nullptr;
    }
    OSStatus status = host->mInterface->Open(host->mInterface, &host->mInstance);
    if (status != noErr) {
        SetError(error, "opening the effect failed with status " + std::to_string(status));
        return nullptr;  // the destructor closes the interface
    }
    host->mOpened = true;
    EffectHost& h = *host;
    // Each selector must be paired with its own method type, because the lookup yields one generic
    // pointer type and the compiler cannot catch a mismatch.
    h.mInitialize = h.Lookup<AUInitializeMethod>(kAudioUnitInitializeSelect);
    h.mUninitialize = h.Lookup<AUUninitializeMethod>(kAudioUnitUninitializeSelect);
    h.mGetPropertyInfo = h.Lookup<AUGetPropertyInfoMethod>(kAudioUnitGetPropertyInfoSelect);
    h.mGetProperty = h.Lookup<AUGetPropertyMethod>(kAudioUnitGetPropertySelect);
    h.mSetProperty = h.Lookup<AUSetPropertyMethod>(kAudioUnitSetPropertySelect);
    h.mGetParameter = h.Lookup<AUGetParameterMethod>(kAudioUnitGetParameterSelect);
    h.mSetParameter = h.Lookup<AUSetParameterMethod>(kAudioUnitSetParameterSelect);
    h.mScheduleParameters = h.Lookup<AUScheduleParametersMethod>(kAudioUnitScheduleParametersSelect);
    h.mReset = h.Lookup<AUResetMethod>(kAudioUnitResetSelect);
    h.mRender = h.Lookup<AURenderMethod>(kAudioUnitRenderSelect);
    // Checking all ten here lets the other methods call through the pointers without null tests.
    // The destructor is fine with missing ones too, as it uses mUninitialize only after a
    // successful Initialize.
    if (!h.mInitialize || !h.mUninitialize || !h.mGetPropertyInfo || !h.mGetProperty || !h.mSetProperty ||
        !h.mGetParameter || !h.mSetParameter || !h.mScheduleParameters || !h.mReset || !h.mRender) {
        SetError(error, "the effect does not provide every method a host needs");
        return nullptr;
    }

    AudioStreamBasicDescription format{};
    UInt32 size = sizeof format;
    status = h.GetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size);
    if (status == noErr) {
        h.mSampleRate = format.mSampleRate;
        h.mChannels = format.mChannelsPerFrame;
    }
    UInt32 maxFrames = 0;
    size = sizeof maxFrames;
    // This result is kept apart from status: an effect that does not report its slice limit still
    // opens and mMaxFrames keeps its earlier value, while a failed format query above still ends
    // Open below.
    if (h.GetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames, &size) == noErr)
        h.mMaxFrames = maxFrames;
    // Room for the list header and one AudioBuffer per channel: for two channels with 8-byte
    // pointers, 24 + 16 = 40 bytes. It is sized here and in SetFormat so that Render need not
    // allocate.
    h.mOutputList.assign(AudioBufferListSize(h.mChannels), 0);
    if (status == noErr) status = h.SetInputCallback(true);
    if (status == noErr) status = h.ReadParameters();
    if (status != noErr) {
        SetError(error, "reading the effect's description failed with status " + std::to_string(status));
        return nullptr;
    }
    return host;
}

// Uninitialises before closing, since Close ends the object that mUninitialize works on. Close
// also runs when Open failed, because the factory had already handed over the interface by then.
EffectHost::~EffectHost() {
    if (mInterface == nullptr) return;
    if (mOpened && mInitialized) mUninitialize(mInterface);
    mInterface->Close(mInterface);
}

OSStatus EffectHost::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData,
                                 UInt32* ioDataSize) const {
    return mGetProperty(mInterface, id, scope, elem, outData, ioDataSize);
}

OSStatus EffectHost::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                 const void* inData, UInt32 inDataSize) {
    return mSetProperty(mInterface, id, scope, elem, inData, inDataSize);
}

// Hands the effect this object's address as the callback's context, so the host must stay at one
// address while connected. Passing false sends a null callback and context.
OSStatus EffectHost::SetInputCallback(bool connected) {
    AURenderCallbackStruct callback{connected ? InputCallback : nullptr, connected ? this : nullptr};
    return SetProperty(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof callback);
}

// Rebuilds mParameters from the effect: first the id list, then the info, name and value strings
// for each id. An error in the list or in an info record stops it and is returned; missing value
// strings are no error.
OSStatus EffectHost::ReadParameters() {
    UInt32 size = 0;
    Boolean writable = false;
    OSStatus status =
        mGetPropertyInfo(mInterface, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, &writable);
    if (status != noErr) return status;
    // The size is in bytes, so 12 bytes means three ids. The second query may report fewer, and
    // the list is then trimmed to what was really written.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    if (!ids.empty()) {
        status = GetProperty(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
        if (status != noErr) return status;
        ids.resize(size / sizeof(AudioUnitParameterID));
    }
    mParameters.clear();
    for (AudioUnitParameterID id : ids) {
        EffectParameter p;
        p.id = id;
        std::memset(&p.info, 0, sizeof p.info);
        size = sizeof p.info;
        // For this property the element argument carries the parameter id.
        status = GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &p.info, &size);
        if (status != noErr) return status;
        const char* name = nullptr;
        // CFStringGetCStringPtr may return null even for a valid string, in which case the fixed
        // char array supplies the name. strnlen bounds that read should the array hold no
        // terminator.
        if ((p.info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 && p.info.cfNameString != nullptr)
            name = CFStringGetCStringPtr(p.info.cfNameString, kCFStringEncodingUTF8);
        p.name = name != nullptr ? name : std::string(p.info.name, strnlen(p.info.name, sizeof p.info.name));
        // The flag means the receiver owns the strings. They are released only after p.name has
        // its copy, since name may point into cfNameString's own storage.
        if ((p.info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) {
            CFRelease(p.info.cfNameString);
            if (p.info.unit == kAudioUnitParameterUnit_CustomUnit) CFRelease(p.info.unitName);
            p.info.unitName = nullptr;
            // With the flag cleared, a later reader of the stored info will not release the
            // strings a second time.
            p.info.flags &= ~kAudioUnitParameterFlag_CFNameRelease;
        }
        p.info.cfNameString = nullptr;  // the name lives on in p.name

        if (mGetPropertyInfo(mInterface, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &size,
                             &writable) == noErr) {
            CFArrayRef strings = nullptr;
            size = sizeof strings;
            if (GetProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id, &strings, &size) ==
                    noErr &&
                strings != nullptr) {
                for (CFIndex i = 0; i < CFArrayGetCount(strings); ++i) {
                    const char* text = CFStringGetCStringPtr(
                        static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, i)), kCFStringEncodingUTF8);
                    // Text that cannot be read still takes an entry, so menu positions keep
                    // matching the effect's array indices.
                    p.menu.emplace_back(text != nullptr ? text : "");
                }
                // The array from this property belongs to the caller; the texts were copied into
                // p.menu first.
                CFRelease(strings);
            }
        }
        mParameters.push_back(std::move(p));
    }
    return noErr;
}

// Position in mParameters, not the id itself; −1 when the effect has no such parameter.
int EffectHost::IndexOf(AudioUnitParameterID id) const {
    for (size_t i = 0; i < mParameters.size(); ++i)
        if (mParameters[i].id == id) return static_cast<int>(i);
    return -1;
}

// Sets the same format on input and output, as effects need equal channel counts. The cached rate,
// channel count and output list change only once both scopes have accepted it.
OSStatus EffectHost::SetFormat(Float64 sampleRate, UInt32 channels) {
    const AudioStreamBasicDescription format = CanonicalStreamFormat(sampleRate, channels);
    OSStatus status = SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format);
    if (status == noErr)
        status = SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, sizeof format);
    if (status != noErr) return status;
    mSampleRate = sampleRate;
    mChannels = channels;
    mOutputList.assign(AudioBufferListSize(channels), 0);
    return noErr;
}

OSStatus EffectHost::SetMaxFramesPerSlice(UInt32 frames) {
    const OSStatus status =
        SetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof frames);
    if (status == noErr) mMaxFrames = frames;
    return status;
}

OSStatus EffectHost::SetHostTiming(const AUHostTiming& timing) {
    return SetProperty(kAudioUnitProperty_HostTiming, kAudioUnitScope_Global, 0, &timing, sizeof timing);
}

OSStatus EffectHost::Initialize() {
    const OSStatus status = mInitialize(mInterface);
    if (status == noErr) mInitialized = true;
    return status;
}

// The host counts as uninitialised whatever the status, so the destructor will not call
// mUninitialize again.
OSStatus EffectHost::Uninitialize() {
    const OSStatus status = mUninitialize(mInterface);
    mInitialized = false;
    return status;
}

OSStatus EffectHost::SetParameter(AudioUnitParameterID id, AudioUnitParameterValue value, UInt32 bufferOffset) {
    return mSetParameter(mInterface, id, kAudioUnitScope_Global, 0, value, bufferOffset);
}

// Yields 0 when the effect refuses the id, which looks the same as a parameter whose value is 0;
// use IndexOf to tell them apart.
AudioUnitParameterValue EffectHost::GetParameter(AudioUnitParameterID id) const {
    AudioUnitParameterValue value = 0;
    if (mGetParameter(mInterface, id, kAudioUnitScope_Global, 0, &value) != noErr) return 0;
    return value;
}

OSStatus EffectHost::ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count) {
    return mScheduleParameters(mInterface, events, count);
}

OSStatus EffectHost::SetBypass(bool bypass) {
    const UInt32 value = bypass ? 1 : 0;
    return SetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value, sizeof value);
}

OSStatus EffectHost::Reset() { return mReset(mInterface, kAudioUnitScope_Global, 0); }

// Needs an initialised effect. On success the clock goes back to zero, as for a new instance;
// Reset leaves the clock running. The value sent is ignored by the property.
OSStatus EffectHost::StartAfresh() {
    if (!mInitialized) return kAudioUnitErr_Uninitialized;
    const UInt32 unused = 1;
    const OSStatus status = SetProperty(kAudioUnitProperty_StartAfresh, kAudioUnitScope_Global, 0, &unused, sizeof unused);
    if (status == noErr) mSampleTime = 0.0;
    return status;
}

// Called by the effect from inside mRender. It fills the effect's buffers from the pending input,
// or with silence where a channel has none.
OSStatus EffectHost::InputCallback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                   UInt32 bus, UInt32 frames, AudioBufferList* ioData) {
    auto* host = static_cast<EffectHost*>(refCon);
    if (host == nullptr || flags == nullptr || ioData == nullptr || timeStamp == nullptr) return kAudio_ParamError;
    if (bus != 0 || ioData->mNumberBuffers != host->mChannels) return kAudio_ParamError;
    // A call split at parameter events asks for each slice's input with the
    // slice's own time: it starts that many frames into the caller's buffers.
    // (With no call of ours under way, the effect is rendered directly and
    // its input is silence.)
    size_t offset = 0;
    if (host->mPendingInput != nullptr) {
        const double into = timeStamp->mSampleTime - host->mSampleTime;
        // Example: a 512-frame call at sample time 1000 asks for 128 frames at 1128, so into is
        // 128, 256 is within 512, and copying starts at frame 128. The test is written as a
        // negation so that a NaN time is refused as well.
        if (!(into >= 0.0 && into + frames <= host->mPendingFrames)) return kAudio_ParamError;
        offset = static_cast<size_t>(into);
    }
    const size_t bytes = static_cast<size_t>(frames) * sizeof(float);
    for (UInt32 c = 0; c < ioData->mNumberBuffers; ++c) {
        AudioBuffer& b = ioData->mBuffers[c];
        if (b.mData == nullptr || b.mDataByteSize < bytes) return kAudio_ParamError;
        const float* from = host->mPendingInput != nullptr ? host->mPendingInput[c] : nullptr;
        // memmove, because the effect may ask for input in the very buffers the caller passed in.
        if (from != nullptr) std::memmove(b.mData, from + offset, bytes);
        else std::memset(b.mData, 0, bytes);
    }
    if (host->mPendingInputSilent) *flags |= kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}

// Renders one block and moves the clock on by frames. A null input, or a null channel within it,
// is heard as silence; every output channel needs a buffer of at least frames floats.
OSStatus EffectHost::Render(const float* const* input, float* const* output, UInt32 frames, bool inputSilent,
                            bool* outputSilent) {
    if (output == nullptr && mChannels > 0) return kAudio_ParamError;
    auto* list = reinterpret_cast<AudioBufferList*>(mOutputList.data());
    list->mNumberBuffers = mChannels;
    const UInt32 bytes = frames * UInt32(sizeof(float));
    for (UInt32 c = 0; c < mChannels; ++c) {
        if (output[c] == nullptr) return kAudio_ParamError;
        list->mBuffers[c] = {1, bytes, output[c]};
    }
    // These must be set before mRender, which calls InputCallback, and the time stamp must carry
    // mSampleTime, from which the callback works out its offset.
    mPendingInput = input;
    mPendingFrames = frames;
    mPendingInputSilent = inputSilent;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp timeStamp{};
    timeStamp.mSampleTime = mSampleTime;
    timeStamp.mFlags = kAudioTimeStampSampleTimeValid;
    const OSStatus status = mRender(mInterface, &flags, &timeStamp, 0, frames, list);
    // The caller's input pointers are good only for this call, so they are dropped on success and
    // failure alike.
    mPendingInput = nullptr;
    mPendingFrames = 0;
    if (status != noErr) return status;
    // An effect may answer with buffers of its own.
    for (UInt32 c = 0; c < mChannels; ++c) {
        const void* data = list->mBuffers[c].mData;
        if (data != nullptr && data != output[c]) std::memmove(output[c], data, bytes);
    }
    if (outputSilent != nullptr) *outputSilent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    // Reached only on success; after a failed call the next one starts at the same sample time.
    mSampleTime += frames;
    return noErr;
}

// Renders one block with the input callback removed, to see how the effect answers without a
// source. The callback is put back even when rendering fails, and the render's error takes
// precedence over one from reconnecting.
OSStatus EffectHost::RenderUnconnected(float* const* output, UInt32 frames) {
    OSStatus status = SetInputCallback(false);
    if (status != noErr) return status;
    status = Render(nullptr, output, frames);
    const OSStatus reconnect = SetInputCallback(true);
    return status != noErr ? status : reconnect;
}

// A failed query reads as zero latency.
Float64 EffectHost::LatencySeconds() const {
    Float64 seconds = 0;
    UInt32 size = sizeof seconds;
    if (GetProperty(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &seconds, &size) != noErr) return 0;
    return seconds;
}

Float64 EffectHost::TailTimeSeconds() const {
    Float64 seconds = 0;
    UInt32 size = sizeof seconds;
    if (GetProperty(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &seconds, &size) != noErr) return 0;
    return seconds;
}

// On success the caller owns the property list and must release it.
OSStatus EffectHost::SaveState(CFPropertyListRef* outState) const {
    if (outState == nullptr) return kAudio_ParamError;
    UInt32 size = sizeof *outState;
    return GetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, outState, &size);
}

// The property's data is the reference itself, so its address and pointer size are passed, not the
// list's contents.
OSStatus EffectHost::RestoreState(CFPropertyListRef state) {
    return SetProperty(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state, sizeof state);
}
