// A drift follower between a capture writing blocks on its clock and a
// mixer reading on its own, the two stepped in time order on a simulated
// clock: once settled, clocks that agree give bit-exact copies; a block lost
// or gained on either side once (an xrun) is taken as the new working point
// and glided back, where correcting it would bend the pitch by up to 1 %.

#include "engine/QVDriftResampler.h"

#include "engine/InputRingBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

enum class Event { none, lostWriterBlock, extraWriterBlock, lostReaderCycle };

struct Link {
    double rate = 44100; // the capture device's
    std::uint32_t writerFrames = 1024;
    // Device frames a mixer cycle takes: 1024 frames at 48 kHz.
    std::uint32_t readerFrames = 941;
    std::uint32_t channels = 2;
    // How far the mixer's clock is off the device's.
    double readerDriftPPM = 0;
    Event event = Event::none;
    double eventAt = 15; // seconds, after the loop has settled
};

constexpr double kToneHz = 997;

// What the reads gave from `watchFrom` seconds on.
struct Outcome {
    double largestSpeedCorrection = 0; // |drift| at its largest
    std::uint32_t shortReads = 0; // reads after the start that came up short
    std::uint64_t refusedFrames = 0; // frames the ring had no room for
    std::uint64_t discardedFrames = 0;
    std::uint64_t acceptedJumps = 0;
    // Frames delivered from `watchFrom` on.
    std::vector<float> counts; // channel 0, with more than one
    std::vector<float> tone; // the last channel
};

// Frame k of the capture holds a 997 Hz tone on its last channel and, with
// more than one channel, k on channel 0 (exact in a float up to 2^24 frames,
// six minutes at 44.1 kHz: a plain copy delivers consecutive whole numbers).
Outcome run(const Link& link, double seconds, double watchFrom)
{
    const std::uint32_t channels = link.channels;
    const ovelith::InputRingBuffer ring(QVInputRingCreate(8192, channels));
    QVDriftResampler* const resampler
        = QVDriftResamplerCreate(channels, link.readerFrames, link.readerFrames, link.writerFrames, 0, link.rate);
    std::vector<float> block(std::size_t(link.writerFrames) * channels);
    std::vector<float> out(std::size_t(link.readerFrames) * channels);
    const double writerPeriod = link.writerFrames / link.rate;
    const double readerPeriod = link.readerFrames / link.rate / (1 + link.readerDriftPPM / 1e6);
    Outcome outcome;
    std::uint64_t written = 0;
    double nextWrite = 0;
    double nextRead = 0.3 * readerPeriod;
    bool eventDue = link.event != Event::none;
    while (std::min(nextWrite, nextRead) < seconds) {
        if (nextWrite <= nextRead) {
            int blocks = 1;
            if (eventDue && nextWrite >= link.eventAt && link.event != Event::lostReaderCycle) {
                blocks = link.event == Event::lostWriterBlock ? 0 : 2;
                eventDue = false;
            }
            // A lost block's time passes at the device all the same.
            if (blocks == 0)
                written += link.writerFrames;
            for (int b = 0; b < blocks; ++b) {
                for (std::uint32_t i = 0; i < link.writerFrames; ++i) {
                    const double k = double(written + i);
                    block[std::size_t(i) * channels] = float(k);
                    block[std::size_t(i) * channels + channels - 1]
                        = float(0.5 * std::sin(2 * M_PI * kToneHz * k / link.rate));
                }
                const auto stored = QVInputRingWrite(ring.ring, block.data(), link.writerFrames);
                outcome.refusedFrames += link.writerFrames - stored;
                written += link.writerFrames;
            }
            nextWrite += writerPeriod;
            continue;
        }
        if (eventDue && link.event == Event::lostReaderCycle && nextRead >= link.eventAt) {
            eventDue = false;
            nextRead += readerPeriod;
            continue;
        }
        const bool started = resampler->started != 0;
        const auto got = QVDriftResamplerRead(resampler, ring.ring, out.data(), link.readerFrames);
        if (started && got < link.readerFrames)
            ++outcome.shortReads;
        if (nextRead >= watchFrom) {
            outcome.largestSpeedCorrection = std::max(outcome.largestSpeedCorrection, std::abs(resampler->drift));
            for (std::uint32_t i = 0; i < got; ++i) {
                if (channels > 1)
                    outcome.counts.push_back(out[std::size_t(i) * channels]);
                outcome.tone.push_back(out[std::size_t(i) * channels + channels - 1]);
            }
        }
        nextRead += readerPeriod;
    }
    outcome.discardedFrames = resampler->discardedFrames;
    outcome.acceptedJumps = resampler->acceptedJumps;
    QVDriftResamplerDestroy(resampler);
    return outcome;
}

