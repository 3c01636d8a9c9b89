/*
 * Moves audio between files and one float buffer per channel, using libsndfile's interleaved
 * frames in between. Reading is Open, then repeated ReadPlanar calls; writing is Open, WritePlanar
 * calls, then Commit, and a writer that ends without a successful Commit deletes its output
 * through Abandon. Open writers publish their temporary path in a global table of atomic pointers,
 * which the signal handler walks to unlink the files.
 */
#include "AudioFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>

namespace dmfx {
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char matters for non-ASCII names: tolower is undefined for negative
    // values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot in a folder name doesn't count: "takes.v2/mix" has its last dot before its last slash
    // and yields "", while "takes/mix.WAV" yields "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// libsndfile's messages end with a full stop; ours are embedded in a line.
std::string SndfileMessage(SNDFILE* file) {
    std::string message = sf_strerror(file);
    while (!message.empty() && (message.back() == '.' || message.back() == ' ' || message.back() == '\n')) {
        message.pop_back();
    }
    return message;
}

// Temporary files of open writers, for the signal handler. Fixed slots and
// plain pointers: the handler may only read memory and call unlink.
constexpr int kSignalSlots = 512;
std::atomic<const char*> gTempFiles[kSignalSlots];

int ClaimSignalSlot(const char* path) {
    for (int i = 0; i < kSignalSlots; ++i) {
        // A failed exchange overwrites expected with the slot's current pointer, so it starts
        // again from null for each slot.
        const char* expected = nullptr;
        if (gTempFiles[i].compare_exchange_strong(expected, path)) return i;
    }
    // With all 512 slots taken the writer still works; its temporary file is just not removed on a
    // signal.
    return -1;
}

void ReleaseSignalSlot(int slot) {
    if (slot >= 0) gTempFiles[slot].store(nullptr);
}

extern "C" void RemoveTempFilesAndDie(int signal) {
    for (auto& slot : gTempFiles) {
        if (const char* path = slot.load()) unlink(path);
    }
    // Restoring the default action before raising again lets the process end by the signal itself,
    // so its parent sees that rather than a normal exit.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t FileCreationMask() {
    // umask can only be read by setting it, so it is zeroed for a moment and put back. The static
    // runs this once; later calls get the stored value.
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

}  // namespace

bool OutputFormatFor(const std::string& path, int* format) {
    const std::string ext = Extension(path);
    if (ext == "wav" || ext == "wave") {
        *format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    } else if (ext == "aif" || ext == "aiff" || ext == "aifc") {
        *format = SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    } else if (ext == "flac") {
        *format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;  // FLAC holds integers only
    } else if (ext == "ogg" || ext == "oga") {
        *format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    } else {
        return false;
    }
    return true;
}

std::string FormatName(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG: return "OGG";
        default: return "audio";
    }
}

const char* SupportedOutputExtensions() { return ".wav, .aif, .aiff, .flac or .ogg"; }

AudioReader::~AudioReader() {
    if (mFile) sf_close(mFile);
}

bool AudioReader::Open(const std::string& path, std::string* error) {
    mPath = path;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error = "cannot read " + path + ": " + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "cannot read " + path + ": it is a folder, not an audio file";
        return false;
    }
    mInfo = SF_INFO{};
    mFile = sf_open(path.c_str(), SFM_READ, &mInfo);
    if (!mFile) {
        // There is no handle to ask after a failed open, so the null handle is used to get
        // libsndfile's last open error.
        const int code = sf_error(nullptr);
        *error = "cannot read " + path + ": " +
                 (code == SF_ERR_UNRECOGNISED_FORMAT
                      ? std::string("not an audio format the tool reads (WAV, AIFF, FLAC, OGG)")
                      : SndfileMessage(nullptr));
        return false;
    }
    if (mInfo.channels < 1 || mInfo.samplerate < 1) {
        *error = "cannot read " + path + ": the file has no channels or no sample rate";
        return false;
    }
    return true;
}

sf_count_t AudioReader::ReadPlanar(float* const* planar, sf_count_t frames, std::string* error) {
    const int channels = mInfo.channels;
    mInterleaved.resize(static_cast<size_t>(frames) * channels);
    sf_count_t got = 0;
    // A count of zero can mean end of file or an error; sf_error below tells them apart before any
    // planar buffer is touched.
    while (got < frames) {
        const sf_count_t n = sf_readf_float(mFile, mInterleaved.data() + got * channels, frames - got);
        if (n <= 0) break;
        got += n;
    }
    if (sf_error(mFile) != SF_ERR_NO_ERROR) {
        *error = "cannot read " + mPath + ": " + SndfileMessage(mFile);
        return -1;
    }
    for (int c = 0; c < channels; ++c) {
        float* out = planar[c];
        // Sample c of frame i sits at i * channels + c: in stereo, frame 3 of channel 1 is element
        // 7. If 200 of 512 frames arrived, elements 200 to 511 become zeros.
        for (sf_count_t i = 0; i < got; ++i) out[i] = mInterleaved[static_cast<size_t>(i * channels + c)];
        std::fill(out + got, out + frames, 0.0f);
    }
    return got;
}

