/*
 * Renders blocks from the signal sources and compares them with formulas, with statistics of the
 * signal or with a second render. The helpers form a chain: `renderFrames` produces an interleaved
 * block, `channelOf` takes one channel out of it, and `measure` and `correlation` reduce that to
 * numbers a test can bound. The sample at a given frame must depend on the frame number alone and
 * not on earlier calls, which is why the tests can start anywhere and repeat a render. The
 * file-based cases write small WAV files into the fixture's temporary directory, with sample
 * values that tell their own frame and channel.
 */
#include "platform/virtual/SignalSource.h"
#include "platform/AudioThread.h"
#include "platform/virtual/WavFile.h"
#include "tests/support/AudioThreadCounters.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace hal {
namespace {

std::vector<float> renderFrames(const SignalSource& source, std::uint32_t channels, std::uint32_t frames,
    std::uint64_t startFrame = 0, double sampleRate = 48000)
{
    // Non-zero to start with, so that a render that writes nothing shows.
    std::vector<float> samples(std::size_t{channels} * frames, 7.0f);
    source.render(samples.data(), channels, frames, startFrame, sampleRate);
    return samples;
}

// Steps through the interleaved samples from the channel's own offset: channel 1 of 3 takes the
// indices 1, 4, 7 and so on.
std::vector<float> channelOf(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t channel)
{
    std::vector<float> samples;
    for (std::size_t i = channel; i < interleaved.size(); i += channels)
        samples.push_back(interleaved[i]);
    return samples;
}

struct Measurement {
    int risingCrossings = 0;
    double mean = 0;
    double rms = 0;
    float peak = 0;
};

// Needs at least one sample, since the mean and the level divide by the count.
Measurement measure(const std::vector<float>& samples)
{
    Measurement m;
    double sum = 0;
    double squares = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sum += samples[i];
        // Summed in double, so that the rounding of tens of thousands of float products does not
        // disturb the tight level checks.
        squares += double{samples[i]} * samples[i];
        m.peak = std::max(m.peak, std::abs(samples[i]));
        // A crossing needs a negative sample before it, so a sine that begins at 0 has its first
        // rise uncounted. One second of 440 Hz gives 439 crossings, which is why the tests allow a
        // difference of 1.
        if (i > 0 && samples[i - 1] < 0 && samples[i] >= 0)
            ++m.risingCrossings;
    }
    m.mean = sum / static_cast<double>(samples.size());
    m.rms = std::sqrt(squares / static_cast<double>(samples.size()));
    return m;
}

// Over the length of the shorter one.
double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    // The means are not removed, so this suits signals centred on zero: 1 for equal ones, near 0
    // for unrelated ones. An all-zero input would divide zero by zero.
    double ab = 0;
    double aa = 0;
    double bb = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += double{a[i]} * b[i];
        aa += double{a[i]} * a[i];
        bb += double{b[i]} * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

class SignalSourceTest : public testing::Test {
protected:
    // A file whose sample at (frame f, channel c) is f + c / 10.
    std::filesystem::path writeNumberedFile(std::uint32_t channels, std::uint32_t frames)
    {
        // Frame 3 of channel 1 holds 3.1, so a wrong sample shows where it came from. The file
        // name carries just the channel count: a second call with the same count replaces the
        // first file.
        WavData data{44100, channels, {}};
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
                data.samples.push_back(static_cast<float>(f) + static_cast<float>(c) / 10.0f);
        const std::filesystem::path path = directory / ("numbered-" + std::to_string(channels) + ".wav");
        writeWavFile(path, data);
        return path;
    }

    ovelith::test::TemporaryDirectory directory;
};

