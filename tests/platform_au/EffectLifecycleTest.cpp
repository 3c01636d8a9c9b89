// The lifecycle rules of the effect base, driven the way a host drives an
// effect: the gain test effect through its dlopen'd factory, and the probe
// effect (built in) where a test must see what the kernels were handed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "EffectHarness.h"
#include "ProbeEffect.h"

namespace {

// Marks output samples that a failed render must leave alone. The value is exact in a float, so it
// can be compared with ==, and it cannot be mistaken for a Ramp sample, as those are not negative.
constexpr float kSentinel = -1234.5f;

// The lambda runs once, on the first call, and the library then stays loaded for the tests that
// follow. ADD_FAILURE is used because FAIL contains a bare return, which does not compile in a
// function that returns a value.
const EffectLibrary& Gain() {
    static std::unique_ptr<EffectLibrary> library = [] {
        std::string error;
        auto lib = EffectLibrary::Load(GAIN_EFFECT_PATH, "GainTestEffect", &error);
        if (lib == nullptr) ADD_FAILURE() << error;
        return lib;
    }();
    return *library;
}

// Returns a host with its format set but not initialized, because the format and the slice limit
// cannot be changed after Initialize. The checks are EXPECTs, as an ASSERT cannot be used in a
// function with a return value, so a failed open is reported and null is returned.
std::unique_ptr<EffectHost> OpenGain(Float64 rate = 48000, UInt32 channels = 2) {
    std::string error;
    auto host = Gain().Open(&error);
    EXPECT_NE(host, nullptr) << error;
    if (host != nullptr) {
        EXPECT_EQ(host->SetFormat(rate, channels), noErr);
    }
    return host;
}

// The log is cleared before the effect is opened, so its counts cover this instance from its
// construction. Two things follow for callers: switches in gProbe must be set after this call, or
// they are wiped, and opening a second probe discards what the first one recorded.
std::unique_ptr<EffectHost> OpenProbe(UInt32 channels = 2) {
    gProbe = ProbeLog();
    std::string error;
    auto host = EffectHost::Open(ProbeFactory, &error);
    EXPECT_NE(host, nullptr) << error;
    if (host != nullptr) {
        EXPECT_EQ(host->SetFormat(44100, channels), noErr);
    }
    return host;
}

// A ramp per channel, so channels and positions are told apart.
AudioBlock Ramp(unsigned channels, unsigned frames) {
    // A sample is 0.001 times its frame plus its channel number: frame 39 of channel 1 is about
    // 1.039. Swapped channels or shifted frames therefore show up as wrong values.
    AudioBlock block(channels, frames);
    for (unsigned c = 0; c < channels; ++c)
        for (unsigned i = 0; i < frames; ++i) block.channel[c][i] = 0.001f * static_cast<float>(i) + static_cast<float>(c);
    return block;
}

// Input is set first, then output, stopping at the first failure. Unequal counts are not rejected
// here, which lets a test carry a mismatch as far as Initialize.
OSStatus SetChannels(EffectHost& host, UInt32 in, UInt32 out) {
    const auto inFormat = CanonicalStreamFormat(44100, in);
    const auto outFormat = CanonicalStreamFormat(44100, out);
    OSStatus s = host.SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &inFormat, sizeof inFormat);
    if (s == noErr)
        s = host.SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &outFormat, sizeof outFormat);
    return s;
}

// The counts are judged at Initialize and not when the formats are set, since a host sets the two
// scopes one after the other and they may differ in between. The 0 and 0 row shows that being
// equal is not enough.
TEST(EffectLifecycle, InitializeDemandsEqualNonZeroChannelCounts) {
    struct Case {
        UInt32 in, out;
        OSStatus expected;
    } cases[] = {{2, 2, noErr}, {1, 1, noErr}, {6, 6, noErr}, {2, 1, kAudioUnitErr_FormatNotSupported},
                 {1, 2, kAudioUnitErr_FormatNotSupported}, {0, 0, kAudioUnitErr_FormatNotSupported}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " in, " << c.out << " out");
        auto gain = OpenGain();
        ASSERT_EQ(SetChannels(*gain, c.in, c.out), noErr);
        EXPECT_EQ(gain->Initialize(), c.expected);

        // OpenProbe clears the log on each pass, so the kernel count below belongs to this case
        // alone.
        auto probe = OpenProbe();
        ASSERT_EQ(SetChannels(*probe, c.in, c.out), noErr);
        EXPECT_EQ(probe->Initialize(), c.expected);
        if (c.expected != noErr) {
            // The refusal has to come before kernels are built, so that a failed Initialize leaves
            // nothing to clean up.
            EXPECT_EQ(gProbe.kernelsCreated, 0);
            EXPECT_FALSE(probe->IsInitialized());
        } else {
            // One kernel is made per output channel: 6 in and 6 out gives 6.
            EXPECT_EQ(gProbe.kernelsCreated, static_cast<int>(c.out));
        }
    }
}

