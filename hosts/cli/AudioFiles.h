// Audio files through libsndfile: a reader that hands out planar blocks, and
// a writer that writes to a temporary file beside the destination and only
// renames it into place once everything is written, so a failure never
// leaves a partial file under the destination's name.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

namespace dmfx {

// The container and sample format an output file name asks for (by its
// extension); false when the extension is not one the tool writes.
bool OutputFormatFor(const std::string& path, int* format);
// "WAV", "AIFF", "FLAC" or "OGG" for a format from OutputFormatFor.
std::string FormatName(int format);
const char* SupportedOutputExtensions();

class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // False with *error set to a line for the user.
    bool Open(const std::string& path, std::string* error);
    int Channels() const { return mInfo.channels; }
    int SampleRate() const { return mInfo.samplerate; }
    sf_count_t Frames() const { return mInfo.frames; }

    // Reads up to frames frames into planar[c][0 …]; the rest of each block,
    // and everything after the end of the file, is zeros. Returns the frames
    // read, or -1 on a read error.
    sf_count_t ReadPlanar(float* const* planar, sf_count_t frames, std::string* error);

private:
    SNDFILE* mFile = nullptr;
    SF_INFO mInfo{};
    std::string mPath;
    std::vector<float> mInterleaved;
};

class AudioWriter {
public:
    AudioWriter() = default;
    ~AudioWriter();  // abandons (deletes the temporary file) unless committed
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    bool Open(const std::string& path, int format, int sampleRate, int channels, std::string* error);
    bool WritePlanar(const float* const* planar, sf_count_t offset, sf_count_t frames, std::string* error);
    // Closes the temporary file and renames it to the destination.
    bool Commit(std::string* error);
    void Abandon();

private:
    SNDFILE* mFile = nullptr;
    std::string mPath;
    std::string mTempPath;
    int mChannels = 0;
    int mSignalSlot = -1;
    std::vector<float> mInterleaved;
};

// Deletes the temporary files of writers still open when the process is
// interrupted (SIGINT, SIGTERM, SIGHUP), then dies of the signal as usual.
// Also makes a file-size limit fail writes instead of killing the process.
void InstallSignalCleanup();

}  // namespace dmfx
