// The C-level vocabulary shared by effects and hosts: status codes, scopes,
// units, flags, property and selector ids with their documented numeric
// values, the parameter info record, buffers, stream formats, render
// callbacks, and the plug-in interface a factory returns.
#pragma once

#include <cstdint>

#include "CoreFoundation/CoreFoundation.h"

using OSStatus = int32_t;
using UInt8 = uint8_t;
using UInt16 = uint16_t;
using UInt32 = uint32_t;
using UInt64 = uint64_t;
using SInt16 = int16_t;
using SInt32 = int32_t;
using SInt64 = int64_t;
using Float32 = float;
using Float64 = double;

using AudioUnitPropertyID = UInt32;
using AudioUnitScope = UInt32;
using AudioUnitElement = UInt32;
using AudioUnitParameterID = UInt32;
using AudioUnitParameterValue = Float32;
using AudioUnitRenderActionFlags = UInt32;

// ---- status codes -----------------------------------------------------------
enum : OSStatus {
    // Zero is success and every failure here is negative. Hosts compare these numbers directly, so
    // they are part of the binary interface and must not be renumbered.
    noErr = 0,
    kAudio_UnimplementedError = -4,
    kAudio_ParamError = -50,
    memFullErr = -108,
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_PropertyNotInUse = -10850,
    kAudioUnitErr_Initialized = -10849,
    // The literal is above the SInt32 range, so without the cast the enumerator would be an
    // ill-formed narrowing. As an OSStatus it reads -2147450878, negative like the other errors.
    badComponentSelector = static_cast<OSStatus>(0x80008002),
};

// ---- scopes ------------------------------------------------------------------
enum : AudioUnitScope {
    // Scope and element together address a target within a unit: for the input and output scopes
    // the element is the bus number, while global settings use element 0.
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
    kAudioUnitScope_Note = 5,
};

// ---- parameter units -------------------------------------------------------
enum AudioUnitParameterUnit : UInt32 {
    // The unit tells a host how to present a value; it does not scale or limit it. The fixed
    // UInt32 base keeps the field in AudioUnitParameterInfo at four bytes.
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    // With this unit the label comes from unitName in the parameter info record.
    kAudioUnitParameterUnit_CustomUnit = 26,
};

// ---- parameter flags ---------------------------------------------------------
enum : UInt32 {
    // Hands ownership of cfNameString to whoever asked for the info record, who must then release
    // it.
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_OmitFromPresets = 1u << 13,
    kAudioUnitParameterFlag_PlotHistory = 1u << 14,
    kAudioUnitParameterFlag_MeterReadOnly = 1u << 15,
    // Selects the bits that describe the display curve: the three-bit field at 16 to 18 and the
    // separate logarithmic bit 22, together 0x00470000. Mask the flags with it and compare the
    // result for equality. The field holds a number, not independent bits: cubed is 3, which
    // contains the bits of both square root (1) and squared (2), so a plain bit test would match
    // the wrong curves.
    kAudioUnitParameterFlag_DisplayMask = (7u << 16) | (1u << 22),
    kAudioUnitParameterFlag_DisplaySquareRoot = 1u << 16,
    kAudioUnitParameterFlag_DisplaySquared = 2u << 16,
    kAudioUnitParameterFlag_DisplayCubed = 3u << 16,
    kAudioUnitParameterFlag_DisplayCubeRoot = 4u << 16,
    kAudioUnitParameterFlag_DisplayExponential = 5u << 16,
    // Says that clumpID holds a group number; without it the field carries no meaning.
    kAudioUnitParameterFlag_HasClump = 1u << 20,
    kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,  // 0x00400000
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,    // 0x00800000
    kAudioUnitParameterFlag_NonRealTime = 1u << 24,
    kAudioUnitParameterFlag_CanRamp = 1u << 25,
    kAudioUnitParameterFlag_ExpertMode = 1u << 26,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,     // 0x08000000
    kAudioUnitParameterFlag_IsGlobalMeta = 1u << 28,
    kAudioUnitParameterFlag_IsElementMeta = 1u << 29,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,          // 0x40000000
    // The literal must be unsigned, as 1 << 31 does not fit a signed 32-bit int. An ordinary
    // automatable parameter sets this together with IsReadable, giving 0xC0000000.
    kAudioUnitParameterFlag_IsWritable = 1u << 31,          // 0x80000000
};

// Describes one parameter to a host. The layout is shared with separately built binaries, so the
// order and size of the fields must stay as they are.
struct AudioUnitParameterInfo {
    // Holds at most 51 bytes of text plus the NUL. Non-ASCII characters take several bytes in
    // UTF-8, so fewer characters may fit; the full name can travel in cfNameString, announced by
    // HasCFNameString.
    char name[52];               // UTF-8, NUL-terminated, truncated to fit
    CFStringRef unitName;
    UInt32 clumpID;
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    UInt32 flags;
};

