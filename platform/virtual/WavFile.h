#pragma once
// WAV files through libsndfile: whole-file reads for virtual device sources
// and writes of recordings.
//
// Threads: main thread (file IO, allocation; checked in debug builds, see
// ThreadChecks.h).

#include <cstdint>
#include <filesystem>
#include <vector>

namespace hal {

struct WavData {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::vector<float> samples; // interleaved, frames × channels
};

// Throws std::runtime_error with libsndfile's message.
WavData readWavFile(const std::filesystem::path& path);

// 32-bit float WAV. Throws std::runtime_error with libsndfile's message.
void writeWavFile(const std::filesystem::path& path, const WavData& data);

} // namespace hal
