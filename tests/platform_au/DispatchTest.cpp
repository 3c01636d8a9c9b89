// The selector-level entry points: what a careless or hostile host can pass
// through the factory's methods and the Component Manager entry.
#include <gtest/gtest.h>

#include <cstring>

#include "EffectHarness.h"
#include "ProbeEffect.h"

namespace {

// A function static loads the library on the first call and keeps it until exit, so the tests here
// share one loaded image and its code stays mapped while hosts opened from it are running.
const EffectLibrary& Gain() {
    static std::unique_ptr<EffectLibrary> library = EffectLibrary::Load(GAIN_EFFECT_PATH, "GainTestEffect");
    return *library;
}

// The two load failures are told apart by their error text. A missing file mentions dlopen; a
// library that exists but is asked for "Dilatone" mentions "DilatoneFactory", the name with
// "Factory" appended. A null factory yields a null host, not a crash.
TEST(Dispatch, HarnessReportsWhatIsMissing) {
    std::string error;
    EXPECT_EQ(EffectLibrary::Load("/nonexistent/libnothing.so", "Nothing", &error), nullptr);
    EXPECT_NE(error.find("dlopen"), std::string::npos);
    EXPECT_EQ(EffectLibrary::Load(GAIN_EFFECT_PATH, "Dilatone", &error), nullptr);
    EXPECT_NE(error.find("DilatoneFactory"), std::string::npos);
    EXPECT_EQ(EffectHost::Open(nullptr, &error), nullptr);
}

// Lookup works on an interface that was not opened, so a host can ask which methods exist before
// it builds an effect.
TEST(Dispatch, LookupKnowsOnlyTheApiSelectors) {
    AudioComponentPlugInInterface* iface = Gain().Factory()(nullptr);
    ASSERT_NE(iface, nullptr);
    for (SInt16 known : {kAudioUnitInitializeSelect, kAudioUnitUninitializeSelect, kAudioUnitGetPropertyInfoSelect,
                         kAudioUnitGetPropertySelect, kAudioUnitSetPropertySelect, kAudioUnitGetParameterSelect,
                         kAudioUnitSetParameterSelect, kAudioUnitScheduleParametersSelect, kAudioUnitResetSelect,
                         kAudioUnitRenderSelect})
        EXPECT_NE(iface->Lookup(known), nullptr) << known;
    // kComponentOpenSelect is answered by the Component Manager entry but not here: a factory
    // interface is opened through its Open member, so Lookup must return null for it.
    for (SInt16 unknown : {SInt16(0), SInt16(0x0008), SInt16(0x7FFF), SInt16(kComponentOpenSelect), SInt16(-100)})
        EXPECT_EQ(iface->Lookup(unknown), nullptr) << unknown;
    EXPECT_EQ(iface->Close(iface), noErr);  // never opened: just freed
}

// The instance is initialized first, because an uninitialized one would answer render with
// kAudioUnitErr_Uninitialized and hide the argument checks. The methods are called through their
// raw pointers so that the null arguments reach the effect as they are.
TEST(Dispatch, NullPointersAreParamErrors) {
    auto host = Gain().Open();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->Initialize(), noErr);
    void* self = host->Interface();
    auto getProperty = host->Lookup<AUGetPropertyMethod>(kAudioUnitGetPropertySelect);
    auto setProperty = host->Lookup<AUSetPropertyMethod>(kAudioUnitSetPropertySelect);
    auto getParameter = host->Lookup<AUGetParameterMethod>(kAudioUnitGetParameterSelect);
    auto render = host->Lookup<AURenderMethod>(kAudioUnitRenderSelect);
    UInt32 value = 0, size = 4;
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    float sample[8];
    // One mono buffer of 32 bytes holds exactly 8 float frames. Its size is therefore right for
    // the renders below, and the buffer count is what is wrong with it.
    AudioBufferList list{1, {{1, 32, sample}}};