// The first of `frames` from `from` on that is not the one before it plus
// 1, or the size.
std::size_t firstInexact(const std::vector<float>& frames, std::size_t from = 0)
{
    for (std::size_t i = std::max<std::size_t>(from, 1); i < frames.size(); ++i)
        if (frames[i] != frames[i - 1] + 1)
            return i;
    return frames.size();
}

// Places where the tone is not smooth: a frame skipped or repeated, or a
// step between two ways of reading, bends its curve far more than a 997 Hz
// sine's own curvature (0.01 at 44.1 kHz). Consecutive bent frames are one
// place.
std::size_t steps(const std::vector<float>& tone)
{
    std::size_t found = 0;
    bool bent = false;
    for (std::size_t i = 2; i < tone.size(); ++i) {
        const bool bends = std::abs(tone[i] - 2 * tone[i - 1] + tone[i - 2]) > 0.02;
        found += bends && !bent;
        bent = bends;
    }
    return found;
}

TEST(QVDriftResamplerTest, ClocksThatAgreeGiveBitExactCopies)
{
    struct Case {
        std::uint32_t writerFrames;
        std::uint32_t readerFrames;
        double rate;
        std::uint32_t channels;
    };
    for (const Case& c : {Case{1024, 941, 44100, 2}, Case{441, 470, 44100, 2}, Case{1024, 1024, 48000, 4}}) {
        SCOPED_TRACE(testing::Message() << c.writerFrames << "-frame blocks into " << c.readerFrames << "-frame reads");
        const Outcome outcome = run(
            {.rate = c.rate, .writerFrames = c.writerFrames, .readerFrames = c.readerFrames, .channels = c.channels},
            20, 2);
        EXPECT_EQ(outcome.largestSpeedCorrection, 0.0);
        ASSERT_GT(outcome.counts.size(), 17 * c.rate);
        EXPECT_EQ(firstInexact(outcome.counts), outcome.counts.size());
        EXPECT_EQ(steps(outcome.tone), 0u);
        EXPECT_EQ(outcome.shortReads, 0u);
    }
}

TEST(QVDriftResamplerTest, AJumpOfABlockIsGlidedBackInsteadOfBendingThePitch)
{
    struct Case {
        Event event;
        double readerDriftPPM;
    };
    const Case cases[] = {
        {Event::lostWriterBlock, 0},
        {Event::extraWriterBlock, 0},
        {Event::lostReaderCycle, 0},
        {Event::lostWriterBlock, 100},
        {Event::extraWriterBlock, -100},
        {Event::lostReaderCycle, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "event " << int(c.event) << " at " << c.readerDriftPPM << " ppm");
        // The glide takes a block and the dead band back in about 90 s.
        const Outcome outcome = run({.readerDriftPPM = c.readerDriftPPM, .event = c.event}, 130, 12);
        // The clocks' own difference and the glide, never the limit.
        EXPECT_LE(outcome.largestSpeedCorrection, 0.0005 + std::abs(c.readerDriftPPM) / 1e6);
        EXPECT_EQ(outcome.acceptedJumps, 1u);
        EXPECT_EQ(outcome.shortReads, 0u);
        EXPECT_EQ(outcome.refusedFrames, 0u);
        EXPECT_EQ(outcome.discardedFrames, 0u);
        // Smooth all along but for the lost block itself.
        EXPECT_EQ(steps(outcome.tone), c.event == Event::lostWriterBlock ? 1u : 0u);
        // Back to plain copies once glided back, when the clocks agree.
        if (c.readerDriftPPM == 0) {
            const std::size_t lastSeconds = 15 * 44100;
            ASSERT_GT(outcome.counts.size(), lastSeconds);
            EXPECT_EQ(firstInexact(outcome.counts, outcome.counts.size() - lastSeconds), outcome.counts.size());
        }
    }
}

TEST(QVDriftResamplerTest, ClocksFurtherApartThanTheGlideAreFollowedAsBefore)
{
    // Equal blocks on clocks 0.5 % apart: the two sides' cycles pass each
    // other every two seconds, each time moving the fill seen at a read by a
    // block. That is the drift the loop follows, not a jump.
    for (const auto& [ppm, channels] : {std::pair{5000.0, 1u}, std::pair{-5000.0, 2u}, std::pair{5000.0, 3u}}) {
        SCOPED_TRACE(testing::Message() << ppm << " ppm, " << channels << " channels");
        const Outcome outcome = run(
            {.rate = 48000, .writerFrames = 1024, .readerFrames = 1024, .channels = channels, .readerDriftPPM = ppm},
            60, 20);
        EXPECT_EQ(outcome.acceptedJumps, 0u);
        EXPECT_EQ(outcome.shortReads, 0u);
        EXPECT_EQ(outcome.refusedFrames, 0u);
        EXPECT_EQ(outcome.discardedFrames, 0u);
        EXPECT_LE(outcome.largestSpeedCorrection, 2 * std::abs(ppm) / 1e6);
        EXPECT_EQ(steps(outcome.tone), 0u);
    }
}

} // namespace
