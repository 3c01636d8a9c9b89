/*
 * Hosts an audio unit's shared work: stream formats, parameter values, properties, saved state and
 * rendering. Property calls enter through the Dispatch methods, which ask GetPropertyInfo for
 * scope, size and writability before GetProperty or SetProperty touches data. DoInitialize sizes
 * the buffers from the current formats and slice limit, both of which are then locked until
 * DoCleanup. DoRender checks the host's buffers, and RenderSlices cuts the call at scheduled
 * parameter events and runs Render on each piece. PullInput, called during Render, uses the
 * current slice offset to put input beside the matching output.
 */
#include "AUBase.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

// ---- formats -------------------------------------------------------------------------------

AudioStreamBasicDescription CanonicalStreamFormat(Float64 sampleRate, UInt32 channels) {
    // Byte counts describe one channel, since channels lie in separate buffers: a stereo frame is
    // still 4 bytes per buffer, not 8.
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = sizeof(Float32);
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = sizeof(Float32);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

namespace {

// 32-bit native float, one channel per buffer. A mono stream may leave the
// non-interleaved flag off: one channel is both.
bool IsCanonical(const AudioStreamBasicDescription& f) {
    // Rejects NaN and infinity as well as zero and negative rates.
    if (!(std::isfinite(f.mSampleRate) && f.mSampleRate > 0.0)) return false;
    if (f.mFormatID != kAudioFormatLinearPCM) return false;
    if ((f.mFormatFlags & kAudioFormatFlagIsFloat) == 0 || (f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        return false;
    if ((f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0 && f.mChannelsPerFrame > 1) return false;
    if (f.mBitsPerChannel != 32 || f.mFramesPerPacket != 1) return false;
    if (f.mBytesPerFrame != sizeof(Float32) || f.mBytesPerPacket != sizeof(Float32)) return false;
    return f.mChannelsPerFrame <= AUBase::kMaxChannels;
}

// Two canonical formats differ only in rate and channel count.
bool SameFormat(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b) {
    // Meaningful just for formats that pass IsCanonical. Flags are left out, so a mono format with
    // and without the non-interleaved flag counts as the same.
    return a.mSampleRate == b.mSampleRate && a.mChannelsPerFrame == b.mChannelsPerFrame;
}

// The event type tells which union member is valid, so it is tested first. A negative ramp start
// becomes 0; cast directly, −64 would turn into a huge unsigned offset and sort last.
UInt32 EventOffset(const AudioUnitParameterEvent& e) {
    if (e.eventType == kParameterEvent_Ramped)
        return e.eventValues.ramp.startBufferOffset < 0 ? 0u : static_cast<UInt32>(e.eventValues.ramp.startBufferOffset);
    return e.eventValues.immediate.bufferOffset;
}

// A ramped event yields its start value, which RenderSlices applies as a single step at the
// event's offset.
AudioUnitParameterValue EventValue(const AudioUnitParameterEvent& e) {
    return e.eventType == kParameterEvent_Ramped ? e.eventValues.ramp.startValue : e.eventValues.immediate.value;
}

// A buffer list with room for n buffers, in caller-owned bytes.
AudioBufferList* MakeList(std::vector<unsigned char>& storage, UInt32 n) {
    // The list lives inside storage, so it is valid until storage is assigned again or destroyed.
    // Its buffers start with null data and zero size.
    storage.assign(AudioBufferListSize(n), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = n;
    return list;
}

// Shared by SaveState and RestoreState: changing one of these strings would make states already
// saved unreadable or skip their checks.
const CFStringRef kStateVersionKey = CFSTR("version");
const CFStringRef kStateTypeKey = CFSTR("type");
const CFStringRef kStateSubtypeKey = CFSTR("subtype");
const CFStringRef kStateManufacturerKey = CFSTR("manufacturer");
const CFStringRef kStateNameKey = CFSTR("name");
const CFStringRef kStateParametersKey = CFSTR("parameters");

}  // namespace

// ---- parameter store ------------------------------------------------------------------------

void AUParameterStore::UseIndexedParameters(UInt32 count) {
    // The new array is filled with zeros before it replaces the old one, so calling this again
    // discards all earlier values. Valid ids become 0 to count − 1. The swap itself is not atomic,
    // so it must not run beside Get or Set.
    auto values = std::make_unique<std::atomic<AudioUnitParameterValue>[]>(count);
    for (UInt32 i = 0; i < count; ++i) values[i].store(0.0f, std::memory_order_relaxed);
    mValues = std::move(values);
    mCount = count;
}

// Relaxed order is enough for independent values: a reader gets a whole float, old or new, but no
// ordering between two parameters. An unknown id reads as 0.
AudioUnitParameterValue AUParameterStore::Get(AudioUnitParameterID id) const {
    return id < mCount ? mValues[id].load(std::memory_order_relaxed) : 0.0f;
}

// An unknown id is ignored without an error. RestoreState relies on that, while SetParameter and
// ScheduleParameter test Has first so that they can report it.
void AUParameterStore::Set(AudioUnitParameterID id, AudioUnitParameterValue value) {
    if (id < mCount) mValues[id].store(value, std::memory_order_relaxed);
}

// ---- buffers and render state ----------------------------------------------------------------

struct AUBase::Impl {
    // One input's callback and the memory its samples land in. samples is planar: channel c starts
    // at c × mMaxFramesPerSlice. list points into listStorage and is null while no buffers are
    // allocated.
    struct InputBus {
        // Not touched by AllocateBuffers or ReleaseBuffers, so a callback outlives a cleanup and a
        // new initialisation.
        AURenderCallbackStruct callback{nullptr, nullptr};
        UInt32 channels = 0;
        std::vector<Float32> samples;           // channels × max frames
        std::vector<unsigned char> listStorage;
        AudioBufferList* list = nullptr;
    };
    std::vector<InputBus> inputs;
    std::vector<Float32> outputSamples;  // used when the host passes null buffers and we do not work in place
    std::vector<unsigned char> sliceStorage;
    // Points into sliceStorage. One list serves all slices; RenderSlices points its buffers at the
    // right frames before each Render.
    AudioBufferList* slice = nullptr;
    std::vector<Float32*> outputBase;  // per output channel, for the whole call
    // Frames already rendered in this call when the current slice begins; PullInput writes its
    // input at the same offset.
    UInt32 sliceOffset = 0;
    // Filled by ScheduleParameter, sorted and applied by RenderSlices, emptied when the render
    // call ends.
    std::vector<AudioUnitParameterEvent> events;
};

AUBase::AUBase(AudioComponentInstance inInstance, UInt32 numInputElements, UInt32 numOutputElements)
    : ComponentBase(inInstance), mImpl(std::make_unique<Impl>()) {
    // Element counts are fixed here, and the input bus table in Impl is resized to match mInputs
    // so one index serves both.
    mInputs.resize(numInputElements);
    mOutputs.resize(numOutputElements);
    for (auto& e : mInputs) e.format = CanonicalStreamFormat(44100.0, 2);
    for (auto& e : mOutputs) e.format = CanonicalStreamFormat(44100.0, 2);
    mImpl->inputs.resize(numInputElements);
    // Reserved once so that ScheduleParameter can append without allocating.
    mImpl->events.reserve(kMaxScheduledEvents);
}

// Defined where Impl is a complete type, which destroying its unique_ptr requires.
AUBase::~AUBase() = default;

void AUBase::CreateElements() {
    // Elements exist from construction; nothing more to make.
}

// Takes the same path as an ordinary cleanup, and does nothing if the unit is not initialised.
void AUBase::PreDestructor() { DoCleanup(); }

void AUBase::AllocateBuffers() {
    // Channel counts and the slice limit are read here once. SetStreamFormat and SetProperty
    // refuse to change them while initialised, otherwise the buffers would no longer fit.
    for (UInt32 i = 0; i < mInputs.size(); ++i) {
        auto& bus = mImpl->inputs[i];
        bus.channels = mInputs[i].NumberChannels();
        // Two channels at a limit of 1024 frames make 2048 floats, with channel 1 starting at
        // index 1024. The cast widens before the multiplication.
        bus.samples.assign(static_cast<size_t>(bus.channels) * mMaxFramesPerSlice, 0.0f);
        bus.list = MakeList(bus.listStorage, bus.channels);
    }
    UInt32 outChannels = 0;
    // Sized for the widest output, since a render call serves one bus and the buses share this
    // memory: a stereo and a mono output need 2 channels, not 3.
    for (auto& e : mOutputs) outChannels = std::max(outChannels, e.NumberChannels());
    mImpl->outputSamples.assign(static_cast<size_t>(outChannels) * mMaxFramesPerSlice, 0.0f);
    mImpl->slice = MakeList(mImpl->sliceStorage, outChannels);
    mImpl->outputBase.assign(outChannels, nullptr);
}

void AUBase::ReleaseBuffers() {
    for (auto& bus : mImpl->inputs) {
        bus.samples = {};
        bus.listStorage = {};
        // The null list is what PullInput tests to find that there are no buffers.
        bus.list = nullptr;
        bus.channels = 0;
    }
    mImpl->outputSamples = {};
    mImpl->sliceStorage = {};
    mImpl->slice = nullptr;
    mImpl->outputBase = {};
}

// ---- lifecycle ------------------------------------------------------------------------------

OSStatus AUBase::DoInitialize() {
    // A second call succeeds without running Initialize again.
    if (mInitialized) return noErr;
    OSStatus status;
    try {
        // Buffers come before Initialize, so they are ready when the unit's own set-up runs.
        AllocateBuffers();
        status = Initialize();
    } catch (...) {
        // Cleanup runs even when Initialize failed or AllocateBuffers threw before it started, so
        // it must cope with a unit that is only partly set up. The exception then goes on to the
        // caller.
        Cleanup();
        ReleaseBuffers();
        throw;
    }
    if (status != noErr) {
        Cleanup();
        ReleaseBuffers();
        return status;
    }
    // Set last: until here DoRender answers that the unit is uninitialised.
    mInitialized = true;
    return noErr;
}

void AUBase::DoCleanup() {
    // Makes repeated cleanup harmless, and keeps Cleanup from running a second time after a failed
    // DoInitialize.
    if (!mInitialized) return;
    mInitialized = false;
    Cleanup();
    ReleaseBuffers();
}

// The base has no signal history to clear. DoReset is the entry that forwards here.
OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement) { return noErr; }

OSStatus AUBase::DoReset(AudioUnitScope scope, AudioUnitElement elem) { return Reset(scope, elem); }

void AUBase::PropertyChanged(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    // No listeners: hosts poll.
}

// ---- parameters ------------------------------------------------------------------------------

OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                              AudioUnitParameterValue value, UInt32) {
    // Parameters exist in global scope on element 0 alone. The buffer offset argument is unused:
    // the value is stored at once, and ScheduleParameter is the way to place a change inside a
    // render call.
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (elem != 0) return kAudioUnitErr_InvalidElement;
    if (!mGlobals.Has(id)) return kAudioUnitErr_InvalidParameter;
    mGlobals.Set(id, value);
    return noErr;
}

OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                              AudioUnitParameterValue& outValue) {
    if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
    if (elem != 0) return kAudioUnitErr_InvalidElement;
    if (!mGlobals.Has(id)) return kAudioUnitErr_InvalidParameter;
    outValue = mGlobals.Get(id);
    return noErr;
}

OSStatus AUBase::ScheduleParameter(const AudioUnitParameterEvent* events, UInt32 numEvents) {
    // An empty batch succeeds even with a null pointer, so this test precedes the null check.
    if (numEvents == 0) return noErr;
    if (events == nullptr) return kAudio_ParamError;
    // The whole batch is checked before any of it is queued, so one bad event leaves the queue as
    // it was.
    for (UInt32 i = 0; i < numEvents; ++i) {
        const auto& e = events[i];
        if (e.eventType != kParameterEvent_Immediate && e.eventType != kParameterEvent_Ramped) return kAudio_ParamError;
        if (e.scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (e.element != 0) return kAudioUnitErr_InvalidElement;
        if (!mGlobals.Has(e.parameter)) return kAudioUnitErr_InvalidParameter;
    }
    // Capacity is reserved up front: scheduling happens on the render thread.
    if (numEvents > kMaxScheduledEvents - mImpl->events.size()) return kAudioUnitErr_CannotDoInCurrentContext;
    // Offsets count from the start of the next render call. The room test above subtracts from the
    // limit instead of adding to the count, so a very large numEvents cannot wrap round and pass.
    mImpl->events.insert(mImpl->events.end(), events, events + numEvents);
    return noErr;
}

// Fills both forms of the name: the string reference, and a UTF-8 copy in the fixed char array.
// The flags are added to those already in info, so info must be cleared first, as GetProperty
// does. With releaseString the flag tells the receiver to release the string.
void AUBase::FillInParameterName(AudioUnitParameterInfo& info, CFStringRef name, bool releaseString) {
    info.cfNameString = name;
    info.flags |= kAudioUnitParameterFlag_HasCFNameString;
    if (releaseString) info.flags |= kAudioUnitParameterFlag_CFNameRelease;
    CFStringGetCString(name, info.name, sizeof(info.name), kCFStringEncodingUTF8);
}

// The default for units that describe no parameters; a unit with parameters supplies its own.
OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, CFArrayRef*) {
    return kAudioUnitErr_InvalidProperty;
}

// ---- properties ------------------------------------------------------------------------------

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                 UInt32& outDataSize, Boolean& outWritable) {
    // The gate for property access: the Dispatch methods call this first, so GetProperty and
    // SetProperty can leave most scope and element checks to it. A property must be listed here to
    // be reachable from a host.
    const bool global = scope == kAudioUnitScope_Global;
    const bool io = scope == kAudioUnitScope_Input || scope == kAudioUnitScope_Output;
    // For scopes other than input this is the output count, so the cases below test io before
    // using it.
    const UInt32 ioCount = scope == kAudioUnitScope_Input ? NumberOfInputs() : NumberOfOutputs();
    outWritable = false;
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
            if (!global) return kAudioUnitErr_InvalidScope;
            outDataSize = sizeof(CFPropertyListRef);
            outWritable = true;
            return noErr;
        case kAudioUnitProperty_SampleRate:
        case kAudioUnitProperty_StreamFormat:
            if (!io) return kAudioUnitErr_InvalidScope;
            if (elem >= ioCount) return kAudioUnitErr_InvalidElement;
            outDataSize = id == kAudioUnitProperty_SampleRate ? sizeof(Float64) : sizeof(AudioStreamBasicDescription);
            outWritable = true;
            return noErr;
        case kAudioUnitProperty_ParameterList:
            // Size in bytes: 3 parameters give 12. GetProperty writes exactly this many ids.
            if (global) outDataSize = mGlobals.Count() * sizeof(AudioUnitParameterID);
            else if (io) outDataSize = 0;  // elements hold no parameters
            else return kAudioUnitErr_InvalidScope;
            return noErr;
        case kAudioUnitProperty_ParameterInfo:
            // For this property and the value strings, elem carries a parameter id, not an element
            // number. An unknown id is reported later by GetParameterInfo.
            outDataSize = sizeof(AudioUnitParameterInfo);
            return noErr;
        case kAudioUnitProperty_ParameterValueStrings: {
            // A null array pointer asks whether strings exist without having any made, so an
            // implementation must accept null.
            const OSStatus status = GetParameterValueStrings(scope, elem, nullptr);
            if (status != noErr) return status;
            outDataSize = sizeof(CFArrayRef);
            return noErr;
        }
        case kAudioUnitProperty_ElementCount:
            if (!global && !io) return kAudioUnitErr_InvalidScope;
            outDataSize = sizeof(UInt32);
            return noErr;
        case kAudioUnitProperty_Latency:
        case kAudioUnitProperty_TailTime:
            if (!global) return kAudioUnitErr_InvalidScope;
            // A unit without a tail reports the property as missing instead of giving a tail of 0.
            if (id == kAudioUnitProperty_TailTime && !SupportsTail()) return kAudioUnitErr_InvalidProperty;
            outDataSize = sizeof(Float64);
            return noErr;
        case kAudioUnitProperty_MaximumFramesPerSlice:
            if (!global) return kAudioUnitErr_InvalidScope;
            outDataSize = sizeof(UInt32);
            outWritable = true;
            return noErr;
        case kAudioUnitProperty_SetRenderCallback:
            if (scope != kAudioUnitScope_Input) return kAudioUnitErr_InvalidScope;
            if (elem >= NumberOfInputs()) return kAudioUnitErr_InvalidElement;
            outDataSize = sizeof(AURenderCallbackStruct);
            outWritable = true;
            return noErr;
        default:
            return kAudioUnitErr_InvalidProperty;
    }
}