TEST(EffectLifecycle, KernelsAreNumberedAndDeletedOnUninitialize) {
    auto host = OpenProbe(3);
    ASSERT_EQ(host->Initialize(), noErr);
    AudioBlock block(3, 16);
    ASSERT_EQ(host->Render(block.In(), block.Out(), 16), noErr);
    // The probe logs one entry for each kernel call, so one unsplit render of three channels gives
    // three entries, in channel order.
    ASSERT_EQ(gProbe.calls.size(), 3u);
    for (UInt32 c = 0; c < 3; ++c) EXPECT_EQ(gProbe.calls[c].channel, c);
    // Uninitialize has to come before the format change below, because a different channel count
    // is refused while the effect is initialized.
    ASSERT_EQ(host->Uninitialize(), noErr);
    EXPECT_EQ(gProbe.kernelsDeleted, 3);
    // A new initialisation makes fresh kernels for the new count.
    ASSERT_EQ(host->SetFormat(44100, 1), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    // The log runs on across both initializations: 3 kernels from the first plus 1 from the second
    // makes 4.
    EXPECT_EQ(gProbe.kernelsCreated, 4);
    EXPECT_EQ(host->Reset(), noErr);
    // The first three kernels are gone by now, so Reset reaches the single new one.
    EXPECT_EQ(gProbe.kernelResets, 1);
    // The host is dropped while still initialized. Destroying the effect must delete its remaining
    // kernel even though Uninitialize was not called a second time.
    host.reset();
    EXPECT_EQ(gProbe.kernelsDeleted, 4);
    EXPECT_EQ(gProbe.liveObjects, 0);
}

TEST(EffectLifecycle, RenderWithoutConnectionFailsAndWritesNothing) {
    auto host = OpenGain();
    ASSERT_EQ(host->Initialize(), noErr);
    // The output starts out full of sentinels. Checking the first sample of one channel and the
    // last of the other catches a write at either end.
    AudioBlock out(2, 64);
    out.Fill(kSentinel);
    EXPECT_EQ(host->RenderUnconnected(out.Out(), 64), kAudioUnitErr_NoConnection);
    EXPECT_EQ(out.channel[0][0], kSentinel);
    EXPECT_EQ(out.channel[1][63], kSentinel);
    // Connected again, it renders.
    AudioBlock in = Ramp(2, 64);
    EXPECT_EQ(host->Render(in.In(), out.Out(), 64), noErr);
}

// The format is set and the buffers are valid, so the missing Initialize is the one reason left
// for the refusal.
TEST(EffectLifecycle, RenderBeforeInitializeFails) {
    auto host = OpenGain();
    AudioBlock in = Ramp(2, 8), out(2, 8);
    EXPECT_EQ(host->Render(in.In(), out.Out(), 8), kAudioUnitErr_Uninitialized);
}

TEST(EffectLifecycle, BypassPassesInputThroughUntouched) {
    auto host = OpenGain();
    // 20 dB is a factor of 10^(20/20) = 10, so a bypass that still ran the kernels could not be
    // missed.
    ASSERT_EQ(host->SetParameter(0, 20.0f), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    AudioBlock in = Ramp(2, 128), out(2, 128);
    // Bypass is switched with the effect initialized, and takes effect from the next render
    // without a new Initialize.
    ASSERT_EQ(host->SetBypass(true), noErr);
    ASSERT_EQ(host->Render(in.In(), out.Out(), 128), noErr);
    // Bypass must copy the samples, so the blocks are compared exactly. The processed output below
    // is compared with EXPECT_FLOAT_EQ, which allows for rounding in the gain.
    EXPECT_EQ(out.channel, in.channel);
    ASSERT_EQ(host->SetBypass(false), noErr);
    ASSERT_EQ(host->Render(in.In(), out.Out(), 128), noErr);
    for (unsigned c = 0; c < 2; ++c)
        for (unsigned i = 0; i < 128; ++i) EXPECT_FLOAT_EQ(out.channel[c][i], in.channel[c][i] * 10.0f);
}

// The raw render call, with the host's buffers or with null ones.
OSStatus RawRender(EffectHost& host, UInt32 frames, std::vector<float*>& data, AudioUnitRenderActionFlags& flags) {
    // The list has a variable length, so it is built in a byte vector of the computed size. The
    // vector dies on return, which is why the results have to be copied out first.
    std::vector<unsigned char> storage(AudioBufferListSize(static_cast<UInt32>(data.size())));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    list->mNumberBuffers = static_cast<UInt32>(data.size());
    // Each buffer carries one channel at 4 bytes a sample, so 40 frames give 160 bytes. The size
    // is filled in even when the pointer is null.
    for (size_t c = 0; c < data.size(); ++c) list->mBuffers[c] = {1, frames * 4, data[c]};
    AudioTimeStamp ts{};
    const OSStatus status = host.Lookup<AURenderMethod>(kAudioUnitRenderSelect)(host.Interface(), &flags, &ts, 0, frames, list);
    // The effect may have replaced null pointers with its own buffers, so the caller's pointers
    // are overwritten with what the list holds now. Such buffers still belong to the effect: they
    // must not be freed, nor read after the host is gone.
    for (size_t c = 0; c < data.size(); ++c) data[c] = static_cast<float*>(list->mBuffers[c].mData);
    return status;
}

// The same input goes through the same instance twice, first into a separate block and then over
// itself. The results must match bit for bit, so a kernel that read a sample after overwriting it
// would be caught.
TEST(EffectLifecycle, InPlaceAndOutOfPlaceRenderAlike) {
    const unsigned frames = 100;
    AudioBlock in = Ramp(2, frames);

    auto host = OpenGain();
    ASSERT_EQ(host->SetParameter(0, -6.0f), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    AudioBlock separate(2, frames);
    ASSERT_EQ(host->Render(in.In(), separate.Out(), frames), noErr);

    AudioBlock shared = in;  // host input and output in one array
    // Both lists are taken from this one block, so input and output are the same memory. The
    // pointers are set from the copy's own channels, so that they name its samples and not those
    // of the original.
    shared.pointers = {shared.channel[0].data(), shared.channel[1].data()};
    ASSERT_EQ(host->Render(shared.In(), shared.Out(), frames), noErr);
    EXPECT_EQ(shared.channel, separate.channel);

}

TEST(EffectLifecycle, NullHostBuffersGetTheEffectsOwn) {
    // The kernel works in place on the input buffers when the unit says so,
    // else into separate ones; either way the host gets the samples back.
    for (UInt32 inPlace : {1u, 0u}) {
        SCOPED_TRACE(inPlace);
        auto host = OpenProbe();
        // The choice is made before Initialize, so it is already in place when the effect prepares
        // to render.
        ASSERT_EQ(host->SetProperty(kAudioUnitProperty_InPlaceProcessing, kAudioUnitScope_Global, 0, &inPlace, 4), noErr);
        ASSERT_EQ(host->SetParameter(0, 0.25f), noErr);
        ASSERT_EQ(host->Initialize(), noErr);
        // Null entries ask the effect for buffers. RawRender replaces them with the ones it
        // supplied.
        std::vector<float*> data = {nullptr, nullptr};
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(RawRender(*host, 40, data, flags), noErr);
        ASSERT_NE(data[0], nullptr);
        ASSERT_NE(data[1], nullptr);
        // Each channel needs a buffer of its own; with a shared one, the second kernel would
        // overwrite the first one's output.
        EXPECT_NE(data[0], data[1]);
        for (float* channel : data)
            for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(channel[i], 0.25f);  // silence in, plus the level
        ASSERT_EQ(gProbe.calls.size(), 2u);
        // The kernel's own view of its pointers is compared with the property: the same buffer for
        // 1, separate ones for 0.
        EXPECT_EQ(gProbe.calls[0].inPlace, inPlace != 0);

        // With buffers of the host's, the kernel reads the input and writes them.
        AudioBlock in = Ramp(2, 40), out(2, 40);
        ASSERT_EQ(host->Render(in.In(), out.Out(), 40), noErr);
        // Once the host gives an output buffer apart from its input, the kernel is not in place
        // even when the property is 1.
        EXPECT_FALSE(gProbe.calls.back().inPlace);
        EXPECT_EQ(out.channel[1][39], in.channel[1][39] + 0.25f);
    }
}

// One frame over the limit must fail before any kernel runs, any sample is written or any
// scheduled event is used up. The render of exactly 256 frames afterwards shows that the limit is
// inclusive and that the refusal did no lasting harm.
TEST(EffectLifecycle, TooManyFramesFailsAndTouchesNothing) {
    auto host = OpenProbe();
    ASSERT_EQ(host->SetMaxFramesPerSlice(256), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    AudioBlock in = Ramp(2, 257), out(2, 257);
    out.Fill(kSentinel);
    const AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, 0, kParameterEvent_Immediate, {{0, 0, 0, 0}}};
    AudioUnitParameterEvent set = event;
    // Offset 0, value 0.5: the change is due at the first frame of the next render that runs.
    set.eventValues.immediate = {0, 0.5f};
    ASSERT_EQ(host->ScheduleParameters(&set, 1), noErr);
    EXPECT_EQ(host->Render(in.In(), out.Out(), 257), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_TRUE(gProbe.calls.empty());
    EXPECT_EQ(out.channel[0][0], kSentinel);
    EXPECT_EQ(out.channel[1][256], kSentinel);
    EXPECT_EQ(host->GetParameter(0), 0.0f);  // the scheduled change waits for a render that runs
    EXPECT_EQ(host->Render(in.In(), out.Out(), 256), noErr);
    // The event outlived the refused render and reached the first kernel call of this one. at()
    // throws if no call was logged, where [] would be undefined.
    EXPECT_EQ(gProbe.calls.at(0).level, 0.5f);
}

TEST(EffectLifecycle, MaximumFramesPerSliceLimits) {
    auto host = OpenGain();
    UInt32 frames = 0, size = 4;
    ASSERT_EQ(host->GetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, &size), noErr);
    EXPECT_EQ(frames, 1156u);
    // The accepted range is 1 to 65536, both ends included, and the rows probe one step outside
    // each end. The last row leaves the limit at 512, which the check after Initialize relies on.
    struct Case {
        UInt32 frames;
        OSStatus expected;
    } cases[] = {{0, kAudioUnitErr_InvalidPropertyValue}, {65537, kAudioUnitErr_InvalidPropertyValue},
                 {1, noErr}, {65536, noErr}, {512, noErr}};
    for (const auto& c : cases) EXPECT_EQ(host->SetMaxFramesPerSlice(c.frames), c.expected) << c.frames;
    ASSERT_EQ(host->Initialize(), noErr);
    EXPECT_EQ(host->SetMaxFramesPerSlice(512), noErr);  // unchanged: fine
    // A new limit is refused while initialized; the effect has to be uninitialized before it can
    // change.
    EXPECT_EQ(host->SetMaxFramesPerSlice(1024), kAudioUnitErr_Initialized);
}

// Each row changes one thing in a copy of a good format, so a refusal can be traced to that field.
// The lambdas capture nothing and so convert to plain function pointers.
TEST(EffectLifecycle, OnlyCanonicalFormatsAreAccepted) {
    auto host = OpenGain();
    auto base = CanonicalStreamFormat(48000, 2);
    struct Case {
        const char* what;
        void (*change)(AudioStreamBasicDescription&);
        OSStatus expected;
    } cases[] = {
        {"canonical", [](AudioStreamBasicDescription&) {}, noErr},
        {"integer", [](AudioStreamBasicDescription& f) { f.mFormatFlags &= ~kAudioFormatFlagIsFloat; }, kAudioUnitErr_FormatNotSupported},
        {"big endian", [](AudioStreamBasicDescription& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; }, kAudioUnitErr_FormatNotSupported},
        {"interleaved", [](AudioStreamBasicDescription& f) { f.mFormatFlags &= ~kAudioFormatFlagIsNonInterleaved; }, kAudioUnitErr_FormatNotSupported},
        {"64-bit", [](AudioStreamBasicDescription& f) { f.mBitsPerChannel = 64; f.mBytesPerFrame = f.mBytesPerPacket = 8; }, kAudioUnitErr_FormatNotSupported},
        {"not PCM", [](AudioStreamBasicDescription& f) { f.mFormatID = 0x61616320; }, kAudioUnitErr_FormatNotSupported},
        {"rate 0", [](AudioStreamBasicDescription& f) { f.mSampleRate = 0; }, kAudioUnitErr_FormatNotSupported},
        {"rate NaN", [](AudioStreamBasicDescription& f) { f.mSampleRate = NAN; }, kAudioUnitErr_FormatNotSupported},
        {"rate -1", [](AudioStreamBasicDescription& f) { f.mSampleRate = -1; }, kAudioUnitErr_FormatNotSupported},
        {"too many channels", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = AUBase::kMaxChannels + 1; }, kAudioUnitErr_FormatNotSupported},
        {"odd rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 7.5; }, noErr},
    };
    // The NaN row needs care in the code under test: NaN compares false with everything, so a
    // check for rate <= 0 would let it through.
    for (const auto& c : cases) {
        auto format = base;
        c.change(format);
        EXPECT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format), c.expected)
            << c.what;
    }
    // The next three calls pass a good format with something wrong around it: an element that does
    // not exist, a scope without a format, and a size one byte short. Each has its own status.
    EXPECT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &base, sizeof base),
              kAudioUnitErr_InvalidElement);
    EXPECT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &base, sizeof base),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(host->SetProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &base, sizeof base - 1),
              kAudioUnitErr_InvalidPropertyValue);
    // The last accepted row left the input rate at 7.5, so both scopes are set again before
    // Initialize.
    ASSERT_EQ(host->SetFormat(48000, 2), noErr);
    ASSERT_EQ(host->Initialize(), noErr);
    // Setting a format while initialized is refused only if it differs. A host that repeats the
    // current format must not be turned away.
    EXPECT_EQ(host->SetFormat(48000, 2), noErr);  // the same format again is harmless
    EXPECT_EQ(host->SetFormat(44100, 2), kAudioUnitErr_Initialized);
    EXPECT_EQ(host->SetFormat(48000, 1), kAudioUnitErr_Initialized);
}

