/*
 * Loads a VST3 plug-in from a shared library and drives it as a minimal host would, through the C
 * interfaces of the v3 headers. The host's own objects (change queues, change lists, a memory
 * stream) are plain structs whose first member points to a function table, so the plug-in can call
 * them as VST3 objects. A library is opened first and gives the factory; an instance is made from
 * it, activated with a rate and a largest block, then given blocks to process. Prepare refills
 * change lists and bus descriptions held in the instance, and Process hands them to the plug-in.
 * State travels as bytes through the memory stream.
 */
#include "Vst3Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace vst3test {

namespace {

// The host's objects live as long as the instance: counting references to
// them would change nothing.
uint32_t V3_API Ref(void*) { return 1; }
uint32_t V3_API Unref(void*) { return 1; }

// One template serves every host object: it answers for the base interface and the one named by
// kIid, and gives back the same pointer for both, since the struct has a single function table.
// Any other request must clear `*object`, because callers may test the pointer rather than the
// result.
template <const v3_tuid& kIid>
v3_result V3_API QueryInterface(void* self, const v3_tuid iid, void** object) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, kIid)) {
        *object = self;
        return V3_OK;
    }
    *object = nullptr;
    return V3_NO_INTERFACE;
}

// ---- parameter changes --------------------------------------------------------------------------

using detail::Changes;
using detail::kMaxPoints;
using detail::Queue;

// The plug-in passes back the pointer it was given, which is the address of the struct itself, so
// a plain cast recovers it.
Queue& QueueOf(void* self) { return *static_cast<Queue*>(self); }
Changes& ChangesOf(void* self) { return *static_cast<Changes*>(self); }

v3_param_id V3_API QueueId(void* self) { return QueueOf(self).id; }
int32_t V3_API QueuePointCount(void* self) { return QueueOf(self).count; }
v3_result V3_API QueueGetPoint(void* self, int32_t index, int32_t* offset, double* value) {
    const Queue& q = QueueOf(self);
    if (index < 0 || index >= q.count) return V3_INVALID_ARG;
    *offset = q.offsets[index];
    *value = q.values[index];
    return V3_OK;
}
// Appends without sorting, so points stand in the order they were added and the caller supplies
// ascending offsets. The index handed back is the count before the addition: 0 for the first
// point. A queue holding kMaxPoints refuses more and stays unchanged.
v3_result V3_API QueueAddPoint(void* self, int32_t offset, double value, int32_t* index) {
    Queue& q = QueueOf(self);
    if (q.count == kMaxPoints) return V3_NOMEM;
    q.offsets[q.count] = offset;
    q.values[q.count] = value;
    if (index != nullptr) *index = q.count;
    ++q.count;
    return V3_OK;
}

// The first three entries answer for the base interface and the rest for the queue. Starting from
// a zeroed struct leaves no entry undefined.
const v3_param_value_queue_cpp kQueueVtable = [] {
    v3_param_value_queue_cpp v{};
    v.query_interface = QueryInterface<v3_param_value_queue_iid>;
    v.ref = Ref;
    v.unref = Unref;
    v.queue.get_param_id = QueueId;
    v.queue.get_point_count = QueuePointCount;
    v.queue.get_point = QueueGetPoint;
    v.queue.add_point = QueueAddPoint;
    return v;
}();

int32_t V3_API ChangesCount(void* self) { return ChangesOf(self).count; }
// An index outside the used part gives null, even where a queue from an earlier block still lies
// in the storage.
v3_param_value_queue** V3_API ChangesGet(void* self, int32_t index) {
    Changes& c = ChangesOf(self);
    return index >= 0 && index < c.count ? reinterpret_cast<v3_param_value_queue**>(&c.queues[index]) : nullptr;
}
// The queue of `*id`, made if there is none yet and room for it.
v3_param_value_queue** V3_API ChangesAdd(void* self, v3_param_id* id, int32_t* index) {
    Changes& c = ChangesOf(self);
    // A linear search that ends with k at the matching queue, or at c.count when there is none;
    // that is also the slot a new queue takes.
    int32_t k = 0;
    while (k < c.count && c.queues[k].id != *id) ++k;
    if (k == c.count) {
        if (c.count == c.capacity) return nullptr;
        // Overwrites the whole slot, so points left there by an earlier block are gone and the
        // count starts at 0.
        c.queues[c.count++] = {&kQueueVtable, *id, 0, {}, {}};
    }
    if (index != nullptr) *index = k;
    return reinterpret_cast<v3_param_value_queue**>(&c.queues[k]);
}

