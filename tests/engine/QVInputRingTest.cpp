/*
 * Checks the input ring on a single thread by moving numbered frames in and out, then comparing
 * the returned counts, the copied samples and the two indices. Counts and indices are in frames,
 * while sample pointers and storage offsets are in floats, so an offset is a frame number times
 * the channel count. A write or read may move fewer frames than asked and returns how many it
 * moved, which is how the tests observe full, empty and refused states. Each test makes its own
 * ring, because the indices carry over from call to call.
 */
#include "engine/QVInputRing.h"
#include "engine/QVRecord.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using RingPtr = ovelith::QVRecord<QVInputRing, QVInputRingDestroy>;

// The record compares equal to nullptr when creation refuses the sizes.
RingPtr makeRing(std::uint32_t capacity, std::uint32_t channels)
{
    return RingPtr(QVInputRingCreate(capacity, channels));
}

// Frames numbered from `first`: sample c of frame k is k * 10 + c.
std::vector<float> frames(std::uint32_t count, std::uint32_t channels, std::uint32_t first = 0)
{
    // Widening the count first keeps the product out of 32-bit arithmetic. Channel numbers below
    // 10 make every sample distinct, and these small whole numbers are exact in float, so the
    // tests can compare with equality.
    std::vector<float> samples(std::size_t(count) * channels);
    for (std::uint32_t k = 0; k < count; ++k)
        for (std::uint32_t c = 0; c < channels; ++c)
            samples[std::size_t(k) * channels + c] = float((first + k) * 10 + c);
    return samples;
}

TEST(QVInputRingTest, CreationRefusesBadSizes)
{
    struct Case {
        std::uint32_t capacity;
        std::uint32_t channels;
        bool created;
    };
    // 2^31 is a power of two like the accepted capacities, so the last case is not refused for its
    // capacity's form: 2^62 samples of four bytes are 2^64 bytes, which wraps to 0 in 64 bits.
    const Case cases[] = {
        {3, 1, false}, {0, 1, false}, {8, 0, false}, {1, 1, true}, {1024, 6, true},
        {0x80000000u, 0x80000000u, false}, // 2^31 x 2^31 frames' samples: beyond 2^62
    };
    for (const Case& c : cases) {
        RingPtr ring = makeRing(c.capacity, c.channels);
        EXPECT_EQ(ring != nullptr, c.created) << c.capacity << " x " << c.channels;
        if (ring) {
            EXPECT_EQ(ring->capacity, c.capacity);
            EXPECT_EQ(ring->channels, c.channels);
            EXPECT_EQ(ring->writeIndex.load(), 0u);
            EXPECT_EQ(ring->readIndex.load(), 0u);
        }
    }
}

TEST(QVInputRingTest, NeverOverwritesUnreadFrames)
{
    RingPtr ring = makeRing(8, 2);
    const std::vector<float> source = frames(10, 2);
    ASSERT_EQ(QVInputRingWrite(ring.get(), source.data(), 2), 2u);
    // Four floats into a stereo source is frame 2. Two of the eight slots are taken, so only six
    // more frames fit.
    EXPECT_EQ(QVInputRingWrite(ring.get(), source.data() + 4, 10), 6u);
    EXPECT_EQ(QVInputRingWrite(ring.get(), source.data(), 1), 0u);

    std::vector<float> out(8 * 2);
    ASSERT_EQ(QVInputRingRead(ring.get(), out.data(), 8), 8u);
    // Frames 0-1 from the first write, then frames 2-7 of the second.
    EXPECT_EQ(out, frames(8, 2));
    // Reading freed all eight slots, so the writer can go on.
    EXPECT_EQ(QVInputRingWrite(ring.get(), source.data(), 3), 3u);
}

TEST(QVInputRingTest, WrapsAroundTheEndInOrder)
{
    RingPtr ring = makeRing(8, 3);
    std::vector<float> scratch(6 * 3);
    // Move the indices to capacity - 2.
    ASSERT_EQ(QVInputRingWrite(ring.get(), frames(6, 3).data(), 6), 6u);
    // Draining leaves the ring empty with both indices at 6, so the next write must split.
    ASSERT_EQ(QVInputRingRead(ring.get(), scratch.data(), 6), 6u);

    const std::vector<float> source = frames(5, 3, 100);
    ASSERT_EQ(QVInputRingWrite(ring.get(), source.data(), 5), 5u);
    // Two frames at the end of the storage, three at its start.
    EXPECT_EQ(ring->samples[6 * 3], 1000.0f);
    // Slot 7 holds frame 101, so its channel 2 is 101 x 10 + 2. Slot 2 holds frame 104, whose
    // channel 1 is 1041.
    EXPECT_EQ(ring->samples[7 * 3 + 2], 1012.0f);
    EXPECT_EQ(ring->samples[0], 1020.0f);
    EXPECT_EQ(ring->samples[2 * 3 + 1], 1041.0f);

    std::vector<float> out(5 * 3);
    ASSERT_EQ(QVInputRingRead(ring.get(), out.data(), 5), 5u);
    EXPECT_EQ(out, source);
}

TEST(QVInputRingTest, ShortReadLeavesTheRestOfTheDestination)
{
    RingPtr ring = makeRing(8, 1);
    // The source has no negative samples, so -1 marks places the read left alone.
    std::vector<float> out(8, -1.0f);
    EXPECT_EQ(QVInputRingRead(ring.get(), out.data(), 8), 0u);
    ASSERT_EQ(QVInputRingWrite(ring.get(), frames(3, 1).data(), 3), 3u);
    EXPECT_EQ(QVInputRingRead(ring.get(), out.data(), 8), 3u);
    EXPECT_EQ(out, (std::vector<float>{0, 10, 20, -1, -1, -1, -1, -1}));
    EXPECT_EQ(QVInputRingRead(ring.get(), out.data(), 8), 0u);
}

TEST(QVInputRingTest, DistrustsIndicesThatBreakTheInvariant)
{
    RingPtr ring = makeRing(4, 1);
    ring->writeIndex.store(9); // 9 frames "available" in a ring of 4
    std::vector<float> out(4, -1.0f);
    // The fill comes to 9 - 0, more than the capacity. Neither side clamps it to 4; both report 0
    // frames.
    EXPECT_EQ(QVInputRingRead(ring.get(), out.data(), 4), 0u);
    EXPECT_EQ(QVInputRingWrite(ring.get(), out.data(), 1), 0u);
}

TEST(QVInputRingTest, NullArgumentsDoNothing)
{
    RingPtr ring = makeRing(4, 1);
    float sample = 1.0f;
    EXPECT_EQ(QVInputRingWrite(nullptr, &sample, 1), 0u);
    EXPECT_EQ(QVInputRingWrite(ring.get(), nullptr, 1), 0u);
    EXPECT_EQ(QVInputRingWrite(ring.get(), &sample, 0), 0u);
    EXPECT_EQ(QVInputRingRead(nullptr, &sample, 1), 0u);
    // A frame must be waiting here, or the null read below would return 0 just because the ring is
    // empty. The unchanged readIndex then shows that the frame was not consumed.
    ASSERT_EQ(QVInputRingWrite(ring.get(), &sample, 1), 1u);
    EXPECT_EQ(QVInputRingRead(ring.get(), nullptr, 1), 0u);
    EXPECT_EQ(ring->readIndex.load(), 0u);
    QVInputRingDestroy(nullptr);
}

} // namespace
