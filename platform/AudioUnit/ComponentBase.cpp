/*
 * Builds and tears down a plug-in object inside the block its factory allocated, turning
 * exceptions into status codes before they reach the host. AP_Open constructs the object in place,
 * sets its description, runs PostConstructor and only then publishes it in mObject. AP_Close
 * undoes this and frees the block, so a block needs one AP_Close even after a failed open.
 */
#include "ComponentBase.h"

#include <cstdlib>

ComponentBase::EInstanceType ComponentBase::sNewInstanceType = ComponentBase::kAudioComponentInstance;

std::mutex& ComponentInitLocker::Mutex() {
    static std::mutex* mutex = new std::mutex;  // never destroyed: usable during static teardown
    return *mutex;
}

ComponentBase::ComponentBase(AudioComponentInstance inInstance)
    : mComponentInstance(inInstance), mInstanceType(sNewInstanceType) {}

ComponentBase::~ComponentBase() = default;

OSStatus StatusFromCurrentException() {
    try {
        throw;
    } catch (const CAXException& e) {
        return e.mError;
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (int value) {
        return value;
    } catch (short value) {
        return value;
    } catch (...) {
        return -1;
    }
}

OSStatus ComponentBase::AP_Open(void* self, AudioComponentInstance instance) {
    if (self == nullptr) return kAudio_ParamError;
    auto* block = static_cast<AudioComponentPlugInInstance*>(self);
    if (block->mObject != nullptr) return kAudioUnitErr_CannotDoInCurrentContext;  // opened twice
    if (block->mConstruct == nullptr || block->mDestruct == nullptr) return kAudio_ParamError;

    // Covers both the write to sNewInstanceType and the constructor that reads it, so another
    // AP_Open cannot change the type in between.
    ComponentInitLocker lock;
    sNewInstanceType = kAudioComponentInstance;
    ComponentBase* object = nullptr;
    try {
        object = static_cast<ComponentBase*>(block->mConstruct(block->mInstanceStorage, instance));
    } catch (...) {
        // The constructor unwound what it had built; nothing is left to destroy.
        const OSStatus status = StatusFromCurrentException();
        // An exception that carries noErr must not look like a successful open, so 0 becomes -1.
        return status != noErr ? status : -1;
    }
    if (object == nullptr) return kAudio_ParamError;
    object->SetComponentDescription(block->mDescription);
    try {
        object->PostConstructor();
    } catch (...) {
        const OSStatus status = StatusFromCurrentException();
        // mObject is still null here, so a later AP_Close frees the block without destroying the
        // object a second time.
        block->mDestruct(block->mInstanceStorage);
        return status != noErr ? status : -1;
    }
    block->mObject = object;
    return noErr;
}

OSStatus ComponentBase::AP_Close(void* self) {
    if (self == nullptr) return kAudio_ParamError;
    auto* block = static_cast<AudioComponentPlugInInstance*>(self);
    OSStatus status = noErr;
    if (ComponentBase* object = block->mObject) {
        block->mObject = nullptr;
        try {
            object->PreDestructor();
        } catch (...) {
            status = StatusFromCurrentException();
        }
        // Destruction and the free go ahead even when PreDestructor threw; the status alone
        // reports it.
        block->mDestruct(block->mInstanceStorage);
    }
    std::free(block);
    return status;
}
