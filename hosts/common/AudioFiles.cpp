#include "AudioFiles.h"
#include "Names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dmfx {
namespace {

using dm::BaseName;
using dm::FolderOf;
using dm::Lower;

std::string Extension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot + 1));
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
        const char* expected = nullptr;
        if (gTempFiles[i].compare_exchange_strong(expected, path)) return i;
    }
    return -1;
}

void ReleaseSignalSlot(int slot) {
    if (slot >= 0) gTempFiles[slot].store(nullptr);
}

extern "C" void RemoveTempFilesAndDie(int signal) {
    for (auto& slot : gTempFiles) {
        if (const char* path = slot.load()) unlink(path);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t FileCreationMask() {
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

// Header sizes streaming writers put down when they cannot come back to
// fix them (sox's 0x7ffff000, 0xffffffff, 0): they state no length.
bool IsPlaceholderSize(long long bytes) { return bytes <= 0 || bytes >= 0x7F000000LL - 64; }

// The data size a WAV or AIFF header states, as libsndfile logged it while
// parsing ("data : 769104 (should be 399956)"); -1 when it logged none.
long long LoggedDataSize(SNDFILE* file, int majorFormat) {
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    const char* key = majorFormat == SF_FORMAT_AIFF ? "SSND : " : "data : ";
    const char* at = std::strstr(log, key);
    if (!at) return -1;
    const long long size = std::strtoll(at + std::strlen(key), nullptr, 10);
    // An AIFF sound chunk starts with 8 bytes of offset and block size.
    return majorFormat == SF_FORMAT_AIFF ? size - 8 : size;
}

int BytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return 1;
        case SF_FORMAT_PCM_16: return 2;
        case SF_FORMAT_PCM_24: return 3;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
        case SF_FORMAT_DOUBLE: return 8;
        default: return 0;  // compressed: no fixed size
    }
}

// Says "the disk is full" where libsndfile has only a generic message
// (Vorbis reports "Unspecified internal error").
std::string WriteFailure(SNDFILE* file, const std::string& folder) {
    const int savedErrno = errno;
    struct statvfs fs {};
    if (savedErrno == ENOSPC || (statvfs(folder.c_str(), &fs) == 0 && fs.f_bavail == 0)) {
        return "the disk is full";
    }
    return SndfileMessage(file);
}

uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutLe32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// libsndfile gives float WAV files a 16-byte fmt chunk; readers such as sox
// expect non-PCM formats to carry the 2-byte extension size (18 bytes) and
// warn without it. The PEAK chunk libsndfile puts after fact makes the room:
// fmt grows by two bytes and PEAK becomes a JUNK chunk two bytes shorter, so
// nothing after it moves. Files laid out otherwise are left as they are.
bool ExtendFloatWavHeader(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    unsigned char h[56];
    bool ok = pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    const uint32_t peakSize = ok ? Le32(h + 52) : 0;
    if (ok && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 && Le32(h + 16) == 16 &&
        h[20] == 3 && h[21] == 0 && std::memcmp(h + 36, "fact", 4) == 0 && Le32(h + 40) == 4 &&
        std::memcmp(h + 48, "PEAK", 4) == 0 && peakSize >= 4 && peakSize % 2 == 0) {
        unsigned char out[58];
        std::memcpy(out, h, 36);
        PutLe32(out + 16, 18);
        out[36] = out[37] = 0;                 // no further extension
        std::memcpy(out + 38, h + 36, 12);     // fact
        std::memcpy(out + 50, "JUNK", 4);
        PutLe32(out + 54, peakSize - 2);
        std::vector<unsigned char> zeros(peakSize - 2, 0);
        ok = pwrite(fd, out, sizeof out, 0) == static_cast<ssize_t>(sizeof out) &&
             pwrite(fd, zeros.data(), zeros.size(), sizeof out) == static_cast<ssize_t>(zeros.size());
    }
    return close(fd) == 0 && ok;
}

}  // namespace

// Standard input for libsndfile: a forward stream that can go back within
// its first kHeadBytes, where the format readers look at the header twice.
// Its length is unknown, so the readers trust the header's sizes and the
// input ends where the stream does.
struct AudioReader::Stream {
    static constexpr sf_count_t kHeadBytes = 1 << 20;
    std::vector<char> head;  // the first bytes of the stream
    sf_count_t position = 0, received = 0;
    bool atEnd = false;

