// The DPF plug-in class of one effect of the catalogue (DM_DPF_EFFECT, from
// the DistrhoPluginInfo.h the generator wrote for it), built into that
// effect's VST3, CLAP and JACK binaries. Like the LV2 adapter it drives the
// effect through EffectHost alone: parameters, presets and descriptions
// come from the effect and its catalogue row, never from its class.
//
// Threads, as DPF calls them:
//   constructor, init*, activate, deactivate  host's main thread
//   run                                       audio thread: no allocation, lock or wait
//   setParameterValue, loadProgram            any thread, the audio thread included
//   getParameterValue                         any thread
// Values the host sets are kept in atomics and handed to the effect at the
// start of the next run(), so every call into the effect itself is made on
// the thread that renders.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "DistrhoPluginUtils.hpp"

#include "AUBase.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "Realtime.h"
#include "common/PortSymbol.h"

START_NAMESPACE_DISTRHO

namespace {

const dm::EffectInfo& Effect() { return *dm::FindEffect(dm::Effects(), DM_DPF_EFFECT); }

// Slice length when the host states no buffer size.
constexpr uint32_t kDefaultMaxFrames = 4096;

// Opened before DPF's base class, which needs the parameter count.
struct EffectHolder {
    std::unique_ptr<EffectHost> host = EffectHost::Open(Effect().factory);
    uint32_t EffectParameterCount() const { return host ? static_cast<uint32_t>(host->Parameters().size()) : 0; }
};

uint32_t HintsOf(const AudioUnitParameterInfo& info) {
    uint32_t hints = kParameterIsAutomatable;
    if (info.unit == kAudioUnitParameterUnit_Boolean) hints |= kParameterIsBoolean | kParameterIsInteger;
    else if (info.unit == kAudioUnitParameterUnit_Indexed) hints |= kParameterIsInteger;
    if ((info.flags & kAudioUnitParameterFlag_DisplayMask) == kAudioUnitParameterFlag_DisplayLogarithmic)
        hints |= kParameterIsLogarithmic;
    return hints;
}

bool IsStandalone() { return std::strcmp(getPluginFormatName(), "JACK/Standalone") == 0; }

}  // namespace

class DPFEffect : private EffectHolder, public Plugin {
public:
    DPFEffect()
        : EffectHolder(),
          Plugin(EffectParameterCount() + 1, static_cast<uint32_t>(Effect().presetCount), 0),
          mBypassIndex(EffectParameterCount()),
          mValues(new std::atomic<float>[mBypassIndex + 1]) {
        if (host)
            for (const EffectParameter& p : host->Parameters()) {
                mIds.push_back(p.id);
                mDefaults.push_back(p.info.defaultValue);
            }
        mDefaults.push_back(0.0f);  // bypass off
        for (uint32_t i = 0; i <= mBypassIndex; ++i) mValues[i].store(mDefaults[i], std::memory_order_relaxed);
        mSliceIn.assign(DISTRHO_PLUGIN_NUM_INPUTS, nullptr);
        mSliceOut.assign(DISTRHO_PLUGIN_NUM_OUTPUTS, nullptr);
    }

protected:
    // ---- information -------------------------------------------------------------------------

    const char* getLabel() const override { return Effect().displayName; }
    const char* getDescription() const override { return Effect().comment; }
    const char* getMaker() const override { return "Dilatone and Modaline developers"; }
    const char* getLicense() const override { return "ISC"; }
    uint32_t getVersion() const override { return d_version(DM_VERSION_MAJOR, DM_VERSION_MINOR, DM_VERSION_PATCH); }
    int64_t getUniqueId() const override { return Effect().vst3UniqueId; }

