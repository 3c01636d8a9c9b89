// Whole audio files as float channels, for tests that hand files to real
// hosts and read back what they wrote.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

namespace dmtest {

using Audio = std::vector<std::vector<float>>;  // [channel][frame]

// Empty, with a test failure, when the file cannot be read.
inline Audio ReadAudio(const std::string& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return {};
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    if (rate != nullptr) *rate = info.samplerate;
    Audio audio(info.channels, std::vector<float>(info.frames));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c) audio[c][i] = interleaved[i * info.channels + c];
    return audio;
}

// 32-bit float WAV.
inline void WriteWav(const std::string& path, const Audio& audio, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(audio.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> interleaved;
    for (size_t i = 0; i < audio[0].size(); ++i)
        for (const auto& channel : audio) interleaved.push_back(channel[i]);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(audio[0].size()));
    sf_close(file);
}

}  // namespace dmtest
