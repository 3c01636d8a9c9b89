// The Modaline plug-in library as a host sees it: loaded by path and driven
// through its exported entry points alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EffectHarness.h"

namespace {

// The first caller loads the library and every later call gets the same object, so the tests share
// one loaded image while each opens its own instance. The check is an EXPECT because ASSERT
// returns without a value, which a lambda or function with a result cannot do.
const EffectLibrary& Library() {
    static std::unique_ptr<EffectLibrary> library = [] {
        std::string error;
        auto loaded = EffectLibrary::Load(MODALINE_LIBRARY, "Modaline", &error);
        EXPECT_NE(loaded, nullptr) << error;
        return loaded;
    }();
    return *library;
}

// Makes a new instance on each call, so no test sees another's parameters. A failed open is
// recorded here but does not stop the test; callers check for null before they use the result.
std::unique_ptr<EffectHost> Open() {
    std::string error;
    auto host = Library().Open(&error);
    EXPECT_NE(host, nullptr) << error;
    return host;
}

// Calls the library's entry point as a component host would: the selector in what, the arguments
// in order in pointer-sized slots, and the instance's storage as the second argument (null when
// opening). paramSize counts bytes, so four arguments give 32 where intptr_t has 8 bytes.
ComponentResult Call(void* object, SInt16 what, std::initializer_list<intptr_t> args) {
    ComponentParameters params{};
    params.what = what;
    params.paramSize = static_cast<UInt8>(args.size() * sizeof(intptr_t));
    size_t i = 0;
    for (intptr_t a : args) params.params[i++] = a;
    return Library().Entry()(&params, object);
}

constexpr UInt32 kReadWrite = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
constexpr UInt32 kNamed = kReadWrite | kAudioUnitParameterFlag_HasCFNameString;
constexpr UInt32 kNamedFine = kNamed | kAudioUnitParameterFlag_IsHighResolution;

TEST(ModalineEntry, DescribesItsEightParameters) {
    // The row number is the parameter's ID. The instance's own list is reached through IndexOf, so
    // the test fixes what each ID means but not the order in which the parameters are listed.
    struct Expected {
        const char* name;
        AudioUnitParameterUnit unit;
        float minimum, maximum, defaultValue;
        UInt32 flags;
    } expected[] = {
        {"Fundamental frequency", kAudioUnitParameterUnit_Hertz, 10, 20000, 200, kNamedFine},
        {"Interpolation time", kAudioUnitParameterUnit_Seconds, 0, 60, 5, kNamedFine},
        {"Scale", kAudioUnitParameterUnit_Indexed, 0, 12, 5, kNamed},
        {"Number of filters", kAudioUnitParameterUnit_Indexed, 1, 120, 36, kNamed},
        {"Bandwidth", kAudioUnitParameterUnit_Cents, 0.01f, 100, 10, kNamed},
        {"Filter type", kAudioUnitParameterUnit_Indexed, 0, 4, 1, kNamed},
        {"Wet/dry mix", kAudioUnitParameterUnit_Percent, 0, 100, 100, kNamed},
        {"Gain", kAudioUnitParameterUnit_Decibels, -30, 30, 0, kNamed},
    };
    auto host = Open();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Parameters().size(), 8u);
    for (AudioUnitParameterID id = 0; id < 8; ++id) {
        SCOPED_TRACE(id);
        const EffectParameter& p = host->Parameters()[host->IndexOf(id)];
        const Expected& e = expected[id];
        EXPECT_EQ(p.name, e.name);
        EXPECT_EQ(p.info.unit, e.unit);
        EXPECT_EQ(p.info.minValue, e.minimum);
        EXPECT_EQ(p.info.maxValue, e.maximum);
        EXPECT_EQ(p.info.defaultValue, e.defaultValue);
        // The whole flag word is compared, so a flag too many fails as well as one missing; the
        // high-resolution flag belongs to IDs 0 and 1 alone.
        EXPECT_EQ(p.info.flags, e.flags);
        EXPECT_EQ(host->GetParameter(id), e.defaultValue);  // a new instance holds the defaults
    }
}

// A menu entry's position is the parameter's value, so the order matters as much as the text: 13
// scales fill the range 0 to 12 and five types the range 0 to 4. The other six parameters must
// have an empty menu.
TEST(ModalineEntry, OffersTheScaleAndFilterTypeMenus) {
    auto host = Open();
    ASSERT_NE(host, nullptr);
    const std::vector<std::string> scales = {"Octaves",          "Fifths",          "Major triad",     "Minor triad",
                                             "Major scale",      "Dorian scale",    "Lydian scale",    "Mixolydian scale",
                                             "Aeolian scale",    "Whole-tone scale", "Octatonic scale", "Hexatonic scale",
                                             "Acoustic scale"};
    const std::vector<std::string> types = {"Comb", "Second-order bandpass", "Butterworth", "Biquad", "Constant gain"};
    for (AudioUnitParameterID id = 0; id < 8; ++id) {
        const auto& menu = host->Parameters()[host->IndexOf(id)].menu;
        EXPECT_EQ(menu, id == 2 ? scales : id == 5 ? types : std::vector<std::string>{}) << id;
    }
}