    sf_count_t Receive(char* to, sf_count_t bytes) {
        sf_count_t done = 0;
        while (done < bytes && !atEnd) {
            const ssize_t n = read(STDIN_FILENO, to + done, static_cast<size_t>(bytes - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) atEnd = true;
            else done += n;
        }
        if (received < kHeadBytes) {
            const sf_count_t keep = std::min(done, kHeadBytes - received);
            head.insert(head.end(), to, to + keep);
        }
        received += done;
        return done;
    }
    static sf_count_t Length(void*) { return SF_COUNT_MAX / 4; }
    static sf_count_t Tell(void* user) { return static_cast<Stream*>(user)->position; }
    static sf_count_t Seek(sf_count_t offset, int whence, void* user) {
        Stream& s = *static_cast<Stream*>(user);
        const sf_count_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s.position + offset : -1;
        if (target < 0) return -1;
        // Back within the kept head, or forward within it by reading; a
        // stream cannot skip to its end (readers then treat the length as unknown).
        if (target < s.received && target >= static_cast<sf_count_t>(s.head.size())) return -1;
        if (target > s.received) {
            if (target > kHeadBytes) return -1;
            char skipped[4096];
            while (s.received < target && !s.atEnd) {
                s.Receive(skipped, std::min<sf_count_t>(sizeof skipped, target - s.received));
            }
            if (s.received < target) return -1;
        }
        s.position = target;
        return target;
    }
    static sf_count_t Read(void* to, sf_count_t bytes, void* user) {
        Stream& s = *static_cast<Stream*>(user);
        char* out = static_cast<char*>(to);
        sf_count_t done = 0;
        if (s.position < s.received) {
            if (s.position >= static_cast<sf_count_t>(s.head.size())) return 0;
            done = std::min(bytes, static_cast<sf_count_t>(s.head.size()) - s.position);
            std::memcpy(out, s.head.data() + s.position, static_cast<size_t>(done));
            s.position += done;
        }
        if (done < bytes && s.position == s.received) {
            const sf_count_t n = s.Receive(out + done, bytes - done);
            done += n;
            s.position += n;
        }
        return done;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
};

bool IsStdio(const std::string& path) { return path == "-"; }

std::string DisplayName(const std::string& path, bool output) {
    if (!IsStdio(path)) return path;
    return output ? "standard output" : "standard input";
}

std::string ExtensionOf(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_AIFF: return "aiff";
        case SF_FORMAT_FLAC: return "flac";
        case SF_FORMAT_OGG: return "ogg";
        default: return "wav";
    }
}

bool OutputFormatForType(const std::string& type, int* format) {
    return !type.empty() && type.find_first_of("./") == std::string::npos && OutputFormatFor("x." + type, format);
}

const char* SupportedOutputTypes() { return "wav, aiff, flac or ogg"; }

bool ApplySampleFormat(int bits, const std::string& encoding, int* format, std::string* error) {
    if (bits == 0 && encoding.empty()) return true;
    const int major = *format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_OGG) {
        *error = "OGG Vorbis has no sample size or encoding; -b and -e are for WAV, AIFF and FLAC";
        return false;
    }
    const bool floatByDefault = (*format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    const bool isFloat = encoding.empty() ? (bits == 0 || bits == 32) && floatByDefault : encoding == "float";
    int subtype = 0;
    if (isFloat) {
        if (major == SF_FORMAT_FLAC) {
            *error = "FLAC holds integer samples only: use -e signed with -b 16 or 24";
            return false;
        }
        if (bits != 0 && bits != 32) {
            *error = "float samples are 32-bit: -e float goes with -b 32, not -b " + std::to_string(bits);
            return false;
        }
        subtype = SF_FORMAT_FLOAT;
    } else {
        const int size = bits == 0 ? 24 : bits;
        if (major == SF_FORMAT_FLAC && size == 32) {
            *error = "FLAC holds at most 24-bit samples: use -b 16 or 24";
            return false;
        }
        subtype = size == 16 ? SF_FORMAT_PCM_16 : size == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_32;
    }
    *format = major | subtype;
    return true;
}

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
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG: return "OGG";
        default: return "audio";
    }
}

const char* SupportedOutputExtensions() { return ".wav, .aif, .aiff, .flac or .ogg"; }

AudioReader::AudioReader() = default;

AudioReader::~AudioReader() {
    if (mFile) sf_close(mFile);
}