// Expects outData to have the size GetPropertyInfo reported and to be aligned for the type, which
// DispatchGetProperty arranges for small values.
OSStatus AUBase::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) {
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
            return SaveState(static_cast<CFPropertyListRef*>(outData));
        case kAudioUnitProperty_SampleRate: {
            // Scopes other than input read the outputs here. at() throws for an element out of
            // range instead of reading past the vector.
            const auto& e = scope == kAudioUnitScope_Input ? mInputs.at(elem) : mOutputs.at(elem);
            *static_cast<Float64*>(outData) = e.GetSampleRate();
            return noErr;
        }
        case kAudioUnitProperty_StreamFormat: {
            const auto& e = scope == kAudioUnitScope_Input ? mInputs.at(elem) : mOutputs.at(elem);
            *static_cast<AudioStreamBasicDescription*>(outData) = e.format;
            return noErr;
        }
        case kAudioUnitProperty_ParameterList: {
            // Input and output lists have size 0, so there is nothing to write.
            if (scope != kAudioUnitScope_Global) return noErr;
            auto* ids = static_cast<AudioUnitParameterID*>(outData);
            // Ids are dense, so the list is simply 0, 1, 2 and so on.
            for (UInt32 i = 0; i < mGlobals.Count(); ++i) ids[i] = i;
            return noErr;
        }
        case kAudioUnitProperty_ParameterInfo: {
            auto& info = *static_cast<AudioUnitParameterInfo*>(outData);
            // Fields the unit does not fill then read as zero, and flags starts empty for
            // FillInParameterName to add to.
            std::memset(&info, 0, sizeof info);
            return GetParameterInfo(scope, elem, info);
        }
        case kAudioUnitProperty_ParameterValueStrings: {
            CFArrayRef strings = nullptr;
            const OSStatus status = GetParameterValueStrings(scope, elem, &strings);
            if (status != noErr) return status;
            // Success without an array counts as having no strings, so the host does not receive a
            // null reference.
            if (strings == nullptr) return kAudioUnitErr_InvalidProperty;
            *static_cast<CFArrayRef*>(outData) = strings;
            return noErr;
        }
        case kAudioUnitProperty_ElementCount:
            *static_cast<UInt32*>(outData) = scope == kAudioUnitScope_Global ? 1
                                             : scope == kAudioUnitScope_Input ? NumberOfInputs()
                                                                              : NumberOfOutputs();
            return noErr;
        case kAudioUnitProperty_Latency:
            *static_cast<Float64*>(outData) = GetLatency();
            return noErr;
        case kAudioUnitProperty_TailTime:
            *static_cast<Float64*>(outData) = GetTailTime();
            return noErr;
        case kAudioUnitProperty_MaximumFramesPerSlice:
            *static_cast<UInt32*>(outData) = mMaxFramesPerSlice;
            return noErr;
        case kAudioUnitProperty_SetRenderCallback:
            *static_cast<AURenderCallbackStruct*>(outData) = mImpl->inputs.at(elem).callback;
            return noErr;
        default:
            return kAudioUnitErr_InvalidProperty;
    }
}