TEST(EffectLifecycle, LatencyTailAndDescriptions) {
    auto gain = OpenGain(48000);
    // The latency is 32 frames, reported in seconds at the current rate: 32 / 48000 is about 0.67
    // ms. The rate is passed explicitly above because the expected value depends on it.
    EXPECT_DOUBLE_EQ(gain->LatencySeconds(), 32.0 / 48000.0);
    EXPECT_DOUBLE_EQ(gain->TailTimeSeconds(), 0.125);
    ASSERT_EQ(gain->Parameters().size(), 1u);
    const EffectParameter& p = gain->Parameters()[0];
    EXPECT_EQ(p.name, "Gain");
    EXPECT_EQ(p.info.unit, kAudioUnitParameterUnit_Decibels);
    EXPECT_EQ(p.info.minValue, -40.0f);
    EXPECT_EQ(p.info.maxValue, 40.0f);
    EXPECT_TRUE(p.menu.empty());
    // Looks up the position of a parameter id in the list, with -1 for an id the effect does not
    // have.
    EXPECT_EQ(gain->IndexOf(0), 0);
    EXPECT_EQ(gain->IndexOf(1), -1);

    auto probe = OpenProbe();
    Float64 seconds = 0;
    UInt32 size = sizeof seconds;
    // An effect without a tail reports the property as missing instead of answering with zero
    // seconds, so a host can tell the two apart.
    EXPECT_EQ(probe->GetProperty(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &seconds, &size),
              kAudioUnitErr_InvalidProperty);  // no tail offered
    ASSERT_EQ(probe->Parameters().size(), 2u);
    EXPECT_EQ(probe->Parameters()[0].name, "Level");  // a released name, copied first
    // The order of the menu matters, as an entry is identified by its position.
    EXPECT_EQ(probe->Parameters()[1].menu, (std::vector<std::string>{"Soft", "Medium", "Hard"}));
}

