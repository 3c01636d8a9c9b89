// What may allocate, and what must not: one row per case, each with its
// set-up (made before counting starts), the call that is counted, and what
// that call may allocate. Nothing, for every render path a host drives —
// both effects linked in and loaded as libraries, the LV2 bundles' run(),
// the FFT transforms, Dilatone's first call and its FFT size changes — and
// something for a call meant to allocate (FFTW's allocator), which shows the
// counter sees the allocations of the code each row reaches. The counter sees every
// allocation of the process, under AddressSanitizer too (AllocationCounter.h).
#include <gtest/gtest.h>

#include <fftw3.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Accelerate.h"
#include "AllocationCounter.h"
#include "Dilatone.h"
#include "EffectHarness.h"
#include "Modaline.h"
#include "ValidationSupport.h"
#ifdef DM_WITH_LV2
#include "LV2TestHost.h"
#endif

namespace {

enum class Allowed {
    Nothing,
    Something,  // the call is meant to allocate: the counter must see it
};

// The counted call, holding whatever its set-up made.
using Call = std::function<void()>;

struct Case {
    std::string name;  // letters, digits and underscores: the test's name
    std::function<Call()> setUp;
    Allowed allowed;
};

// ---- the effects linked in, opened through their factories -----------------------------------

constexpr UInt32 kMaxFrames = 1024;

struct Stereo {
    Stereo() : left(kMaxFrames), right(kMaxFrames), outLeft(kMaxFrames), outRight(kMaxFrames) {
        for (UInt32 i = 0; i < kMaxFrames; ++i) left[i] = right[i] = (i % 37) * 0.02f - 0.3f;
    }
    std::vector<float> left, right, outLeft, outRight;
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
};

struct Linked {
    std::unique_ptr<EffectHost> host;
    Stereo audio;
    void Render(UInt32 frames) { ASSERT_EQ(host->Render(audio.in, audio.out, frames), noErr); }
};

std::shared_ptr<Linked> OpenLinked(AudioComponentFactoryFunction factory) {
    auto effect = std::make_shared<Linked>();
    effect->host = EffectHost::Open(factory);
    EXPECT_NE(effect->host, nullptr);
    if (!effect->host) return nullptr;
    EXPECT_EQ(effect->host->SetFormat(44100, 2), noErr);
    EXPECT_EQ(effect->host->SetMaxFramesPerSlice(kMaxFrames), noErr);
    EXPECT_EQ(effect->host->Initialize(), noErr);
    return effect;
}

// Every redesign, a glide, each filter type and odd slices: all from arrays
// made when the kernels were.
void ModalineChangesAndRenders(Linked& m) {
    for (int call = 0; call < 60; ++call) {
        if (call == 5) m.host->SetParameter(3, 120);    // number of filters
        if (call == 10) m.host->SetParameter(0, 0.7f);  // fundamental: 120 sounding
        if (call == 12) m.host->SetParameter(2, 10);    // scale
        if (call == 20) m.host->SetParameter(1, 0.05f); // interpolation time
        if (call == 21) m.host->SetParameter(0, 0.9f);  // a glide
        if (call % 8 == 0) m.host->SetParameter(5, (call / 8) % 5);  // filter type
        if (call == 40) m.host->SetParameter(4, 3.0f);  // bandwidth
        m.Render(call % 2 ? 1024 : 333);
    }
    m.Render(0);
}

// Dilatone's life in steps: each row counts one and replays those before
// it in its set-up.
enum class DilatoneStep { FirstRender, ChangesAndRenders, NewSize, RendersAtTheNewSize };

void RunDilatoneStep(Linked& d, DilatoneStep step) {
    switch (step) {
        case DilatoneStep::FirstRender:
            d.Render(512);
            break;
        case DilatoneStep::ChangesAndRenders:
            for (int call = 0; call < 40; ++call) {
                if (call == 10) d.host->SetParameter(8, 1);     // randomize phases
                if (call == 20) d.host->SetParameter(0, 0.7f);  // alpha: new powers, same arrays
                if (call == 25) d.host->SetParameter(2, 1);     // random variance
                d.Render(call % 3 ? 512 : 1000);
            }
            break;
        case DilatoneStep::NewSize:
            d.Render(256);
            break;
        case DilatoneStep::RendersAtTheNewSize:
            for (int call = 0; call < 20; ++call) d.Render(256);
            break;
    }
}

// What the control thread does before a step, left out of the count.
void BeforeDilatoneStep(Linked& d, DilatoneStep step) {
    if (step == DilatoneStep::NewSize) d.host->SetParameter(9, 0);  // FFT size 512
}

Case DilatoneCase(const char* name, DilatoneStep counted, Allowed allowed) {
    return {name,
            [counted]() -> Call {
                auto d = OpenLinked(DilatoneFactory);
                if (!d) return nullptr;
                for (int s = 0; s < static_cast<int>(counted); ++s) {
                    BeforeDilatoneStep(*d, static_cast<DilatoneStep>(s));
                    RunDilatoneStep(*d, static_cast<DilatoneStep>(s));
                }
                BeforeDilatoneStep(*d, counted);
                return [d, counted] { RunDilatoneStep(*d, counted); };
            },
            allowed};
}

// ---- every effect of the build, loaded from its library ---------------------------------------

struct Loaded {
    std::unique_ptr<EffectLibrary> library;
    std::unique_ptr<EffectHost> host;
};

std::shared_ptr<Loaded> LoadEffect(const EffectRow& row) {
    auto effect = std::make_shared<Loaded>();
    std::string error;
    effect->library = EffectLibrary::Load(row.library, row.symbol, &error);
    EXPECT_NE(effect->library, nullptr) << error;
    if (!effect->library) return nullptr;
    effect->host = OpenEffect(*effect->library, row, 44100, 2, 4096);
    if (!effect->host) return nullptr;
    return effect;
}

// Random slices (in place and not) with random changes, set and scheduled,
// of every parameter whose change the row does not name as reconfiguring.
// The seed is printed (DM_SEED replays it).
Call RandomRendersAndChanges(const EffectRow& row) {
    struct State {
        std::shared_ptr<Loaded> effect;
        AudioBlock input{2, 4096}, output{2, 4096}, work{2, 4096};
        std::vector<const EffectParameter*> changeable;
        std::vector<float> values = std::vector<float>(2000);
        std::vector<size_t> targets = std::vector<size_t>(2000);
        std::vector<unsigned> lengths = std::vector<unsigned>(2000);
    };
    const uint32_t seed = CaseSeed(std::string(row.name) + ".steady state");
    std::mt19937 random(seed);
    srand(seed);
    auto s = std::make_shared<State>();
    s->effect = LoadEffect(row);
    if (!s->effect) return nullptr;
    for (const EffectParameter& p : s->effect->host->Parameters()) {
        bool reconfigures = false;
        for (const char* name : row.reconfiguring) reconfigures = reconfigures || p.name == name;
        if (!reconfigures) s->changeable.push_back(&p);
    }
    EXPECT_FALSE(s->changeable.empty());
    if (s->changeable.empty()) return nullptr;

    for (unsigned c = 0; c < 2; ++c)
        for (unsigned i = 0; i < 4096; ++i)
            s->input.channel[c][i] = static_cast<float>((i * 7919u + c * 31u) % 2001) / 1000.0f - 1.0f;
    s->work.channel = s->input.channel;
    s->work.pointers = {s->work.channel[0].data(), s->work.channel[1].data()};
    EXPECT_EQ(s->effect->host->Render(s->input.In(), s->output.Out(), 4096), noErr);  // the first render configures
    std::uniform_int_distribution<unsigned> length(0, 4096);
    std::uniform_int_distribution<size_t> which(0, s->changeable.size() - 1);
    for (size_t i = 0; i < s->values.size(); ++i) {
        s->targets[i] = which(random);
        const EffectParameter& p = *s->changeable[s->targets[i]];
        std::uniform_real_distribution<float> in(p.info.minValue, p.info.maxValue);
        s->values[i] = in(random);
        s->lengths[i] = length(random);
    }
    return [s] {
        EffectHost& host = *s->effect->host;
        for (size_t i = 0; i < s->values.size(); ++i) {
            const EffectParameter& p = *s->changeable[s->targets[i]];
            if (i % 3 == 0) {
                AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, p.id, kParameterEvent_Immediate, {}};
                event.eventValues.immediate = {s->lengths[i] / 2, s->values[i]};
                host.ScheduleParameters(&event, 1);
            } else {
                host.SetParameter(p.id, s->values[i]);
            }
            if (i % 2 == 0) host.Render(s->input.In(), s->output.Out(), s->lengths[i]);
            else host.Render(s->work.In(), s->work.Out(), s->lengths[i]);  // in place
        }
        dmtest::Uncounted summary;
        CountCases("allocation-free renders", static_cast<long>(s->values.size()));
    };
}