TEST_F(SignalSourceTest, BlocksOfAnySizeRenderTheSameFrames)
{
    const struct {
        const char* name;
        SignalSource source;
    } kinds[] = {
        {"silence", SignalSource()},
        {"sine", SignalSource::sine(997.3, 0.5f)},
        {"tones", SignalSource::tones({{440, 0.5f}, {1234.5, 0.25f}})},
        {"noise", SignalSource::noise(0.5f, 42)},
        {"demo", SignalSource::demo()},
        {"file", SignalSource::wavFile(writeNumberedFile(2, 37))},
    };
    // More channels than the two tones or the two file channels, so the wrap-around of channels is
    // covered too.
    constexpr std::uint32_t channels = 3;
    constexpr std::uint32_t frames = 1000;
    constexpr std::array<std::uint32_t, 6> pieces{1, 7, 31, 100, 3, 257};
    // The second start straddles 2^32 frames.
    for (const std::uint64_t start : {std::uint64_t{0}, (std::uint64_t{1} << 32) - 500}) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + " from frame " + std::to_string(start));
            // From the second start a frame counter cut to 32 bits would fall back to 0 after 500
            // of the 1000 frames.
            const std::vector<float> whole = renderFrames(kind.source, channels, frames, start);
            std::vector<float> split(whole.size(), 7.0f);
            std::uint32_t done = 0;
            for (std::size_t p = 0; done < frames; ++p) {
                // One pass over the sizes covers 399 frames. After two passes and five more pieces
                // 940 are done, and the piece of 257 is cut to the remaining 60.
                const std::uint32_t piece = std::min(pieces[p % pieces.size()], frames - done);
                // The source is told where each piece starts and keeps no position of its own, so
                // the start has to advance by what is already done.
                kind.source.render(split.data() + std::size_t{done} * channels, channels, piece, start + done, 48000);
                done += piece;
            }
            EXPECT_EQ(split, whole);
        }
    }
}

TEST_F(SignalSourceTest, RenderingNeitherAllocatesNorLocks)
{
    // All sources, the file's included, are built before the counter exists, because loading and
    // construction may allocate.
    const SignalSource kinds[] = {SignalSource(), SignalSource::sine(440, 0.5f), SignalSource::noise(0.5f, 1),
        SignalSource::demo(), SignalSource::wavFile(writeNumberedFile(2, 37))};
    std::vector<float> buffer(512 * 2);
    const ovelith::test::AudioThreadCounter counter;
    {
        // Marks this thread as an audio thread for the renders alone. The scope closes before the
        // expectations, which are free to allocate.
        const AudioThreadScope audioThread;
        for (const SignalSource& source : kinds)
            source.render(buffer.data(), 2, 512, 1000, 48000);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().locks, 0u);
    EXPECT_EQ(counter.counts().systemCalls, 0u);
}

