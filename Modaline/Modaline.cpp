// The Modaline plug-in: its eight parameters, the scale and filter-type
// menus, tail time, and one kernel per channel.
#include "Modaline.h"

#include <algorithm>
#include <cmath>

#include "DigitalFilters.h"
#include "ModalineDesign.h"

namespace {

const CFStringRef kFundamentalName = CFSTR("Fundamental frequency");
const CFStringRef kInterpolationTimeName = CFSTR("Interpolation time");
const CFStringRef kScaleName = CFSTR("Scale");
const CFStringRef kNumFiltersName = CFSTR("Number of filters");
const CFStringRef kBandwidthName = CFSTR("Bandwidth");
const CFStringRef kFilterTypeName = CFSTR("Filter type");
const CFStringRef kWetDryMixName = CFSTR("Wet/dry mix");
const CFStringRef kGainName = CFSTR("Gain");

const CFStringRef kScale1 = CFSTR("Octaves");
const CFStringRef kScale2 = CFSTR("Fifths");
const CFStringRef kScale3 = CFSTR("Major triad");
const CFStringRef kScale4 = CFSTR("Minor triad");
const CFStringRef kScale5 = CFSTR("Major scale");
const CFStringRef kScale6 = CFSTR("Dorian scale");
const CFStringRef kScale7 = CFSTR("Lydian scale");
const CFStringRef kScale8 = CFSTR("Mixolydian scale");
const CFStringRef kScale9 = CFSTR("Aeolian scale");
const CFStringRef kScale10 = CFSTR("Whole-tone scale");
const CFStringRef kScale11 = CFSTR("Octatonic scale");
const CFStringRef kScale12 = CFSTR("Hexatonic scale");
const CFStringRef kScale13 = CFSTR("Acoustic scale");

const CFStringRef kFilterNameComb = CFSTR("Comb");
const CFStringRef kFilterNameReson = CFSTR("Second-order bandpass");
const CFStringRef kFilterNameButterworth = CFSTR("Butterworth");
const CFStringRef kFilterNameBiquad = CFSTR("Biquad");
const CFStringRef kFilterNameConstantGain = CFSTR("Constant gain");

struct ParameterSpec {
    CFStringRef name;
    AudioUnitParameterUnit unit;
    float minimum, maximum, defaultValue;
    UInt32 extraFlags;
};

// Indexed by parameter id.
const ParameterSpec kParameters[kModalineParameterCount] = {
    {kFundamentalName, kAudioUnitParameterUnit_Hertz, 10.0f, 20000.0f, 200.0f, kAudioUnitParameterFlag_IsHighResolution},
    {kInterpolationTimeName, kAudioUnitParameterUnit_Seconds, 0.0f, 60.0f, 5.0f, kAudioUnitParameterFlag_IsHighResolution},
    {kScaleName, kAudioUnitParameterUnit_Indexed, 0.0f, 12.0f, 5.0f, 0},
    {kNumFiltersName, kAudioUnitParameterUnit_Indexed, 1.0f, 120.0f, 36.0f, 0},
    {kBandwidthName, kAudioUnitParameterUnit_Cents, 0.01f, 100.0f, 10.0f, 0},
    {kFilterTypeName, kAudioUnitParameterUnit_Indexed, 0.0f, 4.0f, 1.0f, 0},
    {kWetDryMixName, kAudioUnitParameterUnit_Percent, 0.0f, 100.0f, 100.0f, 0},
    {kGainName, kAudioUnitParameterUnit_Decibels, -30.0f, 30.0f, 0.0f, 0},
};

float FiniteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Truncation toward zero, kept far inside int so the conversion is defined.
int TruncatedIndex(float value, float fallback) {
    return static_cast<int>(std::clamp(FiniteOr(value, fallback), -1.0e6f, 1.0e6f));
}

}  // namespace

Modaline::Modaline(AudioComponentInstance inComponentInstance) : AUEffectBase(inComponentInstance, true) {
    CreateElements();
    Globals().UseIndexedParameters(kModalineParameterCount);
    for (AudioUnitParameterID id : {kFundamental, kInterpolationTime, kScale, kNumFilters, kGain, kWetDryMix,
                                    kBandwidth, kFilterType}) {
        SetParameter(id, kParameters[id].defaultValue);
    }
}

Modaline::~Modaline() = default;

