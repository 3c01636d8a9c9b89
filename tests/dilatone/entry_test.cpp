// Dilatone as a host sees it: the shared library loaded by path and driven
// through its exported entry points alone.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "EffectHarness.h"

namespace {

// Checks what the effect reports through its component interface: parameter descriptions, error
// statuses, version, latency and silence. OpenDilatone loads the library once for the whole
// process but opens a new instance on each call, so tests share code and not parameter values.
// Format and parameters are set first, then Initialize is called, then Render and Reset.
// DilatoneEntry instead hands out the raw entry point, for the test that opens and closes an
// instance by hand.
std::unique_ptr<EffectHost> OpenDilatone() {
    static std::unique_ptr<EffectLibrary> library = [] {
        std::string error;
        auto loaded = EffectLibrary::Load(DILATONE_LIBRARY, "Dilatone", &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    // A load failure is reported once, inside the initialiser; later calls just return null, and
    // the ASSERT in each test stops it.
    if (library == nullptr) return nullptr;
    std::string error;
    auto host = library->Open(&error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

// Holds the library in a static of its own, so the returned function pointer stays usable until
// the process ends.
ComponentEntryFunction DilatoneEntry() {
    static std::unique_ptr<EffectLibrary> library = EffectLibrary::Load(DILATONE_LIBRARY, "Dilatone");
    return library != nullptr ? library->Entry() : nullptr;
}

// Flags common to all the parameters. They are compared for equality, so an extra flag fails the
// test just as a missing one does.
constexpr UInt32 kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable |
                       kAudioUnitParameterFlag_HasCFNameString;

struct Description {
    const char* name;
    AudioUnitParameterUnit unit;
    float minValue, maxValue, defaultValue;
    UInt32 flags;
    std::vector<std::string> menu;
};

TEST(Entry, ParameterDescriptionsMenusAndDefaults) {
    // A row's position is the parameter's id, so rows cannot be reordered.
    const Description expected[] = {
        {"Alpha stretch", kAudioUnitParameterUnit_Generic, 0.01f, 5, 2, kRW | kAudioUnitParameterFlag_IsHighResolution, {}},
        {"Beta stretch", kAudioUnitParameterUnit_Generic, 0.5f, 3, 1, kRW | kAudioUnitParameterFlag_IsHighResolution, {}},
        {"Variance type", kAudioUnitParameterUnit_Indexed, 0, 4, 0, kRW,
         {"None", "Random", "LFO", "Link amplitude", "Link inverted amp"}},
        {"Beta stretch variance", kAudioUnitParameterUnit_Generic, 0, 2, 0.5f, kRW, {}},
        {"Variance quantization", kAudioUnitParameterUnit_Generic, 0, 100, 1, kRW, {}},
        {"LFO rate", kAudioUnitParameterUnit_Hertz, 0.01f, 50, 1, kRW | kAudioUnitParameterFlag_DisplayLogarithmic, {}},
        {"Lo bin cutoff", kAudioUnitParameterUnit_Percent, 0, 100, 0, kRW, {}},
        {"Hi bin cutoff", kAudioUnitParameterUnit_Percent, 0, 100, 100, kRW, {}},
        {"Randomize phases", kAudioUnitParameterUnit_Boolean, 0, 1, 0, kRW, {}},
        {"FFT Size", kAudioUnitParameterUnit_Indexed, 0, 7, 3, kRW,
         {"512", "1024", "2048", "4096", "8192", "16384", "32768", "65536"}},
        {"Gain", kAudioUnitParameterUnit_Decibels, -40, 40, 0, kRW, {}},
    };
    auto host = OpenDilatone();
    ASSERT_NE(host, nullptr);
    const auto& parameters = host->Parameters();
    // Stops the test before the loop could index past the end of a shorter list.
    ASSERT_EQ(parameters.size(), 11u);
    for (UInt32 id = 0; id < 11; ++id) {
        const EffectParameter& p = parameters[id];
        const Description& d = expected[id];
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.name, d.name);
        EXPECT_STREQ(p.info.name, d.name);
        EXPECT_EQ(p.info.unit, d.unit) << d.name;
        EXPECT_EQ(p.info.minValue, d.minValue) << d.name;
        EXPECT_EQ(p.info.maxValue, d.maxValue) << d.name;
        EXPECT_EQ(p.info.defaultValue, d.defaultValue) << d.name;
        EXPECT_EQ(p.info.flags, d.flags) << d.name;
        EXPECT_EQ(p.menu, d.menu) << d.name;
        if (!d.menu.empty()) {
            // The maximum of a menu parameter is its last index: FFT Size has a maximum of 7 and
            // eight strings.
            EXPECT_EQ(d.menu.size(), static_cast<size_t>(d.maxValue) + 1) << d.name;
        }
        EXPECT_EQ(host->GetParameter(id), d.defaultValue) << d.name << ": a new instance holds the default";
    }
}

TEST(Entry, ErrorStatusesForWhatTheEffectDoesNotHave) {
    auto host = OpenDilatone();
    ASSERT_NE(host, nullptr);
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof info;
    // Ids run from 0 to 10, so 11 is the first that does not exist.
    EXPECT_EQ(host->GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 11, &info, &size),
              kAudioUnitErr_InvalidParameter);
    // Id 0 exists, but in the global scope only; asking in the input scope gives the same error.
    EXPECT_EQ(host->GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, &size),
              kAudioUnitErr_InvalidParameter);
    CFArrayRef strings = nullptr;
    // The size variable is reused and was last handed to another call, so it is set again for the
    // new type.
    size = sizeof strings;
    // Alpha stretch has no menu, so the property itself is invalid here, not the parameter.
    EXPECT_EQ(host->GetProperty(kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0, &strings, &size),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(strings, nullptr);

    // Stereo in, mono out.
    AudioStreamBasicDescription stereo = CanonicalStreamFormat(44100, 2), mono = CanonicalStreamFormat(44100, 1);
    // Each format is accepted on its own; the mismatch between two channels in and one out is only
    // refused by Initialize.
    ASSERT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &stereo, sizeof stereo), noErr);
    ASSERT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &mono, sizeof mono), noErr);
    EXPECT_EQ(host->Initialize(), kAudioUnitErr_FormatNotSupported);
}

