// dmfx._dmfx: the effects for Python, on the command-line tool's engine
// (settings, presets, alignment and tails all come from dmfx_core, so an
// array rendered here equals the file `dmfx` writes from it). The dmfx
// package (dmfx/__init__.py) wraps it in one class per effect.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "EffectCatalogue.h"
#include "EffectHost.h"
#include "ParameterTable.h"
#include "Render.h"
#include "Settings.h"
#include "Stream.h"
#include "common/PortSymbol.h"

namespace py = pybind11;

namespace {

using Planar = py::array_t<float, py::array::c_style>;

const char* UnitName(AudioUnitParameterUnit unit) {
    if (unit == kAudioUnitParameterUnit_Indexed) return "indexed";
    if (unit == kAudioUnitParameterUnit_Boolean) return "boolean";
    return ParameterUnitSymbol(unit);
}

// The tool's words for a name it does not know.
const dm::EffectInfo& FindEffect(const std::string& name) {
    std::string unknown;
    if (const dm::EffectInfo* effect = dm::FindEffectOrSuggest(dm::Effects(), name, &unknown)) return *effect;
    throw py::value_error(unknown);
}

std::unique_ptr<EffectHost> OpenHost(const dm::EffectInfo& effect) {
    std::string error;
    std::unique_ptr<EffectHost> host = EffectHost::Open(effect.factory, &error);
    if (!host) throw std::runtime_error(std::string("cannot open ") + effect.name + ": " + error);
    return host;
}

py::list DescribeParameters(const dm::EffectInfo& effect, const std::vector<EffectParameter>& parameters) {
    py::list list;
    for (const EffectParameter& p : parameters) {
        py::dict d;
        d["name"] = p.name;
        d["symbol"] = dm::PortSymbol(p.name);
        d["unit"] = UnitName(p.info.unit);
        d["min"] = p.info.minValue;
        d["max"] = p.info.maxValue;
        d["default"] = p.info.defaultValue;
        d["menu"] = p.menu;
        const bool described = effect.parameters && effect.parameters->Has(p.id) && effect.parameters->Row(p.id).comment;
        d["comment"] = described ? effect.parameters->Row(p.id).comment : "";
        list.append(d);
    }
    return list;
}

py::list Effects() {
    py::list list;
    for (const dm::EffectInfo& effect : dm::Effects()) {
        py::dict d;
        d["name"] = effect.name;
        d["display_name"] = effect.displayName;
        d["summary"] = effect.summary;
        d["comment"] = effect.comment;
        d["reports_latency"] = effect.reportsLatency;
        const std::vector<EffectParameter> parameters = OpenHost(effect)->Parameters();
        // Each preset's values by symbol, in the catalogue's order; the
        // parameters it leaves out keep their defaults.
        py::list presets;
        for (size_t i = 0; i < effect.presetCount; ++i) {
            const dm::EffectPreset& preset = effect.presets[i];
            py::list values;
            for (size_t v = 0; v < preset.valueCount; ++v) {
                for (const EffectParameter& p : parameters) {
                    if (p.id == preset.values[v].id) values.append(py::make_tuple(dm::PortSymbol(p.name), preset.values[v].value));
                }
            }
            presets.append(py::make_tuple(preset.label, values));
        }
        d["presets"] = presets;
        d["parameters"] = DescribeParameters(effect, parameters);
        list.append(d);
    }
    return list;
}

// The planar float32 signal an array holds: (channels, frames), checked.
struct Signal {
    std::vector<const float*> channels;
    int64_t frames = 0;
};

std::string ShapeText(const Planar& audio) {
    return "(" + std::to_string(audio.shape(0)) + ", " + std::to_string(audio.shape(1)) + ")";
}

// 2-D audio is (channels, frames). More rows than columns would be more
// channels than frames: what a (frames, channels) array looks like (a
// soundfile block of 256 stereo frames is (256, 2)), so it is refused,
// unless streamChannels (a running stream's channels, 0 for none) says the
// rows are channels: a short chunk of that stream.
Signal Check(const Planar& audio, int64_t streamChannels = 0) {
    if (audio.ndim() != 2) throw py::value_error("audio must be shaped (frames,) or (channels, frames)");
    const int64_t rows = audio.shape(0), columns = audio.shape(1);
    if (rows == 0) throw py::value_error("audio has no channels");
    if (rows > columns && columns > 0 && rows != streamChannels) {
        throw py::value_error(
            "audio shaped " + ShapeText(audio) + " would be " + std::to_string(rows) + " channels of " +
            std::to_string(columns) + (columns == 1 ? " frame" : " frames") +
            ": 2-D audio is (channels, frames), and more channels than frames looks like (frames, channels): "
            "pass audio.T" + (streamChannels > 0 ? " (this stream has " + std::to_string(streamChannels) +
                                                       (streamChannels == 1 ? " channel)" : " channels)")
                                                 : std::string(" (a stream's first chunk, or a whole signal, needs at "
                                                               "least as many frames as channels)")));
    }
    Signal s;
    s.frames = columns;
    for (py::ssize_t c = 0; c < rows; ++c) s.channels.push_back(audio.data() + c * s.frames);
    return s;
}

// The first sample that is not a finite number, as a message; "" when all are.
std::string FindNonFinite(const Signal& s) {
    for (size_t c = 0; c < s.channels.size(); ++c) {
        for (int64_t i = 0; i < s.frames; ++i) {
            if (!std::isfinite(s.channels[c][i])) {
                return "audio holds " + std::string(std::isnan(s.channels[c][i]) ? "NaN" : "an infinite value") +
                       " at channel " + std::to_string(c) + ", frame " + std::to_string(i) +
                       ": the effects need finite samples";
            }
        }
    }
    return "";
}

// The same file by device and inode (a link to it too).
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return !dmfx::IsStdio(path) && lstat(path.c_str(), &st) == 0;
}