TEST_F(SignalSourceTest, SineHasItsFrequencyLevelAndStartPhase)
{
    const struct {
        double frequency;
        float amplitude;
        double sampleRate;
    } cases[] = {{440, 0.25f, 44100}, {1000, 0.5f, 48000}, {5000, 1.0f, 96000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz at " + std::to_string(c.sampleRate));
        // With exactly one second of samples the number of crossings equals the frequency, give or
        // take the one at the edge.
        const auto frames = static_cast<std::uint32_t>(c.sampleRate); // one second
        const std::vector<float> samples
            = renderFrames(SignalSource::sine(c.frequency, c.amplitude), 1, frames, 0, c.sampleRate);
        const Measurement m = measure(samples);
        EXPECT_NEAR(m.risingCrossings, c.frequency, 1);
        // A sine's level is its amplitude divided by the square root of 2, for example 0.3536 for
        // 0.5.
        EXPECT_NEAR(m.rms, c.amplitude / std::numbers::sqrt2, 1e-4 * c.amplitude);
        EXPECT_LE(m.peak, c.amplitude);
        // Some sample falls close enough to the crest in each case: 1000 Hz at 48000 reaches it at
        // frame 12, a quarter of its 48-frame cycle.
        EXPECT_GT(m.peak, 0.999f * c.amplitude);
        // Phase 0 at frame 0, rising.
        EXPECT_EQ(samples[0], 0.0f);
        // The second sample fixes direction and step size. For 1000 Hz at 48000 and amplitude 0.5
        // it is about 0.0653, and a falling sine would have the opposite sign.
        EXPECT_NEAR(samples[1], c.amplitude * std::sin(2 * std::numbers::pi * c.frequency / c.sampleRate), 1e-6);
    }
}

TEST_F(SignalSourceTest, SineStaysExactFarFromTheStart)
{
    constexpr long double frequency = 997.3L;
    constexpr long double amplitude = 0.8L;
    constexpr long double sampleRate = 44100;
    const SignalSource sine = SignalSource::sine(static_cast<double>(frequency), static_cast<float>(amplitude));
    // At frame 1,000,000,000 the sine has run through about 22.6 million cycles, so a phase kept
    // in too few digits would have lost its fraction. The second start lies beyond 2^32.
    for (const std::uint64_t start : {std::uint64_t{1'000'000'000}, std::uint64_t{4'294'967'296} + 17}) {
        SCOPED_TRACE(start);
        const std::vector<float> samples = renderFrames(sine, 1, 64, start, static_cast<double>(sampleRate));
        for (std::uint32_t i = 0; i < samples.size(); ++i) {
            // Whole cycles are taken off before the sine is computed, which keeps its argument
            // below one turn and the reference precise at large frame numbers.
            const long double cycles
                = std::fmod(frequency * static_cast<long double>(start + i), sampleRate) / sampleRate;
            const long double expected = amplitude * std::sin(2 * std::numbers::pi_v<long double> * cycles);
            EXPECT_NEAR(samples[i], static_cast<double>(expected), 1e-6) << "frame " << start + i;
        }
    }
}

TEST_F(SignalSourceTest, NoiseIsUniformPerChannelAndReproducible)
{
    constexpr float amplitude = 0.5f;
    constexpr std::uint32_t frames = 48000;
    const std::vector<float> samples = renderFrames(SignalSource::noise(amplitude, 7), 2, frames, 1000);
    const std::vector<float> left = channelOf(samples, 2, 0);
    const std::vector<float> right = channelOf(samples, 2, 1);
    for (const std::vector<float>* channel : {&left, &right}) {
        const Measurement m = measure(*channel);
        EXPECT_LE(m.peak, amplitude);
        EXPECT_GT(m.peak, 0.99f * amplitude);
        EXPECT_NEAR(m.mean, 0, 0.01);
        // The level of a uniform distribution is its limit divided by the square root of 3, here
        // about 0.2887. A sine or a two-valued signal with the same peak would miss it.
        EXPECT_NEAR(m.rms, amplitude / std::numbers::sqrt3, 0.01);
        // Ten equal bins over [-amplitude, amplitude] each hold about a tenth.
        std::array<int, 10> bins{};
        // Maps the range to 0 to 10: -0.5 goes to bin 0 and 0.22 to bin 7. A sample of exactly 0.5
        // would give 10, so the index is held at 9.
        for (float s : *channel)
            ++bins[std::min<std::size_t>(9, static_cast<std::size_t>((s + amplitude) / (2 * amplitude) * 10))];
        // Each bin should hold 4800 of the 48000 samples, with 480 allowed either way.
        for (int count : bins)
            EXPECT_NEAR(count, frames / 10, frames / 100);
        // Neighbouring frames are unrelated.
        const std::vector<float> next(channel->begin() + 1, channel->end());
        // Compares the channel with itself moved by one frame. For 48000 unrelated samples the
        // result scatters by about 0.005, so the limit of 0.03 leaves ample room for chance.
        EXPECT_NEAR(correlation(*channel, next), 0, 0.03);
    }
    EXPECT_NEAR(correlation(left, right), 0, 0.03);

    // The same seed and start frame must give identical samples, while even the neighbouring seed
    // 8 must give an unrelated signal.
    EXPECT_EQ(renderFrames(SignalSource::noise(amplitude, 7), 2, frames, 1000), samples);
    const std::vector<float> otherSeed = renderFrames(SignalSource::noise(amplitude, 8), 2, frames, 1000);
    EXPECT_NEAR(correlation(channelOf(otherSeed, 2, 0), left), 0, 0.03);
}

TEST_F(SignalSourceTest, TonesPlayOnePerChannelAndRepeat)
{
    const SignalSource source = SignalSource::tones({{440, 0.5f}, {1000, 0.25f}});
    // Two tones on three channels: channel 2 wraps round to the first tone and must equal channel
    // 0 sample for sample.
    const std::vector<float> samples = renderFrames(source, 3, 48000);
    const struct {
        std::uint32_t channel;
        int frequency;
        float amplitude;
    } expected[] = {{0, 440, 0.5f}, {1, 1000, 0.25f}, {2, 440, 0.5f}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.channel);
        const Measurement m = measure(channelOf(samples, 3, e.channel));
        EXPECT_NEAR(m.risingCrossings, e.frequency, 1);
        EXPECT_NEAR(m.rms, e.amplitude / std::numbers::sqrt2, 1e-4);
    }
    EXPECT_EQ(channelOf(samples, 3, 2), channelOf(samples, 3, 0));
}