// The first render of an effect that configures on demand, from its library.
Call FirstRender(const EffectRow& row) {
    struct State {
        std::shared_ptr<Loaded> effect;
        AudioBlock input{2, 4096}, output{2, 4096};
    };
    auto s = std::make_shared<State>();
    s->effect = LoadEffect(row);
    if (!s->effect) return nullptr;
    s->input.Fill(0.25f);
    return [s] { ASSERT_EQ(s->effect->host->Render(s->input.In(), s->output.Out(), 4096), noErr); };
}

// The test gain effect through the effect base: scheduled and set
// parameters, slices of every length, in place.
Call GainEffectRenders() {
    struct State {
        std::unique_ptr<EffectLibrary> library;
        std::unique_ptr<EffectHost> host;
        AudioBlock in{2, 512}, out{2, 512};
    };
    auto s = std::make_shared<State>();
    s->library = EffectLibrary::Load(DM_GAIN_EFFECT_PATH, "GainTestEffect");
    EXPECT_NE(s->library, nullptr);
    if (!s->library) return nullptr;
    s->host = s->library->Open();
    EXPECT_NE(s->host, nullptr);
    if (!s->host) return nullptr;
    EXPECT_EQ(s->host->SetFormat(48000, 2), noErr);
    EXPECT_EQ(s->host->SetMaxFramesPerSlice(512), noErr);
    EXPECT_EQ(s->host->Initialize(), noErr);
    s->in.Fill(0.5f);
    EXPECT_EQ(s->host->Render(s->in.In(), s->out.Out(), 512), noErr);
    return [s] {
        AudioUnitParameterEvent event{kAudioUnitScope_Global, 0, 0, kParameterEvent_Immediate, {}};
        for (int i = 0; i < 50; ++i) {
            event.eventValues.immediate = {static_cast<UInt32>(i * 7), -0.25f * i};
            ASSERT_EQ(s->host->ScheduleParameters(&event, 1), noErr);
            ASSERT_EQ(s->host->SetParameter(0, 0.1f * i), noErr);
            ASSERT_EQ(s->host->Render(s->in.In(), s->out.Out(), 512 - i), noErr);
            ASSERT_EQ(s->host->Render(s->in.In(), s->in.Out(), 64), noErr);  // in place
        }
    };
}

