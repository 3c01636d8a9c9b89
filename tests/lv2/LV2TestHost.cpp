/*
 * Loads an effect's LV2 binary in-process and plays the part of its host, while Reference renders
 * the same effect through EffectHost as the yardstick. LV2Plugin::Load builds the options and
 * features, instantiates the variant and connects the control ports; after that come Activate and
 * the run methods. Worker traffic passes through two queues in ManualWorker: requests wait there
 * until Work is called, and responses wait until Deliver, which most run methods call right after
 * run(). Audio is held as one vector of samples per channel throughout.
 */
#include "LV2TestHost.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>

#include "LV2Bundle.h"
#include "common/PortSymbol.h"

const EffectUnderTest& DilatoneUnderTest() { return *dm::FindEffect(dm::Effects(), "dilatone"); }
const EffectUnderTest& ModalineUnderTest() { return *dm::FindEffect(dm::Effects(), "modaline"); }

// The display name serves as both bundle directory and file name: "Foo" gives
// DM_LV2_DIR/Foo.lv2/Foo.so.
std::string BundleBinaryPath(const EffectUnderTest& effect) {
    return std::string(DM_LV2_DIR) + "/" + effect.displayName + ".lv2/" + effect.displayName + ".so";
}

// One channel selects the ":mono" variant; every other count gives ":stereo". Load compares the
// result with each descriptor's URI, so the suffixes must match those in the binary exactly.
std::string VariantURI(const EffectUnderTest& effect, unsigned channels) {
    return std::string(effect.lv2URI) + (channels == 1 ? ":mono" : ":stereo");
}

// ---- worker ------------------------------------------------------------------------------

void ManualWorker::Attach(LV2_Handle instance, const LV2_Worker_Interface* iface) {
    mInstance = instance;
    mInterface = iface;
}

// Copies the message into a fixed ring without allocating, so the sender may reuse its buffer at
// once. A full ring or an oversized message is refused and leaves the queue unchanged.
bool ManualWorker::Queue::Push(uint32_t size, const void* data) {
    if (count == sizeof slots / sizeof slots[0] || size > sizeof slots[0].data) return false;
    // The write slot is derived from first and count, so there is no separate tail index to keep
    // in step. With N slots, first = N-1 and count = 1, the message goes to slot (N-1+1) % N = 0.
    Message& m = slots[(first + count++) % (sizeof slots / sizeof slots[0])];
    m.size = size;
    std::memcpy(m.data, data, size);
    return true;
}

// The message is copied out before its slot is released, so the callback that receives it can push
// further messages without overwriting the one in hand.
bool ManualWorker::Queue::Pop(Message& out) {
    if (count == 0) return false;
    out = slots[first];
    first = (first + 1) % (sizeof slots / sizeof slots[0]);
    --count;
    return true;
}

// The handle is the ManualWorker itself. Nothing is processed here: the request only waits in the
// queue, so a test decides when the background work happens. A refused push is reported to the
// plug-in as lack of space.
LV2_Worker_Status ManualWorker::Schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data) {
    return static_cast<ManualWorker*>(handle)->mRequests.Push(size, data) ? LV2_WORKER_SUCCESS
                                                                          : LV2_WORKER_ERR_NO_SPACE;
}

LV2_Worker_Status ManualWorker::Respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
    return static_cast<ManualWorker*>(handle)->mResponses.Push(size, data) ? LV2_WORKER_SUCCESS
                                                                           : LV2_WORKER_ERR_NO_SPACE;
}

// Runs all queued requests on the calling thread. The plug-in answers through Respond, which fills
// the response queue; nothing reaches the plug-in until Deliver. Without a worker interface the
// requests stay queued.
void ManualWorker::Work() {
    if (mInterface == nullptr) return;
    Message m;
    while (mRequests.Pop(m)) EXPECT_EQ(mInterface->work(mInstance, Respond, this, m.size, m.data), LV2_WORKER_SUCCESS);
}

void ManualWorker::Deliver() {
    if (mInterface == nullptr) return;
    Message m;
    while (mResponses.Pop(m)) mInterface->work_response(mInstance, m.size, m.data);
}

// ---- plug-in --------------------------------------------------------------------------------

