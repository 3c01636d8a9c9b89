// The checks that apply to the LV2 side, on the built bundles loaded as a
// host loads them (dlopen, lv2_descriptor): a host may hand run() the same
// buffer for input and output, any number of frames (more than the block
// length included), and may deactivate and activate again at any time.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <lv2/core/lv2.h>

#include "EffectCatalogue.h"
#include "ValidationSupport.h"

namespace {

// The name serves both as the bundle's directory and file name and as the key for RowNamed, so it
// must match the catalogue and the row exactly.
struct Bundle {
    const char* name;          // <name>.lv2/<name>.so
    const char* symbol;        // of the effect library, whose descriptions give the control ports
    bool latencyPort;
    std::vector<NamedValue> quick;
};

// Compares the text, not the pointers, and gives null when this build has no such row: Bundles
// then leaves the quick settings empty, and SetUp skips the test.
const EffectRow* RowNamed(const char* name) {
    for (const EffectRow& row : EffectRows())
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// One bundle per effect of the catalogue, named after it (its effect
// library too), checked at the quick settings of the effect's row.
const std::vector<Bundle>& Bundles() {
    // Built on the first call, because the suite's instantiation at the end already asks for the
    // list during static initialisation.
    static const std::vector<Bundle> bundles = [] {
        std::vector<Bundle> all;
        for (const dm::EffectInfo& e : dm::Effects()) {
            const EffectRow* row = RowNamed(e.displayName);
            std::vector<NamedValue> quick = row ? row->quick : std::vector<NamedValue>{};
            all.push_back({e.displayName, e.displayName, e.reportsLatency, quick});
        }
        return all;
    }();
    return bundles;
}

// One stereo instance with its ports connected to its own buffers.
class Plugin {
public:
    // Ports 0 and 1 are the audio inputs, 2 and 3 the outputs, and the controls follow from 4 in
    // parameter order; with three parameters they take 4 to 6 and the latency port 7. The plug-in
    // is given the addresses of the elements of mControls, so the vector gets its full size up
    // front and must not be resized afterwards.
    Plugin(const LV2_Descriptor* descriptor, const std::vector<EffectParameter>& parameters, const Bundle& bundle)
        : mDescriptor(descriptor), mControls(parameters.size()) {
        static const LV2_Feature* const kNoFeatures[] = {nullptr};
        mHandle = descriptor->instantiate(descriptor, 44100.0, "", kNoFeatures);
        if (mHandle == nullptr) return;
        for (size_t k = 0; k < parameters.size(); ++k) {
            mControls[k] = parameters[k].info.defaultValue;
            for (const NamedValue& q : bundle.quick)
                if (parameters[k].name == q.parameter) mControls[k] = q.value;
            descriptor->connect_port(mHandle, static_cast<uint32_t>(4 + k), &mControls[k]);
        }
        if (bundle.latencyPort)
            descriptor->connect_port(mHandle, static_cast<uint32_t>(4 + parameters.size()), &mLatency);
        descriptor->activate(mHandle);
    }
    ~Plugin() {
        if (mHandle == nullptr) return;
        mDescriptor->deactivate(mHandle);
        mDescriptor->cleanup(mHandle);
    }
    bool Ready() const { return mHandle != nullptr; }
    // Port connections and control values stay as they are; only the plug-in's running state
    // should start over.
    void Reactivate() {
        mDescriptor->deactivate(mHandle);
        mDescriptor->activate(mHandle);
    }
    // Runs the whole input in runs of the given lengths; in place when asked.
    Planar Run(const Planar& input, const std::vector<unsigned>& runs, bool inPlace) {
        // In place, the output starts as a copy of the input, and each run overwrites only its own
        // stretch, so later runs still find untouched input.
        Planar output = inPlace ? input : Planar(2, std::vector<float>(input[0].size()));
        size_t at = 0;
        for (unsigned n : runs) {
            for (uint32_t c = 0; c < 2; ++c) {
                float* out = output[c].data() + at;
                // The audio ports move with the position before each run: runs of 0, 5000 and 3000
                // frames start at 0, 0 and 5000. The cast is needed because connect_port takes a
                // mutable pointer even for an input.
                mDescriptor->connect_port(mHandle, c, inPlace ? out : const_cast<float*>(input[c].data() + at));
                mDescriptor->connect_port(mHandle, 2 + c, out);
            }
            mDescriptor->run(mHandle, n);
            at += n;
        }
        return output;
    }

private:
    const LV2_Descriptor* mDescriptor;
    LV2_Handle mHandle = nullptr;
    std::vector<float> mControls;
    float mLatency = 0;
};

class LV2Validation : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        const Bundle& b = bundle();
        const EffectRow* row = RowNamed(b.name);
        if (row == nullptr) GTEST_SKIP() << b.name << " is not in this build";
        std::string error;
        library = EffectLibrary::Load(row->library, b.symbol, &error);
        ASSERT_NE(library, nullptr) << error;
        auto host = library->Open(&error);
        ASSERT_NE(host, nullptr) << error;
        // A copy, since the host closes when SetUp returns.
        parameters = host->Parameters();
        const std::string path = std::string(DM_LV2_DIR) + "/" + b.name + ".lv2/" + b.name + ".so";
        // RTLD_NOW makes an unresolved function fail here instead of during a run, RTLD_LOCAL
        // keeps the lv2_descriptor of one bundle apart from the next one's, and RTLD_NODELETE
        // leaves the code mapped after dlclose.
        binary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(binary, nullptr) << dlerror();
        auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(binary, "lv2_descriptor"));
        ASSERT_NE(entry, nullptr);
        // Descriptor 1 has to be the stereo variant, since Plugin connects two inputs and two
        // outputs; the URI check below confirms it.
        descriptor = entry(1);
        ASSERT_NE(descriptor, nullptr);
        ASSERT_NE(std::strstr(descriptor->URI, ":stereo"), nullptr) << descriptor->URI;
    }
    // Also runs after a skip or a failed assertion in SetUp, when binary may still be null.
    void TearDown() override {
        if (binary != nullptr) dlclose(binary);
    }
    const Bundle& bundle() const { return Bundles()[GetParam()]; }

    std::unique_ptr<EffectLibrary> library;
    std::vector<EffectParameter> parameters;
    void* binary = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
};