// Values are neither clamped nor rejected on the way in: 1000 is far above the parameter's maximum
// of 40 and still reads back as 1000. Whatever uses the value has to cope with it, which the
// render at the end puts to the test.
TEST(EffectLifecycle, ParameterValuesAreStoredAsGiven) {
    auto host = OpenGain();
    for (float v : {1000.0f, -1e30f, INFINITY}) {
        ASSERT_EQ(host->SetParameter(0, v), noErr);
        EXPECT_EQ(host->GetParameter(0), v);
    }
    ASSERT_EQ(host->SetParameter(0, NAN), noErr);
    // NaN is not equal to itself, so it has to be checked with isnan and not with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(host->GetParameter(0)));
    EXPECT_EQ(host->SetParameter(1, 0.0f), kAudioUnitErr_InvalidParameter);
    // The raw method is called here so that the scope can be chosen by the test.
    EXPECT_EQ(host->Lookup<AUSetParameterMethod>(kAudioUnitSetParameterSelect)(host->Interface(), 0, kAudioUnitScope_Input, 0, 1.0f, 0),
              kAudioUnitErr_InvalidScope);
    // A wild parameter never makes the kernel's output wild.
    ASSERT_EQ(host->Initialize(), noErr);
    // The parameter still holds the NaN set above, since the two later sets were refused. The
    // output must be finite all the same.
    AudioBlock in = Ramp(2, 32), out(2, 32);
    ASSERT_EQ(host->Render(in.In(), out.Out(), 32), noErr);
    for (auto& c : out.channel)
        for (float s : c) EXPECT_TRUE(std::isfinite(s));
}

