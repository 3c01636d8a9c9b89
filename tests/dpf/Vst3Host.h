// A small VST3 host for the tests, written against the C headers of the
// VST3 ABI that DPF ships (travesty): it loads a bundle's binary, calls
// ModuleEntry and GetPluginFactory, creates the component, and from it the
// audio processor and the edit controller (DPF's plug-ins without an
// editor are one object that answers for all three), and drives them as a
// host's main and audio threads would: bus arrangement, processing set-up,
// activation, process calls with parameter changes, latency, state.
// Single-threaded: the test is both threads.
//
// Process() makes no allocation: parameter changes and the plug-in's output
// changes go into storage made with the instance, so a process call can
// run under the RealtimeSanitizer with the host's side included.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "travesty/audio_processor.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

namespace vst3test {

class Vst3Library {
public:
    // The binary of a .vst3 bundle (Contents/<arch>-linux/<Name>.so). Null,
    // with *error set, when it cannot be loaded or has no factory.
    static std::unique_ptr<Vst3Library> Open(const std::string& path, std::string* error);
    ~Vst3Library();  // releases the factory, ModuleExit, dlclose
    Vst3Library(const Vst3Library&) = delete;
    Vst3Library& operator=(const Vst3Library&) = delete;

    v3_plugin_factory** Factory() const { return mFactory; }
    int32_t ClassCount() const;
    bool ClassInfo(int32_t index, v3_class_info_2* info) const;  // false without a v2 factory

private:
    Vst3Library() = default;
    void* mHandle = nullptr;
    bool (*mExit)() = nullptr;
    v3_plugin_factory** mFactory = nullptr;
};

struct ParamChange {
    int32_t offset;  // frame inside the block
    v3_param_id id;
    double normalised;
};

namespace detail {
// Host-side objects the plug-in calls through v3_param_value_queue and
// v3_param_changes: the vtable pointer first, as the ABI has it.
constexpr int32_t kMaxPoints = 16;
struct Queue {
    const void* vtable;
    v3_param_id id;
    int32_t count;
    int32_t offsets[kMaxPoints];
    double values[kMaxPoints];
};
struct Changes {
    const void* vtable;
    Queue* queues;
    int32_t count;
    int32_t capacity;
};
}  // namespace detail

class Vst3Instance {
public:
    // Creates and initialises the library's first class; Valid() false on failure.
    explicit Vst3Instance(const Vst3Library& library);
    ~Vst3Instance();  // stops processing, deactivates, terminates, releases
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    bool Valid() const { return mComponent != nullptr && mProcessor != nullptr && mController != nullptr; }
    v3_component** Component() const { return mComponent; }
    v3_audio_processor** Processor() const { return mProcessor; }
    v3_edit_controller** Controller() const { return mController; }

    // Stereo in and out, processing set up (32-bit, realtime mode), the
    // component active and processing.
    bool Activate(double rate, int32_t maxFrames);
    void Deactivate();

    // The process data for one call over `channels` planar buffers, the
    // changes (at most detail::kMaxPoints per parameter) in its input
    // parameter changes; valid until the next call. No allocation.
    v3_process_data* Prepare(const float* const* input, float* const* output, int32_t channels, int32_t frames,
                             const ParamChange* changes, size_t count);
    v3_result Process(const float* const* input, float* const* output, int32_t channels, int32_t frames,
                      const std::vector<ParamChange>& changes = {});
    // What the plug-in reported in the last call's output parameter changes.
    const detail::Changes& OutputChanges() const { return mOutput; }

    uint32_t LatencyFrames() const;
    int32_t ParameterCount() const;
    bool ParameterInfo(int32_t index, v3_param_info* info) const;
    double Normalised(v3_param_id id) const;
    double ToPlain(v3_param_id id, double normalised) const;
    double ToNormalised(v3_param_id id, double plain) const;

    std::vector<char> SaveState() const;  // empty when the plug-in refuses
    // Into the component, then the controller, as hosts do.
    bool LoadState(const std::vector<char>& state);

private:
    v3_component** mComponent = nullptr;
    v3_audio_processor** mProcessor = nullptr;
    v3_edit_controller** mController = nullptr;
    bool mComponentInitialised = false;
    bool mControllerInitialised = false;
    bool mActive = false;
    std::vector<detail::Queue> mInputQueues, mOutputQueues;
    detail::Changes mInput{}, mOutput{};
    v3_audio_bus_buffers mInputBus{}, mOutputBus{};
    v3_process_data mData{};
};

// UTF-16 text of the VST3 ABI, as UTF-8 (ASCII is all the plug-ins use).
std::string Narrow(const int16_t* text, size_t size);

}  // namespace vst3test