    // ---- init (main thread, once, after construction) ------------------------------------------

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        // The LV2 stereo plug-in's symbols: in_l, in_r, out_l, out_r.
        static const char* const kSide[] = {"l", "r"};
        static const char* const kSideName[] = {"left", "right"};
        port.groupId = kPortGroupStereo;
        port.symbol = input ? "in_" : "out_";
        port.symbol += kSide[index % 2];
        port.name = input ? "Input " : "Output ";
        port.name += kSideName[index % 2];
    }

    void initParameter(uint32_t index, Parameter& parameter) override {
        if (index == mBypassIndex) {
            parameter.initDesignation(kParameterDesignationBypass);
            return;
        }
        const EffectParameter& p = host->Parameters()[index];
        const AudioUnitParameterInfo& info = p.info;
        parameter.hints = HintsOf(info);
        parameter.name = p.name.c_str();
        parameter.symbol = dm::PortSymbol(p.name).c_str();
        parameter.unit = ParameterUnitSymbol(info.unit);
        const dm::EffectInfo& effect = Effect();
        if (effect.parameters != nullptr && effect.parameters->Has(p.id) && effect.parameters->Row(p.id).comment)
            parameter.description = effect.parameters->Row(p.id).comment;
        parameter.ranges = ParameterRanges(info.defaultValue, info.minValue, info.maxValue);
        // Menus: one string per integer value from the minimum.
        const size_t count = std::min<size_t>(p.menu.size(), 255);
        if (count > 0) {
            ParameterEnumerationValue* values = new ParameterEnumerationValue[count];
            for (size_t i = 0; i < count; ++i) {
                values[i].value = info.minValue + static_cast<float>(i);
                values[i].label = p.menu[i].c_str();
            }
            parameter.enumValues.count = static_cast<uint8_t>(count);
            parameter.enumValues.restrictedMode = true;
            parameter.enumValues.values = values;
        }
    }

#if DISTRHO_PLUGIN_WANT_PROGRAMS
    void initProgramName(uint32_t index, String& name) override {
        if (index < Effect().presetCount) name = Effect().presets[index].label;
    }
#endif

    // ---- values (any thread) -------------------------------------------------------------------

    float getParameterValue(uint32_t index) const override {
        return index <= mBypassIndex ? mValues[index].load(std::memory_order_relaxed) : 0.0f;
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index <= mBypassIndex) mValues[index].store(value, std::memory_order_relaxed);
    }

#if DISTRHO_PLUGIN_WANT_PROGRAMS
    // A preset sets its values; the parameters it leaves out go back to
    // their defaults, as the LV2 presets and dmfx --preset have them.
    void loadProgram(uint32_t index) override {
        const dm::EffectInfo& effect = Effect();
        if (index >= effect.presetCount) return;
        for (uint32_t i = 0; i < mBypassIndex; ++i) mValues[i].store(mDefaults[i], std::memory_order_relaxed);
        const dm::EffectPreset& preset = effect.presets[index];
        for (size_t j = 0; j < preset.valueCount; ++j)
            for (uint32_t i = 0; i < mBypassIndex; ++i)
                if (mIds[i] == preset.values[j].id) mValues[i].store(preset.values[j].value, std::memory_order_relaxed);
    }
