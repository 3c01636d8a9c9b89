// A minimal LV2 host for the tests: loads a bundle's binary from the build
// tree with dlopen, offers the features our bundles use (URID map, block
// length options, a worker the test drives by hand), and renders through
// the plug-in's ports. Also the reference: the same effect rendered by our
// own effect base in the same slices.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "TestSignals.h"

// The effects' rows in the catalogue: bundle <displayName>.lv2, URIs
// <lv2URI>:mono and :stereo, a latency port when reportsLatency.
using EffectUnderTest = dm::EffectInfo;
const EffectUnderTest& DilatoneUnderTest();
const EffectUnderTest& ModalineUnderTest();

std::string BundleBinaryPath(const EffectUnderTest& effect);
std::string VariantURI(const EffectUnderTest& effect, unsigned channels);

// Requests run() scheduled; the test decides when the worker runs them
// and when their responses reach the plug-in. Fixed queues: scheduling
// allocates nothing, as a real-time host's must not.
class ManualWorker {
public:
    LV2_Worker_Schedule* Feature() { return &mSchedule; }
    void Attach(LV2_Handle instance, const LV2_Worker_Interface* iface);
    size_t Queued() const { return mRequests.count; }
    // Runs every queued request on the calling thread.
    void Work();
    // Hands every response to the plug-in (call in the run() context).
    void Deliver();

private:
    struct Message {
        uint32_t size;
        alignas(8) uint8_t data[64];
    };
    struct Queue {
        Message slots[64];
        size_t first = 0, count = 0;
        bool Push(uint32_t size, const void* data);
        bool Pop(Message& out);
    };
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    LV2_Worker_Schedule mSchedule{this, Schedule};
    LV2_Handle mInstance = nullptr;
    const LV2_Worker_Interface* mInterface = nullptr;
    Queue mRequests;
    Queue mResponses;
};

struct HostOptions {
    bool worker = true;
    bool urid = true;
    int32_t maxBlock = 0;      // 0: not offered
    int32_t nominalBlock = 0;  // 0: not offered
    bool fixedBlock = false;   // every run() is maxBlock frames long (bufsz:fixedBlockLength)
};

class LV2Plugin {
public:
    // Instantiated with every control at its default, not yet active.
    // Null when instantiate refuses; other errors also fail the test.
    static std::unique_ptr<LV2Plugin> Load(const EffectUnderTest& effect, unsigned channels, double rate,
                                           const HostOptions& options = {});
    ~LV2Plugin();

    void SetControl(const std::string& symbol, float value);
    void DisconnectControl(const std::string& symbol);
    // Runs one block: input is planar (channels × frames); returns the output.
    // With inPlace the output ports share the input buffers.
    std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& input, bool inPlace = false);
    void RunEmpty();  // run(0)
    float Latency() const { return mLatency; }
    // Fills the audio outputs with a marker, runs 0 frames, reports whether
    // the outputs kept it.
    bool RunEmptyLeavesOutputs();
    // For counting allocations: run on buffers connected beforehand, then
    // deliver the worker's responses; allocates nothing itself.
    void ConnectAudio(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out);
    void RunConnected(uint32_t frames);

    ManualWorker& Worker() { return mWorker; }
    void Activate();
    void Deactivate();
    unsigned Channels() const { return mChannels; }
    const std::vector<EffectParameter>& Parameters() const { return mParameters; }

private:
    LV2Plugin() = default;
    uint32_t PortOf(const std::string& symbol) const;
    void* mLibrary = nullptr;
    const LV2_Descriptor* mDescriptor = nullptr;
    LV2_Handle mInstance = nullptr;
    bool mActive = false;
    unsigned mChannels = 0;
    std::vector<EffectParameter> mParameters;
    std::vector<float> mControls;
    float mLatency = -1.0f;
    std::vector<std::vector<float>> mIn, mOut;
    ManualWorker mWorker;
    // URID map and options storage.
    std::map<std::string, LV2_URID> mURIDs;
    LV2_URID_Map mMap{this, Map};
    std::vector<LV2_Options_Option> mOptions;
    int32_t mMaxBlock = 0, mNominalBlock = 0;
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri);
};

// The effect rendered by our effect base: same rate, channels, slice
// limit and parameters, the host's blocks cut into the same slices.
class Reference {
public:
    Reference(const EffectUnderTest& effect, unsigned channels, double rate, uint32_t maxFrames);
    void Set(const std::string& symbol, float value);
    std::vector<std::vector<float>> Run(const std::vector<std::vector<float>>& input);
    double LatencySamples() const;  // whole samples

private:
    std::unique_ptr<EffectHost> mHost;
    uint32_t mMaxFrames;
    double mRate;
};

// Planar helpers.
inline std::vector<std::vector<float>> Noise(unsigned channels, size_t frames, uint32_t seed, float level = 0.3f) {
    return dmtest::NoiseChannels(channels, frames, seed, level);
}
std::vector<std::vector<float>> Slice(const std::vector<std::vector<float>>& audio, size_t from, size_t frames);
void Append(std::vector<std::vector<float>>& to, const std::vector<std::vector<float>>& block);
bool AllFinite(const std::vector<std::vector<float>>& audio);