// ---- properties ----------------------------------------------------------------
enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,               // CFPropertyListRef (dictionary); caller releases
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,              // Float64, input/output scope
    kAudioUnitProperty_ParameterList = 3,           // AudioUnitParameterID[]
    kAudioUnitProperty_ParameterInfo = 4,           // AudioUnitParameterInfo, element = parameter id
    kAudioUnitProperty_StreamFormat = 8,            // AudioStreamBasicDescription
    kAudioUnitProperty_ElementCount = 11,           // UInt32
    kAudioUnitProperty_Latency = 12,                // Float64 seconds, global
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,  // UInt32, global
    kAudioUnitProperty_ParameterValueStrings = 16,  // CFArrayRef; caller releases
    kAudioUnitProperty_TailTime = 20,               // Float64 seconds, global
    kAudioUnitProperty_BypassEffect = 21,           // UInt32, global
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,      // AURenderCallbackStruct, input scope
    kAudioUnitProperty_InPlaceProcessing = 29,      // UInt32, global
    // Our own: how the host will call render (AUHostTiming, global). Set it
    // before Initialize, or between render calls.
    kAudioUnitProperty_HostTiming = 64000,
    // Our own: the initialised instance starts afresh, as a new one just
    // initialised with the parameter values it holds would (UInt32, ignored;
    // global; not during a render call). Its kernels are made again from
    // what the old ones allocated, so nothing large is allocated or touched
    // for the first time. An effect that cannot answers
    // kAudioUnitErr_PropertyNotWritable and stays as it was.
    kAudioUnitProperty_StartAfresh = 64001,
};

// What a host states about its render calls, for effects whose timing
// depends on them.
struct AUHostTiming {
    // A live host's usual block length (0: renders offline, or does not say).
    UInt32 liveBlockLength;
    // Every render call has exactly this many frames (0: no such promise).
    UInt32 fixedBlockLength;
};

// ---- buffers and formats -----------------------------------------------------------
struct AudioBuffer {
    UInt32 mNumberChannels;
    // Size in bytes, not frames: 512 frames of one Float32 channel take 2048.
    UInt32 mDataByteSize;
    void* mData;
};
struct AudioBufferList {
    UInt32 mNumberBuffers;
    // Declared with one entry but used as a variable-length tail. Lists for more than one buffer
    // need storage of AudioBufferListSize bytes, and copying the struct by value copies only the
    // first entry.
    AudioBuffer mBuffers[1];  // really mNumberBuffers entries
};
// Bytes needed for a buffer list of n buffers.
constexpr size_t AudioBufferListSize(UInt32 n) {
    // One entry is already inside the struct, so only n - 1 are added. With 64-bit pointers the
    // list is 24 bytes and a buffer 16, so n = 2 gives 40. The test on n keeps n = 0 from wrapping
    // the unsigned subtraction; it gives 24, the same as n = 1.
    return sizeof(AudioBufferList) + (n > 1 ? (n - 1) : 0) * sizeof(AudioBuffer);
}

enum : UInt32 {
    kAudioFormatLinearPCM = 0x6C70636D,  // 'lpcm'
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    // Equals 9. The big-endian bit stays clear, so native here means little endian.
    // Non-interleaved is not included; a format with one channel per buffer adds it, giving 41.
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    UInt32 mFormatID;
    UInt32 mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    // For non-interleaved data the byte counts describe a single buffer, not all channels
    // together: stereo Float32 has 4 here with mChannelsPerFrame 2, where interleaved stereo would
    // have 8.
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
// The one format the effects accept: 32-bit float, native endian, one channel per buffer.
AudioStreamBasicDescription CanonicalStreamFormat(Float64 sampleRate, UInt32 channels);

struct AudioTimeStamp {
    // Position in sample frames. It may be used only when mFlags contains
    // kAudioTimeStampSampleTimeValid.
    Float64 mSampleTime;
    UInt64 mHostTime;
    UInt32 mFlags;
};
enum : UInt32 { kAudioTimeStampSampleTimeValid = 1u << 0 };

enum : AudioUnitRenderActionFlags {
    kAudioUnitRenderAction_PreRender = 1u << 2,
    kAudioUnitRenderAction_PostRender = 1u << 3,
    // A hint that the buffers hold silence, so later stages can skip work. In an effect it depends
    // on every kernel: one channel that clears its ioSilence is enough to make the output count as
    // sounding.
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
};

using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                      UInt32 inNumberFrames, AudioBufferList* ioData);
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    // Handed back unchanged as inRefCon on each call. The struct does not own it, so whatever it
    // points to must outlive the callback's use.
    void* inputProcRefCon;
};

// Parameter changes a host schedules inside the next render call.
enum AUParameterEventType : UInt32 { kParameterEvent_Immediate = 1, kParameterEvent_Ramped = 2 };
// eventType says which union member is filled in: ramp for kParameterEvent_Ramped, immediate for
// kParameterEvent_Immediate. Reading the other one would take offsets for values, so check the
// type first.
struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    AUParameterEventType eventType;
    union {
        struct {
            // Signed, so a ramp can have begun in an earlier buffer. A 1000-frame ramp from 0 to 1
            // that started with the previous 512-frame buffer has -512 here, and its value at the
            // current buffer's first frame is 512 / 1000 = 0.512.
            SInt32 startBufferOffset;
            UInt32 durationInFrames;
            AudioUnitParameterValue startValue;
            AudioUnitParameterValue endValue;
        } ramp;
        struct {
            UInt32 bufferOffset;
            AudioUnitParameterValue value;
        } immediate;
    } eventValues;
};