// ---- the FFT layer ------------------------------------------------------------------------------

constexpr vDSP_Length kLargestLog2n = 16;

// Forward, inverse and a strided forward transform of 2^log2n points.
Call Transforms(vDSP_Length log2n) {
    struct State {
        FFTSetup setup = nullptr;
        std::vector<float> re, im;
        ~State() {
            if (setup) vDSP_destroy_fftsetup(setup);
        }
    };
    auto s = std::make_shared<State>();
    s->setup = vDSP_create_fftsetup(kLargestLog2n, kFFTRadix2);
    EXPECT_NE(s->setup, nullptr);
    if (!s->setup) return nullptr;
    s->re.resize(size_t{1} << (kLargestLog2n - 1));
    s->im.resize(s->re.size());
    for (size_t i = 0; i < s->re.size(); ++i) {
        s->re[i] = static_cast<float>(i % 7) - 3.0f;
        s->im[i] = static_cast<float>(i % 5) - 2.0f;
    }
    return [s, log2n] {
        DSPSplitComplex z{s->re.data(), s->im.data()};
        vDSP_fft_zrip(s->setup, &z, 1, log2n, kFFTDirection_Forward);
        vDSP_fft_zrip(s->setup, &z, 1, log2n, kFFTDirection_Inverse);
        vDSP_fft_zrip(s->setup, &z, 2, log2n - 1 > 0 ? log2n - 1 : 1, kFFTDirection_Forward);
    };
}