bool AudioReader::Open(const std::string& path, std::string* error) {
    mPath = path;
    const std::string name = DisplayName(path, false);
    if (IsStdio(path)) {
        if (isatty(STDIN_FILENO)) {
            *error = "cannot read standard input: it is a terminal, not audio";
            return false;
        }
        struct stat st {};
        mInfo = SF_INFO{};
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            // Redirected from a file: libsndfile can seek and knows its size.
            mFile = sf_open_fd(STDIN_FILENO, SFM_READ, &mInfo, SF_FALSE);
        } else {
            mStream = std::make_unique<Stream>();
            SF_VIRTUAL_IO io{Stream::Length, Stream::Seek, Stream::Read, Stream::Write, Stream::Tell};
            mFile = sf_open_virtual(&io, SFM_READ, &mInfo, mStream.get());
        }
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            *error = "cannot read " + path + ": " +
                     (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            *error = "cannot read " + path + ": it is a folder, not an audio file";
            return false;
        }
        mInfo = SF_INFO{};
        mFile = sf_open(path.c_str(), SFM_READ, &mInfo);
    }
    if (!mFile) {
        const int code = sf_error(nullptr);
        *error = "cannot read " + name + ": " +
                 (code == SF_ERR_UNRECOGNISED_FORMAT
                      ? std::string("not an audio format the tool reads (WAV, AIFF, FLAC, OGG)")
                      : SndfileMessage(nullptr));
        return false;
    }
    if (mInfo.channels < 1 || mInfo.samplerate < 1) {
        *error = "cannot read " + name + ": the file has no channels or no sample rate";
        return false;
    }
    // A FLAC or OGG stream written to a pipe states no length (libsndfile
    // reports the largest count there is); a WAV or AIFF header may state a
    // placeholder or more than the file holds (libsndfile then trims it).
    const bool known = mInfo.frames > 0 && mInfo.frames != SF_COUNT_MAX;
    mFrames = mStatedFrames = known ? mInfo.frames : kUnknownFrames;
    const int major = mInfo.format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF) {
        const long long bytes = LoggedDataSize(mFile, major);
        const int frameBytes = BytesPerSample(mInfo.format) * mInfo.channels;
        if (bytes >= 0 && IsPlaceholderSize(bytes)) {
            mStatedFrames = kUnknownFrames;
            if (mStream) mFrames = kUnknownFrames;  // a file's own size gave libsndfile the true count
        } else if (bytes > 0 && frameBytes > 0) {
            mStatedFrames = std::max<int64_t>(mStatedFrames, bytes / frameBytes);
        }
    }
    return true;
}

sf_count_t AudioReader::ReadPlanar(float* const* planar, sf_count_t frames, std::string* error) {
    const int channels = mInfo.channels;
    mInterleaved.resize(static_cast<size_t>(frames) * channels);
    sf_count_t got = 0;
    while (got < frames && !mEnded) {
        const sf_count_t n = sf_readf_float(mFile, mInterleaved.data() + got * channels, frames - got);
        if (n <= 0) mEnded = true;
        else got += n;
    }
    if (sf_error(mFile) != SF_ERR_NO_ERROR) {
        *error = "cannot read " + DisplayName(mPath, false) + ": " + SndfileMessage(mFile);
        return -1;
    }
    mFramesRead += got;
    for (int c = 0; c < channels; ++c) {
        float* out = planar[c];
        for (sf_count_t i = 0; i < got; ++i) out[i] = mInterleaved[static_cast<size_t>(i * channels + c)];
        std::fill(out + got, out + frames, 0.0f);
    }
    return got;
}

std::string AudioReader::EndedEarlyWarning() const {
    if (!mEnded || mStatedFrames == kUnknownFrames || mFramesRead >= mStatedFrames) return "";
    return DisplayName(mPath, false) + ": file ends early (premature EOF) at " + std::to_string(mFramesRead) +
           " frames of " + std::to_string(mStatedFrames) + " stated";
}

AudioWriter::~AudioWriter() { Abandon(); }

