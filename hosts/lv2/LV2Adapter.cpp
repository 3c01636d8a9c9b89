#include "LV2Adapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "AUEffectBase.h"
#include "EffectHost.h"

namespace {

using Variant = LV2Variants::Variant;

// Messages between run() and the worker; plain data the host copies.
struct WorkRequest {
    enum Kind : uint32_t { kPrepare, kRelease } kind;
    uint32_t generation;  // which activation asked
    uint32_t kernel;
    UInt64 key;
    AUKernelPreparedState* state;  // kRelease: what to delete
};

struct WorkResponse {
    uint32_t generation;
    uint32_t kernel;
    UInt64 key;
    AUKernelPreparedState* state;  // null when nothing could be made
};

// Replaced states wait here until run() can hand them to the worker.
constexpr size_t kMaxRetired = 16;

struct Instance {
    std::unique_ptr<EffectHost> host;
    AUEffectBase* effect = nullptr;  // for the preparation hooks; null if not reachable
    double sampleRate = 0;
    uint32_t maxFrames = kLV2DefaultMaxFrames;
    uint32_t liveBlockLength = 0;  // the host's stated block length; 0: none
    LV2PortLayout layout{};

    std::vector<AudioUnitParameterID> parameterIds;
    std::vector<float> defaults;
    std::vector<const float*> controls;
    std::vector<const float*> audioIn;
    std::vector<float*> audioOut;
    float* latency = nullptr;
    // Per-slice pointers, and a place for the output of an unconnected port.
    std::vector<const float*> sliceIn;
    std::vector<float*> sliceOut;
    std::vector<float> discard;

