// Base of every plug-in object: the component instance it belongs to, the
// two-step construction hosts rely on, the exceptions that carry status
// codes, and the open/close hooks of the factory path.
#pragma once

#include <mutex>
#include <new>

#include "AudioUnitTypes.h"

// An exception carrying a status code; thrown by the platform and by effects.
class CAXException {
public:
    CAXException(const char* operation, OSStatus err) : mOperation(operation), mError(err) {}
    const char* mOperation;
    OSStatus mError;
    OSStatus GetError() const { return mError; }
};
using CAException = CAXException;

// Serialises instance creation through the Component Manager entry.
class ComponentInitLocker {
public:
    ComponentInitLocker() { Mutex().lock(); }
    ~ComponentInitLocker() { Mutex().unlock(); }
    ComponentInitLocker(const ComponentInitLocker&) = delete;
    ComponentInitLocker& operator=(const ComponentInitLocker&) = delete;
private:
    static std::mutex& Mutex();
};

class ComponentBase {
public:
    enum EInstanceType { kComponentMgrInstance, kAudioComponentInstance };
    // The kind of the instance being created; set by the entry point before
    // it constructs the object.
    static EInstanceType sNewInstanceType;

    explicit ComponentBase(AudioComponentInstance inInstance);
    virtual ~ComponentBase();
    ComponentBase(const ComponentBase&) = delete;
    ComponentBase& operator=(const ComponentBase&) = delete;

    // Runs after the most-derived constructor, before the host uses the object.
    virtual void PostConstructor() {}
    // Runs before the destructor.
    virtual void PreDestructor() {}

    virtual OSStatus Version() { return 0; }

    AudioComponentInstance GetComponentInstance() const { return mComponentInstance; }
    EInstanceType InstanceType() const { return mInstanceType; }
    // The description the factory was asked for (all zero for Component
    // Manager instances and hosts that pass none).
    const AudioComponentDescription& GetComponentDescription() const { return mComponentDescription; }
    void SetComponentDescription(const AudioComponentDescription& desc) { mComponentDescription = desc; }

    // The factory path: the plug-in interface record is followed by storage
    // for one object; Open builds it there through the construct hook,
    // Close runs PreDestructor and the destruct hook.
    static OSStatus AP_Open(void* self, AudioComponentInstance instance);
    static OSStatus AP_Close(void* self);

private:
    AudioComponentInstance mComponentInstance;
    EInstanceType mInstanceType;
    AudioComponentDescription mComponentDescription{};
};

// Maps an exception in flight to a status: CAXException → its code,
// std::bad_alloc → −108, int or short → its value, anything else → −1.
// Call only from inside a catch block.
OSStatus StatusFromCurrentException();

// The block a factory allocates: the interface, the hooks, then the object.
// The interface record comes first, so the self pointer a host hands to
// every method is the block's address.
struct AudioComponentPlugInInstance {
    AudioComponentPlugInInterface mPlugInInterface;
    // Builds the object in memory and returns it as a ComponentBase*
    // (converted to void*); returns null for null memory.
    void* (*mConstruct)(void* memory, AudioComponentInstance instance);
    void (*mDestruct)(void* memory);
    ComponentBase* mObject;  // the live object; null before Open and after a failed one
    AudioComponentDescription mDescription;
    alignas(std::max_align_t) unsigned char mInstanceStorage[1];  // really sizeof(the effect)
};