// The order of tests matters. An unsupported format is refused in any state, and the format
// already in use is accepted even while initialised: a unit running at 44100 Hz stereo accepts
// that format again, but answers 48000 Hz with kAudioUnitErr_Initialized.
OSStatus AUBase::SetStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                 const AudioStreamBasicDescription& format) {
    const auto& current = scope == kAudioUnitScope_Input ? mInputs.at(elem) : mOutputs.at(elem);
    if (!IsCanonical(format)) return kAudioUnitErr_FormatNotSupported;
    if (SameFormat(current.format, format)) return noErr;
    if (mInitialized) return kAudioUnitErr_Initialized;
    return ChangeStreamFormat(scope, elem, format);
}

OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                    const AudioStreamBasicDescription& format) {
    auto& e = scope == kAudioUnitScope_Input ? mInputs.at(elem) : mOutputs.at(elem);
    e.format = format;
    // IsCanonical lets a mono format come without this flag. Adding it here keeps stored formats
    // uniform, so a host reading the format back may see a flag it did not set.
    e.format.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    return noErr;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             const void* inData, UInt32) {
    switch (id) {
        case kAudioUnitProperty_ClassInfo:
            return RestoreState(*static_cast<const CFPropertyListRef*>(inData));
        case kAudioUnitProperty_SampleRate: {
            const auto& e = scope == kAudioUnitScope_Input ? mInputs.at(elem) : mOutputs.at(elem);
            // Changes the rate in a copy of the current format, so a new rate passes the same
            // tests as a full format. A rate of 0 or NaN fails in IsCanonical.
            auto format = e.format;
            format.mSampleRate = *static_cast<const Float64*>(inData);
            return SetStreamFormat(scope, elem, format);
        }
        case kAudioUnitProperty_StreamFormat:
            return SetStreamFormat(scope, elem, *static_cast<const AudioStreamBasicDescription*>(inData));
        case kAudioUnitProperty_MaximumFramesPerSlice: {
            const UInt32 frames = *static_cast<const UInt32*>(inData);
            // Zero would leave no room to render, and the upper limit bounds the memory
            // AllocateBuffers asks for.
            if (frames == 0 || frames > kMaxFramesPerSliceLimit) return kAudioUnitErr_InvalidPropertyValue;
            // Tested before the initialised check, so repeating the current value is accepted
            // while the unit runs.
            if (frames == mMaxFramesPerSlice) return noErr;
            if (mInitialized) return kAudioUnitErr_Initialized;
            mMaxFramesPerSlice = frames;
            return noErr;
        }
        case kAudioUnitProperty_SetRenderCallback:
            // Accepted while initialised too, since the callback has no effect on buffer sizes. A
            // null inputProc disconnects the bus: HasInput then returns false.
            mImpl->inputs.at(elem).callback = *static_cast<const AURenderCallbackStruct*>(inData);
            return noErr;
        default:
            return kAudioUnitErr_InvalidProperty;
    }
}

