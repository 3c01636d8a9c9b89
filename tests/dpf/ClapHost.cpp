/*
 * Plays the host's side of CLAP: it maps a plug-in module, starts its entry and drives plug-ins
 * made by its factory through C function tables. The static callbacks find their C++ data through
 * the context pointers CLAP passes back: host_data leads to the ClapInstance, ctx to an event
 * vector or a byte stream. A library must outlive the instances made from it, because they call
 * into its module and its destructor runs deinit. Process relies on a valid instance and a
 * successful Activate before it.
 */
#include "ClapHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace claptest {

std::unique_ptr<ClapLibrary> ClapLibrary::Open(const std::string& path, std::string* error) {
    std::unique_ptr<ClapLibrary> library(new ClapLibrary);
    // The module stays mapped after dlclose (RTLD_NODELETE), as in hosts
    // that never unload a plug-in: the platform layer makes some objects
    // once and never frees them (CFSTR constant strings and their table,
    // the component init lock), reachable only from the module's own data;
    // unmapping it orphans them, and the leak checker would count them.
    library->mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // Each early return destroys `library` half open, so the destructor tests its state: a null
    // handle is not closed, and deinit is skipped while mInitialised is false.
    if (library->mHandle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    library->mEntry = static_cast<const clap_plugin_entry_t*>(dlsym(library->mHandle, "clap_entry"));
    if (library->mEntry == nullptr) {
        *error = path + " has no clap_entry";
        return nullptr;
    }
    // The version test comes first and short-circuits, so init is not called on an incompatible
    // entry.
    if (!clap_version_is_compatible(library->mEntry->clap_version) || !library->mEntry->init(path.c_str())) {
        *error = path + ": the entry refuses to init";
        return nullptr;
    }
    library->mInitialised = true;
    return library;
}

ClapLibrary::~ClapLibrary() {
    // mEntry points into the module, so deinit has to run before the handle is closed.
    if (mInitialised) mEntry->deinit();
    if (mHandle != nullptr) dlclose(mHandle);
}

const clap_plugin_factory_t* ClapLibrary::Factory() const {
    return static_cast<const clap_plugin_factory_t*>(mEntry->get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// ---- the host side ------------------------------------------------------------------------------

namespace {
// Relies on the constructor storing `this` in host_data. A copied instance would still lead
// callbacks to the old object.
ClapInstance& Of(const clap_host_t* host) { return *static_cast<ClapInstance*>(host->host_data); }

uint32_t EventsSize(const clap_input_events_t* list) {
    return static_cast<uint32_t>(static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx)->size());
}
const clap_event_header_t* EventsGet(const clap_input_events_t* list, uint32_t index) {
    const auto& events = *static_cast<const std::vector<clap_event_param_value_t>*>(list->ctx);
    return index < events.size() ? &events[index].header : nullptr;
}
// Returning true tells the plug-in its event was accepted; the event itself is dropped.
bool TryPush(const clap_output_events_t*, const clap_event_header_t*) { return true; }

// Keeps the caller's order, so events must come sorted by offset, as CLAP requires. The -1 fields
// are CLAP's wildcards: the value applies to the parameter as a whole, not to one note, port,
// channel or key.
void ToClapEvents(const std::vector<ParamEvent>& from, std::vector<clap_event_param_value_t>& to) {
    to.clear();
    for (const ParamEvent& e : from) {
        clap_event_param_value_t event{};
        event.header = {sizeof(clap_event_param_value_t), e.offset, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
        event.param_id = e.id;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = e.value;
        to.push_back(event);
    }
}

struct Stream {
    std::vector<char> bytes;
    size_t read = 0;
};
int64_t StreamWrite(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
    auto* s = static_cast<Stream*>(stream->ctx);
    s->bytes.insert(s->bytes.end(), static_cast<const char*>(buffer), static_cast<const char*>(buffer) + size);
    return static_cast<int64_t>(size);
}
// The state goes back in the pieces the plug-in asks for. (DPF 1.6's loader
// misreads a state handed in smaller pieces: where a name or value crosses
// a piece's end it reads a stale byte of its buffer as the string's end, so
// values come back at random.)
int64_t StreamRead(const clap_istream_t* stream, void* buffer, uint64_t size) {
    auto* s = static_cast<Stream*>(stream->ctx);
    // With 100 bytes stored and 64 already read, a request for 64 gets the last 36; the next gets
    // 0, CLAP's sign for the end of the stream.
    const size_t n = std::min<size_t>(static_cast<size_t>(size), s->bytes.size() - s->read);
    std::memcpy(buffer, s->bytes.data() + s->read, n);
    s->read += n;
    return static_cast<int64_t>(n);
}
}  // namespace

const void* ClapInstance::GetExtension(const clap_host_t* host, const char* id) {
    ClapInstance& self = Of(host);
    // The tables are members of the instance, so these pointers hold until it is destroyed. Null
    // means the host lacks the extension.
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &self.mHostLatency;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &self.mHostParams;
    return nullptr;
}
void ClapInstance::RequestRestart(const clap_host_t* host) { ++Of(host).restartsRequested; }
void ClapInstance::RequestProcess(const clap_host_t*) {}
void ClapInstance::RequestCallback(const clap_host_t* host) { ++Of(host).callbacksRequested; }
void ClapInstance::LatencyChanged(const clap_host_t* host) { ++Of(host).latencyChanged; }

ClapInstance::ClapInstance(const ClapLibrary& library, const char* id) {
    mHost = {CLAP_VERSION, this, "dm clap test host", "Dilatone and Modaline developers", "", "1.0",
             GetExtension, RequestRestart, RequestProcess, RequestCallback};
    // Filled before create_plugin, since a plug-in may ask for these tables as early as its init.
    mHostLatency.changed = LatencyChanged;
    mHostParams.rescan = Rescan;
    mHostParams.clear = Clear;
    mHostParams.request_flush = RequestFlush;
    const clap_plugin_factory_t* factory = library.Factory();
    if (factory == nullptr) return;
    const clap_plugin_t* plugin = factory->create_plugin(factory, &mHost, id);
    if (plugin == nullptr) return;
    // A plug-in that fails init is destroyed here, and mPlugin stays null, so the destructor does
    // not destroy it again.
    if (!plugin->init(plugin)) {
        plugin->destroy(plugin);
        return;
    }
    mPlugin = plugin;
    // CLAP allows get_extension only after init. Null marks an extension the plug-in does not
    // offer: LatencyFrames, SaveState and LoadState handle that, while Flush and Value need
    // mParams to be set.
    mParams = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    mLatency = static_cast<const clap_plugin_latency_t*>(plugin->get_extension(plugin, CLAP_EXT_LATENCY));
    mState = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    mAudioPorts = static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
}

ClapInstance::~ClapInstance() {
    if (mPlugin == nullptr) return;
    Deactivate();
    mPlugin->destroy(mPlugin);
}

bool ClapInstance::Activate(double rate, uint32_t minFrames, uint32_t maxFrames) {
    // CLAP wants a plug-in inactive before activate, so a second call with another rate or block
    // range first ends the current run.
    Deactivate();
    mActive = mPlugin->activate(mPlugin, rate, minFrames, maxFrames);
    if (mActive) mPlugin->start_processing(mPlugin);
    mSteadyTime = 0;
    return mActive;
}

void ClapInstance::Deactivate() {
    // Makes repeated calls harmless, which Activate and the destructor count on.
    if (!mActive) return;
    mPlugin->stop_processing(mPlugin);
    mPlugin->deactivate(mPlugin);
    mActive = false;
}

clap_process_status ClapInstance::Process(const float* const* input, float* const* output, uint32_t channels,
                                          uint32_t frames, const std::vector<ParamEvent>& events) {
    // mEvents backs the input list through ctx, so it must stay unchanged until process returns.
    ToClapEvents(events, mEvents);
    const clap_input_events_t in{&mEvents, EventsSize, EventsGet};
    const clap_output_events_t out{nullptr, TryPush};
    clap_audio_buffer_t inBuffer{const_cast<float**>(input), nullptr, channels, 0, 0};
    clap_audio_buffer_t outBuffer{const_cast<float**>(output), nullptr, channels, 0, 0};
    const clap_process_t process{mSteadyTime, frames, nullptr, &inBuffer, &outBuffer, 1, 1, &in, &out};
    // `process` already holds the old value, so blocks of 256 frames after Activate start at 0,
    // 256 and 512.
    mSteadyTime += frames;
    return mPlugin->process(mPlugin, &process);
}

void ClapInstance::Flush(const std::vector<ParamEvent>& events) {
    ToClapEvents(events, mEvents);
    const clap_input_events_t in{&mEvents, EventsSize, EventsGet};
    const clap_output_events_t out{nullptr, TryPush};
    mParams->flush(mPlugin, &in, &out);
}

double ClapInstance::Value(clap_id id) const {
    double value = 0;
    // A refused read gives a value far outside ordinary parameter ranges, so a comparison with the
    // expected value fails.
    return mParams->get_value(mPlugin, id, &value) ? value : -1e300;
}

std::vector<char> ClapInstance::SaveState() const {
    Stream stream;
    const clap_ostream_t out{&stream, StreamWrite};
    // Bytes written before a failed save are discarded, so a partial state is not returned.
    if (mState == nullptr || !mState->save(mPlugin, &out)) return {};
    return stream.bytes;
}

bool ClapInstance::LoadState(const std::vector<char>& state) {
    // Reads from a copy with its own position, so the same saved state can be loaded again.
    Stream stream{state, 0};
    const clap_istream_t in{&stream, StreamRead};
    return mState != nullptr && mState->load(mPlugin, &in);
}

}  // namespace claptest