// A render is cut at the offset of each event, and the kernels are called once per piece, so a
// parameter change lands on its exact frame. The events are queued beforehand and consumed by the
// next render that runs.
TEST(EffectLifecycle, ScheduledChangesSplitTheRenderAtTheirOffsets) {
    auto host = OpenProbe();
    ASSERT_EQ(host->Initialize(), noErr);
    auto immediate = [](UInt32 offset, float value) {
        AudioUnitParameterEvent e{kAudioUnitScope_Global, 0, 0, kParameterEvent_Immediate, {}};
        e.eventValues.immediate = {offset, value};
        return e;
    };
    AudioUnitParameterEvent ramp{kAudioUnitScope_Global, 0, 0, kParameterEvent_Ramped, {}};
    // The fields are start offset 200, duration 50, start value 0.25 and end value 0.75. The
    // expectations below show the start value taken at frame 200 and held to the end of the call.
    ramp.eventValues.ramp = {200, 50, 0.25f, 0.75f};
    // Out of order on purpose; the one past the end lands after the call.
    const AudioUnitParameterEvent events[] = {ramp, immediate(100, 0.5f), immediate(0, -0.5f), immediate(300, 0.125f)};
    ASSERT_EQ(host->ScheduleParameters(events, 4), noErr);
    AudioBlock in(2, 256), out(2, 256);
    ASSERT_EQ(host->Render(in.In(), out.Out(), 256), noErr);

    // Sorted, the offsets are 0, 100, 200 and 300. In a render of 256 frames they give pieces of
    // 100, 100 and 256 - 200 = 56 frames. The event at 0 makes no empty piece before it, and the
    // one at 300 makes no cut.
    struct Slice {
        UInt32 frames;
        float level;
    } expected[] = {{100, -0.5f}, {100, 0.5f}, {56, 0.25f}};
    // Three pieces times two channels.
    ASSERT_EQ(gProbe.calls.size(), 6u);
    for (size_t s = 0; s < 3; ++s)
        for (UInt32 c = 0; c < 2; ++c) {
            // The pieces run in time order, with the channels in turn inside each: piece 2,
            // channel 1 is entry 2 * 2 + 1 = 5.
            const auto& call = gProbe.calls[s * 2 + c];
            EXPECT_EQ(call.channel, c);
            EXPECT_EQ(call.frames, expected[s].frames) << s;
            EXPECT_EQ(call.level, expected[s].level) << s;
        }
    // The input is silent, so the output is the level itself. The samples on both sides of each
    // cut are checked, as a cut one frame off would show at 99/100 or 199/200.
    for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(out.channel[c][99], -0.5f);
        EXPECT_EQ(out.channel[c][100], 0.5f);
        EXPECT_EQ(out.channel[c][199], 0.5f);
        EXPECT_EQ(out.channel[c][200], 0.25f);
        EXPECT_EQ(out.channel[c][255], 0.25f);
    }
    // The event at 300 lay beyond the 256 frames. It is not kept for the next call but applied
    // once this one has finished, so 0.125 is the final value.
    EXPECT_EQ(host->GetParameter(0), 0.125f);

    // A call of no frames runs no kernel but still applies its events.
    gProbe.calls.clear();
    AudioUnitParameterEvent atZero = immediate(0, 0.375f);
    ASSERT_EQ(host->ScheduleParameters(&atZero, 1), noErr);
    // Zero frames is a valid render, and a host can use it to flush pending events without any
    // audio.
    ASSERT_EQ(host->Render(in.In(), out.Out(), 0), noErr);
    EXPECT_TRUE(gProbe.calls.empty());
    EXPECT_EQ(host->GetParameter(0), 0.375f);

    // Events are used up by the call; the next renders whole.
    gProbe.calls.clear();
    ASSERT_EQ(host->Render(in.In(), out.Out(), 256), noErr);
    // One call per channel means no cut was made, so none of the earlier events was still queued.
    EXPECT_EQ(gProbe.calls.size(), 2u);

    // Events for what the effect does not have are refused whole.
    AudioUnitParameterEvent bad = immediate(10, 1.0f);
    bad.parameter = 9;
    // The first event is good and the second is not. The batch must be refused as a whole, so the
    // good one must not stay behind in the queue.
    const AudioUnitParameterEvent mixed[] = {immediate(5, 1.0f), bad};
    EXPECT_EQ(host->ScheduleParameters(mixed, 2), kAudioUnitErr_InvalidParameter);
    bad = immediate(10, 1.0f);
    bad.scope = kAudioUnitScope_Output;
    EXPECT_EQ(host->ScheduleParameters(&bad, 1), kAudioUnitErr_InvalidScope);
    EXPECT_EQ(host->ScheduleParameters(nullptr, 1), kAudio_ParamError);
    gProbe.calls.clear();
    ASSERT_EQ(host->Render(in.In(), out.Out(), 64), noErr);
    // Had the good event at offset 5 been kept, the render would have been cut there and logged 4
    // calls instead of 2.
    EXPECT_EQ(gProbe.calls.size(), 2u);

    // The store holds a bounded number of events per call.
    std::vector<AudioUnitParameterEvent> many(AUBase::kMaxScheduledEvents + 1, immediate(1, 0.0f));
    // The queue is empty after the render above, so a batch one larger than kMaxScheduledEvents is
    // refused on its own size alone.
    EXPECT_EQ(host->ScheduleParameters(many.data(), static_cast<UInt32>(many.size())),
              kAudioUnitErr_CannotDoInCurrentContext);
}