// Property data passes through an aligned buffer: hosts may hand any address.
namespace {
// Values up to this size go through a stack buffer; larger ones use the host's memory directly.
constexpr UInt32 kScratchBytes = 512;
}

OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                         UInt32* outDataSize, Boolean* outWritable) {
    UInt32 size = 0;
    Boolean writable = false;
    const OSStatus status = GetPropertyInfo(id, scope, elem, size, writable);
    if (status != noErr) return status;
    // Either output pointer may be null when the host wants just the other answer, or only to
    // learn whether the property exists.
    if (outDataSize != nullptr) *outDataSize = size;
    if (outWritable != nullptr) *outWritable = writable;
    return noErr;
}

OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                     void* outData, UInt32* ioDataSize) {
    if (outData == nullptr || ioDataSize == nullptr) return kAudio_ParamError;
    UInt32 size = 0;
    Boolean writable = false;
    OSStatus status = GetPropertyInfo(id, scope, elem, size, writable);
    if (status != noErr) return status;
    // A buffer that is too small is refused without being written. A larger one is fine, and
    // ioDataSize is then lowered to the bytes actually used.
    if (*ioDataSize < size) return kAudio_ParamError;
    if (size <= kScratchBytes) {
        alignas(std::max_align_t) unsigned char scratch[kScratchBytes];
        std::memset(scratch, 0, size);
        status = GetProperty(id, scope, elem, scratch);
        // Copied on success only, so a failed read leaves the host's buffer unchanged.
        if (status == noErr) std::memcpy(outData, scratch, size);
    } else {
        status = GetProperty(id, scope, elem, outData);
    }
    if (status == noErr) *ioDataSize = size;
    return status;
}

OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                     const void* inData, UInt32 inDataSize) {
    if (inData == nullptr) return kAudio_ParamError;
    UInt32 size = 0;
    Boolean writable = false;
    const OSStatus status = GetPropertyInfo(id, scope, elem, size, writable);
    if (status != noErr) return status;
    // Checked before the size, so a read-only property gives the same error whatever data comes
    // with it.
    if (!writable) return kAudioUnitErr_PropertyNotWritable;
    // For example, 4 bytes for a sample rate, which needs 8, are refused.
    if (inDataSize < size) return kAudioUnitErr_InvalidPropertyValue;
    if (size <= kScratchBytes) {
        alignas(std::max_align_t) unsigned char scratch[kScratchBytes];
        // The copy gives SetProperty an aligned address to cast from.
        std::memcpy(scratch, inData, size);
        return SetProperty(id, scope, elem, scratch, inDataSize);
    }
    return SetProperty(id, scope, elem, inData, inDataSize);
}

// ---- state -----------------------------------------------------------------------------------

namespace {
void SetInt(CFMutableDictionaryRef d, CFStringRef key, SInt32 value) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
    // The dictionary holds its own reference through its value callbacks, so this one is given up.
    CFDictionarySetValue(d, key, n);
    CFRelease(n);
}

// A missing key counts as a match, while a value of another type does not.
bool IntMatches(CFDictionaryRef d, CFStringRef key, SInt32 expected) {
    auto value = CFDictionaryGetValue(d, key);
    if (value == nullptr) return true;  // older or foreign writers may omit it
    SInt32 v = 0;
    if (CFGetTypeID(value) != CFNumberGetTypeID() || !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &v))
        return false;
    return v == expected;
}