void CheckRate(double sampleRate) {
    if (!(sampleRate >= dm::kMinSampleRate && sampleRate <= dm::kMaxSampleRate)) {
        throw py::value_error("sample_rate must be a number of Hz from " + dmfx::FormatValue(dm::kMinSampleRate) + " to " +
                              dmfx::FormatValue(dm::kMaxSampleRate) + ", not " +
                              py::repr(py::float_(sampleRate)).cast<std::string>());
    }
}

Planar ToArray(const std::vector<std::vector<float>>& planar) {
    const size_t frames = planar.empty() ? 0 : planar[0].size();
    Planar out({planar.size(), frames});
    float* data = out.mutable_data();
    for (size_t c = 0; c < planar.size(); ++c) std::copy(planar[c].begin(), planar[c].end(), data + c * frames);
    return out;
}

class Engine {
public:
    Engine(const std::string& name, const std::optional<std::string>& preset,
           const std::vector<std::pair<std::string, std::string>>& settings, std::optional<uint32_t> seed)
        : mEffect(FindEffect(name)), mHost(OpenHost(mEffect)), mSeed(seed) {
        std::string error;
        if (preset && !dmfx::ResolvePreset(mEffect, *preset, &mOptions.settings, &error)) throw py::value_error(error);
        Set(settings);
    }

    // Settings after the ones given so far win; a running stream takes them from its next slice.
    void Set(const std::vector<std::pair<std::string, std::string>>& settings) {
        std::vector<dmfx::ParameterSetting> resolved;
        for (const auto& [name, value] : settings) {
            dmfx::ParameterSetting setting;
            std::string error;
            if (!dmfx::ResolveSetting(mHost->Parameters(), name + "=" + value, &setting, &error)) {
                throw py::value_error(error);
            }
            resolved.push_back(setting);
        }
        std::string error;
        bool ok = true;
        {
            py::gil_scoped_release release;
            {
                std::lock_guard<std::mutex> lock(mOptionsLock);
                mOptions.settings.insert(mOptions.settings.end(), resolved.begin(), resolved.end());
            }
            std::lock_guard<std::mutex> lock(mStreamLock);
            for (const dmfx::ParameterSetting& s : resolved) {
                if (mStream && ok) ok = mStream->SetParameter(s, &error);
            }
        }
        if (!ok) throw std::runtime_error(error);
    }