#endif

    // No state beyond the parameters' values (DPF saves those).
    void initState(uint32_t, State&) override {}
    void setState(const char*, const char*) override {}

    // ---- processing --------------------------------------------------------------------------

    // Everything the effect needs for any parameter value is made here, so
    // run() never allocates, locks or waits.
    void activate() override {
        mActive = false;
        if (!host) return;
        try {
            if (host->IsInitialized()) host->Uninitialize();
            const double rate = getSampleRate();
            const uint32_t block = getBufferSize();
            mMaxFrames = std::min(block > 0 ? block : kDefaultMaxFrames, AUBase::kMaxFramesPerSliceLimit);
            if (!(std::isfinite(rate) && rate > 0.0)) return;
            mActive = host->SetFormat(rate, DISTRHO_PLUGIN_NUM_INPUTS) == noErr &&
                      host->SetMaxFramesPerSlice(mMaxFrames) == noErr && host->SetHostTiming(HostTiming()) == noErr &&
                      host->Initialize() == noErr;
            if (!mActive) return;
            // The effect keeps its bypass across activations: state it anew.
            mAppliedBypass = mValues[mBypassIndex].load(std::memory_order_relaxed) > 0.5f;
            host->SetBypass(mAppliedBypass);
            ApplyParameters();
            ReportLatency();
        } catch (...) {
            mActive = false;
        }
    }

    void deactivate() override {
        if (host && host->IsInitialized()) host->Uninitialize();
        mActive = false;
    }

    // Parameter changes DPF passed on before this call take effect at its
    // first frame; audio goes through in slices the effect accepts.
    void run(const float** inputs, float** outputs, uint32_t frames) DM_NONBLOCKING override {
        if (!mActive) {
            Silence(outputs, 0, frames);
            return;
        }
        try {
            ApplyParameters();
            for (uint32_t done = 0; done < frames;) {
                const uint32_t n = std::min(frames - done, mMaxFrames);
                for (uint32_t c = 0; c < DISTRHO_PLUGIN_NUM_INPUTS; ++c)
                    mSliceIn[c] = inputs[c] != nullptr ? inputs[c] + done : nullptr;
                for (uint32_t c = 0; c < DISTRHO_PLUGIN_NUM_OUTPUTS; ++c) mSliceOut[c] = outputs[c] + done;
                if (host->Render(mSliceIn.data(), mSliceOut.data(), n) != noErr) Silence(outputs, done, n);
                done += n;
            }
            ReportLatency();
        } catch (...) {
            Silence(outputs, 0, frames);
        }
    }

private:
    // How the host calls run(), for the effect's timing: DPF tells the
    // buffer size (a VST3 host's maximum block, a CLAP host's maximum frame
    // count, JACK's period) and not whether the host renders live, so the
    // buffer size counts as a live block length everywhere; only where it
    // matters (Dilatone from an FFT size of 256 blocks on) does an offline
    // render with such small blocks get the live timing, one hop later.
    // JACK calls every process with exactly its period: a fixed length.
    AUHostTiming HostTiming() const {
        AUHostTiming timing{mMaxFrames, 0};
        if (IsStandalone() && getBufferSize() == mMaxFrames) timing.fixedBlockLength = mMaxFrames;
        return timing;
    }

    // Values go to the effect as the host sent them: each effect has its
    // own rules for values outside its ranges, NaN and infinities.
    void ApplyParameters() {
        for (uint32_t i = 0; i < mBypassIndex; ++i) host->SetParameter(mIds[i], mValues[i].load(std::memory_order_relaxed));
        const bool bypass = mValues[mBypassIndex].load(std::memory_order_relaxed) > 0.5f;
        if (bypass != mAppliedBypass && host->SetBypass(bypass) == noErr) mAppliedBypass = bypass;
    }

    // The effect's latency changes only with its FFT size or sample rate;
    // DPF passes a change on to the host.
    void ReportLatency() {
#if DISTRHO_PLUGIN_WANT_LATENCY
        const double samples = host->LatencySeconds() * getSampleRate();
        const uint32_t latency = std::isfinite(samples) && samples > 0 ? static_cast<uint32_t>(std::llround(samples)) : 0;
        if (latency != mLatency) {
            mLatency = latency;
            setLatency(latency);
        }
#endif
    }

    static void Silence(float** outputs, uint32_t from, uint32_t frames) {
        for (uint32_t c = 0; c < DISTRHO_PLUGIN_NUM_OUTPUTS; ++c)
            if (outputs[c] != nullptr) std::fill(outputs[c] + from, outputs[c] + from + frames, 0.0f);
    }

    const uint32_t mBypassIndex;  // the last parameter; the effect's own come first, in its list order
    std::unique_ptr<std::atomic<float>[]> mValues;
    std::vector<AudioUnitParameterID> mIds;
    std::vector<float> mDefaults;
    std::vector<const float*> mSliceIn;
    std::vector<float*> mSliceOut;
    uint32_t mMaxFrames = kDefaultMaxFrames;
    uint32_t mLatency = 0;
    bool mActive = false;
    bool mAppliedBypass = false;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DPFEffect)
};

Plugin* createPlugin() { return new DPFEffect(); }

END_NAMESPACE_DISTRHO