// The kernels start from the input's silence flag and can clear it. The output counts as silent
// only if the input was and no kernel cleared the flag, so the last row is not silent although no
// kernel touched it.
TEST(EffectLifecycle, SilenceFlagRules) {
    struct Case {
        bool inputSilent;
        bool clears0, clears1;
        bool outputSilent;
    } cases[] = {
        {true, false, false, true},   // every kernel leaves it set
        {true, false, true, false},   // one kernel made sound
        {false, false, false, false}, // preset to the input's state
    };
    for (const auto& c : cases) {
        auto host = OpenProbe();
        // Set after OpenProbe, which resets the log and these switches with it.
        gProbe.clearsSilence[0] = c.clears0;
        gProbe.clearsSilence[1] = c.clears1;
        ASSERT_EQ(host->Initialize(), noErr);
        AudioBlock in(2, 32), out(2, 32);
        // Starts out as the opposite of the expected answer, so a render that forgot to report
        // would fail the check.
        bool silent = !c.outputSilent;
        ASSERT_EQ(host->Render(in.In(), out.Out(), 32, c.inputSilent, &silent), noErr);
        EXPECT_EQ(silent, c.outputSilent);
        for (const auto& call : gProbe.calls) EXPECT_EQ(call.silentIn, c.inputSilent);
    }
    // Bypass reports the input's silence.
    auto host = OpenGain();
    ASSERT_EQ(host->Initialize(), noErr);
    ASSERT_EQ(host->SetBypass(true), noErr);
    AudioBlock in(2, 8), out(2, 8);
    bool silent = false;
    ASSERT_EQ(host->Render(in.In(), out.Out(), 8, true, &silent), noErr);
    EXPECT_TRUE(silent);
}

