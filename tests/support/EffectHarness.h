// Loads an effect's shared library the way a host does: dlopen by path,
// dlsym of "<Name>Factory" and "<Name>Entry", nothing else. Hands out
// EffectHost drivers over the factory, and the raw entry points for tests
// of the selector-level dispatch.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "EffectHost.h"

class EffectLibrary {
public:
    // Null (and *error set) when the library or either entry point is missing.
    static std::unique_ptr<EffectLibrary> Load(const std::string& path, const std::string& name,
                                               std::string* error = nullptr);
    ~EffectLibrary();
    EffectLibrary(const EffectLibrary&) = delete;
    EffectLibrary& operator=(const EffectLibrary&) = delete;

    AudioComponentFactoryFunction Factory() const { return mFactory; }
    ComponentEntryFunction Entry() const { return mEntry; }
    const std::string& Name() const { return mName; }

    // A new, opened instance; null (and *error set) on failure.
    std::unique_ptr<EffectHost> Open(std::string* error = nullptr) const;

private:
    EffectLibrary() = default;
    void* mHandle = nullptr;
    AudioComponentFactoryFunction mFactory = nullptr;
    ComponentEntryFunction mEntry = nullptr;
    std::string mName;
};

// Planar audio: one vector per channel, with the pointer arrays
// EffectHost::Render takes.
struct AudioBlock {
    AudioBlock(unsigned channels, unsigned frames);
    std::vector<std::vector<float>> channel;
    std::vector<float*> pointers;
    float* const* Out() { return pointers.data(); }
    const float* const* In() const { return const_cast<const float* const*>(pointers.data()); }
    unsigned Channels() const { return static_cast<unsigned>(channel.size()); }
    unsigned Frames() const { return channel.empty() ? 0u : static_cast<unsigned>(channel[0].size()); }
    void Fill(float value);
};
