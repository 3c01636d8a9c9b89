// Audio files through libsndfile: a reader that hands out planar blocks, and
// a writer that writes to a temporary file beside the destination and only
// renames it into place once everything is written, so a failure never
// leaves a partial file under the destination's name. "-" is standard input
// or output.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dmfx {

// The name "-" stands for standard input or output.
bool IsStdio(const std::string& path);
// How messages name a file: its path, or "standard input"/"standard output".
std::string DisplayName(const std::string& path, bool output);

// The container and sample format an output file name asks for (by its
// extension); false when the extension is not one the tool writes.
bool OutputFormatFor(const std::string& path, int* format);
// The same for a type given by name ("wav", "aiff", "flac", "ogg").
bool OutputFormatForType(const std::string& type, int* format);
const char* SupportedOutputTypes();  // for messages: "wav, aiff, flac or ogg"
// The extension files of the format get in a batch ("wav", "flac" …).
std::string ExtensionOf(int format);
// Replaces the sample format of *format with the one `bits` (16, 24, 32;
// 0 keeps the container's default) and `encoding` ("float", "signed"; ""
// keeps the default, or signed where the size asks for it) describe; false
// with *error for a combination the container cannot hold.
bool ApplySampleFormat(int bits, const std::string& encoding, int* format, std::string* error);
// "WAV", "AIFF", "FLAC" or "OGG" for a format from OutputFormatFor.
std::string FormatName(int format);
const char* SupportedOutputExtensions();

// Frame counts a file does not state, or states as a placeholder.
constexpr int64_t kUnknownFrames = -1;

class AudioReader {
public:
    AudioReader();
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // False with *error set to a line for the user. "-" reads standard
    // input as a stream, whatever it is.
    bool Open(const std::string& path, std::string* error);
    int Channels() const { return mInfo.channels; }
    int SampleRate() const { return mInfo.samplerate; }
    // The length to show progress against: what the file states, or
    // kUnknownFrames (a stream, a placeholder). Never trusted for the end:
    // the input ends at its first short read.
    int64_t Frames() const { return mFrames; }

    // Reads up to frames frames into planar[c][0 …]; the rest of each block,
    // and everything after the end of the file, is zeros. Returns the frames
    // read, or -1 on a read error. Once a read comes back short the input has
    // ended and Ended() is true.
    sf_count_t ReadPlanar(float* const* planar, sf_count_t frames, std::string* error);
    bool Ended() const { return mEnded; }
    int64_t FramesRead() const { return mFramesRead; }
    // Once ended: a warning when the file stated more frames than it held
    // (a truncated file), else "".
    std::string EndedEarlyWarning() const;

    struct Stream;  // standard input behind libsndfile's virtual I/O

private:
    SNDFILE* mFile = nullptr;
    SF_INFO mInfo{};
    std::string mPath;
    std::vector<float> mInterleaved;
    std::unique_ptr<Stream> mStream;
    int64_t mFrames = kUnknownFrames;
    int64_t mStatedFrames = kUnknownFrames;  // what the header says, even where libsndfile trimmed it
    int64_t mFramesRead = 0;
    bool mEnded = false;
};

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();  // abandons (deletes the temporary file) unless committed
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // "-" writes standard output: the file is made in the temporary folder
    // and copied out whole by Commit, so its header is complete and a
    // failure sends nothing.
    bool Open(const std::string& path, int format, int sampleRate, int channels, std::string* error);
    // Integer and Vorbis outputs get samples beyond full scale clipped (and
    // counted); 16-bit ones get triangular dither. Float outputs keep every value.
    bool WritePlanar(const float* const* planar, sf_count_t offset, sf_count_t frames, std::string* error);
    // Closes the temporary file and renames it to the destination. Without
    // replace, a destination that exists by then stays as it is and the
    // commit fails (the check and the rename are one step where the
    // filesystem allows).
    bool Commit(std::string* error, bool replace = true);
    void Abandon();

    bool IsFloat() const { return mFloat; }
    int64_t ClippedSamples() const { return mClipped; }
    float Peak() const { return mPeak; }  // largest magnitude rendered, before clipping

private:
    std::string WriteError() const;
    bool CopyToStdout(std::string* error);
    SNDFILE* mFile = nullptr;
    std::string mPath;
    std::string mTempPath;
    int mChannels = 0;
    int mSignalSlot = -1;
    bool mFloat = false;
    bool mDither16 = false;
    bool mFloatWav = false;
    int64_t mClipped = 0;
    float mPeak = 0.0f;
    uint64_t mDitherState = 0x9E3779B97F4A7C15ull;
    std::vector<float> mInterleaved;
    std::vector<short> mShorts;
};

// Deletes the temporary files of writers still open when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP), then dies of the signal as usual.
// Also makes a file-size limit or a closed pipe fail writes instead of
// killing the process.
void InstallSignalCleanup();

}  // namespace dmfx