const v3_param_changes_cpp kChangesVtable = [] {
    v3_param_changes_cpp v{};
    v.query_interface = QueryInterface<v3_param_changes_iid>;
    v.ref = Ref;
    v.unref = Unref;
    v.changes.get_param_count = ChangesCount;
    v.changes.get_param_data = ChangesGet;
    v.changes.add_param_data = ChangesAdd;
    return v;
}();

// ---- a stream in memory, for the state ------------------------------------------------------------

struct Stream {
    // Must stay first: AsStream casts the struct's address to a pointer to a table pointer, and
    // the plug-in reads the table from there.
    const void* vtable;
    std::vector<char> bytes;
    int64_t position = 0;
};
Stream& StreamOf(void* self) { return *static_cast<Stream*>(self); }

v3_result V3_API StreamRead(void* self, void* buffer, int32_t size, int32_t* done) {
    Stream& s = StreamOf(self);
    // Clamps the request to what is left: with 10 bytes, position 8 and size 4, n is 2. At the
    // end, or for a negative size, n is 0 and the result is still V3_OK, so a reader learns of the
    // end from `done`.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(size, static_cast<int64_t>(s.bytes.size()) - s.position));
    std::memcpy(buffer, s.bytes.data() + s.position, static_cast<size_t>(n));
    s.position += n;
    if (done != nullptr) *done = static_cast<int32_t>(n);
    return V3_OK;
}
v3_result V3_API StreamWrite(void* self, void* buffer, int32_t size, int32_t* done) {
    Stream& s = StreamOf(self);
    if (size < 0) return V3_INVALID_ARG;
    // Writing overwrites from the position and grows the buffer when needed: 4 bytes at position 8
    // of 10 give an end of 12. Bytes beyond the end of a shorter write are kept.
    const auto end = static_cast<size_t>(s.position) + static_cast<size_t>(size);
    if (s.bytes.size() < end) s.bytes.resize(end);
    std::memcpy(s.bytes.data() + s.position, buffer, static_cast<size_t>(size));
    s.position = static_cast<int64_t>(end);
    if (done != nullptr) *done = size;
    return V3_OK;
}
v3_result V3_API StreamSeek(void* self, int64_t position, int32_t mode, int64_t* result) {
    Stream& s = StreamOf(self);
    // A mode other than V3_SEEK_SET and V3_SEEK_CUR counts from the end, so -4 on 10 bytes lands
    // at 6.
    const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? s.position : static_cast<int64_t>(s.bytes.size());
    // The position may equal the size but not pass it. StreamRead and StreamWrite rely on this
    // when they add it to the data pointer.
    if (base + position < 0 || base + position > static_cast<int64_t>(s.bytes.size())) return V3_INVALID_ARG;
    s.position = base + position;
    if (result != nullptr) *result = s.position;
    return V3_OK;
}
v3_result V3_API StreamTell(void* self, int64_t* position) {
    *position = StreamOf(self).position;
    return V3_OK;
}

// The base's entries come first and the stream's follow, the layout a caller expects behind a
// v3_bstream pointer.
struct v3_bstream_cpp : v3_funknown {
    v3_bstream stream;
};
const v3_bstream_cpp kStreamVtable = [] {
    v3_bstream_cpp v{};
    v.query_interface = QueryInterface<v3_bstream_iid>;
    v.ref = Ref;
    v.unref = Unref;
    v.stream.read = StreamRead;
    v.stream.write = StreamWrite;
    v.stream.seek = StreamSeek;
    v.stream.tell = StreamTell;
    return v;
}();

