// Entry-point templates: the factory that hosts call to create an instance
// (Open/Close/Lookup over the API's selectors) and the older Component
// Manager entry. An effect's library exports one of each:
//
//   AUDIOCOMPONENT_ENTRY(Dilatone)   // defines DilatoneFactory and DilatoneEntry
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "AUBase.h"

struct AUBaseLookup {
    // Returns the method for a selector, or null for one it does not know.
    static AudioComponentMethod Lookup(SInt16 selector);
};

template <class Lookup, class Implementor>
class APFactory {
public:
    static void* Construct(void* memory, AudioComponentInstance instance) {
        if (memory == nullptr) return nullptr;
        return static_cast<ComponentBase*>(new (memory) Implementor(instance));
    }
    static void Destruct(void* memory) { static_cast<Implementor*>(memory)->~Implementor(); }

    // One block: the interface record and hooks, then storage for one object.
    static AudioComponentPlugInInterface* Factory(const AudioComponentDescription* desc) {
        const size_t size = offsetof(AudioComponentPlugInInstance, mInstanceStorage) + sizeof(Implementor);
        auto* block = static_cast<AudioComponentPlugInInstance*>(std::calloc(1, size));
        if (block == nullptr) return nullptr;
        block->mPlugInInterface.Open = ComponentBase::AP_Open;
        block->mPlugInInterface.Close = ComponentBase::AP_Close;
        block->mPlugInInterface.Lookup = Lookup::Lookup;
        block->mPlugInInterface.reserved = nullptr;
        block->mConstruct = Construct;
        block->mDestruct = Destruct;
        block->mObject = nullptr;
        if (desc != nullptr) block->mDescription = *desc;
        return &block->mPlugInInterface;
    }
};

template <class Implementor>
class ComponentEntryPoint {
public:
    static ComponentResult Dispatch(ComponentParameters* params, Implementor* obj) {
        if (params == nullptr) return kAudio_ParamError;
        if (params->what == kComponentOpenSelect) {
            ComponentInitLocker lock;
            ComponentBase::sNewInstanceType = ComponentBase::kComponentMgrInstance;
            auto instance = reinterpret_cast<ComponentInstance>(params->params[0]);
            if (instance == nullptr) return kAudio_ParamError;
            Implementor* created = nullptr;
            try {
                created = new Implementor(instance);
                created->PostConstructor();
            } catch (...) {
                OSStatus status = StatusFromCurrentException();
                delete created;  // null when the constructor itself threw
                return status != noErr ? status : -1;
            }
            instance->storage = created;
            return noErr;
        }
        if (obj == nullptr) return badComponentSelector;
        return AUBase::ComponentEntryDispatch(params, obj);
    }
};

#define AUDIOCOMPONENT_ENTRY(Class)                                                                    \
    extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface* Class##Factory(    \
        const AudioComponentDescription* desc) {                                                       \
        return APFactory<AUBaseLookup, Class>::Factory(desc);                                          \
    }                                                                                                  \
    extern "C" __attribute__((visibility("default"))) ComponentResult Class##Entry(                    \
        ComponentParameters* params, Class* obj) {                                                     \
        return ComponentEntryPoint<Class>::Dispatch(params, obj);                                      \
    }