// Parameter ids as dictionary keys: plain decimal, no sign, no leading zeros.
bool ParseId(const char* text, AudioUnitParameterID& id) {
    // "0" and "12" pass; "", "07" and "-1" fail. One spelling per id means two keys cannot name
    // the same parameter.
    if (text == nullptr || *text == '\0' || (text[0] == '0' && text[1] != '\0')) return false;
    uint64_t v = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after each digit keeps v below 2^32, so the next multiplication by 10 fits in 64
        // bits. 4294967295 passes and 4294967296 fails.
        if (v > 0xFFFFFFFFu) return false;
    }
    id = static_cast<AudioUnitParameterID>(v);
    return true;
}
}  // namespace

// Builds a dictionary holding the version, the unit's identity, a name and a nested dictionary
// from decimal id to value. The caller receives it with one reference and must release it.
OSStatus AUBase::SaveState(CFPropertyListRef* outData) {
    if (outData == nullptr) return kAudio_ParamError;
    const auto& desc = GetComponentDescription();
    CFMutableDictionaryRef state =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // RestoreState accepts this version number alone, so the two must change together.
    SetInt(state, kStateVersionKey, 0);
    // The codes are unsigned but stored as signed 32-bit numbers. RestoreState casts back before
    // comparing, so a code with its top bit set survives the trip.
    SetInt(state, kStateTypeKey, static_cast<SInt32>(desc.componentType));
    SetInt(state, kStateSubtypeKey, static_cast<SInt32>(desc.componentSubType));
    SetInt(state, kStateManufacturerKey, static_cast<SInt32>(desc.componentManufacturer));
    CFDictionarySetValue(state, kStateNameKey, CFSTR("Untitled"));
    CFMutableDictionaryRef parameters =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (UInt32 id = 0; id < mGlobals.Count(); ++id) {
        const Float32 value = mGlobals.Get(id);
        const std::string text = std::to_string(id);
        CFStringRef key = CFStringCreateWithBytes(text.data(), text.size());
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberFloat32Type, &value);
        CFDictionarySetValue(parameters, key, number);
        // The nested dictionary has retained both key and number, so the local references are
        // dropped each time round.
        CFRelease(key);
        CFRelease(number);
    }
    CFDictionarySetValue(state, kStateParametersKey, parameters);
    CFRelease(parameters);
    *outData = state;
    return noErr;
}

OSStatus AUBase::RestoreState(CFPropertyListRef inData) {
    // The null test must come first, since the type is read from the object itself.
    if (inData == nullptr || CFGetTypeID(inData) != CFDictionaryGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
    auto state = static_cast<CFDictionaryRef>(inData);
    const auto& desc = GetComponentDescription();
    if (!IntMatches(state, kStateVersionKey, 0)) return kAudioUnitErr_InvalidPropertyValue;
    // A state saved by another kind of unit is refused when both know what they are.
    const std::pair<CFStringRef, UInt32> identity[] = {{kStateTypeKey, desc.componentType},
                                                       {kStateSubtypeKey, desc.componentSubType},
                                                       {kStateManufacturerKey, desc.componentManufacturer}};
    // Unlike the version, these entries may be missing and are then skipped.
    for (const auto& [key, mine] : identity) {
        auto value = CFDictionaryGetValue(state, key);
        SInt32 theirs = 0;
        if (value == nullptr) continue;
        if (CFGetTypeID(value) != CFNumberGetTypeID() ||
            !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &theirs))
            return kAudioUnitErr_InvalidPropertyValue;
        // Zero on either side means unknown and matches anything; two different non-zero codes
        // refuse the state.
        if (mine != 0 && theirs != 0 && static_cast<UInt32>(theirs) != mine) return kAudioUnitErr_InvalidPropertyValue;
    }
    auto parametersRef = CFDictionaryGetValue(state, kStateParametersKey);
    // The parameters entry is required, unlike the identity entries. An empty dictionary is valid
    // and changes nothing.
    if (parametersRef == nullptr || CFGetTypeID(parametersRef) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    auto parameters = static_cast<CFDictionaryRef>(parametersRef);
    const CFIndex count = CFDictionaryGetCount(parameters);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(parameters, keys.data(), values.data());
    // Check everything before changing anything.
    for (CFIndex i = 0; i < count; ++i) {
        AudioUnitParameterID id;
        Float32 value;
        if (!ParseId(CFStringGetCStringPtr(static_cast<CFStringRef>(keys[i]), kCFStringEncodingUTF8), id))
            return kAudioUnitErr_InvalidPropertyValue;
        if (CFGetTypeID(values[i]) != CFNumberGetTypeID()) return kAudioUnitErr_InvalidPropertyValue;
        CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberFloat32Type, &value);
    }
    // The second pass repeats the conversions instead of storing results from the first.
    // Parameters absent from the state keep their present values.
    for (CFIndex i = 0; i < count; ++i) {
        AudioUnitParameterID id = 0;
        Float32 value = 0;
        ParseId(CFStringGetCStringPtr(static_cast<CFStringRef>(keys[i]), kCFStringEncodingUTF8), id);
        CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberFloat32Type, &value);
        mGlobals.Set(id, value);  // ids this unit does not have are skipped
    }
    // Announced once after all values are in place, so an override does not see a half-restored
    // set.
    PropertyChanged(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return noErr;
}