// ---- the LV2 bundles, loaded as a host loads them -----------------------------------------------

#ifdef DM_WITH_LV2
struct Change {
    const char* symbol;
    float value;
};

// run() across parameter changes, FFT sizes among them.
Call LV2RunAcrossChanges(const EffectUnderTest* effect, std::vector<Change> changes) {
    struct State {
        std::unique_ptr<LV2Plugin> plugin;
        std::vector<std::vector<float>> in, out;
    };
    auto s = std::make_shared<State>();
    s->plugin = LV2Plugin::Load(*effect, 2, 48000, HostOptions{true, true, 256, 256});
    EXPECT_NE(s->plugin, nullptr);
    if (!s->plugin) return nullptr;
    if (effect == &DilatoneUnderTest()) s->plugin->SetControl("fft_size", 0);
    s->plugin->Activate();
    s->in = Noise(2, 256, 23);
    s->out.assign(2, std::vector<float>(256));
    s->plugin->ConnectAudio(s->in, s->out);
    s->plugin->RunConnected(256);
    return [s, changes] {
        LV2Plugin& plugin = *s->plugin;
        for (const Change& change : changes) {
            {
                dmtest::Uncounted controlThread;
                plugin.SetControl(change.symbol, change.value);
            }
            for (int i = 0; i < 8; ++i) plugin.RunConnected(256);
            plugin.RunConnected(0);
            for (int i = 0; i < 8; ++i) plugin.RunConnected(256);
        }
    };
}
#endif

// ---- the table ----------------------------------------------------------------------------------

std::vector<Case> BuildCases() {
    std::vector<Case> cases = {
        {"ModalineRendersAcrossRedesignsGlidesAndFilterTypes",
         []() -> Call {
             auto m = OpenLinked(ModalineFactory);
             if (!m) return nullptr;
             return [m] { ModalineChangesAndRenders(*m); };
         },
         Allowed::Nothing},
        DilatoneCase("DilatoneFirstRender", DilatoneStep::FirstRender, Allowed::Nothing),
        DilatoneCase("DilatoneRendersAcrossParameterChanges", DilatoneStep::ChangesAndRenders, Allowed::Nothing),
        DilatoneCase("DilatoneNewFFTSizeStartsInTheNextCall", DilatoneStep::NewSize, Allowed::Nothing),
        DilatoneCase("DilatoneRendersAtTheNewSize", DilatoneStep::RendersAtTheNewSize, Allowed::Nothing),
        {"GainEffectScheduledSetAndInPlaceRenders", GainEffectRenders, Allowed::Nothing},
        {"FFTWAllocatorIsSeen",
         []() -> Call { return [] { fftwf_free(fftwf_malloc(64)); }; },
         Allowed::Something},
    };
    for (vDSP_Length log2n = 1; log2n <= kLargestLog2n; ++log2n)
        cases.push_back({"FFTTransformsLog2n" + std::to_string(log2n), [log2n] { return Transforms(log2n); },
                         Allowed::Nothing});
    for (const EffectRow& row : EffectRows()) {
        const EffectRow* r = &row;
        cases.push_back({std::string(row.name) + "LibraryRandomRendersAndChanges",
                         [r] { return RandomRendersAndChanges(*r); }, Allowed::Nothing});
        if (!row.reconfiguring.empty())
            cases.push_back({std::string(row.name) + "LibraryFirstRender", [r] { return FirstRender(*r); },
                             Allowed::Nothing});
    }
#ifdef DM_WITH_LV2
    cases.push_back({"LV2DilatoneRunAcrossParameterChanges",
                     [] {
                         return LV2RunAcrossChanges(&DilatoneUnderTest(), {{"fft_size", 1},
                                                                 {"fft_size", 0},
                                                                 {"randomize_phases", 1},
                                                                 {"fft_size", 2},
                                                                 {"gain", 6}});
                     },
                     Allowed::Nothing});
    cases.push_back({"LV2ModalineRunAcrossParameterChanges",
                     [] {
                         return LV2RunAcrossChanges(&ModalineUnderTest(), {{"filter_type", 2},
                                                                 {"fundamental_frequency", 300},
                                                                 {"scale", 4},
                                                                 {"number_of_filters", 100}});
                     },
                     Allowed::Nothing});
#endif
    return cases;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = BuildCases();
    return cases;
}