// An exception must not escape into the host from the render call. The mapping is the same as for
// a failed open: a thrown int or short is the status itself, and an unrecognised type gives -1.
TEST(EffectLifecycle, ExceptionsInsideRenderBecomeStatuses) {
    struct Case {
        ThrowKind kind;
        OSStatus expected;
    } cases[] = {{ThrowKind::CAX, kAudioUnitErr_FailedInitialization}, {ThrowKind::BadAlloc, memFullErr},
                 {ThrowKind::Int, 7}, {ThrowKind::Short, -3}, {ThrowKind::Other, -1}};
    for (const auto& c : cases) {
        auto host = OpenProbe();
        ASSERT_EQ(host->Initialize(), noErr);
        // Armed after Initialize, so the throw happens inside a kernel during the render.
        gProbe.throwInProcess = c.kind;
        AudioBlock in(2, 16), out(2, 16);
        EXPECT_EQ(host->Render(in.In(), out.Out(), 16), c.expected);
        gProbe.throwInProcess = ThrowKind::None;
        // The same instance renders again without a new Initialize, so the exception must not
        // leave it in a half-finished state.
        EXPECT_EQ(host->Render(in.In(), out.Out(), 16), noErr);  // and it goes on working
    }
}

// A saved state must restore the parameter both as an object and after a trip through text, and
// also into an instance other than the one that saved it.
TEST(EffectLifecycle, StateRoundTripsDirectlyAndThroughText) {
    auto host = OpenGain();
    ASSERT_EQ(host->SetParameter(0, 7.25f), noErr);
    CFPropertyListRef state = nullptr;
    ASSERT_EQ(host->SaveState(&state), noErr);
    ASSERT_NE(state, nullptr);
    CFStringRef text = CFPropertyListCreateText(state);
    // The pointer belongs to the CFString, so the characters are copied into a std::string before
    // the text is released.
    const std::string saved = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    CFRelease(text);

    // The value is moved away first; otherwise a restore that did nothing would pass.
    ASSERT_EQ(host->SetParameter(0, -3.0f), noErr);
    ASSERT_EQ(host->RestoreState(state), noErr);
    EXPECT_EQ(host->GetParameter(0), 7.25f);
    // SaveState hands its result to the caller, who releases it. Restoring does not take it over.
    CFRelease(state);

    // Into a fresh instance, from the stored text.
    auto other = OpenGain();
    CFPropertyListRef parsed = CFPropertyListCreateFromText(saved.data(), saved.size());
    ASSERT_NE(parsed, nullptr) << saved;
    ASSERT_EQ(other->RestoreState(parsed), noErr);
    CFRelease(parsed);
    EXPECT_EQ(other->GetParameter(0), 7.25f);

    // A NaN survives bit for bit.
    const uint32_t payload = 0x7fc0beefu;
    // The pattern is a quiet NaN with extra low bits set. A text form that merely said "nan" would
    // lose those bits, so the comparison at the end is made on the bits and not on the float.
    float odd;
    std::memcpy(&odd, &payload, 4);
    ASSERT_EQ(host->SetParameter(0, odd), noErr);
    ASSERT_EQ(host->SaveState(&state), noErr);
    text = CFPropertyListCreateText(state);
    CFRelease(state);
    const char* t = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
    parsed = CFPropertyListCreateFromText(t, std::strlen(t));
    // Released after parsing, because t points into this string.
    CFRelease(text);
    ASSERT_EQ(other->RestoreState(parsed), noErr);
    CFRelease(parsed);
    const float back = other->GetParameter(0);
    uint32_t bits;
    std::memcpy(&bits, &back, 4);
    EXPECT_EQ(bits, payload);
}