TEST(Entry, ComponentManagerEntryOpensReportsItsVersionAndCloses) {
    const ComponentEntryFunction entry = DilatoneEntry();
    ASSERT_NE(entry, nullptr);
    ComponentInstanceRecord instance{};
    ComponentParameters open{};
    open.what = kComponentOpenSelect;
    open.params[0] = reinterpret_cast<intptr_t>(&instance);
    // No storage exists before opening, hence the null; the entry point puts it into the instance
    // record, and the later calls pass it back.
    ASSERT_EQ(entry(&open, nullptr), noErr);
    ASSERT_NE(instance.storage, nullptr);

    ComponentParameters version{};
    version.what = kComponentVersionSelect;
    // For this selector the return value is the version itself, not an error status.
    EXPECT_EQ(entry(&version, instance.storage), 0x00010000);

    ComponentParameters close{};
    close.what = kComponentCloseSelect;
    close.params[0] = reinterpret_cast<intptr_t>(&instance);
    // Closing has to come last, as the calls above still use the instance's storage.
    EXPECT_EQ(entry(&close, instance.storage), noErr);
}

// The latency property tells the host the kernel's delay from
// initialisation on, one value whatever it renders; the silence flag is
// cleared while a tail still sounds.
TEST(Entry, LatencyAndSilenceAsTheHostSeesThem) {
    auto host = OpenDilatone();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->SetFormat(48000, 2), noErr);
    // Set before Initialize, so that the latency is worked out for 512 and not for the default of
    // 4096.
    ASSERT_EQ(host->SetParameter(9, 0), noErr);  // FFT Size 512
    ASSERT_EQ(host->Initialize(), noErr);
    // 1023 frames at 48000 Hz, which is 21.3125 ms.
    const double latency = (2 * 512 - 1) / 48000.0;
    EXPECT_DOUBLE_EQ(host->LatencySeconds(), latency);
    EXPECT_EQ(host->TailTimeSeconds(), 0.0);

    // A fixed seed gives the same noise on each run.
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    AudioBlock input(2, 256), output(2, 256);
    for (auto& channel : input.channel)
        for (float& x : channel) x = noise(generator);
    // 8 calls of 256 frames make 2048, about twice the latency, so the effect is sounding when the
    // input stops.
    for (int call = 0; call < 8; ++call) ASSERT_EQ(host->Render(input.In(), output.Out(), 256), noErr);
    EXPECT_DOUBLE_EQ(host->LatencySeconds(), latency);

    AudioBlock quiet(2, 256);
    int tail = 0, silent = 0;
    // 3072 frames of silence, meant to be long enough for the tail to be heard and then to end.
    for (int call = 0; call < 12; ++call) {
        bool outputSilent = false;
        ASSERT_EQ(host->Render(quiet.In(), output.Out(), 256, true, &outputSilent), noErr);
        bool allZero = true;
        for (const auto& channel : output.channel)
            for (float x : channel) allZero = allZero && x == 0.0f;
        // The flag must agree with the samples in both directions: set when all are zero, cleared
        // when a single one is not.
        EXPECT_EQ(outputSilent, allZero) << call;
        tail += !allZero;
        silent += allZero;
    }
    // Both counts must be above zero; otherwise the loop would have met only one state and the
    // comparison of flag and samples would be half tested.
    EXPECT_GT(tail, 0);
    EXPECT_GT(silent, 0);

    ASSERT_EQ(host->Reset(), noErr);
    // Reset must not change the latency that the host was told.
    EXPECT_DOUBLE_EQ(host->LatencySeconds(), latency);
}

}  // namespace