TEST_F(SignalSourceTest, DemoIsQuietAudibleStereoThatMoves)
{
    constexpr double sampleRate = 48000;
    constexpr std::uint32_t frames = 10 * 48000;
    const std::vector<float> samples = renderFrames(SignalSource::demo(), 2, frames, 0, sampleRate);
    const std::vector<float> left = channelOf(samples, 2, 0);
    const std::vector<float> right = channelOf(samples, 2, 1);
    for (const std::vector<float>* channel : {&left, &right}) {
        const Measurement m = measure(*channel);
        EXPECT_LE(m.peak, 0.3f);
        EXPECT_GT(m.rms, 0.03);
        EXPECT_NEAR(m.mean, 0, 0.001);
    }
    // If both sides carried the same signal, their difference would be zero throughout. A level
    // above 0.01 shows real stereo.
    std::vector<float> difference(frames);
    std::transform(left.begin(), left.end(), right.begin(), difference.begin(), std::minus<>());
    EXPECT_GT(measure(difference).rms, 0.01);

    // The level of each side moves: half-second windows over the ten seconds span a range.
    for (const std::vector<float>* channel : {&left, &right}) {
        std::vector<double> levels;
        // The loop ends on equality, so the frame count must be a multiple of 24000. The 480000
        // frames here make 20 windows.
        for (auto window = channel->begin(); window != channel->end(); window += 24000)
            levels.push_back(measure(std::vector<float>(window, window + 24000)).rms);
        const auto [quietest, loudest] = std::minmax_element(levels.begin(), levels.end());
        EXPECT_GT(*loudest, 1.2 * *quietest);
    }
}

TEST_F(SignalSourceTest, SilenceIsZeroOnEveryChannel)
{
    // A default source and an empty list of tones must both write zeros. `renderFrames` fills the
    // block with 7 beforehand, so a render that skipped a channel would fail.
    for (const SignalSource& source : {SignalSource(), SignalSource::tones({})}) {
        const std::vector<float> samples = renderFrames(source, 4, 256, 123456);
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
    }
}

TEST_F(SignalSourceTest, FilePlaysLoopedWithChannelsMappedModulo)
{
    constexpr std::uint32_t fileFrames = 5;
    const struct {
        std::uint32_t fileChannels;
        // The cases cover more device channels than file channels, where channel 2 repeats channel
        // 0, a mono file on both sides, and a third file channel that is never heard.
        std::uint32_t deviceChannels;
    } cases[] = {{2, 3}, {1, 2}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fileChannels) + " file channels on " + std::to_string(c.deviceChannels));
        const std::filesystem::path path = writeNumberedFile(c.fileChannels, fileFrames);
        const SignalSource loaded = SignalSource::wavFile(path);
        // The samples live in memory, shared by copies: the file is not needed any more.
        const SignalSource source = loaded;
        std::filesystem::remove(path);

        // Starting at frame 3 of a 5-frame file, the 12 frames run 3, 4, 0, 1, 2 and on to 4, so
        // the loop point is passed more than once.
        constexpr std::uint64_t start = 3;
        constexpr std::uint32_t frames = 12;
        // The device rate differs from the file's: frames play as they are.
        const std::vector<float> samples = renderFrames(source, c.deviceChannels, frames, start, 48000);
        for (std::uint32_t i = 0; i < frames; ++i)
            for (std::uint32_t ch = 0; ch < c.deviceChannels; ++ch) {
                // Uses the same float arithmetic as `writeNumberedFile`, so exact equality is a
                // fair demand.
                const float expected
                    = static_cast<float>((start + i) % fileFrames) + static_cast<float>(ch % c.fileChannels) / 10.0f;
                EXPECT_EQ(samples[std::size_t{i} * c.deviceChannels + ch], expected) << "frame " << i << " ch " << ch;
            }
    }
}

TEST_F(SignalSourceTest, FileThatCannotBePlayedThrowsNamingIt)
{
    const std::filesystem::path missing = directory / "missing.wav";
    const std::filesystem::path empty = directory / "empty.wav";
    // A WAV file with a format but no frames: there is nothing to loop over, so it must be refused
    // like a missing one.
    writeWavFile(empty, WavData{48000, 2, {}});
    const std::filesystem::path text = directory / "text.wav";
    {
        std::FILE* file = std::fopen(text.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("not audio at all, just some words", file);
        std::fclose(file);
    }
    for (const std::filesystem::path& path : {missing, empty, text}) {
        SCOPED_TRACE(path.string());
        try {
            // The error has to come when the source is made. Nothing is rendered here, so a
            // failure put off until then would count as no exception.
            SignalSource::wavFile(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // The message must hold the full path, so that the user can tell which file was
            // refused.
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace hal