class Allocation : public ::testing::TestWithParam<size_t> {};

TEST_P(Allocation, CountedCallAllocatesOnlyWhatItsRowAllows) {
    const Case& c = Cases()[GetParam()];
    if (!dmtest::CountsAllocations()) GTEST_SKIP() << "this build's allocator cannot be counted";
    const Call call = c.setUp();
    ASSERT_FALSE(HasFailure()) << "set-up failed";
    ASSERT_TRUE(call) << "set-up failed";
    long allocations = 0;
    {
        dmtest::AllocationCounter counter;
        call();
        allocations = counter.Count();
    }
    ASSERT_FALSE(HasFatalFailure());
    if (c.allowed == Allowed::Nothing)
        EXPECT_EQ(allocations, 0) << c.name << " allocated";
    else
        EXPECT_GT(allocations, 0) << c.name << ": the counter did not see the allocations this call makes";
}

std::vector<size_t> CaseIndices() {
    std::vector<size_t> indices;
    for (size_t i = 0; i < Cases().size(); ++i) indices.push_back(i);
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Cases, Allocation, ::testing::ValuesIn(CaseIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Cases()[info.param].name; });

#ifdef DM_WITH_LV2
// No worker: run() allocates nothing across FFT size changes, and a new
// size is in from the run() after the change (the latency port says so).
// Only the render thread's allocations are counted.
TEST(Allocation, LV2DilatoneRunWithoutAWorker) {
    if (!dmtest::CountsAllocations()) GTEST_SKIP() << "allocations cannot be counted in this build";
    for (const HostOptions& options : {HostOptions{false, true, 0, 0}, HostOptions{false, true, 64, 64}}) {
        SCOPED_TRACE(testing::Message() << "nominal block " << options.nominalBlock);
        auto plugin = LV2Plugin::Load(DilatoneUnderTest(), 2, 48000, options);
        ASSERT_NE(plugin, nullptr);
        plugin->SetControl("fft_size", 0);
        plugin->Activate();
        std::vector<std::vector<float>> in = Noise(2, 64, 23), out(2, std::vector<float>(64));
        plugin->ConnectAudio(in, out);
        plugin->RunConnected(64);

        long allocations = 0;
        for (float index : {1.0f, 7.0f, 5.0f, 0.0f}) {
            const UInt32 N = 512u << static_cast<int>(index);
            // 2N − 1, and N/2 more when frames run late.
            const float latency = static_cast<float>(2 * N - 1 + (options.nominalBlock > 0 && N >= 16384 ? N / 2 : 0));
            plugin->SetControl("fft_size", index);
            {
                dmtest::Uncounted pacing;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last frame is done
            }
            {
                dmtest::AllocationCounter counter(true);
                plugin->RunConnected(64);
                EXPECT_EQ(plugin->Latency(), latency) << "N " << N;
                for (int i = 0; i < 200; ++i) {
                    plugin->RunConnected(64);
                    dmtest::Uncounted pacing;  // as a live host's blocks are spaced
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                allocations += counter.Count();
            }
        }
        EXPECT_EQ(allocations, 0);
    }
}
#endif

}  // namespace