AudioWriter::~AudioWriter() { Abandon(); }

bool AudioWriter::Open(const std::string& path, int format, int sampleRate, int channels, std::string* error) {
    mPath = path;
    mChannels = channels;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    // Checked before touching the disk, so an unsupported combination leaves nothing behind.
    if (!sf_format_check(&info)) {
        *error = "cannot write " + path + ": " + FormatName(format) + " cannot hold " + std::to_string(channels) +
                 " channels at " + std::to_string(sampleRate) + " Hz";
        return false;
    }
    const std::string folder = FolderOf(path);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot write " + path + ": the output folder " + folder + " does not exist";
        return false;
    }
    // The temporary file shares the destination's folder because rename cannot cross file systems.
    // For "out/mix.wav" the pattern is "out/.mix.wav.dmfx-XXXXXX", and mkstemp replaces the X's in
    // place.
    std::string pattern = folder + "/." + BaseName(path) + ".dmfx-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    mTempPath = pattern;
    // The slot keeps a pointer into mTempPath, so that string must not change until the slot is
    // released.
    mSignalSlot = ClaimSignalSlot(mTempPath.c_str());
    // mkstemp creates the file as 0600; this gives it the mode of an ordinary new file, 0644 under
    // a umask of 022.
    fchmod(fd, 0666 & ~FileCreationMask());
    // libsndfile closes the descriptor with the file (and on failure to open).
    mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!mFile) {
        *error = "cannot write " + path + ": " + SndfileMessage(nullptr);
        Abandon();
        return false;
    }
    // Samples beyond full scale could wrap around when converted to integers; a float file stores
    // them as they are.
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file's PEAK chunk stamps the time of writing: without it the
    // same render writes the same bytes.
    sf_command(mFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool AudioWriter::WritePlanar(const float* const* planar, sf_count_t offset, sf_count_t frames, std::string* error) {
    if (frames <= 0) return true;
    mInterleaved.resize(static_cast<size_t>(frames) * mChannels);
    for (int c = 0; c < mChannels; ++c) {
        const float* in = planar[c] + offset;
        for (sf_count_t i = 0; i < frames; ++i) mInterleaved[static_cast<size_t>(i * mChannels + c)] = in[i];
    }
    // Fewer frames written than asked counts as failure, as on a full disk.
    if (sf_writef_float(mFile, mInterleaved.data(), frames) != frames) {
        *error = "cannot write " + mPath + ": " + SndfileMessage(mFile);
        return false;
    }
    return true;
}

bool AudioWriter::Commit(std::string* error) {
    SNDFILE* file = mFile;
    // Cleared before the result is known, so that Abandon on a failure path does not close the
    // handle twice. Closing can itself fail, since it may still write buffered data and the
    // header.
    mFile = nullptr;
    if (sf_close(file) != 0) {
        *error = "cannot write " + mPath + ": " + SndfileMessage(nullptr);
        Abandon();
        return false;
    }
    if (rename(mTempPath.c_str(), mPath.c_str()) != 0) {
        *error = "cannot write " + mPath + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    // After the rename the temporary name is gone, so a signal just before this line still leaves
    // the finished file in place. Clearing mTempPath then gives the destructor's Abandon nothing
    // to delete.
    ReleaseSignalSlot(mSignalSlot);
    mSignalSlot = -1;
    mTempPath.clear();
    return true;
}

// Can be called repeatedly, as each step leaves its member empty. The unlink comes before the
// slot's release so that a signal in between still finds the path, and the release comes before
// the clear because the slot points into that string.
void AudioWriter::Abandon() {
    if (mFile) sf_close(mFile);
    mFile = nullptr;
    if (!mTempPath.empty()) unlink(mTempPath.c_str());
    ReleaseSignalSlot(mSignalSlot);
    mSignalSlot = -1;
    mTempPath.clear();
}

void InstallSignalCleanup() {
    FileCreationMask();  // read the umask while there is still one thread
    std::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempFilesAndDie);
}

}  // namespace dmfx