OSStatus Modaline::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                                   UInt32& outDataSize, Boolean& outWritable) {
    return AUEffectBase::GetPropertyInfo(id, scope, elem, outDataSize, outWritable);
}

OSStatus Modaline::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem, void* outData) {
    return AUEffectBase::GetProperty(id, scope, elem, outData);
}

OSStatus Modaline::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& outInfo) {
    outInfo.flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    if (scope != kAudioUnitScope_Global || id >= kModalineParameterCount) return kAudioUnitErr_InvalidParameter;
    const ParameterSpec& spec = kParameters[id];
    FillInParameterName(outInfo, spec.name, false);
    outInfo.unit = spec.unit;
    outInfo.minValue = spec.minimum;
    outInfo.maxValue = spec.maximum;
    outInfo.defaultValue = spec.defaultValue;
    outInfo.flags |= spec.extraFlags;
    return noErr;
}

OSStatus Modaline::GetParameterValueStrings(AudioUnitScope scope, AudioUnitParameterID id, CFArrayRef* outStrings) {
    static const CFStringRef scales[kScaleCount] = {kScale1, kScale2,  kScale3,  kScale4,  kScale5,  kScale6, kScale7,
                                                    kScale8, kScale9, kScale10, kScale11, kScale12, kScale13};
    static const CFStringRef filterTypes[kFilterTypeCount] = {kFilterNameComb, kFilterNameReson, kFilterNameButterworth,
                                                             kFilterNameBiquad, kFilterNameConstantGain};
    if (scope != kAudioUnitScope_Global || (id != kScale && id != kFilterType)) return kAudioUnitErr_InvalidProperty;
    if (outStrings == nullptr) return noErr;
    const void** values = id == kScale ? reinterpret_cast<const void**>(const_cast<CFStringRef*>(scales))
                                       : reinterpret_cast<const void**>(const_cast<CFStringRef*>(filterTypes));
    *outStrings = CFArrayCreate(nullptr, values, id == kScale ? kScaleCount : kFilterTypeCount, nullptr);
    return noErr;
}

AUKernelBase* Modaline::NewKernel() { return new ModalineKernel(this); }

Modaline::Settings Modaline::SanitiseSettings(const AudioUnitParameterValue raw[kModalineParameterCount]) {
    auto value = [raw](AudioUnitParameterID id) { return FiniteOr(raw[id], kParameters[id].defaultValue); };
    auto index = [raw](AudioUnitParameterID id) { return TruncatedIndex(raw[id], kParameters[id].defaultValue); };
    Settings s;
    s.fundamental = value(kFundamental);
    s.interpolationTime = value(kInterpolationTime);
    s.scale = index(kScale);
    // Filters index 120-entry arrays.
    s.numFilters = std::clamp(index(kNumFilters), 0, kMaxFilters);
    s.bandwidth = value(kBandwidth);
    s.filterType = index(kFilterType);
    s.mix = std::clamp(value(kWetDryMix) / 100.0f, 0.0f, 1.0f);
    s.gain = value(kGain);
    return s;
}

// The bank's longest 60 dB ring at the current parameters, designed the way
// a kernel would design it at this sample rate, without its glide.
Float64 Modaline::GetTailTime() {
    AudioUnitParameterValue raw[kModalineParameterCount];
    for (AudioUnitParameterID id = 0; id < kModalineParameterCount; ++id) raw[id] = GetParameter(id);
    const Settings s = SanitiseSettings(raw);
    const double sampleRate = GetSampleRate();
    if (s.filterType < 0 || s.filterType >= kFilterTypeCount || !(sampleRate > 0.0)) return 0.0;

    int32_t intervals[kMaxScaleSteps] = {};
    uint32_t steps = 1;
    modaline::LoadScale(s.scale, intervals, &steps);
    float frequencies[kMaxFilters] = {};
    modaline::BuildLadder(s.fundamental, s.numFilters, intervals, steps, sampleRate, frequencies);

    const int stride = modaline::StateStrideFor(sampleRate);
    double tail = 0.0;
    for (int j = 0; j < s.numFilters; ++j) {
        if (!(frequencies[j] > 0.0f)) continue;
        float block[kCoefficientsPerFilter] = {};
        modaline::DesignFilter(s.filterType, block, frequencies[j], s.bandwidth, sampleRate, stride);
        tail = std::max(tail, modaline::RingSeconds(s.filterType, block, sampleRate));
    }
    return tail;
}