    EXPECT_EQ(getProperty(self, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, nullptr, &size), kAudio_ParamError);
    EXPECT_EQ(getProperty(self, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &value, nullptr), kAudio_ParamError);
    // The size argument is also the capacity of the caller's buffer: 2 bytes cannot hold the
    // 4-byte UInt32, so the get must fail and not write a partial value.
    UInt32 small = 2;
    EXPECT_EQ(getProperty(self, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &value, &small), kAudio_ParamError);
    EXPECT_EQ(setProperty(self, kAudioUnitProperty_BypassEffect, 0, 0, nullptr, 4), kAudio_ParamError);
    EXPECT_EQ(getParameter(self, 0, 0, 0, nullptr), kAudio_ParamError);
    EXPECT_EQ(render(self, nullptr, &ts, 0, 8, &list), kAudio_ParamError);
    EXPECT_EQ(render(self, &flags, nullptr, 0, 8, &list), kAudio_ParamError);
    EXPECT_EQ(render(self, &flags, &ts, 0, 8, nullptr), kAudio_ParamError);
    EXPECT_EQ(render(self, &flags, &ts, 0, 8, &list), kAudio_ParamError);  // one buffer for two channels
    // The same one-buffer list gave kAudio_ParamError on bus 0. Getting
    // kAudioUnitErr_InvalidElement on bus 1 means the bus number is judged ahead of the buffer
    // count.
    EXPECT_EQ(render(self, &flags, &ts, 1, 8, &list), kAudioUnitErr_InvalidElement);
    // Every method with a null self.
    EXPECT_EQ(host->Lookup<AUInitializeMethod>(kAudioUnitInitializeSelect)(nullptr), kAudio_ParamError);
    EXPECT_EQ(render(nullptr, &flags, &ts, 0, 8, &list), kAudio_ParamError);
    EXPECT_EQ(host->Interface()->Open(nullptr, nullptr), kAudio_ParamError);
    EXPECT_EQ(host->Interface()->Close(nullptr), kAudio_ParamError);
    // Opening an open instance again is refused.
    ComponentInstanceRecord instance{};
    // Just the refusal is fixed here; the exact status is left open.
    EXPECT_NE(host->Interface()->Open(self, &instance), noErr);
}

TEST(Dispatch, BuffersTooSmallOrHalfProvidedAreRefused) {
    auto host = Gain().Open();
    ASSERT_EQ(host->Initialize(), noErr);
    auto render = host->Lookup<AURenderMethod>(kAudioUnitRenderSelect);
    float a[16], b[16];
    // AudioBufferList declares room for a single buffer, so a list of two needs raw storage of the
    // computed size.
    unsigned char storage[AudioBufferListSize(2)];
    auto* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    list->mNumberBuffers = 2;
    // 16 frames of 4-byte floats need 64 bytes. The first buffer has them; the second, with 32,
    // would hold 8 frames, and rendering into it would run past its stated end.
    list->mBuffers[0] = {1, 64, a};
    list->mBuffers[1] = {1, 32, b};
    EXPECT_EQ(render(host->Interface(), &flags, &ts, 0, 16, list), kAudio_ParamError);
    // The size is now right but one pointer is null. A list of null pointers asks the effect to
    // supply its own buffers; a mix of given and null ones is refused.
    list->mBuffers[1] = {1, 64, nullptr};
    EXPECT_EQ(render(host->Interface(), &flags, &ts, 0, 16, list), kAudio_ParamError);
}