TEST(EffectLifecycle, MalformedStateIsRefusedAndChangesNothing) {
    auto host = OpenGain();
    ASSERT_EQ(host->SetParameter(0, 3.0f), noErr);
    // These parse as text but are not valid states: a wrong or empty top level, a parameters entry
    // that is not a dictionary, ids that are not plain decimal numbers, an id too large for 32
    // bits, values that are not numbers, and header fields that do not match.
    const char* cases[] = {
        "1",
        "[]",
        "{}",
        "{\"parameters\": []}",
        "{\"parameters\": {\"x\": 1.0f}}",
        "{\"parameters\": {\"01\": 1.0f}}",
        "{\"parameters\": {\"-1\": 1.0f}}",
        "{\"parameters\": {\"99999999999\": 1.0f}}",
        "{\"parameters\": {\"0\": \"loud\"}}",
        "{\"parameters\": {\"0\": 5.0f, \"1\": [1]}}",
        "{\"version\": 2, \"parameters\": {\"0\": 5.0f}}",
        "{\"version\": \"0\", \"parameters\": {\"0\": 5.0f}}",
        "{\"type\": 1.5, \"parameters\": {\"0\": 5.0f}}",
    };
    for (const char* c : cases) {
        CFPropertyListRef state = CFPropertyListCreateFromText(c, std::strlen(c));
        // The text itself must parse, so that the refusal comes from RestoreState and not from the
        // parser.
        ASSERT_NE(state, nullptr) << c;
        EXPECT_EQ(host->RestoreState(state), kAudioUnitErr_InvalidPropertyValue) << c;
        CFRelease(state);
        // The row with a good value for "0" and a list for "1" matters most: the value must stay 3
        // and not become 5, so the state has to be checked in full before any of it is applied.
        EXPECT_EQ(host->GetParameter(0), 3.0f) << c;
    }
    EXPECT_EQ(host->RestoreState(nullptr), kAudioUnitErr_InvalidPropertyValue);
    // Unknown ids are skipped; numbers of any type are taken as floats.
    const char* lenient = "{\"parameters\": {\"0\": 5, \"7\": 1.0f}}";
    CFPropertyListRef state = CFPropertyListCreateFromText(lenient, std::strlen(lenient));
    // The integer 5 is taken as 5.0f, and id 7 is ignored because the effect has no such
    // parameter. Being unknown excuses the id but not a bad value: the list under "1" above was
    // refused, although that id does not exist either.
    EXPECT_EQ(host->RestoreState(state), noErr);
    CFRelease(state);
    EXPECT_EQ(host->GetParameter(0), 5.0f);
}

}  // namespace