v3_bstream** AsStream(Stream& s) { return reinterpret_cast<v3_bstream**>(&s); }

// Takes the pointer by reference and clears it, so a second call does nothing and an interface
// that was never obtained is skipped.
template <class T>
void Release(T**& object) {
    if (object != nullptr) v3_cpp_obj_unref(object);
    object = nullptr;
}

}  // namespace

// Stops at the first zero or after `size` units, so text that fills its array needs no terminator.
// A unit such as 233 becomes '?', as it has no ASCII character.
std::string Narrow(const int16_t* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && text[i] != 0; ++i) out += text[i] < 128 ? static_cast<char>(text[i]) : '?';
    return out;
}

// ---- the library ---------------------------------------------------------------------------------

std::unique_ptr<Vst3Library> Vst3Library::Open(const std::string& path, std::string* error) {
    // Owned from the start, so a return on error runs the destructor, which closes whatever was
    // opened by then.
    std::unique_ptr<Vst3Library> library(new Vst3Library);
    // The module stays mapped after dlclose (RTLD_NODELETE), as in hosts
    // that never unload a plug-in: the platform layer makes some objects
    // once and never frees them (CFSTR constant strings and their table,
    // the component init lock), reachable only from the module's own data;
    // unmapping it orphans them, and the leak checker would count them.
    library->mHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library->mHandle == nullptr) {
        *error = dlerror();
        return nullptr;
    }
    // ModuleEntry before anything else: DPF makes the plug-in's description there.
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(library->mHandle, "ModuleEntry"));
    // Null when the library has no such symbol; the destructor tests for that.
    library->mExit = reinterpret_cast<bool (*)()>(dlsym(library->mHandle, "ModuleExit"));
    auto getFactory = reinterpret_cast<const void* (*)()>(dlsym(library->mHandle, "GetPluginFactory"));
    if (getFactory == nullptr) {
        *error = path + " has no GetPluginFactory";
        return nullptr;
    }
    // A missing ModuleEntry is accepted; one that returns false is an error.
    if (entry != nullptr && !entry(library->mHandle)) {
        *error = path + ": ModuleEntry fails";
        // Keeps the destructor from calling ModuleExit after an entry that failed.
        library->mExit = nullptr;
        return nullptr;
    }
    library->mFactory = static_cast<v3_plugin_factory**>(const_cast<void*>(getFactory()));
    if (library->mFactory == nullptr) {
        *error = path + ": GetPluginFactory gives no factory";
        return nullptr;
    }
    return library;
}

Vst3Library::~Vst3Library() {
    // The factory's code and data belong to the module, so it is released before ModuleExit, and
    // the handle is closed last. Instances must be gone by then too, since their teardown also
    // calls into the module.
    Release(mFactory);
    if (mExit != nullptr) mExit();
    if (mHandle != nullptr) dlclose(mHandle);
}

int32_t Vst3Library::ClassCount() const { return v3_cpp_obj(mFactory)->num_classes(mFactory); }

bool Vst3Library::ClassInfo(int32_t index, v3_class_info_2* info) const {
    // The extended class information belongs to a second factory interface. The query adds a
    // reference, given back below whether or not the call succeeds; a factory without that
    // interface gives false.
    v3_plugin_factory_2** factory2 = nullptr;
    if (v3_cpp_obj_query_interface(mFactory, v3_plugin_factory_2_iid, &factory2) != V3_OK || factory2 == nullptr)
        return false;
    const bool ok = v3_cpp_obj(factory2)->get_class_info_2(factory2, index, info) == V3_OK;
    v3_cpp_obj_unref(factory2);
    return ok;
}

// ---- an instance ---------------------------------------------------------------------------------

