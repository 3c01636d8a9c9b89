// The selector-level entry: each method a Lookup hands out finds the object
// behind the interface record and maps any exception to a status, so
// nothing thrown inside an effect reaches the host.
#include "AUPlugInDispatch.h"

#include <cstring>

namespace {

// Turns the self pointer a host passes back into the effect object. Factory returns the address of
// the block's interface record, so the cast to the instance type relies on that record sitting at
// the very start of the block. The second cast has no run-time check. Null means there is no
// object to call, which Guarded reports as a parameter error.
AUBase* Resolve(void* self) {
    if (self == nullptr) return nullptr;
    // Only AUBase implementors are served by AUBaseLookup.
    return static_cast<AUBase*>(static_cast<AudioComponentPlugInInstance*>(self)->mObject);
}

// Shared wrapper for the methods below: resolves the object, runs the body on it and turns
// anything thrown into a status. The catch has to be here because the caller is host code reached
// through a plain function pointer. Each body may therefore throw freely, and needs no null check
// on the unit it receives.
template <class Body>
OSStatus Guarded(void* self, Body&& body) {
    AUBase* unit = Resolve(self);
    if (unit == nullptr) return kAudio_ParamError;  // not open, or its open failed
    try {
        return body(*unit);
    } catch (...) {
        return StatusFromCurrentException();
    }
}

OSStatus Initialize(void* self) {
    return Guarded(self, [](AUBase& unit) { return unit.DoInitialize(); });
}

OSStatus Uninitialize(void* self) {
    return Guarded(self, [](AUBase& unit) {
        unit.DoCleanup();
        // DoCleanup's own result, if it has one, is not passed on: a cleanup that returns normally
        // reports noErr, and one that throws reports the status of its exception.
        return OSStatus(noErr);
    });
}

OSStatus GetPropertyInfo(void* self, AudioUnitPropertyID prop, AudioUnitScope scope, AudioUnitElement elem,
                         UInt32* outDataSize, Boolean* outWritable) {
    return Guarded(self, [&](AUBase& unit) {
        return unit.DispatchGetPropertyInfo(prop, scope, elem, outDataSize, outWritable);
    });
}

OSStatus GetProperty(void* self, AudioUnitPropertyID prop, AudioUnitScope scope, AudioUnitElement elem,
                     void* outData, UInt32* ioDataSize) {
    return Guarded(self, [&](AUBase& unit) { return unit.DispatchGetProperty(prop, scope, elem, outData, ioDataSize); });
}

OSStatus SetProperty(void* self, AudioUnitPropertyID prop, AudioUnitScope scope, AudioUnitElement elem,
                     const void* inData, UInt32 inDataSize) {
    return Guarded(self, [&](AUBase& unit) { return unit.DispatchSetProperty(prop, scope, elem, inData, inDataSize); });
}

OSStatus GetParameter(void* self, AudioUnitParameterID param, AudioUnitScope scope, AudioUnitElement elem,
                      AudioUnitParameterValue* outValue) {
    return Guarded(self, [&](AUBase& unit) {
        // Checked before the call because GetParameter takes its output by reference, so a null
        // pointer must not be dereferenced. The explicit OSStatus is needed too: the bare constant
        // has its enum's type, and a lambda whose returns deduce two different types does not
        // compile.
        if (outValue == nullptr) return OSStatus(kAudio_ParamError);
        return unit.GetParameter(param, scope, elem, *outValue);
    });
}

// The value arrives here as a real Float32 argument. The same call through ComponentEntryDispatch
// carries it as a bit pattern in an integer slot and has to unpack it first.
OSStatus SetParameter(void* self, AudioUnitParameterID param, AudioUnitScope scope, AudioUnitElement elem,
                      AudioUnitParameterValue value, UInt32 bufferOffsetInFrames) {
    return Guarded(self, [&](AUBase& unit) { return unit.SetParameter(param, scope, elem, value, bufferOffsetInFrames); });
}

OSStatus ScheduleParameters(void* self, const AudioUnitParameterEvent* events, UInt32 numEvents) {
    return Guarded(self, [&](AUBase& unit) { return unit.ScheduleParameter(events, numEvents); });
}

OSStatus Reset(void* self, AudioUnitScope scope, AudioUnitElement elem) {
    return Guarded(self, [&](AUBase& unit) { return unit.DoReset(scope, elem); });
}

OSStatus Render(void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
                UInt32 inOutputBusNumber, UInt32 inNumberFrames, AudioBufferList* ioData) {
    return Guarded(self, [&](AUBase& unit) {
        return unit.DoRender(ioActionFlags, inTimeStamp, inOutputBusNumber, inNumberFrames, ioData);
    });
}

// Through void(*)(), the one function type any other converts to silently;
// callers cast back to the selector's own signature.
template <class Method>
AudioComponentMethod AsMethod(Method method) {
    // The result must not be called through AudioComponentMethod itself. That type is variadic and
    // returns a pointer, so calling a method through it is undefined; a Float32 argument, for one,
    // would be promoted to double.
    return reinterpret_cast<AudioComponentMethod>(reinterpret_cast<void (*)()>(method));
}

// Answers the can-do question only; it dispatches nothing. The list is the selectors Lookup serves
// plus open, close, can-do and version, which only the Component Manager entry handles. A selector
// added to ComponentEntryDispatch has to be added here as well, or can-do will deny it.
bool KnownSelector(SInt16 selector) {
    switch (selector) {
        case kComponentOpenSelect:
        case kComponentCloseSelect:
        case kComponentCanDoSelect:
        case kComponentVersionSelect:
        case kAudioUnitInitializeSelect:
        case kAudioUnitUninitializeSelect:
        case kAudioUnitGetPropertyInfoSelect:
        case kAudioUnitGetPropertySelect:
        case kAudioUnitSetPropertySelect:
        case kAudioUnitGetParameterSelect:
        case kAudioUnitSetParameterSelect:
        case kAudioUnitResetSelect:
        case kAudioUnitRenderSelect:
        case kAudioUnitScheduleParametersSelect:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Maps a selector to one of the guarded functions above. Naming the method type as the template
// argument makes the compiler check each function against its published signature before the cast
// erases it, so a changed parameter list fails to compile here. Open and Close yield null because
// hosts reach them as fields of the interface record.
AudioComponentMethod AUBaseLookup::Lookup(SInt16 selector) {
    switch (selector) {
        case kAudioUnitInitializeSelect: return AsMethod<AUInitializeMethod>(Initialize);
        case kAudioUnitUninitializeSelect: return AsMethod<AUUninitializeMethod>(Uninitialize);
        case kAudioUnitGetPropertyInfoSelect: return AsMethod<AUGetPropertyInfoMethod>(GetPropertyInfo);
        case kAudioUnitGetPropertySelect: return AsMethod<AUGetPropertyMethod>(GetProperty);
        case kAudioUnitSetPropertySelect: return AsMethod<AUSetPropertyMethod>(SetProperty);
        case kAudioUnitGetParameterSelect: return AsMethod<AUGetParameterMethod>(GetParameter);
        case kAudioUnitSetParameterSelect: return AsMethod<AUSetParameterMethod>(SetParameter);
        case kAudioUnitScheduleParametersSelect: return AsMethod<AUScheduleParametersMethod>(ScheduleParameters);
        case kAudioUnitResetSelect: return AsMethod<AUResetMethod>(Reset);
        case kAudioUnitRenderSelect: return AsMethod<AURenderMethod>(Render);
        default: return nullptr;
    }
}

// Runs one Component Manager call on an existing object. ComponentEntryPoint handles the open
// selector before coming here, since no object exists at that point. Arguments are read from the
// params slots in the order of the matching method, without self.
OSStatus AUBase::ComponentEntryDispatch(ComponentParameters* params, AUBase* This) {
    if (params == nullptr) return kAudio_ParamError;
    if (This == nullptr) return badComponentSelector;
    const intptr_t* p = params->params;
    // Keeps the low 32 bits of a slot, so a sign-extended value still comes out right: a slot
    // holding -1 gives 0xFFFFFFFF.
    auto u32 = [&](int i) { return static_cast<UInt32>(static_cast<uintptr_t>(p[i])); };
    auto ptr = [&](int i) { return reinterpret_cast<void*>(p[i]); };
    try {
        switch (params->what) {
            case kComponentCloseSelect: {
                // Only objects the Component Manager entry made with new are deleted here.
                if (This->InstanceType() != kComponentMgrInstance) return badComponentSelector;
                // Read before the delete, because the object cannot be asked for its instance
                // afterwards.
                AudioComponentInstance instance = This->GetComponentInstance();
                OSStatus status = noErr;
                try {
                    // Has its own try block so that a throw here does not skip the delete below;
                    // the object is destroyed either way and the failure is still returned.
                    This->PreDestructor();
                } catch (...) {
                    status = StatusFromCurrentException();
                }
                delete This;
                if (instance != nullptr && instance->storage == This) instance->storage = nullptr;
                return status;
            }
            case kComponentVersionSelect:
                // The result is the version number itself, not a status.
                return This->Version();
            case kComponentCanDoSelect:
                // Returns 1 or 0 instead of a status. The selector asked about is in slot 0:
                // 0x0009 (reset) gives 1, while 0x0008 is not in the list and gives 0.
                return KnownSelector(static_cast<SInt16>(p[0])) ? 1 : 0;
            case kAudioUnitInitializeSelect:
                return This->DoInitialize();
            case kAudioUnitUninitializeSelect:
                This->DoCleanup();
                return noErr;
            case kAudioUnitGetPropertyInfoSelect:
                return This->DispatchGetPropertyInfo(u32(0), u32(1), u32(2), static_cast<UInt32*>(ptr(3)),
                                                     static_cast<Boolean*>(ptr(4)));
            case kAudioUnitGetPropertySelect:
                return This->DispatchGetProperty(u32(0), u32(1), u32(2), ptr(3), static_cast<UInt32*>(ptr(4)));
            case kAudioUnitSetPropertySelect:
                return This->DispatchSetProperty(u32(0), u32(1), u32(2), ptr(3), u32(4));
            case kAudioUnitGetParameterSelect: {
                auto* out = static_cast<AudioUnitParameterValue*>(ptr(3));
                if (out == nullptr) return kAudio_ParamError;
                return This->GetParameter(u32(0), u32(1), u32(2), *out);
            }
            case kAudioUnitSetParameterSelect: {
                // The slot holds the float's bits, so they are copied, not converted. 0x3F800000
                // becomes 1.0; a numeric conversion would give 1065353216.0. memcpy does this
                // without breaking the aliasing rules.
                const UInt32 bits = u32(3);
                AudioUnitParameterValue value;
                std::memcpy(&value, &bits, sizeof value);
                return This->SetParameter(u32(0), u32(1), u32(2), value, u32(4));
            }
            case kAudioUnitScheduleParametersSelect:
                return This->ScheduleParameter(static_cast<const AudioUnitParameterEvent*>(ptr(0)), u32(1));
            case kAudioUnitResetSelect:
                return This->DoReset(u32(0), u32(1));
            case kAudioUnitRenderSelect:
                return This->DoRender(static_cast<AudioUnitRenderActionFlags*>(ptr(0)),
                                      static_cast<const AudioTimeStamp*>(ptr(1)), u32(2), u32(3),
                                      static_cast<AudioBufferList*>(ptr(4)));
            default:
                return badComponentSelector;
        }
    } catch (...) {
        return StatusFromCurrentException();
    }
}
