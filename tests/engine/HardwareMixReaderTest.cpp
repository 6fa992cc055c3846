/*
 * Drives a HardwareMixReader against an input ring and checks what its reads deliver, count and
 * refuse. Frames carry their own index, so a test compares the reader's buffer with a running read
 * position instead of a stored copy. Counters add up over the life of a reader, which makes the
 * order of steps part of the expectation. No converter is passed, so frames go from the ring to
 * the reader's buffer as they are.
 */
#include "engine/HardwareMixReader.h"

#include "platform/AudioDeviceError.h"

#include "tests/support/ThrownStatus.h"

#include "tests/engine/ReaderCounters.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ovelith {
namespace {

using test::countersOf;

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kMaxFrames = 512;

// The format keeps two channels whatever ringChannels says, so another count gives a source whose
// ring and format disagree.
HardwareMixSource stereoSource(std::uint32_t ringChannels = kChannels)
{
    return {std::make_shared<InputRingBuffer>(QVInputRingCreate(1024, ringChannels)),
        hal::interleavedFloatFormat(44100, kChannels)};
}

// Frame k holds (k, -k) from `first` on, so that every delivered frame says
// which one it is.
void writeFrames(QVInputRing* ring, std::uint32_t first, std::uint32_t count)
{
    std::vector<float> frames;
    for (std::uint32_t k = first; k < first + count; ++k)
        frames.insert(frames.end(), {float(k), -float(k)});
    ASSERT_EQ(QVInputRingWrite(ring, frames.data(), count), count);
}

TEST(HardwareMixReaderTest, DeliversWhatTheRingHoldsAndCountsShortReads)
{
    HardwareMixReader reader(stereoSource(), kMaxFrames, nullptr);
    QVInputRing* ring = reader.source.ring->ring;
    struct Step {
        std::uint32_t written;
        std::uint32_t wanted;
        std::uint32_t got;
        test::ReaderCounters after;
    };
    // The counters are running totals. In the third step 400 frames have been written and 356
    // read, so 44 of the 256 wanted are left and 212 go missing: 156 + 212 = 368. The last value
    // moves to the number of the latest short read: 1, then 3, then 4.
    const Step steps[] = {
        {100, 256, 100, {100, 156, 1, 1, 1, 1}},
        {300, 256, 256, {356, 156, 2, 1, 1, 1}},
        {0, 256, 44, {400, 368, 3, 2, 1, 3}},
        {0, 512, 0, {400, 880, 4, 3, 1, 4}},
    };
    std::uint32_t writtenSoFar = 0;
    std::uint32_t readSoFar = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "read call " << step.after.readCalls);
        writeFrames(ring, writtenSoFar, step.written);
        writtenSoFar += step.written;
        ASSERT_EQ(reader.read(step.wanted), step.got);
        EXPECT_EQ(countersOf(reader), step.after);
        const hal::AudioBuffer& block = reader.buffer.bufferList()->mBuffers[0];
        EXPECT_EQ(block.mNumberChannels, kChannels);
        // Two float channels make 8 bytes a frame. The size follows the frames got, not the frames
        // wanted.
        EXPECT_EQ(block.mDataByteSize, step.got * 8);
        ASSERT_EQ(block.mData, reader.buffer.storage());
        const auto* samples = static_cast<const float*>(block.mData);
        for (std::uint32_t i = 0; i < step.got; ++i) {
            ASSERT_EQ(samples[2 * i], float(readSoFar + i)) << i;
            ASSERT_EQ(samples[2 * i + 1], -float(readSoFar + i)) << i;
        }
        readSoFar += step.got;
    }
}

TEST(HardwareMixReaderTest, IgnoresReadsOfNothingOrMoreThanTheBufferHolds)
{
    HardwareMixReader reader(stereoSource(), kMaxFrames, nullptr);
    // 600 frames exceed both requests, so a result of 0 cannot come from a short ring.
    writeFrames(reader.source.ring->ring, 0, 600);
    for (const std::uint32_t wanted : {0u, kMaxFrames + 1}) {
        SCOPED_TRACE(wanted);
        EXPECT_EQ(reader.read(wanted), 0u);
        EXPECT_EQ(reader.buffer.bufferList()->mBuffers[0].mDataByteSize, 0u);
        EXPECT_EQ(countersOf(reader), (test::ReaderCounters{}));
    }
    // The ring kept its frames.
    EXPECT_EQ(reader.read(kMaxFrames), kMaxFrames);
}

TEST(HardwareMixReaderTest, RefusesSourcesItCannotRead)
{
    HardwareMixSource noRing = stereoSource();
    noRing.ring.reset();
    HardwareMixSource integerFrames = stereoSource();
    // 2 x 2 = 4 bytes a frame leaves 2 bytes a sample, where a float needs 4.
    integerFrames.format.mBytesPerFrame = 2 * kChannels;
    struct Case {
        const char* what;
        HardwareMixSource source;
        std::uint32_t maxFrames;
    };
    const Case cases[] = {
        {"no ring", noRing, kMaxFrames},
        {"ring of another channel count", stereoSource(1), kMaxFrames},
        {"frames that are not floats", integerFrames, kMaxFrames},
        {"no frames", stereoSource(), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::thrownStatus([&] { HardwareMixReader reader(c.source, c.maxFrames, nullptr); }), -50) << c.what;
    }
}

} // namespace
} // namespace ovelith