TEST_P(LV2Validation, InPlaceRunsOfAnyLengthEqualSeparateBuffers) {
    const uint32_t seed = CaseSeed(std::string(bundle().name) + ".lv2 in place");
    std::mt19937 random(seed);
    const size_t total = 30000;
    const Planar input = MakeSignal(Signal::Noise, 2, total, seed);
    // Runs up to beyond the adapter's block length, which it slices.
    const std::vector<unsigned> runs = RandomSlices(total, 10000, random);
    Plugin separate(descriptor, parameters, bundle()), shared(descriptor, parameters, bundle());
    ASSERT_TRUE(separate.Ready() && shared.Ready());
    // Both passes start the C library's shared generator from the same seed, so a plug-in that
    // draws from rand() gets the same numbers in each.
    srand(seed);
    const Planar a = separate.Run(input, runs, false);
    srand(seed);
    const Planar b = shared.Run(input, runs, true);
    ASSERT_EQ(FirstNonFinite(a), -1);
    // Two silent outputs would be identical too, so the comparison counts only if something
    // sounded.
    float peak = 0.0f;
    for (const auto& channel : a)
        for (float x : channel) peak = std::fmax(peak, std::fabs(x));
    ASSERT_GT(peak, 0.0f) << "the plug-in gave silence";
    ASSERT_TRUE(BitIdentical(a, b)) << FirstDifference(a, b) << " (DM_SEED=" << seed << ")";
    CountCases("lv2 in place");
}

TEST_P(LV2Validation, ReactivationSoundsLikeAFreshInstance) {
    const uint32_t seed = CaseSeed(std::string(bundle().name) + ".lv2 reactivation");
    std::mt19937 random(seed);
    Plugin used(descriptor, parameters, bundle()), fresh(descriptor, parameters, bundle());
    ASSERT_TRUE(used.Ready() && fresh.Ready());
    // Gives the used instance a past the fresh one lacks, so state that survives reactivation can
    // show up in the comparison.
    used.Run(MakeSignal(Signal::Impulses, 2, 9000, seed), RandomSlices(9000, 5000, random), false);
    used.Reactivate();
    const Planar input = MakeSignal(Signal::Noise, 2, 12000, seed + 1);
    const std::vector<unsigned> runs = RandomSlices(12000, 5000, random);
    srand(seed);
    const Planar again = used.Run(input, runs, false);
    srand(seed);
    const Planar reference = fresh.Run(input, runs, false);
    ASSERT_TRUE(BitIdentical(again, reference)) << FirstDifference(again, reference) << " (DM_SEED=" << seed << ")";
    CountCases("lv2 reactivation");
}

INSTANTIATE_TEST_SUITE_P(Bundles, LV2Validation, ::testing::Range(size_t{0}, Bundles().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return Bundles()[info.param].name; });

}  // namespace
