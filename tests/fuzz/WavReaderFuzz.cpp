// The WAV reader on any file: it either refuses with std::runtime_error or
// returns whole frames of at least one channel, and never takes memory out of
// proportion to the file (a header may promise more than the file holds; a
// single allocation beyond libFuzzer's malloc limit counts as a crash too).

#include "platform/virtual/WavFile.h"
#include "tests/fuzz/FuzzInput.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace ovelith::fuzz;

namespace {

const std::filesystem::path& scratchFile()
{
    static const std::filesystem::path path
        = std::filesystem::temp_directory_path() / ("ovelith-wav-fuzz-" + std::to_string(::getpid()) + ".wav");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream file(scratchFile(), std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        const hal::WavData wav = hal::readWavFile(scratchFile());
        require(wav.channels >= 1, "a file read with no channels");
        require(wav.samples.size() % wav.channels == 0, "a file read with a partial frame");
        // libsndfile reads whatever format it recognises, MP3 among them, whose
        // frames of up to 1152 samples per channel can take a few dozen bytes;
        // far beyond that is a header's promise taken at its word.
        require(wav.samples.size() <= 1024 * size + 65536, "more samples than the file can hold");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