    const LV2_Worker_Schedule* schedule = nullptr;
    uint32_t generation = 0;
    std::vector<UInt64> pending;  // per kernel: the key asked of the worker, 0 for none
    AUKernelPreparedState* retired[kMaxRetired] = {};
    size_t retiredCount = 0;
    bool active = false;
};

Instance& Of(LV2_Handle handle) { return *static_cast<Instance*>(handle); }

// The effect object behind the interface: the factory's block holds it.
AUEffectBase* EffectBehind(const EffectHost& host) {
    auto* block = reinterpret_cast<AudioComponentPlugInInstance*>(host.Interface());
    return block != nullptr ? dynamic_cast<AUEffectBase*>(block->mObject) : nullptr;
}

struct HostFeatures {
    const LV2_Worker_Schedule* schedule = nullptr;
    int32_t maxBlock = 0;
    int32_t nominalBlock = 0;
};

HostFeatures ReadFeatures(const LV2_Feature* const* features) {
    HostFeatures found;
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const LV2_Feature* f = features[i];
        if (f->URI == nullptr) continue;
        if (std::strcmp(f->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(f->data);
        else if (std::strcmp(f->URI, LV2_OPTIONS__options) == 0) options = static_cast<const LV2_Options_Option*>(f->data);
        else if (std::strcmp(f->URI, LV2_WORKER__schedule) == 0)
            found.schedule = static_cast<const LV2_Worker_Schedule*>(f->data);
    }
    if (found.schedule != nullptr && found.schedule->schedule_work == nullptr) found.schedule = nullptr;
    if (map == nullptr || map->map == nullptr || options == nullptr) return found;

    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominalBlock = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->type != atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (o->key == maxBlock) found.maxBlock = value;
        else if (o->key == nominalBlock) found.nominalBlock = value;
    }
    return found;
}

// The block length a live host calls run() with, for the effects' timing
// rules: the nominal length, else the maximum; 0 when the host states
// neither (offline hosts), which keeps the exact timing.
uint32_t LiveBlockLength(const HostFeatures& features) {
    const int64_t frames = features.nominalBlock > 0 ? features.nominalBlock
                           : features.maxBlock > 0   ? features.maxBlock
                                                     : 0;
    return static_cast<uint32_t>(std::min<int64_t>(frames, AUBase::kMaxFramesPerSliceLimit));
}

uint32_t SliceLength(const HostFeatures& features) {
    int64_t frames = features.maxBlock > 0 ? features.maxBlock
                     : features.nominalBlock > 0 ? features.nominalBlock
                                                 : kLV2DefaultMaxFrames;
    return static_cast<uint32_t>(std::min<int64_t>(frames, AUBase::kMaxFramesPerSliceLimit));
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* /*bundlePath*/,
                       const LV2_Feature* const* features) {
    if (descriptor == nullptr || !(rate >= dm::kMinSampleRate && rate <= dm::kMaxSampleRate)) return nullptr;
    try {
        const auto& variant = *reinterpret_cast<const Variant*>(descriptor);
        const HostFeatures found = ReadFeatures(features);
        auto instance = std::make_unique<Instance>();
        Instance& in = *instance;
        in.host = EffectHost::Open(variant.effect->factory);
        if (in.host == nullptr) return nullptr;
        in.sampleRate = rate;
        in.maxFrames = SliceLength(found);
        in.liveBlockLength = LiveBlockLength(found);
        if (in.host->SetFormat(rate, variant.channels) != noErr) return nullptr;
        if (in.host->SetMaxFramesPerSlice(in.maxFrames) != noErr) return nullptr;
        in.effect = EffectBehind(*in.host);
        in.schedule = in.effect != nullptr ? found.schedule : nullptr;

        const auto& parameters = in.host->Parameters();
        in.layout = {variant.channels, static_cast<uint32_t>(parameters.size()), variant.effect->reportsLatency};
        for (const EffectParameter& p : parameters) {
            in.parameterIds.push_back(p.id);
            in.defaults.push_back(p.info.defaultValue);
        }
        in.controls.assign(parameters.size(), nullptr);
        in.audioIn.assign(variant.channels, nullptr);
        in.audioOut.assign(variant.channels, nullptr);
        in.sliceIn.assign(variant.channels, nullptr);
        in.sliceOut.assign(variant.channels, nullptr);
        in.discard.assign(static_cast<size_t>(in.maxFrames) * variant.channels, 0.0f);
        in.pending.assign(variant.channels, 0);
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance& in = Of(handle);
    const LV2PortLayout& l = in.layout;
    if (port < l.AudioOut(0)) in.audioIn[port] = static_cast<const float*>(data);
    else if (port < l.Control(0)) in.audioOut[port - l.AudioOut(0)] = static_cast<float*>(data);
    else if (port < l.Latency()) in.controls[port - l.Control(0)] = static_cast<const float*>(data);
    else if (l.latency && port == l.Latency()) in.latency = static_cast<float*>(data);
}

// Control values go to the effect as the host sent them: each effect has
// its own rules for values outside its ranges, NaN and infinities.
void ApplyControls(Instance& in) {
    for (size_t i = 0; i < in.controls.size(); ++i) {
        const float value = in.controls[i] != nullptr ? *in.controls[i] : in.defaults[i];
        in.host->SetParameter(in.parameterIds[i], value);
    }
}

void WriteLatency(Instance& in) {
    if (in.latency == nullptr) return;
    const double samples = in.active ? in.host->LatencySeconds() * in.sampleRate : 0.0;
    *in.latency = std::isfinite(samples) ? static_cast<float>(std::llround(samples)) : 0.0f;
}

// Not on the render thread: make whatever the kernels need right away.
void PrepareKernelsNow(Instance& in) {
    if (in.effect == nullptr) return;
    for (AUKernelBase* kernel : in.effect->Kernels()) {
        const UInt64 key = kernel->PreparationWanted();
        if (key == 0) continue;
        AUKernelPreparedState* state = in.effect->PrepareKernelState(key);
        if (state != nullptr) delete kernel->AdoptPrepared(state);
    }
}

void Retire(Instance& in, AUKernelPreparedState* state) {
    if (state == nullptr) return;
    if (in.retiredCount < kMaxRetired) in.retired[in.retiredCount++] = state;
    else delete state;  // only if the worker has stopped answering for a long time
}

void SendRetiredToWorker(Instance& in) {
    while (in.retiredCount > 0) {
        WorkRequest r{WorkRequest::kRelease, in.generation, 0, 0, in.retired[in.retiredCount - 1]};
        if (in.schedule->schedule_work(in.schedule->handle, sizeof r, &r) != LV2_WORKER_SUCCESS) return;
        in.retired[--in.retiredCount] = nullptr;
    }
}

void AskWorkerForPreparations(Instance& in) {
    const auto& kernels = in.effect->Kernels();
    const size_t count = std::min(kernels.size(), in.pending.size());
    for (size_t k = 0; k < count; ++k) {
        const UInt64 key = kernels[k]->PreparationWanted();
        if (key == 0 || key == in.pending[k]) continue;
        WorkRequest r{WorkRequest::kPrepare, in.generation, static_cast<uint32_t>(k), key, nullptr};
        if (in.schedule->schedule_work(in.schedule->handle, sizeof r, &r) == LV2_WORKER_SUCCESS) in.pending[k] = key;
    }
}

void Activate(LV2_Handle handle) {
    Instance& in = Of(handle);
    try {
        if (in.active) in.host->Uninitialize();
        in.active = in.host->Initialize() == noErr;
        ++in.generation;
        std::fill(in.pending.begin(), in.pending.end(), 0);
        if (!in.active) return;
        // With a worker, later preparations happen there; without one a
        // kernel that needs them starts a thread of its own for them. Either
        // way run() never allocates. Kernels also learn the block length,
        // for the work they may move off run() at large sizes.
        if (in.effect != nullptr)
            for (AUKernelBase* kernel : in.effect->Kernels()) {
                kernel->SetHostContext(in.liveBlockLength, in.schedule != nullptr);
                if (in.schedule != nullptr) kernel->SetPreparesOnDemand(false);
            }
        ApplyControls(in);
        PrepareKernelsNow(in);
        WriteLatency(in);
    } catch (...) {
        in.active = false;
    }
}

void SilenceOutputs(Instance& in, uint32_t from, uint32_t frames) {
    for (float* out : in.audioOut)
        if (out != nullptr) std::fill(out + from, out + from + frames, 0.0f);
}

// run() must be real-time safe: no allocation, no lock. Controls are read
// once; audio goes through in slices the effect accepts.
void Run(LV2_Handle handle, uint32_t frames) DM_NONBLOCKING {
    Instance& in = Of(handle);
    if (!in.active) {
        SilenceOutputs(in, 0, frames);
        WriteLatency(in);
        return;
    }
    try {
        ApplyControls(in);
        if (in.schedule != nullptr) {
            SendRetiredToWorker(in);
            AskWorkerForPreparations(in);
        }
        const uint32_t channels = in.layout.channels;
        for (uint32_t done = 0; done < frames;) {
            const uint32_t n = std::min(frames - done, in.maxFrames);
            for (uint32_t c = 0; c < channels; ++c) {
                in.sliceIn[c] = in.audioIn[c] != nullptr ? in.audioIn[c] + done : nullptr;
                in.sliceOut[c] = in.audioOut[c] != nullptr ? in.audioOut[c] + done
                                                           : in.discard.data() + static_cast<size_t>(c) * in.maxFrames;
            }
            if (in.host->Render(in.sliceIn.data(), in.sliceOut.data(), n) != noErr) SilenceOutputs(in, done, n);
            done += n;
        }
    } catch (...) {
        SilenceOutputs(in, 0, frames);
    }
    WriteLatency(in);
}

void Deactivate(LV2_Handle handle) {
    Instance& in = Of(handle);
    if (in.active) in.host->Uninitialize();
    in.active = false;
    for (size_t i = 0; i < in.retiredCount; ++i) delete in.retired[i];
    in.retiredCount = 0;
}

void Cleanup(LV2_Handle handle) {
    Deactivate(handle);
    delete &Of(handle);
}

// Worker thread: build or delete prepared states. Touches no kernel.
LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle respondHandle,
                       uint32_t size, const void* data) {
    Instance& in = Of(handle);
    WorkRequest r;
    if (size != sizeof r || data == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&r, data, sizeof r);
    if (r.kind == WorkRequest::kRelease) {
        delete r.state;
        return LV2_WORKER_SUCCESS;
    }
    if (r.kind != WorkRequest::kPrepare || in.effect == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    AUKernelPreparedState* state = nullptr;
    try {
        state = in.effect->PrepareKernelState(r.key);
    } catch (...) {
        state = nullptr;
    }
    const WorkResponse response{r.generation, r.kernel, r.key, state};
    if (respond(respondHandle, sizeof response, &response) != LV2_WORKER_SUCCESS) {
        delete state;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

// run() context: swap a prepared state in if it is still wanted.
LV2_Worker_Status DeliverWorkResponse(LV2_Handle handle, uint32_t size, const void* body) DM_NONBLOCKING {
    Instance& in = Of(handle);
    WorkResponse r;
    if (size != sizeof r || body == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    std::memcpy(&r, body, sizeof r);
    AUKernelPreparedState* state = r.state;
    if (in.active && r.generation == in.generation && in.effect != nullptr) {
        if (r.kernel < in.pending.size() && in.pending[r.kernel] == r.key) in.pending[r.kernel] = 0;
        const auto& kernels = in.effect->Kernels();
        if (state != nullptr && r.kernel < kernels.size() && kernels[r.kernel]->PreparationWanted() == r.key)
            state = kernels[r.kernel]->AdoptPrepared(state);
    }
    Retire(in, state);
    return LV2_WORKER_SUCCESS;
}

const LV2_Worker_Interface kWorkerInterface = {Work, DeliverWorkResponse, nullptr};

const void* ExtensionData(const char* uri) {
    if (uri != nullptr && std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorkerInterface;
    return nullptr;
}

}  // namespace

LV2Variants::LV2Variants(const dm::EffectInfo& effect) {
    for (uint32_t v = 0; v < kLV2VariantCount; ++v) {
        mURIs[v] = LV2VariantURI(effect, v);
        mVariants[v].descriptor = {mURIs[v].c_str(), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
                                   ExtensionData};
        mVariants[v].effect = &effect;
        mVariants[v].channels = LV2VariantChannels(v);
    }
}

const LV2_Descriptor* LV2Variants::Descriptor(uint32_t index) const {
    return index < kLV2VariantCount ? &mVariants[index].descriptor : nullptr;
}