TEST(ModalineEntry, ReportsErrorsForWhatItDoesNotHave) {
    auto host = Open();
    ASSERT_NE(host, nullptr);
    auto getProperty = host->Lookup<AUGetPropertyMethod>(kAudioUnitGetPropertySelect);
    AudioUnitParameterInfo info{};
    UInt32 size = sizeof info;
    // IDs run from 0 to 7, so 8 is the first one past the end.
    EXPECT_EQ(getProperty(host->Interface(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 8, &info, &size),
              kAudioUnitErr_InvalidParameter);
    // Parameter 0 exists, but only in the global scope.
    EXPECT_EQ(getProperty(host->Interface(), kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Input, 0, &info, &size),
              kAudioUnitErr_InvalidParameter);
    // 0, 3 and 6 are real parameters without a menu and 8 is no parameter at all; a request for
    // value strings answers all four with the same error.
    for (AudioUnitElement id : {0u, 3u, 6u, 8u}) {
        CFArrayRef strings = nullptr;
        // The size is both input and output of the call, so it is set again for each request.
        size = sizeof strings;
        EXPECT_EQ(getProperty(host->Interface(), kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, id,
                              &strings, &size),
                  kAudioUnitErr_InvalidProperty)
            << id;
    }

    // Unequal channel counts.
    auto setProperty = host->Lookup<AUSetPropertyMethod>(kAudioUnitSetPropertySelect);
    // Each format is accepted by itself, because a host sets the two sides one after the other;
    // the mismatch of one channel in and two out is reported only on initialising.
    const AudioStreamBasicDescription mono = CanonicalStreamFormat(44100, 1), stereo = CanonicalStreamFormat(44100, 2);
    ASSERT_EQ(setProperty(host->Interface(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &mono, sizeof mono), noErr);
    ASSERT_EQ(setProperty(host->Interface(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &stereo, sizeof stereo), noErr);
    EXPECT_EQ(host->Initialize(), kAudioUnitErr_FormatNotSupported);

    // No input connection.
    ASSERT_EQ(host->SetFormat(44100, 1), noErr);
    // Equal channel counts again, so the instance that has just refused now initialises, and the
    // error below can come only from the missing input.
    ASSERT_EQ(host->Initialize(), noErr);
    std::vector<float> out(64);
    float* outs[] = {out.data()};
    EXPECT_EQ(host->RenderUnconnected(outs, 64), kAudioUnitErr_NoConnection);
}

TEST(ModalineEntry, OlderHostsOpenItThroughTheComponentEntry) {
    ComponentInstanceRecord instance{};
    // Opening leaves the new instance's storage pointer in the record. Each later call passes that
    // pointer as its object, up to the close, after which it must not be used.
    ASSERT_EQ(Call(nullptr, kComponentOpenSelect, {reinterpret_cast<intptr_t>(&instance)}), noErr);
    ASSERT_NE(instance.storage, nullptr);
    EXPECT_EQ(Call(instance.storage, kComponentVersionSelect, {}), 0x00010000);
    float value = 0.0f;
    // The arguments are the parameter ID, scope, element and the address that receives the value.
    EXPECT_EQ(Call(instance.storage, kAudioUnitGetParameterSelect, {7, 0, 0, reinterpret_cast<intptr_t>(&value)}), noErr);
    EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(Call(instance.storage, kComponentCloseSelect, {reinterpret_cast<intptr_t>(&instance)}), noErr);
}

// The tail is the time to fall by 60 dB. The 200 Hz resonator's amplitude decays as exp(−π·bw·t)
// with bw about 2.32 Hz, so it takes ln(1000) / (π · 2.32), about 0.95 s.
TEST(ModalineEntry, ReportsATailAndRingsAfterTheInputStops) {
    auto host = Open();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->SetFormat(44100, 1), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    // Defaults: the 200 Hz resonator is the slowest, 10 cents wide.
    EXPECT_NEAR(host->TailTimeSeconds(), 0.95, 0.05);
    host->SetParameter(5, 4);  // constant gain: radius 0.9999 → about 1.57 s
    EXPECT_NEAR(host->TailTimeSeconds(), 1.57, 0.05);
    host->SetParameter(5, 1);

    std::vector<float> buffer(512);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& x : buffer) x = noise(rng);
    // Input and output are the same buffer, so the render overwrites the noise and the buffer has
    // to be zeroed before the silent slice.
    const float* in[] = {buffer.data()};
    float* out[] = {buffer.data()};
    ASSERT_EQ(host->Render(in, out, 512), noErr);
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // Starts true so that a false afterwards must come from the render: the input is flagged
    // silent, but the filters still ring and the output is not.
    bool silent = true;
    ASSERT_EQ(host->Render(in, out, 512, true, &silent), noErr);
    EXPECT_FALSE(silent);
    EXPECT_TRUE(std::any_of(buffer.begin(), buffer.end(), [](float y) { return y != 0.0f; }));
}

}  // namespace