// ---- render ----------------------------------------------------------------------------------

bool AUBase::HasInput(UInt32 bus) const {
    // Lets a unit test for a connected source before pulling; a bus number out of range is simply
    // not connected.
    return bus < mImpl->inputs.size() && mImpl->inputs[bus].callback.inputProc != nullptr;
}

OSStatus AUBase::PullInput(UInt32 bus, AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                           UInt32 nFrames, AudioBufferList*& outInput) {
    // Cleared first and set again only on full success, so a caller never finds a stale list after
    // an error.
    outInput = nullptr;
    if (bus >= mImpl->inputs.size()) return kAudioUnitErr_InvalidElement;
    auto& in = mImpl->inputs[bus];
    if (in.callback.inputProc == nullptr) return kAudioUnitErr_NoConnection;
    // The offset counts too: with a limit of 512 and a slice starting at 200, at most 312 frames
    // can be pulled.
    if (in.list == nullptr || mImpl->sliceOffset + nFrames > mMaxFramesPerSlice) return kAudioUnitErr_Uninitialized;
    // The slice lands at its offset, so a whole call's input stays contiguous.
    auto point = [&](UInt32 c) { return in.samples.data() + static_cast<size_t>(c) * mMaxFramesPerSlice + mImpl->sliceOffset; };
    // Points the list at this slice's part of our own memory. It runs before the callback, and
    // again afterwards because the callback may have changed pointers, sizes or the buffer count.
    auto rebuild = [&] {
        in.list->mNumberBuffers = in.channels;
        for (UInt32 c = 0; c < in.channels; ++c) in.list->mBuffers[c] = {1, nFrames * UInt32(sizeof(Float32)), point(c)};
    };
    rebuild();
    // Silence must be claimed by the source itself; a flag left from earlier would mislabel real
    // sound.
    ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
    const OSStatus status = in.callback.inputProc(in.callback.inputProcRefCon, &ioActionFlags, &inTimeStamp, bus,
                                                  nFrames, in.list);
    if (status != noErr) return status;
    // A source may answer with buffers of its own: take their samples into ours.
    if (in.list->mNumberBuffers != in.channels) {
        // The list is repaired before returning, so a source that changed the count does not leave
        // it altered.
        rebuild();
        return kAudio_ParamError;
    }
    OSStatus result = noErr;
    for (UInt32 c = 0; c < in.channels; ++c) {
        const AudioBuffer b = in.list->mBuffers[c];
        // The source wrote straight into the buffer it was given, so there is nothing to copy.
        if (b.mData == point(c)) continue;
        // A null or short buffer marks the pull as failed, but the loop goes on so that the
        // rebuild below is still reached. The copy uses memmove because a source may return memory
        // that overlaps ours.
        if (b.mData == nullptr || b.mDataByteSize < nFrames * sizeof(Float32)) result = kAudio_ParamError;
        else std::memmove(point(c), b.mData, nFrames * sizeof(Float32));
    }
    rebuild();
    if (result == noErr) outInput = in.list;
    return result;
}

OSStatus AUBase::DoRender(AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                          UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
    // Calls refused by these checks return before the clean-up object exists, so queued events
    // stay for the next call.
    if (ioActionFlags == nullptr || inTimeStamp == nullptr || ioData == nullptr) return kAudio_ParamError;
    if (!mInitialized) return kAudioUnitErr_Uninitialized;
    if (inBusNumber >= mOutputs.size()) return kAudioUnitErr_InvalidElement;
    // The buffers hold mMaxFramesPerSlice frames per channel, so a longer call would run past
    // them.
    if (inNumberFrames > mMaxFramesPerSlice) return kAudioUnitErr_TooManyFramesToProcess;
    const UInt32 channels = mOutputs[inBusNumber].NumberChannels();
    if (ioData->mNumberBuffers != channels) return kAudio_ParamError;
    UInt32 nulls = 0;
    for (UInt32 c = 0; c < channels; ++c) {
        const AudioBuffer& b = ioData->mBuffers[c];
        if (b.mData == nullptr) ++nulls;
        else if (b.mDataByteSize < inNumberFrames * sizeof(Float32)) return kAudio_ParamError;
    }
    // Null buffers ask the unit to provide memory. That holds for all channels or none, which lets
    // RenderSlices decide by looking at channel 0 alone.
    if (nulls != 0 && nulls != channels) return kAudio_ParamError;

    // Whatever happens below, the events are used up and no slice stays current.
    struct EndOfCall {
        AUBase& au;
        // A destructor runs on every way out, including an error from Render or an exception.
        ~EndOfCall() {
            au.mImpl->events.clear();
            au.mImpl->sliceOffset = 0;
            au.mCurrentOutput = nullptr;
        }
    } endOfCall{*this};
    return RenderSlices(*ioActionFlags, *inTimeStamp, inBusNumber, inNumberFrames, *ioData);
}