    // A whole signal, as the tool renders a file.
    Planar Render(const Planar& audio, double sampleRate, bool raw) {
        const Signal s = Check(audio);  // a whole signal: never a stream's chunk
        CheckRate(sampleRate);
        dmfx::RenderOptions options = Options();
        options.raw = raw;
        std::string error;
        bool ok;
        std::unique_ptr<Kept> kept;
        {
            py::gil_scoped_release release;
            kept = TakeKept();
            std::vector<std::vector<float>>& out = kept->out;
            out.resize(s.channels.size());
            for (auto& channel : out) channel.clear();
            error = FindNonFinite(s);
            ok = error.empty();
            if (ok) {
                for (auto& channel : out) channel.reserve(static_cast<size_t>(s.frames));
                const dmfx::OutputAligner::Sink sink = [&](const float* const* planar, int64_t offset, int64_t count) {
                    for (size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), planar[c] + offset, planar[c] + offset + count);
                    return true;
                };
                ok = dmfx::RenderBuffers(mEffect, options, s.channels.data(), static_cast<int>(s.channels.size()), s.frames,
                                         sampleRate, "the audio", sink, &error, &kept->render);
            }
        }
        if (!ok) throw py::value_error(error);
        Planar result = ToArray(kept->out);
        PutKept(std::move(kept));
        return result;
    }

    // The next chunk of a stream. The effect renders the stream in the same
    // whole blocks as a call on the whole signal (its output can depend on
    // the slice lengths), so this returns the raw output of every block the
    // chunk completes, and Flush the rest: concatenated, exactly the raw
    // render of the whole. The stream's rate and channels are its own: set by
    // its first chunk (no sample rate: the stream's), left alone by whole
    // renders. mono: the chunk was 1-D, which Flush reports for the last chunk.
    Planar Process(const Planar& audio, std::optional<double> sampleRate, bool mono) {
        if (sampleRate) CheckRate(*sampleRate);
        std::vector<std::vector<float>> out;
        std::string error;
        bool ok;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mStreamLock);
            if (!sampleRate && !mStream) throw py::value_error("the first block of a stream needs its sample_rate");
            // Check reads the array's shape alone and raises a C++ exception: no GIL needed.
            const Signal s = Check(audio, mStream ? mStream->Channels() : 0);
            const double rate = sampleRate ? *sampleRate : mStream->SampleRate();
            out.resize(s.channels.size());
            error = FindNonFinite(s);
            ok = error.empty() && Start(static_cast<int>(s.channels.size()), rate, &error);
            if (ok) mStreamMono = mono;
            for (int64_t done = 0; ok && done < s.frames;) {
                const int64_t count = std::min<int64_t>(s.frames - done, mBlock - mPendingFrames);
                for (size_t c = 0; c < s.channels.size(); ++c) {
                    std::copy(s.channels[c] + done, s.channels[c] + done + count, mPending[c].data() + mPendingFrames);
                }
                mPendingFrames += count;
                done += count;
                if (mPendingFrames == mBlock) ok = RenderPending(mBlock, &out, &error);
            }
        }
        if (!ok) throw py::value_error(error);
        return ToArray(out);
    }

    // The output of the stream's last, partial block (padded with zeros as
    // the end of a file is), shaped (channels, frames), and whether the
    // stream's last chunk was 1-D (None without a stream); the next Process
    // starts a new stream.
    std::pair<Planar, std::optional<bool>> Flush() {
        std::vector<std::vector<float>> out;
        std::optional<bool> mono;
        std::string error;
        bool ok = true;
        {
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> lock(mStreamLock);
            if (mStream) {
                out.resize(mStream->Channels());
                mono = mStreamMono;
            }
            if (mStream && mPendingFrames > 0) {
                for (auto& channel : mPending) std::fill(channel.begin() + mPendingFrames, channel.end(), 0.0f);
                ok = RenderPending(mPendingFrames, &out, &error);
            }
            mStream.reset();
        }
        if (!ok) throw py::value_error(error);
        return {ToArray(out), mono};
    }

    // Drops the stream and what it holds: the next Process starts anew.
    // Drops the stream and the instances whole renders kept: the memory is
    // given back, and the next call makes what it needs anew.
    void Reset() {
        py::gil_scoped_release release;
        std::vector<std::unique_ptr<Kept>> kept;
        {
            std::lock_guard<std::mutex> lock(mKeptLock);
            kept.swap(mKept);
        }
        std::lock_guard<std::mutex> lock(mStreamLock);
        mStream.reset();
    }

    // A file, exactly as `dmfx EFFECT IN OUT` writes it (the output's
    // extension picks its format; it appears by rename only when complete):
    // never onto its input, over an existing file only with overwrite (as
    // with -y). Returns the tool's warnings (a truncated input, clipping),
    // one line each, for the caller to raise as Python warnings.
    std::vector<std::string> RenderFile(const std::string& input, const std::string& output, bool raw,
                                        bool overwrite) {
        dmfx::FileJob job{input, output, 0, overwrite};
        if (!dmfx::OutputFormatFor(output, &job.format)) {
            throw py::value_error("cannot tell the format of " + output + " from its name; use " +
                                  dmfx::SupportedOutputExtensions());
        }
        if (SameFile(input, output)) {
            throw py::value_error("the output " + output + " is the input file; choose another name or folder");
        }
        if (!overwrite && Exists(output)) {
            PyErr_SetString(PyExc_FileExistsError,
                            (output + " already exists; pass overwrite=True to replace it").c_str());
            throw py::error_already_set();
        }
        dmfx::RenderOptions options = Options();
        options.raw = raw;
        std::string error;
        std::vector<std::string> warnings;
        bool ok;
        {
            py::gil_scoped_release release;
            std::unique_ptr<Kept> kept = TakeKept();
            const dmfx::WarningSink warn = [&](const std::string& line) { warnings.push_back(line); };
            ok = dmfx::ProcessFile(mEffect, options, job, nullptr, &error, warn, false, &kept->render);
            PutKept(std::move(kept));
        }
        if (!ok && !overwrite && Exists(output)) {
            // Made by someone else while this render ran: left as it is.
            PyErr_SetString(PyExc_FileExistsError, error.c_str());
            throw py::error_already_set();
        }
        if (!ok) throw std::runtime_error(error);
        return warnings;
    }

    bool Streaming() {
        std::lock_guard<std::mutex> lock(mStreamLock);
        return mStream != nullptr;
    }

    // Frames by which the output trails the input, and frames the effect
    // rings on after its input ends (the tail a render appends at most), as
    // the effect reports them with these settings once it has rendered a block.
    std::pair<int64_t, int64_t> LatencyAndTail(double sampleRate, int channels) {
        CheckRate(sampleRate);
        std::string error;
        int64_t latency = -1, tail = -1;
        {
            py::gil_scoped_release release;
            const dmfx::RenderOptions options = Options();
            std::unique_ptr<dmfx::EffectStream> stream =
                dmfx::EffectStream::Open(mEffect, options, sampleRate, channels, -1, "a stream", &error);
            if (stream) {
                std::vector<std::vector<float>> in(channels, std::vector<float>(options.blockFrames)), out = in;
                std::vector<const float*> inPointers;
                std::vector<float*> outPointers;
                for (int c = 0; c < channels; ++c) {
                    inPointers.push_back(in[c].data());
                    outPointers.push_back(out[c].data());
                }
                if (stream->Process(inPointers.data(), outPointers.data(), options.blockFrames, &error)) {
                    latency = stream->LatencyFrames();
                    tail = stream->TailFrames();
                }
            }
        }
        if (latency < 0) throw py::value_error(error);
        return {latency, tail};
    }

    py::list Parameters() const { return DescribeParameters(mEffect, mHost->Parameters()); }

    // Every parameter's value by symbol: its default, then the preset and
    // the settings in the order given (the last one wins, as in a render).
    std::vector<std::pair<std::string, float>> Values() {
        const std::vector<EffectParameter> parameters = mHost->Parameters();
        std::vector<std::pair<std::string, float>> values;
        for (const EffectParameter& p : parameters) values.emplace_back(dm::PortSymbol(p.name), p.info.defaultValue);
        const dmfx::RenderOptions options = Options();
        for (const dmfx::ParameterSetting& s : options.settings) {
            for (size_t i = 0; i < parameters.size(); ++i) {
                if (parameters[i].id == s.id) values[i].second = s.value;
            }
        }
        return values;
    }

    std::optional<uint32_t> Seed() const { return mSeed; }

