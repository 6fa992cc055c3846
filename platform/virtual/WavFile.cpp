/*
 * Moves whole audio files between disk and a WavData in memory, one call per file. Reading takes
 * the format from the file itself, while writing produces float WAV. Both functions check the
 * counts before they touch samples, and both report through fail(), which puts the path into the
 * message. The handle sits in a SndfilePtr, so a throw halfway still closes it.
 */
#include "platform/virtual/WavFile.h"

#include "platform/ThreadChecks.h"

#include <sndfile.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace hal {
namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, const std::string& reason)
{
    throw std::runtime_error(std::string(what) + " '" + path.string() + "': " + reason);
}

} // namespace

WavData readWavFile(const std::filesystem::path& path)
{
    expectMainThread("readWavFile");
    SF_INFO info{};
    SndfilePtr file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file)
        fail("cannot open audio file", path, sf_strerror(nullptr));
    if (info.channels <= 0 || info.frames < 0)
        fail("cannot read audio file", path, "invalid channel or frame count");
    // Refuse sizes the vector cannot hold rather than wrapping around.
    const auto channels = static_cast<std::uint64_t>(info.channels);
    // Dividing the limit instead of multiplying the counts keeps the check itself from
    // overflowing. With a 64-bit size_t and 2 channels the limit is 2^61 - 1 frames. The check
    // above has already ruled out a division by zero.
    if (static_cast<std::uint64_t>(info.frames) > std::numeric_limits<std::size_t>::max() / sizeof(float) / channels)
        fail("cannot read audio file", path, "file too large");

    WavData data;
    data.sampleRate = info.samplerate;
    data.channels = static_cast<std::uint32_t>(info.channels);
    data.samples.resize(static_cast<std::size_t>(info.frames) * data.channels);
    // Integer formats come back scaled to [-1, 1) (libsndfile's default).
    const sf_count_t read = sf_readf_float(file.get(), data.samples.data(), info.frames);
    // Tested before the trim below: a decoding error throws, whereas a short read without an error
    // is accepted.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        fail("cannot read audio file", path, sf_strerror(file.get()));
    // A header may promise more frames than the file holds; keep what is there.
    data.samples.resize(static_cast<std::size_t>(read) * data.channels);
    return data;
}

void writeWavFile(const std::filesystem::path& path, const WavData& data)
{
    expectMainThread("writeWavFile");
    // Zero channels must be tested first, as the remainder by zero is undefined. 5 samples in 2
    // channels are refused; an empty vector passes as 0 frames.
    if (data.channels == 0 || data.samples.size() % data.channels != 0)
        fail("cannot write WAV file", path, "sample count is not a whole number of frames");
    // Phrased as a negated range so that NaN fails too. The bounds also keep the cast to int below
    // defined; it rounds, so 44099.6 becomes 44100.
    if (!(data.sampleRate >= 1 && data.sampleRate <= std::numeric_limits<int>::max()))
        fail("cannot write WAV file", path, "invalid sample rate");

    SF_INFO info{};
    info.samplerate = static_cast<int>(data.sampleRate + 0.5);
    info.channels = static_cast<int>(data.channels);
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SndfilePtr file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file)
        fail("cannot create WAV file", path, sf_strerror(nullptr));

    const auto frames = static_cast<sf_count_t>(data.samples.size() / data.channels);
    if (sf_writef_float(file.get(), data.samples.data(), frames) != frames)
        fail("cannot write WAV file", path, sf_strerror(file.get()));
    // Closing writes the final header; its failure means a broken file.
    if (const int error = sf_close(file.release()); error != SF_ERR_NO_ERROR)
        fail("cannot write WAV file", path, sf_error_number(error));
}

} // namespace hal