Vst3Instance::Vst3Instance(const Vst3Library& library) {
    v3_plugin_factory** factory = library.Factory();
    v3_class_info info{};
    // The first class in the factory is the one that is made.
    if (v3_cpp_obj(factory)->num_classes(factory) < 1 || v3_cpp_obj(factory)->get_class_info(factory, 0, &info) != V3_OK)
        return;
    void* component = nullptr;
    if (v3_cpp_obj(factory)->create_instance(factory, info.class_id, v3_component_iid, &component) != V3_OK ||
        component == nullptr)
        return;
    mComponent = static_cast<v3_component**>(component);
    // Remembered so that the destructor terminates only what was initialised.
    mComponentInitialised = v3_cpp_obj_initialize(mComponent, nullptr) == V3_OK;
    if (!mComponentInitialised) return;
    // Both interfaces are asked of the component itself, so this expects a plug-in whose one
    // object offers component, processor and controller.
    v3_cpp_obj_query_interface(mComponent, v3_audio_processor_iid, &mProcessor);
    v3_cpp_obj_query_interface(mComponent, v3_edit_controller_iid, &mController);
    if (mController != nullptr) mControllerInitialised = v3_cpp_obj_initialize(mController, nullptr) == V3_OK;

    // Room for a queue per parameter, the plug-in's own and DPF's.
    const size_t queues = static_cast<size_t>(std::max(0, ParameterCount())) + 4;
    // Sized before the lists below take raw pointers into them; a later resize would leave those
    // pointers dangling. With 10 parameters there are 14 queues, which is also the capacity
    // ChangesAdd checks.
    mInputQueues.resize(queues);
    mOutputQueues.resize(queues);
    mInput = {&kChangesVtable, mInputQueues.data(), 0, static_cast<int32_t>(queues)};
    mOutput = {&kChangesVtable, mOutputQueues.data(), 0, static_cast<int32_t>(queues)};
}

// Undoes the constructor in reverse: processing stops first, then each interface is terminated, if
// it was initialised, before its reference is dropped.
Vst3Instance::~Vst3Instance() {
    Deactivate();
    if (mControllerInitialised) v3_cpp_obj_terminate(mController);
    Release(mController);
    Release(mProcessor);
    if (mComponentInitialised) v3_cpp_obj_terminate(mComponent);
    Release(mComponent);
}

bool Vst3Instance::Activate(double rate, int32_t maxFrames) {
    // VST3 allows bus and processing setup only while the component is inactive, so a repeated
    // Activate first stops the running one.
    Deactivate();
    v3_speaker_arrangement stereo = V3_SPEAKER_L | V3_SPEAKER_R;
    v3_speaker_arrangement in = stereo, out = stereo;
    if (v3_cpp_obj(mProcessor)->set_bus_arrangements(mProcessor, &in, 1, &out, 1) != V3_OK) return false;
    v3_component* component = v3_cpp_obj(mComponent);
    component->activate_bus(mComponent, V3_AUDIO, V3_INPUT, 0, true);
    component->activate_bus(mComponent, V3_AUDIO, V3_OUTPUT, 0, true);
    // maxFrames is a promise to the plug-in: no later block may be longer.
    v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, maxFrames, rate};
    if (v3_cpp_obj(mProcessor)->setup_processing(mProcessor, &setup) != V3_OK) return false;
    if (component->set_active(mComponent, true) != V3_OK) return false;
    // Set before processing is switched on, so if that last call fails, Deactivate still makes the
    // component inactive.
    mActive = true;
    return v3_cpp_obj(mProcessor)->set_processing(mProcessor, true) == V3_OK;
}

// Reverses the end of Activate, processing off before the component goes inactive. Calling it
// twice is harmless, as the flag is cleared.
void Vst3Instance::Deactivate() {
    if (!mActive) return;
    v3_cpp_obj(mProcessor)->set_processing(mProcessor, false);
    v3_cpp_obj(mComponent)->set_active(mComponent, false);
    mActive = false;
}