// ---- component instances, selectors and the plug-in interface -------------------
// A host-side handle for one open instance; the effect object is kept in
// its storage slot.
struct ComponentInstanceRecord {
    // The Component Manager open stores the new object here once PostConstructor has succeeded; if
    // construction fails, the slot is left as it was.
    void* storage;
};
using ComponentInstance = ComponentInstanceRecord*;
using AudioComponentInstance = ComponentInstanceRecord*;
using AudioUnit = AudioComponentInstance;

// Identifies a component by its type, subtype and manufacturer codes. Factory copies it into the
// instance block when the host passes one; otherwise the copy there stays all zero from calloc.
struct AudioComponentDescription {
    UInt32 componentType;
    UInt32 componentSubType;
    UInt32 componentManufacturer;
    UInt32 componentFlags;
    UInt32 componentFlagsMask;
};

// Negative selectors belong to the component itself and positive ones to the audio unit. The
// numbers are the call protocol between host and effect, and the gaps are intentional parts of it,
// so new entries must not renumber old ones.
enum : SInt16 {
    kComponentOpenSelect = -1,
    kComponentCloseSelect = -2,
    kComponentCanDoSelect = -3,
    kComponentVersionSelect = -4,
    kAudioUnitInitializeSelect = 0x0001,
    kAudioUnitUninitializeSelect = 0x0002,
    kAudioUnitGetPropertyInfoSelect = 0x0003,
    kAudioUnitGetPropertySelect = 0x0004,
    kAudioUnitSetPropertySelect = 0x0005,
    kAudioUnitGetParameterSelect = 0x0006,
    kAudioUnitSetParameterSelect = 0x0007,
    kAudioUnitResetSelect = 0x0009,
    kAudioUnitRenderSelect = 0x000E,
    kAudioUnitScheduleParametersSelect = 0x0011,
};

// Component Manager style call: what = selector, params = its arguments in
// order, each widened to an intptr_t (pointers as pointers, integers and
// UInt32 as values, a Float32 parameter value by its bit pattern in the low
// 32 bits).
struct ComponentParameters {
    UInt8 flags;
    UInt8 paramSize;
    SInt16 what;
    // The dispatcher reads slots 0 to 4 at most. Setting a parameter uses all five: id, scope,
    // element, the value's bits, then the buffer offset.
    intptr_t params[8];
};
using ComponentResult = OSStatus;

// Method signatures a Lookup hands out; self is the plug-in interface record.
using AudioComponentMethod = void* (*)(void* self, ...);
using AUInitializeMethod = OSStatus (*)(void* self);
using AUUninitializeMethod = OSStatus (*)(void* self);
using AUGetPropertyInfoMethod = OSStatus (*)(void* self, AudioUnitPropertyID prop, AudioUnitScope scope,
                                            AudioUnitElement elem, UInt32* outDataSize, Boolean* outWritable);
using AUGetPropertyMethod = OSStatus (*)(void* self, AudioUnitPropertyID prop, AudioUnitScope scope,
                                        AudioUnitElement elem, void* outData, UInt32* ioDataSize);
using AUSetPropertyMethod = OSStatus (*)(void* self, AudioUnitPropertyID prop, AudioUnitScope scope,
                                        AudioUnitElement elem, const void* inData, UInt32 inDataSize);
using AUGetParameterMethod = OSStatus (*)(void* self, AudioUnitParameterID param, AudioUnitScope scope,
                                         AudioUnitElement elem, AudioUnitParameterValue* outValue);
using AUSetParameterMethod = OSStatus (*)(void* self, AudioUnitParameterID param, AudioUnitScope scope,
                                         AudioUnitElement elem, AudioUnitParameterValue value,
                                         UInt32 bufferOffsetInFrames);
using AUScheduleParametersMethod = OSStatus (*)(void* self, const AudioUnitParameterEvent* events, UInt32 numEvents);
using AUResetMethod = OSStatus (*)(void* self, AudioUnitScope scope, AudioUnitElement elem);
using AURenderMethod = OSStatus (*)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                   const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                   UInt32 inNumberFrames, AudioBufferList* ioData);

// What a host holds for an instance. It passes this record's own address back as self, which is
// how the methods find the object behind it, so a copy of the record would not work as self.
struct AudioComponentPlugInInterface {
    OSStatus (*Open)(void* self, AudioComponentInstance instance);
    OSStatus (*Close)(void* self);
    // Takes no self: the answer depends on the selector alone. The host must cast the result to
    // the selector's method type before calling it, and must expect null for a selector that is
    // not served.
    AudioComponentMethod (*Lookup)(SInt16 selector);
    void* reserved;
};

// What an effect's shared library exports, for hosts that dlopen it.
using AudioComponentFactoryFunction = AudioComponentPlugInInterface* (*)(const AudioComponentDescription* desc);
using ComponentEntryFunction = ComponentResult (*)(ComponentParameters* params, void* object);
