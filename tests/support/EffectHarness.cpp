/*
 * Load resolves a library's two entry points into an EffectLibrary, which owns the handle and
 * opens hosts over the factory. AudioBlock supplies the zeroed channel buffers and the pointer
 * array for rendering.
 */
#include "EffectHarness.h"

#include <dlfcn.h>

std::unique_ptr<EffectLibrary> EffectLibrary::Load(const std::string& path, const std::string& name,
                                                   std::string* error) {
    // NODELETE: objects the library made (constant strings among them) stay
    // valid after the handle is closed.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        if (error != nullptr) *error = std::string("dlopen failed: ") + dlerror();
        return nullptr;
    }
    // From here the object owns the handle, so the early return below closes it through the
    // destructor. The private constructor rules out make_unique.
    std::unique_ptr<EffectLibrary> library(new EffectLibrary);
    library->mHandle = handle;
    library->mName = name;
    library->mFactory = reinterpret_cast<AudioComponentFactoryFunction>(dlsym(handle, (name + "Factory").c_str()));
    library->mEntry = reinterpret_cast<ComponentEntryFunction>(dlsym(handle, (name + "Entry").c_str()));
    if (library->mFactory == nullptr || library->mEntry == nullptr) {
        if (error != nullptr) *error = path + " does not export " + name + "Factory and " + name + "Entry";
        return nullptr;
    }
    return library;
}

EffectLibrary::~EffectLibrary() {
    if (mHandle != nullptr) dlclose(mHandle);
}

std::unique_ptr<EffectHost> EffectLibrary::Open(std::string* error) const { return EffectHost::Open(mFactory, error); }

AudioBlock::AudioBlock(unsigned channels, unsigned frames) : channel(channels, std::vector<float>(frames, 0.0f)) {
    // Taken once all channels exist at full size; resizing a channel later could move its samples
    // and leave its pointer stale.
    for (auto& c : channel) pointers.push_back(c.data());
}

void AudioBlock::Fill(float value) {
    for (auto& c : channel)
        for (auto& s : c) s = value;
}