OSStatus AUBase::RenderSlices(AudioUnitRenderActionFlags& ioActionFlags, const AudioTimeStamp& inTimeStamp,
                              UInt32 inBusNumber, UInt32 inNumberFrames, AudioBufferList& ioData) {
    Impl& m = *mImpl;
    const UInt32 channels = ioData.mNumberBuffers;
    // The count is tested first because an output with no channels has no buffer 0 to look at.
    const bool provide = channels > 0 && ioData.mBuffers[0].mData == nullptr;

    // Where each channel's output goes for the whole call. With null host
    // buffers an in-place unit renders into its input buffers and hands them back.
    const bool inPlace = mProcessesInPlace && !m.inputs.empty() && m.inputs[0].channels == channels;
    // Bases are set for the whole call and slices add their offset. In the in-place case PullInput
    // writes to the same addresses, so input and output of a slice are the same memory; this needs
    // equal channel counts.
    for (UInt32 c = 0; c < channels; ++c) {
        if (!provide) m.outputBase[c] = static_cast<Float32*>(ioData.mBuffers[c].mData);
        else if (inPlace) m.outputBase[c] = m.inputs[0].samples.data() + static_cast<size_t>(c) * mMaxFramesPerSlice;
        else m.outputBase[c] = m.outputSamples.data() + static_cast<size_t>(c) * mMaxFramesPerSlice;
    }

    // Scheduled events in offset order (stable: later events win at one offset).
    auto& events = m.events;
    // Insertion sort works inside the reserved vector and allocates nothing, which suits the
    // render thread. The strict comparison keeps equal offsets in queue order: 64, 0, 64 becomes
    // 0, 64, 64 with the first 64 still ahead.
    for (size_t i = 1; i < events.size(); ++i) {
        const AudioUnitParameterEvent e = events[i];
        size_t j = i;
        for (; j > 0 && EventOffset(events[j - 1]) > EventOffset(e); --j) events[j] = events[j - 1];
        events[j] = e;
    }

    bool allSilent = true;
    size_t next = 0;
    UInt32 done = 0;
    // With 512 frames and events at 0 and 200, the first value is set before any sound, then
    // slices of 200 and 312 frames follow, the second with the new value.
    while (done < inNumberFrames) {
        // Using up all events at or before done means the next one lies strictly later, so a slice
        // has at least one frame and the loop moves forward.
        while (next < events.size() && EventOffset(events[next]) <= done) {
            mGlobals.Set(events[next].parameter, EventValue(events[next]));
            ++next;
        }
        // An event beyond the call does not stretch the slice: offset 900 in a 512-frame call ends
        // it at 512.
        const UInt32 end = next < events.size() ? std::min(EventOffset(events[next]), inNumberFrames) : inNumberFrames;
        const UInt32 length = end - done;

        AudioBufferList* slice = m.slice;
        slice->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            slice->mBuffers[c] = {1, length * UInt32(sizeof(Float32)), m.outputBase[c] + done};
        mCurrentOutput = slice;
        m.sliceOffset = done;

        // The host's time stamp stays as it was; the copy moves the sample time to this slice's
        // first frame.
        AudioTimeStamp ts = inTimeStamp;
        ts.mSampleTime += done;
        // Cleared for each slice, so a slice counts as silent only if Render sets the flag itself.
        AudioUnitRenderActionFlags flags = ioActionFlags & ~kAudioUnitRenderAction_OutputIsSilence;
        const OSStatus status = Render(flags, ts, length);
        // Stops at the first failure: later slices are not rendered, and events not yet reached
        // are dropped when DoRender returns.
        if (status != noErr) return status;
        if ((flags & kAudioUnitRenderAction_OutputIsSilence) == 0) allSilent = false;
        done = end;
    }
    // Events at or past the end of the call still take effect, for the next one.
    for (; next < events.size(); ++next) mGlobals.Set(events[next].parameter, EventValue(events[next]));

    // Tells the host what was delivered: 512 frames give 2048 bytes per buffer, even if its
    // buffers were larger. Provided pointers refer to the unit's own memory, which a later render
    // call overwrites and AllocateBuffers may move.
    for (UInt32 c = 0; c < channels; ++c) {
        ioData.mBuffers[c].mNumberChannels = 1;
        ioData.mBuffers[c].mDataByteSize = inNumberFrames * UInt32(sizeof(Float32));
        if (provide) ioData.mBuffers[c].mData = m.outputBase[c];
    }
    (void)inBusNumber;
    // Silence is reported for the call only if all its slices were silent. allSilent starts true,
    // so the frame count is tested to keep an empty call from claiming silence.
    if (allSilent && inNumberFrames > 0) ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
    else ioActionFlags &= ~kAudioUnitRenderAction_OutputIsSilence;
    return noErr;
}