// The host is left uninitialized, so these answers must not depend on Initialize having run.
TEST(Dispatch, PropertyScopesAndUnknownsAreErrors) {
    auto host = Gain().Open();
    auto info = host->Lookup<AUGetPropertyInfoMethod>(kAudioUnitGetPropertyInfoSelect);
    UInt32 size = 0;
    Boolean writable = 0;
    EXPECT_EQ(info(host->Interface(), 9999, kAudioUnitScope_Global, 0, &size, &writable), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(info(host->Interface(), kAudioUnitProperty_Latency, kAudioUnitScope_Input, 0, &size, &writable),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(info(host->Interface(), kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0, &size, &writable),
              kAudioUnitErr_InvalidProperty);  // Gain has no menu
    // Both output pointers of the info call are optional, so a host can ask merely whether a
    // property exists. That differs from the get call, where a null size is kAudio_ParamError.
    EXPECT_EQ(info(host->Interface(), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, nullptr, nullptr), noErr);
    Float64 latency = 1;
    // A known property that is read-only has its own status, distinct from the one for an unknown
    // property.
    EXPECT_EQ(host->SetProperty(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, sizeof latency),
              kAudioUnitErr_PropertyNotWritable);
    AudioUnitParameterInfo p;
    size = sizeof p;
    // For this property the element argument carries the parameter id. The gain effect has
    // parameter 0 alone, so id 5 is an invalid parameter and not an invalid element.
    EXPECT_EQ(host->GetProperty(kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 5, &p, &size),
              kAudioUnitErr_InvalidParameter);
    UInt32 count = 0;
    size = sizeof count;
    ASSERT_EQ(host->GetProperty(kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &count, &size), noErr);
    EXPECT_EQ(count, 1u);
    // Property data at an odd address is fine.
    alignas(8) unsigned char raw[16];
    size = sizeof(Float64);
    // raw is 8-aligned, so raw + 1 is certainly misaligned for a Float64, and the 15 bytes left
    // are enough for its 8. The value is read back with memcpy for the same reason: dereferencing
    // a misaligned pointer is undefined.
    EXPECT_EQ(host->GetProperty(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, raw + 1, &size), noErr);
    Float64 tail;
    std::memcpy(&tail, raw + 1, sizeof tail);
    EXPECT_EQ(tail, 0.125);
}

// gProbe is global, so it is reset at both ends: stale counts must not leak in, and an armed throw
// must not leak out into a later test.
TEST(Dispatch, MethodsOfAFailedOpenReturnErrors) {
    gProbe = ProbeLog();
    {
        // Not opened at all yet.
        AudioComponentPlugInInterface* iface = ProbeFactory(nullptr);
        // Lookup returns a generic function pointer, which has to be cast to the method's true
        // signature before it is called.
        auto reset = reinterpret_cast<AUResetMethod>(reinterpret_cast<void (*)()>(iface->Lookup(kAudioUnitResetSelect)));
        EXPECT_EQ(reset(iface, 0, 0), kAudio_ParamError);
        EXPECT_EQ(iface->Close(iface), noErr);
    }
    // A throwing constructor makes Open fail, but the interface block outlives the failure. It has
    // to keep answering with errors and still needs its Close.
    for (ThrowKind where : {ThrowKind::CAX, ThrowKind::BadAlloc}) {
        gProbe.throwInConstructor = where;
        AudioComponentPlugInInterface* iface = ProbeFactory(nullptr);
        ComponentInstanceRecord instance{};
        EXPECT_EQ(iface->Open(iface, &instance), where == ThrowKind::CAX ? kAudioUnitErr_FailedInitialization : memFullErr);
        EXPECT_EQ(gProbe.liveObjects, 0);
        auto init = reinterpret_cast<AUInitializeMethod>(reinterpret_cast<void (*)()>(iface->Lookup(kAudioUnitInitializeSelect)));
        EXPECT_EQ(init(iface), kAudio_ParamError);
        EXPECT_EQ(iface->Close(iface), noErr);
    }
    gProbe.throwInConstructor = ThrowKind::None;
    // The constructor succeeds this time and the later hook throws the int 7, which becomes the
    // status itself. An object already exists at that point, so Open has to destroy it on the way
    // out.
    gProbe.throwInPostConstructor = ThrowKind::Int;
    AudioComponentPlugInInterface* iface = ProbeFactory(nullptr);
    ComponentInstanceRecord instance{};
    EXPECT_EQ(iface->Open(iface, &instance), 7);
    EXPECT_EQ(gProbe.liveObjects, 0);  // built, then destroyed again
    EXPECT_EQ(iface->Close(iface), noErr);
    gProbe = ProbeLog();
}

// Component Manager calls: arguments widened to intptr_t, in order.
ComponentResult Call(ComponentEntryFunction entry, void* object, SInt16 what, std::initializer_list<intptr_t> args) {
    ComponentParameters params{};
    params.what = what;
    // paramSize counts bytes, not arguments: five arguments on a 64-bit build give 40.
    params.paramSize = static_cast<UInt8>(args.size() * sizeof(intptr_t));
    size_t i = 0;
    // The arguments must fit params.params; the longest calls in these tests pass five.
    for (intptr_t a : args) params.params[i++] = a;
    return entry(&params, object);
}

// An exception must not cross the C entry point, so each kind is mapped to a status: a thrown int
// or short becomes the status itself, bad_alloc becomes memFullErr, and an unrecognised type
// becomes -1. The table is run once for the constructor and once for the post-constructor hook.
TEST(Dispatch, ComponentManagerOpenMapsConstructorExceptions) {
    struct Case {
        ThrowKind kind;
        OSStatus expected;
    } cases[] = {{ThrowKind::CAX, kAudioUnitErr_FailedInitialization}, {ThrowKind::BadAlloc, memFullErr},
                 {ThrowKind::Int, 7}, {ThrowKind::Short, -3}, {ThrowKind::Other, -1}};
    for (bool post : {false, true}) {
        for (const auto& c : cases) {
            // A fresh log also disarms the throw set by the previous pass, so a single throw point
            // is active at a time.
            gProbe = ProbeLog();
            (post ? gProbe.throwInPostConstructor : gProbe.throwInConstructor) = c.kind;
            ComponentInstanceRecord instance{};
            EXPECT_EQ(Call(ProbeEntry, nullptr, kComponentOpenSelect, {reinterpret_cast<intptr_t>(&instance)}), c.expected);
            // Storage stays null after a failed open, so the host is not left holding a pointer to
            // a destroyed object.
            EXPECT_EQ(instance.storage, nullptr);
            EXPECT_EQ(gProbe.liveObjects, 0);
        }
    }
    gProbe = ProbeLog();
    EXPECT_EQ(Call(ProbeEntry, nullptr, kComponentOpenSelect, {0}), kAudio_ParamError);
    EXPECT_EQ(ProbeEntry(nullptr, nullptr), kAudio_ParamError);
    // Without an object, a selector that needs one is reported as a bad selector, not as a bad
    // parameter.
    EXPECT_EQ(Call(ProbeEntry, nullptr, kAudioUnitInitializeSelect, {}), badComponentSelector);
}

TEST(Dispatch, ComponentManagerEntryRunsAnInstance) {
    // Through the gain library's exported entry, as an older host would.
    ComponentEntryFunction entry = Gain().Entry();
    ComponentInstanceRecord instance{};
    // Open takes no object; it builds one and leaves it in instance.storage. The later calls must
    // pass that pointer as their object.
    ASSERT_EQ(Call(entry, nullptr, kComponentOpenSelect, {reinterpret_cast<intptr_t>(&instance)}), noErr);
    void* object = instance.storage;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Call(entry, object, kComponentVersionSelect, {}), 0x00010000);
    // This selector answers 1 or 0 rather than a status. Its answer agrees with the dispatcher:
    // 0x55 gives 0 here and badComponentSelector when it is called.
    EXPECT_EQ(Call(entry, object, kComponentCanDoSelect, {kAudioUnitRenderSelect}), 1);
    EXPECT_EQ(Call(entry, object, kComponentCanDoSelect, {0x55}), 0);
    EXPECT_EQ(Call(entry, object, 0x55, {}), badComponentSelector);

    // Arguments travel as integers, so a float must go as its bit pattern. Converting the value
    // itself would truncate -12.5 to -12; copying the bits sends 0xC1480000, which the effect
    // turns back into -12.5 exactly.
    float value = -12.5f;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    EXPECT_EQ(Call(entry, object, kAudioUnitSetParameterSelect, {0, 0, 0, static_cast<intptr_t>(bits), 0}), noErr);
    float back = 0;
    EXPECT_EQ(Call(entry, object, kAudioUnitGetParameterSelect, {0, 0, 0, reinterpret_cast<intptr_t>(&back)}), noErr);
    EXPECT_EQ(back, -12.5f);
    EXPECT_EQ(Call(entry, object, kAudioUnitGetParameterSelect, {0, 0, 0, 0}), kAudio_ParamError);

    // Both scopes are made mono because Initialize demands equal channel counts, and because one
    // buffer is all that a plain AudioBufferList holds.
    AudioStreamBasicDescription mono = CanonicalStreamFormat(44100, 1);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        ASSERT_EQ(Call(entry, object, kAudioUnitSetPropertySelect,
                       {kAudioUnitProperty_StreamFormat, scope, 0, reinterpret_cast<intptr_t>(&mono), sizeof mono}),
                  noErr);
    ASSERT_EQ(Call(entry, object, kAudioUnitInitializeSelect, {}), noErr);
    float out[4] = {};
    AudioBufferList list{1, {{1, sizeof out, out}}};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    // No input was connected, so this status is expected in place of noErr. The pointers and the
    // frame count 4 pass through as plain integers in the method's own argument order.
    EXPECT_EQ(Call(entry, object, kAudioUnitRenderSelect,
                   {reinterpret_cast<intptr_t>(&flags), reinterpret_cast<intptr_t>(&ts), 0, 4, reinterpret_cast<intptr_t>(&list)}),
              kAudioUnitErr_NoConnection);
    EXPECT_EQ(Call(entry, object, kAudioUnitResetSelect, {0, 0}), noErr);
    // Closing destroys the object and clears the record, so object must not be used after this
    // call.
    EXPECT_EQ(Call(entry, object, kComponentCloseSelect, {reinterpret_cast<intptr_t>(&instance)}), noErr);
    EXPECT_EQ(instance.storage, nullptr);
}

TEST(Dispatch, ComponentManagerCloseRefusesFactoryObjects) {
    gProbe = ProbeLog();
    auto host = EffectHost::Open(ProbeFactory);
    ASSERT_NE(host, nullptr);
    // The cast relies on the interface sitting at the start of the instance block. It gives access
    // to the effect object, which a host would not normally see.
    auto* block = reinterpret_cast<AudioComponentPlugInInstance*>(host->Interface());
    // An object living in a factory block was not made with new: close must not delete it.
    EXPECT_EQ(Call(ProbeEntry, block->mObject, kComponentCloseSelect, {}), badComponentSelector);
    // The refused close must leave the object alive, since the block still owns it; the host's own
    // release below then ends it exactly once.
    EXPECT_EQ(gProbe.liveObjects, 1);
    host.reset();
    EXPECT_EQ(gProbe.liveObjects, 0);
}

// The base kernel offers integer overloads of Process that throw. The two catches read the same
// status by two routes, the mError member and GetError(); -4 is the numeric value of
// kAudio_UnimplementedError.
TEST(Dispatch, IntegerProcessFormsAreUnimplemented) {
    AUKernelBase kernel(nullptr);
    bool silent = false;
    SInt32 i32[4] = {};
    SInt16 i16[4] = {};
    try {
        kernel.Process(i32, i32, 4, 1, silent);
        // Reached if nothing was thrown. FAIL also returns from the test, so the second overload
        // is then not tried.
        FAIL() << "no exception";
    } catch (const CAXException& e) {
        EXPECT_EQ(e.mError, kAudio_UnimplementedError);
    }
    try {
        kernel.Process(i16, i16, 4, 1, silent);
        FAIL() << "no exception";
    } catch (const CAXException& e) {
        EXPECT_EQ(e.GetError(), -4);
    }
}

}  // namespace
