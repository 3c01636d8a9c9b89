// A small CLAP host for the tests, written against the CLAP headers DPF
// ships: it loads a .clap file through its clap_entry, creates plug-ins
// from the factory, and drives them as a host's main and audio threads
// would (activate, process with parameter events at offsets inside the
// block, latency, state). Single-threaded: the test is both threads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"

namespace claptest {

class ClapLibrary {
public:
    // Null, with *error set, when the file cannot be loaded or has no entry.
    static std::unique_ptr<ClapLibrary> Open(const std::string& path, std::string* error);
    ~ClapLibrary();  // deinit, dlclose
    ClapLibrary(const ClapLibrary&) = delete;
    ClapLibrary& operator=(const ClapLibrary&) = delete;

    const clap_plugin_entry_t& Entry() const { return *mEntry; }
    const clap_plugin_factory_t* Factory() const;

private:
    ClapLibrary() = default;
    void* mHandle = nullptr;
    const clap_plugin_entry_t* mEntry = nullptr;
    bool mInitialised = false;
};

struct ParamEvent {
    uint32_t offset;  // frame inside the block
    clap_id id;
    double value;
};

class ClapInstance {
public:
    // Creates and inits the plug-in `id`; Valid() false on failure.
    ClapInstance(const ClapLibrary& library, const char* id);
    ~ClapInstance();  // deactivates, destroys
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    bool Valid() const { return mPlugin != nullptr; }
    const clap_plugin_t& Plugin() const { return *mPlugin; }
    const clap_plugin_params_t* Params() const { return mParams; }
    const clap_plugin_latency_t* Latency() const { return mLatency; }
    const clap_plugin_state_t* State() const { return mState; }
    const clap_plugin_audio_ports_t* AudioPorts() const { return mAudioPorts; }

    bool Activate(double rate, uint32_t minFrames, uint32_t maxFrames);  // and start processing
    void Deactivate();
    // One process call over `channels` planar buffers; events sorted by offset.
    clap_process_status Process(const float* const* input, float* const* output, uint32_t channels, uint32_t frames,
                                const std::vector<ParamEvent>& events = {});
    // Applies events outside processing (params.flush), as a host does
    // while the plug-in is not processing.
    void Flush(const std::vector<ParamEvent>& events);
    uint32_t LatencyFrames() const { return mLatency ? mLatency->get(mPlugin) : 0; }
    double Value(clap_id id) const;

    std::vector<char> SaveState() const;  // empty when the plug-in refuses
    bool LoadState(const std::vector<char>& state);

    // What the plug-in asked of the host, counted since creation.
    int latencyChanged = 0;
    int callbacksRequested = 0;
    int restartsRequested = 0;

private:
    static const void* GetExtension(const clap_host_t* host, const char* id);
    static void RequestRestart(const clap_host_t* host);
    static void RequestProcess(const clap_host_t* host);
    static void RequestCallback(const clap_host_t* host);
    static void LatencyChanged(const clap_host_t* host);
    static void Rescan(const clap_host_t*, clap_param_rescan_flags) {}
    static void Clear(const clap_host_t*, clap_id, clap_param_clear_flags) {}
    static void RequestFlush(const clap_host_t*) {}

    clap_host_t mHost;
    clap_host_latency_t mHostLatency;
    clap_host_params_t mHostParams;
    const clap_plugin_t* mPlugin = nullptr;
    const clap_plugin_params_t* mParams = nullptr;
    const clap_plugin_latency_t* mLatency = nullptr;
    const clap_plugin_state_t* mState = nullptr;
    const clap_plugin_audio_ports_t* mAudioPorts = nullptr;
    bool mActive = false;
    int64_t mSteadyTime = 0;
    std::vector<clap_event_param_value_t> mEvents;  // the current call's, for the input list
};

}  // namespace claptest
