/*
 * Runs one effect of the catalogue as an LV2 plug-in, through the C callbacks that LV2Variants
 * puts in each descriptor. Instantiate reads the host's features, opens and configures the effect
 * and sizes the buffers; ConnectPort only stores pointers; Activate initialises the effect, and
 * Run feeds it the controls and then the audio, slice by slice. The state sits in the Instance
 * behind the handle, which Instantiate gives away and Cleanup deletes. Exceptions are caught in
 * Instantiate, Activate and Run, since they must not reach the host's C code.
 */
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

#include "AUBase.h"
#include "EffectHost.h"

namespace {

using Variant = LV2Variants::Variant;

struct Instance {
    std::unique_ptr<EffectHost> host;
    double sampleRate = 0;
    uint32_t maxFrames = kLV2DefaultMaxFrames;
    LV2PortLayout layout{};

    // These three run parallel, indexed by position in the effect's parameter list, which is also
    // the order of the control ports.
    std::vector<AudioUnitParameterID> parameterIds;
    std::vector<float> defaults;
    std::vector<const float*> controls;
    std::vector<const float*> audioIn;
    std::vector<float*> audioOut;
    float* latency = nullptr;
    // Per-slice pointers, and a place for the output of an unconnected port.
    std::vector<const float*> sliceIn;
    std::vector<float*> sliceOut;
    // Holds maxFrames samples per channel, so channel c writes from c * maxFrames and two
    // unconnected outputs never overlap.
    std::vector<float> discard;
    bool active = false;
};

Instance& Of(LV2_Handle handle) { return *static_cast<Instance*>(handle); }

struct HostFeatures {
    int32_t maxBlock = 0;
    int32_t minBlock = 0;
    int32_t nominalBlock = 0;
    bool fixedBlock = false;  // every run() has the same length (min = max)
};

// Collects the two pointers first and decodes the options afterwards, because the host may list
// its features in any order and option keys mean nothing until mapped. Lengths not stated stay 0,
// which the functions below read as unknown.
HostFeatures ReadFeatures(const LV2_Feature* const* features) {
    HostFeatures found;
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (size_t i = 0; features != nullptr && features[i] != nullptr; ++i) {
        const LV2_Feature* f = features[i];
        if (f->URI == nullptr) continue;
        if (std::strcmp(f->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>(f->data);
        else if (std::strcmp(f->URI, LV2_OPTIONS__options) == 0) options = static_cast<const LV2_Options_Option*>(f->data);
        else if (std::strcmp(f->URI, LV2_BUF_SIZE__fixedBlockLength) == 0) found.fixedBlock = true;
    }
    if (map == nullptr || map->map == nullptr || options == nullptr) return found;

    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID minBlock = map->map(map->handle, LV2_BUF_SIZE__minBlockLength);
    const LV2_URID nominalBlock = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    // Only an entry with both key and value zero ends the array.
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->type != atomInt || o->size != sizeof(int32_t) || o->value == nullptr) continue;
        const int32_t value = *static_cast<const int32_t*>(o->value);
        if (o->key == maxBlock) found.maxBlock = value;
        else if (o->key == minBlock) found.minBlock = value;
        else if (o->key == nominalBlock) found.nominalBlock = value;
    }
    return found;
}

// Prefers the nominal length where SliceLength prefers the maximum: this one describes a typical
// run(), that one must bound it. With nominal 256 and maximum 1024, the timing says 256 while
// slices may reach 1024, limit permitting. Zero and negative lengths count as unstated.
uint32_t LiveBlockLength(const HostFeatures& features) {
    const int64_t frames = features.nominalBlock > 0 ? features.nominalBlock
                           : features.maxBlock > 0   ? features.maxBlock
                                                     : 0;
    return static_cast<uint32_t>(std::min<int64_t>(frames, AUBase::kMaxFramesPerSliceLimit));
}

// What the host says of its run() calls, for the effects' timing rules: a
// live block length (the nominal length, else the maximum; 0 when the host
// states neither, as offline hosts do, which keeps the exact timing), and a
// fixed length when the host promises one that run() passes on whole.
AUHostTiming HostTimingOf(const HostFeatures& features) {
    AUHostTiming timing{LiveBlockLength(features), 0};
    // A block above the slice limit would be cut up in Run, so the effect would not see the
    // promised length; then the field stays 0. When the test holds, SliceLength returns this same
    // maximum and a run() of that length is one slice.
    if (features.fixedBlock && features.maxBlock > 0 && features.minBlock == features.maxBlock &&
        static_cast<uint32_t>(features.maxBlock) <= AUBase::kMaxFramesPerSliceLimit)
        timing.fixedBlockLength = static_cast<uint32_t>(features.maxBlock);
    return timing;
}

uint32_t SliceLength(const HostFeatures& features) {
    int64_t frames = features.maxBlock > 0 ? features.maxBlock
                     : features.nominalBlock > 0 ? features.nominalBlock
                                                 : kLV2DefaultMaxFrames;
    return static_cast<uint32_t>(std::min<int64_t>(frames, AUBase::kMaxFramesPerSliceLimit));
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* /*bundlePath*/,
                       const LV2_Feature* const* features) {
    // Written as a negated range so that a NaN rate, which fails both comparisons, is refused too.
    if (descriptor == nullptr || !(rate >= dm::kMinSampleRate && rate <= dm::kMaxSampleRate)) return nullptr;
    try {
        const auto& variant = *reinterpret_cast<const Variant*>(descriptor);
        const HostFeatures found = ReadFeatures(features);
        // Until release() below, the unique_ptr frees the half-built instance on an early return
        // or a throw.
        auto instance = std::make_unique<Instance>();
        Instance& in = *instance;
        in.host = EffectHost::Open(variant.effect->factory);
        if (in.host == nullptr) return nullptr;
        in.sampleRate = rate;
        in.maxFrames = SliceLength(found);
        if (in.host->SetFormat(rate, variant.channels) != noErr) return nullptr;
        if (in.host->SetMaxFramesPerSlice(in.maxFrames) != noErr) return nullptr;
        // Kernels that start threads of their own for a live host's timing
        // do so at activation, never in run().
        if (in.host->SetHostTiming(HostTimingOf(found)) != noErr) return nullptr;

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
        // Sized from maxFrames here so that Run need not allocate; maxFrames must not change
        // afterwards.
        in.discard.assign(static_cast<size_t>(in.maxFrames) * variant.channels, 0.0f);
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance& in = Of(handle);
    const LV2PortLayout& l = in.layout;
    // The ranges are tested in ascending order, so each branch needs just its upper bound. For
    // stereo with three parameters, ports 0-1 are inputs, 2-3 outputs, 4-6 controls and 7 the
    // latency; an index beyond these is ignored.
    if (port < l.AudioOut(0)) in.audioIn[port] = static_cast<const float*>(data);
    else if (port < l.Control(0)) in.audioOut[port - l.AudioOut(0)] = static_cast<float*>(data);
    else if (port < l.Latency()) in.controls[port - l.Control(0)] = static_cast<const float*>(data);
    else if (l.latency && port == l.Latency()) in.latency = static_cast<float*>(data);
}

// Control values go to the effect as the host sent them: each effect has
// its own rules for values outside its ranges, NaN and infinities.
void ApplyControls(Instance& in) {
    for (size_t i = 0; i < in.controls.size(); ++i) {
        // An unconnected control port stands for the parameter's default.
        const float value = in.controls[i] != nullptr ? *in.controls[i] : in.defaults[i];
        in.host->SetParameter(in.parameterIds[i], value);
    }
}

// Converts seconds to whole frames: 0.0105 s at 44100 Hz is 463.05, written as 463. An inactive
// instance, or a result that is not finite, reports 0.
void WriteLatency(Instance& in) {
    if (in.latency == nullptr) return;
    const double samples = in.active ? in.host->LatencySeconds() * in.sampleRate : 0.0;
    *in.latency = std::isfinite(samples) ? static_cast<float>(std::llround(samples)) : 0.0f;
}

void Activate(LV2_Handle handle) {
    Instance& in = Of(handle);
    try {
        // A second activation without a deactivation between them starts the effect afresh.
        if (in.active) in.host->Uninitialize();
        // Everything the effect needs for any parameter value is made here,
        // so run() never allocates, locks or waits.
        in.active = in.host->Initialize() == noErr;
        if (!in.active) return;
        ApplyControls(in);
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
    // Without an initialised effect the connected outputs are still written, so the host does not
    // play whatever its buffers held.
    if (!in.active) {
        SilenceOutputs(in, 0, frames);
        WriteLatency(in);
        return;
    }
    try {
        ApplyControls(in);
        const uint32_t channels = in.layout.channels;
        for (uint32_t done = 0; done < frames;) {
            // With maxFrames 4096, a run of 10000 frames goes through as 4096, 4096 and 1808.
            const uint32_t n = std::min(frames - done, in.maxFrames);
            for (uint32_t c = 0; c < channels; ++c) {
                in.sliceIn[c] = in.audioIn[c] != nullptr ? in.audioIn[c] + done : nullptr;
                in.sliceOut[c] = in.audioOut[c] != nullptr ? in.audioOut[c] + done
                                                           : in.discard.data() + static_cast<size_t>(c) * in.maxFrames;
            }
            // A failed slice is silenced alone and the next one is still rendered.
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
}

void Cleanup(LV2_Handle handle) {
    Deactivate(handle);
    delete &Of(handle);
}

const void* ExtensionData(const char* /*uri*/) { return nullptr; }

}  // namespace

// Each descriptor points at its string in mURIs and each variant at the caller's effect, so both
// must stay in place as long as a host uses the descriptors.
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