private:
    // What whole renders keep for the next (RenderKeep), and the output's
    // buffers: each render takes one, so renders of one effect on several
    // threads at once each have their own, and gives it back after.
    struct Kept {
        dmfx::RenderKeep render;
        std::vector<std::vector<float>> out;
    };
    // Outputs longer than this (floats per channel; about 90 s at 44.1 kHz)
    // are not kept: an effect object should not hold a long render's memory.
    static constexpr size_t kKeptOutputFloats = size_t{1} << 22;

    // At most this many are kept: as many as threads rendering at once.
    static constexpr size_t kMostKept = 4;

    std::unique_ptr<Kept> TakeKept() {
        std::lock_guard<std::mutex> lock(mKeptLock);
        if (mKept.empty()) return std::make_unique<Kept>();
        std::unique_ptr<Kept> kept = std::move(mKept.back());
        mKept.pop_back();
        return kept;
    }
    void PutKept(std::unique_ptr<Kept> kept) {
        for (auto& channel : kept->out) {
            if (channel.capacity() > kKeptOutputFloats) std::vector<float>().swap(channel);
        }
        std::lock_guard<std::mutex> lock(mKeptLock);
        if (mKept.size() < kMostKept) mKept.push_back(std::move(kept));
    }

    // Opens the stream on its first chunk; later chunks must match it.
    bool Start(int channels, double sampleRate, std::string* error) {
        if (mStream && (mStream->Channels() != channels || mStream->SampleRate() != sampleRate)) {
            *error = "this stream has " + std::to_string(mStream->Channels()) + " channels at " +
                     dmfx::FormatValue(static_cast<float>(mStream->SampleRate())) +
                     " Hz; call flush() or reset() before a stream of another shape or rate";
            return false;
        }
        if (mStream) return true;
        const dmfx::RenderOptions options = Options();
        mStream = dmfx::EffectStream::Open(mEffect, options, sampleRate, channels, -1, "the stream", error);
        if (!mStream) return false;
        mBlock = options.blockFrames;
        mPending.assign(channels, std::vector<float>(mBlock));
        mRendered.assign(channels, std::vector<float>(mBlock));
        mPendingFrames = 0;
        return true;
    }

    // Renders the pending block and appends its first `keep` frames to *out.
    bool RenderPending(int64_t keep, std::vector<std::vector<float>>* out, std::string* error) {
        std::vector<const float*> in;
        std::vector<float*> rendered;
        for (size_t c = 0; c < mPending.size(); ++c) {
            in.push_back(mPending[c].data());
            rendered.push_back(mRendered[c].data());
        }
        if (!mStream->Process(in.data(), rendered.data(), mBlock, error)) {
            mStream.reset();
            return false;
        }
        out->resize(mPending.size());
        for (size_t c = 0; c < mPending.size(); ++c) {
            (*out)[c].insert((*out)[c].end(), mRendered[c].begin(), mRendered[c].begin() + keep);
        }
        mPendingFrames = 0;
        return true;
    }

    // A copy of the settings so far; taken under its own lock, which is
    // never held while waiting for another.
    dmfx::RenderOptions Options() {
        std::lock_guard<std::mutex> lock(mOptionsLock);
        dmfx::RenderOptions options = mOptions;
        options.seed = mSeed;
        return options;
    }

    const dm::EffectInfo& mEffect;
    std::unique_ptr<EffectHost> mHost;  // the parameter descriptions settings resolve against
    std::optional<uint32_t> mSeed;
    std::mutex mOptionsLock;
    dmfx::RenderOptions mOptions;
    std::mutex mStreamLock;
    std::unique_ptr<dmfx::EffectStream> mStream;
    int64_t mBlock = 0;
    std::vector<std::vector<float>> mPending;  // input of the block being filled
    std::vector<std::vector<float>> mRendered;
    int64_t mPendingFrames = 0;
    bool mStreamMono = false;  // the stream's last chunk was 1-D
    std::mutex mKeptLock;
    std::vector<std::unique_ptr<Kept>> mKept;
};

}  // namespace