bool AudioWriter::Open(const std::string& path, int format, int sampleRate, int channels, std::string* error) {
    mPath = path;
    mChannels = channels;
    mFloat = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    mDither16 = (format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    mFloatWav = mFloat && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
    const std::string name = DisplayName(path, true);
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) {
        *error = "cannot write " + name + ": " + FormatName(format) + " cannot hold " + std::to_string(channels) +
                 " channels at " + std::to_string(sampleRate) + " Hz";
        return false;
    }
    std::string folder = FolderOf(path);
    if (IsStdio(path)) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot write " + name + ": the output folder " + folder + " does not exist";
        return false;
    }
    std::string pattern = folder + "/." + (IsStdio(path) ? std::string("stdout") : BaseName(path)) + ".dmfx-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    mTempPath = pattern;
    mSignalSlot = ClaimSignalSlot(mTempPath.c_str());
    fchmod(fd, 0666 & ~FileCreationMask());
    // libsndfile closes the descriptor with the file (and on failure to open).
    mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!mFile) {
        *error = "cannot write " + name + ": " + SndfileMessage(nullptr);
        Abandon();
        return false;
    }
    if (!mFloat) sf_command(mFile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // A float file's PEAK chunk stamps the time of writing. A float WAV's
    // becomes the zeroed room its header's extension takes (see
    // ExtendFloatWavHeader); other formats leave it out, so the same render
    // always writes the same bytes.
    if (mFloat && !mFloatWav) sf_command(mFile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

std::string AudioWriter::WriteError() const {
    return "cannot write " + DisplayName(mPath, true) + ": " +
           WriteFailure(mFile, IsStdio(mPath) ? FolderOf(mTempPath) : FolderOf(mPath));
}

bool AudioWriter::WritePlanar(const float* const* planar, sf_count_t offset, sf_count_t frames, std::string* error) {
    if (frames <= 0) return true;
    const size_t samples = static_cast<size_t>(frames) * mChannels;
    mInterleaved.resize(samples);
    for (int c = 0; c < mChannels; ++c) {
        const float* in = planar[c] + offset;
        for (sf_count_t i = 0; i < frames; ++i) mInterleaved[static_cast<size_t>(i * mChannels + c)] = in[i];
    }
    for (float& x : mInterleaved) {
        const float magnitude = std::fabs(x);
        if (magnitude > mPeak) mPeak = magnitude;
        if (!mFloat && magnitude > 1.0f) {
            ++mClipped;
            x = std::copysign(1.0f, x);
        }
    }
    sf_count_t written = 0;
    if (mDither16) {
        // Triangular dither of one step either way, the sum of two uniform
        // draws, so the rounding error is noise rather than distortion.
        mShorts.resize(samples);
        for (size_t i = 0; i < samples; ++i) {
            mDitherState ^= mDitherState >> 12;
            mDitherState ^= mDitherState << 25;
            mDitherState ^= mDitherState >> 27;
            const uint64_t r = mDitherState * 0x2545F4914F6CDD1Dull;
            const double u1 = static_cast<double>(r >> 40) / 16777216.0;
            const double u2 = static_cast<double>((r >> 16) & 0xFFFFFF) / 16777216.0;
            const double q = std::nearbyint(static_cast<double>(mInterleaved[i]) * 32768.0 + (u1 + u2 - 1.0));
            mShorts[i] = static_cast<short>(std::clamp(q, -32768.0, 32767.0));
        }
        written = sf_writef_short(mFile, mShorts.data(), frames);
    } else {
        written = sf_writef_float(mFile, mInterleaved.data(), frames);
    }
    if (written != frames) {
        *error = WriteError();
        return false;
    }
    return true;
}

bool AudioWriter::CopyToStdout(std::string* error) {
    const int fd = open(mTempPath.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = "cannot write standard output: " + std::string(std::strerror(errno));
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            const ssize_t w = write(STDOUT_FILENO, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        if (!ok) break;
    }
    const int savedErrno = errno;
    close(fd);
    if (!ok) *error = "cannot write standard output: " + std::string(std::strerror(savedErrno));
    return ok;
}

namespace {

bool RenameNoReplaceOnce(const char* from, const char* to);

// rename() that leaves an existing destination alone: false with errno
// EEXIST when it exists (EISDIR for a folder, as rename() says).
bool RenameNoReplace(const char* from, const char* to) {
    if (RenameNoReplaceOnce(from, to)) return true;
    struct stat st {};
    if (errno == EEXIST && stat(to, &st) == 0 && S_ISDIR(st.st_mode)) errno = EISDIR;
    return false;
}

bool RenameNoReplaceOnce(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    // A filesystem without the flag: a hard link fails on an existing name too.
    if (link(from, to) == 0) {
        unlink(from);
        return true;
    }
    if (errno == EEXIST) return false;
    // Nor links (FAT, some network shares): check, then rename.
    struct stat st {};
    if (lstat(to, &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

}  // namespace

bool AudioWriter::Commit(std::string* error, bool replace) {
    SNDFILE* file = mFile;
    mFile = nullptr;
    if (sf_close(file) != 0) {
        *error = "cannot write " + DisplayName(mPath, true) + ": " +
                 WriteFailure(nullptr, IsStdio(mPath) ? FolderOf(mTempPath) : FolderOf(mPath));
        Abandon();
        return false;
    }
    if (mFloatWav && !ExtendFloatWavHeader(mTempPath)) {
        *error = "cannot write " + DisplayName(mPath, true) + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    if (IsStdio(mPath)) {
        const bool copied = CopyToStdout(error);
        Abandon();  // the temporary file has served
        return copied;
    }
    const bool renamed = replace ? rename(mTempPath.c_str(), mPath.c_str()) == 0
                                 : RenameNoReplace(mTempPath.c_str(), mPath.c_str());
    if (!renamed) {
        *error = errno == EEXIST && !replace ? mPath + " appeared while it was rendered; it is left as it is"
                                             : "cannot write " + mPath + ": " + std::strerror(errno);
        Abandon();
        return false;
    }
    ReleaseSignalSlot(mSignalSlot);
    mSignalSlot = -1;
    mTempPath.clear();
    return true;
}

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
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempFilesAndDie);
}

}  // namespace dmfx