v3_process_data* Vst3Instance::Prepare(const float* const* input, float* const* output, int32_t channels,
                                       int32_t frames, const ParamChange* changes, size_t count) {
    // Resetting the count is enough to empty the list, because ChangesAdd rewrites a slot when it
    // takes it.
    mInput.count = 0;
    for (size_t i = 0; i < count; ++i) {
        v3_param_id id = changes[i].id;
        // Changes with the same id share a queue: ids 3, 7, 3 at offsets 0, 16, 64 make two
        // queues, the first with two points. The id is copied to a local because the interface
        // takes a pointer to a mutable one.
        v3_param_value_queue** queue = ChangesAdd(&mInput, &id, nullptr);
        if (queue != nullptr) QueueAddPoint(queue, changes[i].offset, changes[i].normalised, nullptr);
    }
    // Drops what the plug-in reported for the previous block.
    mOutput.count = 0;
    mInputBus.num_channels = channels;
    mInputBus.channel_silence_bitset = 0;
    // The bus struct has one pointer type for both directions, hence the cast on the input.
    mInputBus.channel_buffers_32 = const_cast<float**>(input);
    mOutputBus.num_channels = channels;
    mOutputBus.channel_silence_bitset = 0;
    mOutputBus.channel_buffers_32 = const_cast<float**>(output);
    // Clears the fields not set below, so the event lists and the process context are null.
    mData = {};
    mData.process_mode = V3_REALTIME;
    mData.symbolic_sample_size = V3_SAMPLE_32;
    mData.nframes = frames;
    mData.num_input_buses = 1;
    mData.num_output_buses = 1;
    mData.inputs = &mInputBus;
    mData.outputs = &mOutputBus;
    mData.input_params = reinterpret_cast<v3_param_changes**>(&mInput);
    mData.output_params = reinterpret_cast<v3_param_changes**>(&mOutput);
    // Points to a member, so it holds until the next Prepare, and the caller's audio buffers must
    // live through the process call.
    return &mData;
}

v3_result Vst3Instance::Process(const float* const* input, float* const* output, int32_t channels, int32_t frames,
                                const std::vector<ParamChange>& changes) {
    v3_process_data* data = Prepare(input, output, channels, frames, changes.data(), changes.size());
    return v3_cpp_obj(mProcessor)->process(mProcessor, data);
}

uint32_t Vst3Instance::LatencyFrames() const { return v3_cpp_obj(mProcessor)->get_latency_samples(mProcessor); }

int32_t Vst3Instance::ParameterCount() const {
    // The constructor sizes its queues from this, so a plug-in without a controller counts as
    // having no parameters.
    return mController != nullptr ? v3_cpp_obj(mController)->get_parameter_count(mController) : 0;
}

bool Vst3Instance::ParameterInfo(int32_t index, v3_param_info* info) const {
    return v3_cpp_obj(mController)->get_parameter_info(mController, index, info) == V3_OK;
}

double Vst3Instance::Normalised(v3_param_id id) const {
    return v3_cpp_obj(mController)->get_parameter_normalised(mController, id);
}
double Vst3Instance::ToPlain(v3_param_id id, double normalised) const {
    return v3_cpp_obj(mController)->normalised_parameter_to_plain(mController, id, normalised);
}
// ParamChange carries normalised values, so a plain value such as a menu's index goes through here
// before it is sent.
double Vst3Instance::ToNormalised(v3_param_id id, double plain) const {
    return v3_cpp_obj(mController)->plain_parameter_to_normalised(mController, id, plain);
}

std::vector<char> Vst3Instance::SaveState() const {
    Stream stream{&kStreamVtable, {}, 0};
    // A failed save gives an empty vector.
    if (v3_cpp_obj(mComponent)->get_state(mComponent, AsStream(stream)) != V3_OK) return {};
    return stream.bytes;
}

bool Vst3Instance::LoadState(const std::vector<char>& state) {
    // The stream works on a copy, so the caller's bytes stay as they are.
    Stream stream{&kStreamVtable, state, 0};
    if (v3_cpp_obj(mComponent)->set_state(mComponent, AsStream(stream)) != V3_OK) return false;
    // The component has moved the position by reading. The controller must get the same state from
    // its start, or it would see only what was left.
    stream.position = 0;
    return v3_cpp_obj(mController)->set_component_state(mController, AsStream(stream)) == V3_OK;
}

}  // namespace vst3test