PYBIND11_MODULE(_dmfx, m) {
    m.doc() = "The Dilatone and Modaline effects on the dmfx engine (use the dmfx package)";
    m.def("effects", &Effects, "Every effect: names, description, parameters, presets");
    m.def("effect_name", [](const std::string& name) { return std::string(FindEffect(name).name); });
    m.attr("BLOCK_FRAMES") = dmfx::RenderOptions().blockFrames;
    m.attr("VERSION") = DM_VERSION;
    py::class_<Engine>(m, "Engine")
        .def(py::init<const std::string&, const std::optional<std::string>&,
                      const std::vector<std::pair<std::string, std::string>>&, std::optional<uint32_t>>(),
             py::arg("name"), py::arg("preset"), py::arg("settings"), py::arg("seed"))
        .def("set", &Engine::Set)
        .def("render", &Engine::Render, py::arg("audio").noconvert(), py::arg("sample_rate"), py::arg("raw"))
        .def("process", &Engine::Process, py::arg("audio").noconvert(), py::arg("sample_rate"), py::arg("mono"))
        .def("render_file", &Engine::RenderFile, py::arg("input"), py::arg("output"), py::arg("raw"),
             py::arg("overwrite"))
        .def("flush", &Engine::Flush)
        .def("reset", &Engine::Reset)
        .def("streaming", &Engine::Streaming)
        .def("latency", [](Engine& e, double rate, int channels) { return e.LatencyAndTail(rate, channels).first; })
        .def("tail", [](Engine& e, double rate, int channels) { return e.LatencyAndTail(rate, channels).second; })
        .def("parameters", &Engine::Parameters)
        .def("values", &Engine::Values)
        .def("seed", &Engine::Seed);
}