LV2_URID LV2Plugin::Map(LV2_URID_Map_Handle handle, const char* uri) {
    auto& urids = static_cast<LV2Plugin*>(handle)->mURIDs;
    // The table is shared by Load and the plug-in, so both see the same id for a URI. Asking again
    // for a known URI must return the earlier id.
    auto found = urids.find(uri);
    if (found != urids.end()) return found->second;
    // Ids count up from 1, because 0 means "no URID" in LV2. Entries must not be erased, or size()
    // + 1 could repeat an id already handed out.
    const LV2_URID id = static_cast<LV2_URID>(urids.size() + 1);
    urids.emplace(uri, id);
    return id;
}

// Returns null if any step fails. Setup failures are also recorded as test failures, but a refused
// instantiate is not. The returned plug-in is not yet activated and its audio ports are
// unconnected.
std::unique_ptr<LV2Plugin> LV2Plugin::Load(const EffectUnderTest& effect, unsigned channels, double rate,
                                           const HostOptions& options) {
    std::unique_ptr<LV2Plugin> p(new LV2Plugin);
    // NODELETE: the constant strings the binary keeps stay reachable after
    // dlclose (else the leak checker counts them).
    p->mLibrary = dlopen(BundleBinaryPath(effect).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (p->mLibrary == nullptr) {
        ADD_FAILURE() << "dlopen: " << dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(p->mLibrary, "lv2_descriptor"));
    if (entry == nullptr) {
        ADD_FAILURE() << "no lv2_descriptor";
        return nullptr;
    }
    const std::string uri = VariantURI(effect, channels);
    // The entry function returns null past the last descriptor, which ends the loop.
    for (uint32_t i = 0; const LV2_Descriptor* d = entry(i); ++i)
        if (uri == d->URI) p->mDescriptor = d;
    if (p->mDescriptor == nullptr) {
        ADD_FAILURE() << "no descriptor for " << uri;
        return nullptr;
    }

    // The reference effect is opened only to copy its parameter list. The order of that list fixes
    // the control port indices, so the binary must number its ports the same way.
    auto host = EffectHost::Open(effect.factory);
    if (host == nullptr) {
        ADD_FAILURE() << "cannot open the reference effect";
        return nullptr;
    }
    p->mParameters = host->Parameters();
    p->mChannels = channels;

    // The option entries store the addresses of these members, not their values, so they must be
    // set on the heap object that keeps living after Load returns.
    p->mMaxBlock = options.maxBlock;
    p->mNominalBlock = options.nominalBlock;
    const LV2_URID atomInt = Map(p.get(), LV2_ATOM__Int);
    if (options.maxBlock > 0)
        p->mOptions.push_back({LV2_OPTIONS_INSTANCE, 0, Map(p.get(), LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                               atomInt, &p->mMaxBlock});
    if (options.nominalBlock > 0)
        p->mOptions.push_back({LV2_OPTIONS_INSTANCE, 0, Map(p.get(), LV2_BUF_SIZE__nominalBlockLength),
                               sizeof(int32_t), atomInt, &p->mNominalBlock});
    // A fixed length is stated as equal minimum and maximum.
    if (options.fixedBlock && options.maxBlock > 0)
        p->mOptions.push_back({LV2_OPTIONS_INSTANCE, 0, Map(p.get(), LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
                               atomInt, &p->mMaxBlock});
    // A zeroed entry ends the array; the plug-in has no other way to know its length.
    p->mOptions.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

    const LV2_Feature mapFeature{LV2_URID__map, &p->mMap};
    const LV2_Feature optionsFeature{LV2_OPTIONS__options, p->mOptions.data()};
    const LV2_Feature workerFeature{LV2_WORKER__schedule, p->mWorker.Feature()};
    const LV2_Feature fixedFeature{LV2_BUF_SIZE__fixedBlockLength, nullptr};
    std::vector<const LV2_Feature*> features;
    // Option keys and types are URIDs, so the options are offered only together with the map that
    // gives them meaning. The feature structs are locals and end with Load, while the map, options
    // and worker data they point to belong to the plug-in object.
    if (options.urid) features.push_back(&mapFeature);
    if (options.urid) features.push_back(&optionsFeature);
    if (options.worker) features.push_back(&workerFeature);
    if (options.fixedBlock) features.push_back(&fixedFeature);
    features.push_back(nullptr);

    p->mInstance = p->mDescriptor->instantiate(p->mDescriptor, rate, DM_LV2_DIR, features.data());
    if (p->mInstance == nullptr) return nullptr;  // the caller checks whether that was expected
    const auto* iface = p->mDescriptor->extension_data != nullptr
                            ? static_cast<const LV2_Worker_Interface*>(p->mDescriptor->extension_data(LV2_WORKER__interface))
                            : nullptr;
    // The interface can be attached only once the instance exists. Requests scheduled during
    // instantiate are already in the queue by then and run at the first Work.
    p->mWorker.Attach(p->mInstance, iface);

    const LV2PortLayout layout{channels, static_cast<uint32_t>(p->mParameters.size()), effect.reportsLatency};
    // Sized once before connecting, since the plug-in keeps pointers to the elements. Resizing
    // mControls later would leave those ports dangling.
    p->mControls.resize(p->mParameters.size());
    for (size_t i = 0; i < p->mParameters.size(); ++i) {
        p->mControls[i] = p->mParameters[i].info.defaultValue;
        p->mDescriptor->connect_port(p->mInstance, layout.Control(static_cast<uint32_t>(i)), &p->mControls[i]);
    }
    if (layout.latency) p->mDescriptor->connect_port(p->mInstance, layout.Latency(), &p->mLatency);
    return p;
}

// Also runs for a partly built object when Load returns early, hence the null checks. The library
// is closed last because cleanup is code inside it.
LV2Plugin::~LV2Plugin() {
    if (mInstance != nullptr) {
        // What a host's worker would still do before the plug-in goes.
        mWorker.Work();
        mWorker.Deliver();
        Deactivate();
        mDescriptor->cleanup(mInstance);
    }
    if (mLibrary != nullptr) dlclose(mLibrary);
}

void LV2Plugin::Activate() {
    mDescriptor->activate(mInstance);
    mActive = true;
}

// The deactivate callback is optional in LV2. The mActive flag keeps it from being called on an
// instance that was never activated or is already deactivated.
void LV2Plugin::Deactivate() {
    if (mActive && mDescriptor->deactivate != nullptr) mDescriptor->deactivate(mInstance);
    mActive = false;
}

// Finds a port by the symbol derived from the parameter name. An unknown symbol records a failure
// and yields index 0, so the test continues but is already marked as failed.
uint32_t LV2Plugin::PortOf(const std::string& symbol) const {
    for (size_t i = 0; i < mParameters.size(); ++i)
        if (dm::PortSymbol(mParameters[i].name) == symbol) return static_cast<uint32_t>(i);
    ADD_FAILURE() << "no control port " << symbol;
    return 0;
}

// Writes to the memory the port is connected to, so the plug-in sees the value at its next run.
void LV2Plugin::SetControl(const std::string& symbol, float value) { mControls[PortOf(symbol)] = value; }

void LV2Plugin::DisconnectControl(const std::string& symbol) {
    const LV2PortLayout layout{mChannels, static_cast<uint32_t>(mParameters.size()), false};
    mDescriptor->connect_port(mInstance, layout.Control(PortOf(symbol)), nullptr);
}

// Input must hold mChannels channels of equal length; the first one sets the frame count. With
// inPlace, each output port shares its input's buffer, so the plug-in overwrites its own input.
// Queued worker requests are not executed here: call Work between blocks to let them progress.
std::vector<std::vector<float>> LV2Plugin::Run(const std::vector<std::vector<float>>& input, bool inPlace) {
    const uint32_t frames = input.empty() ? 0 : static_cast<uint32_t>(input[0].size());
    const LV2PortLayout layout{mChannels, static_cast<uint32_t>(mParameters.size()), false};
    // Members rather than locals, so the audio ports still point at live memory after this call
    // returns.
    mIn = input;
    mOut.assign(mChannels, std::vector<float>(frames, 0.0f));
    for (unsigned c = 0; c < mChannels; ++c) {
        mDescriptor->connect_port(mInstance, layout.AudioIn(c), mIn[c].data());
        mDescriptor->connect_port(mInstance, layout.AudioOut(c), inPlace ? mIn[c].data() : mOut[c].data());
    }
    mDescriptor->run(mInstance, frames);
    mWorker.Deliver();  // responses come in the run() context, after run
    return inPlace ? mIn : mOut;
}

void LV2Plugin::RunEmpty() {
    mDescriptor->run(mInstance, 0);
    mWorker.Deliver();
}

// The plug-in keeps raw pointers into the caller's vectors. They must outlive the RunConnected
// calls, hold at least that many frames and not be reallocated in between.
void LV2Plugin::ConnectAudio(std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out) {
    const LV2PortLayout layout{mChannels, static_cast<uint32_t>(mParameters.size()), false};
    for (unsigned c = 0; c < mChannels; ++c) {
        mDescriptor->connect_port(mInstance, layout.AudioIn(c), in[c].data());
        mDescriptor->connect_port(mInstance, layout.AudioOut(c), out[c].data());
    }
}

void LV2Plugin::RunConnected(uint32_t frames) {
    mDescriptor->run(mInstance, frames);
    mWorker.Deliver();
}

bool LV2Plugin::RunEmptyLeavesOutputs() {
    const LV2PortLayout layout{mChannels, static_cast<uint32_t>(mParameters.size()), false};
    // Inputs and outputs share buffers filled with 7.0, a value float stores exactly, so any write
    // that changes a sample shows up in the plain comparison below.
    std::vector<std::vector<float>> marked(mChannels, std::vector<float>(16, 7.0f));
    for (unsigned c = 0; c < mChannels; ++c) {
        mDescriptor->connect_port(mInstance, layout.AudioIn(c), marked[c].data());
        mDescriptor->connect_port(mInstance, layout.AudioOut(c), marked[c].data());
    }
    mDescriptor->run(mInstance, 0);
    for (const auto& channel : marked)
        for (float v : channel)
            if (v != 7.0f) return false;
    return true;
}

// ---- reference --------------------------------------------------------------------------------

Reference::Reference(const EffectUnderTest& effect, unsigned channels, double rate, uint32_t maxFrames)
    : mHost(EffectHost::Open(effect.factory)), mMaxFrames(maxFrames), mRate(rate) {
    EXPECT_NE(mHost, nullptr);
    EXPECT_EQ(mHost->SetFormat(rate, channels), noErr);
    EXPECT_EQ(mHost->SetMaxFramesPerSlice(maxFrames), noErr);
    EXPECT_EQ(mHost->Initialize(), noErr);
}

void Reference::Set(const std::string& symbol, float value) {
    for (const EffectParameter& p : mHost->Parameters())
        if (dm::PortSymbol(p.name) == symbol) {
            EXPECT_EQ(mHost->SetParameter(p.id, value), noErr);
            return;
        }
    ADD_FAILURE() << "no parameter " << symbol;
}

// Splits the input so that no Render call exceeds mMaxFrames. For 1000 frames and a maximum of
// 512, it renders 512 and then 488, moving the channel pointers forward each time. State carries
// over between calls, as the same host is used.
std::vector<std::vector<float>> Reference::Run(const std::vector<std::vector<float>>& input) {
    const size_t frames = input.empty() ? 0 : input[0].size();
    std::vector<std::vector<float>> out(input.size(), std::vector<float>(frames, 0.0f));
    std::vector<const float*> in(input.size());
    std::vector<float*> outPointers(input.size());
    for (size_t done = 0; done < frames;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(frames - done, mMaxFrames));
        for (size_t c = 0; c < input.size(); ++c) {
            in[c] = input[c].data() + done;
            outPointers[c] = out[c].data() + done;
        }
        EXPECT_EQ(mHost->Render(in.data(), outPointers.data(), n), noErr);
        done += n;
    }
    return out;
}

// Converts seconds to whole samples; rounding removes the floating-point error of the product. At
// 48000 Hz, 0.01 s gives 480.
double Reference::LatencySamples() const { return std::round(mHost->LatencySeconds() * mRate); }

// ---- audio helpers --------------------------------------------------------------------------------

std::vector<std::vector<float>> Slice(const std::vector<std::vector<float>>& audio, size_t from, size_t frames) {
    std::vector<std::vector<float>> part;
    for (const auto& channel : audio) part.emplace_back(channel.begin() + from, channel.begin() + from + frames);
    return part;
}

void Append(std::vector<std::vector<float>>& to, const std::vector<std::vector<float>>& block) {
    // An empty target takes its channel count from the first block. Later blocks must not have
    // more channels than that.
    if (to.empty()) to.resize(block.size());
    for (size_t c = 0; c < block.size(); ++c) to[c].insert(to[c].end(), block[c].begin(), block[c].end());
}

bool AllFinite(const std::vector<std::vector<float>>& audio) {
    for (const auto& channel : audio)
        for (float v : channel)
            if (!std::isfinite(v)) return false;
    return true;
}
