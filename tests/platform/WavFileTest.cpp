/*
 * Holds the WAV reader and writer to exact round trips, to the scaling of 16-bit samples and to
 * errors that name the path. The tests write into a temporary directory that the fixture owns.
 * libsndfile serves as an independent check beside the two functions: it confirms the stored
 * format of a written file, and it makes the integer file that the float writer does not produce.
 */
#include "platform/virtual/WavFile.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace hal {
namespace {

class WavFileTest : public testing::Test {
protected:
    ovelith::test::TemporaryDirectory directory;
};

// Expects `operation` to throw a std::runtime_error that names `path`.
template <typename Operation> void expectErrorNaming(const std::filesystem::path& path, Operation operation)
{
    // An exception of another type is not caught here and fails the test in GoogleTest itself.
    try {
        operation();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
}

TEST_F(WavFileTest, WrittenFilesReadBackExactly)
{
    // Values a 16-bit or normalising path would change: out of range, tiny, not representable in fewer bits.
    constexpr std::array<float, 8> values{
        0.0f, -1.0f, 1.0f, 2.5f, -3.75f, 1e-30f, 0.123456789f, std::numeric_limits<float>::min()};
    // The last case has no frames at all. Since the cases share one path, it also has to replace
    // the 17 * 6 = 102 samples of the case before it.
    const struct {
        double sampleRate;
        std::uint32_t channels;
        std::uint32_t frames;
    } cases[] = {{44100, 1, 8}, {48000, 2, 1000}, {96000, 6, 17}, {22050, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.sampleRate));
        WavData written{c.sampleRate, c.channels, {}};
        // Each pass through the eight values gets its own factor: samples 0 to 7 are multiplied by
        // 1, samples 8 to 15 by 2, so sample 9 is -1.0 * 2 = -2.0. Data shifted by a whole block
        // would therefore not compare equal.
        for (std::size_t i = 0; i < std::size_t{c.frames} * c.channels; ++i)
            written.samples.push_back(values[i % values.size()] * static_cast<float>(1 + i / values.size()));
        const std::filesystem::path path = directory / "round-trip.wav";
        writeWavFile(path, written);

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        sf_close(file);

        const WavData read = readWavFile(path);
        EXPECT_EQ(read.sampleRate, c.sampleRate);
        EXPECT_EQ(read.channels, c.channels);
        EXPECT_EQ(read.samples, written.samples);
    }
}

TEST_F(WavFileTest, IntegerFilesReadAsScaledFloats)
{
    const std::filesystem::path path = directory / "pcm16.wav";
    // Dividing by 32768 gives the expected floats: 16384 becomes 0.5 and -32768 exactly -1.0,
    // while 32767 stays just below 1.0.
    constexpr std::array<short, 6> pcm{0, 16384, -16384, 32767, -32768, 1}; // 3 stereo frames
    SF_INFO info{};
    info.samplerate = 32000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(file, pcm.data(), 3), 3);
    sf_close(file);

    const WavData read = readWavFile(path);
    EXPECT_EQ(read.sampleRate, 32000);
    EXPECT_EQ(read.channels, 2u);
    EXPECT_EQ(read.samples, (std::vector<float>{0.0f, 0.5f, -0.5f, 32767.0f / 32768, -1.0f, 1.0f / 32768}));
}

TEST_F(WavFileTest, FailuresThrowNamingTheFile)
{
    const std::filesystem::path missing = directory / "missing.wav";
    expectErrorNaming(missing, [&] { readWavFile(missing); });

    const std::filesystem::path noDirectory = directory / "no-such-directory" / "out.wav";
    const WavData stereo{48000, 2, {0.1f, 0.2f}};
    expectErrorNaming(noDirectory, [&] { writeWavFile(noDirectory, stereo); });
    EXPECT_FALSE(std::filesystem::exists(noDirectory));

    // Data that is not whole frames, or has no rate, is refused before anything is written.
    const std::filesystem::path target = directory / "refused.wav";
    // Three samples do not fill frames of two channels, the second has no channels, and the third
    // has a rate of 0.
    const WavData invalid[] = {{48000, 2, {0.1f, 0.2f, 0.3f}}, {48000, 0, {}}, {0, 1, {0.1f}}};
    for (const WavData& data : invalid) {
        expectErrorNaming(target, [&] { writeWavFile(target, data); });
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}

} // namespace
} // namespace hal
