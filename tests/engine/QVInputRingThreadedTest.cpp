#include "engine/InputRingBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// A full or empty ring waits by sleeping, not by yielding: on a loaded
// machine a yielding thread keeps the other one from running for a whole
// time slice per frame block (measured 600 s instead of 0.2 s).
void waitForTheOtherSide()
{
    std::this_thread::sleep_for(std::chrono::microseconds(20));
}

// One writer and one reader thread move a numbered sequence through a small
// ring in blocks of varying size; the reader checks that every frame arrives
// once, in order and whole.
TEST(QVInputRingThreadedTest, MovesEveryFrameInOrder)
{
    constexpr std::uint32_t kChannels = 3;
    // Wraps the ring about 16 000 times and the sample numbering twice.
    constexpr std::uint32_t kTotalFrames = 1 << 22;
    const ovelith::InputRingBuffer buffer(QVInputRingCreate(256, kChannels));
    QVInputRing* const ring = buffer.ring;
    ASSERT_NE(ring, nullptr);

    // Sample c of frame k: (k mod 2^21) * 4 + c, exact in float.
    auto sampleOf = [](std::uint32_t frame, std::uint32_t channel) { return float((frame & 0x1fffff) * 4u + channel); };

    std::thread writer([&] {
        std::minstd_rand random(1);
        std::vector<float> block(std::size_t(300) * kChannels);
        std::uint32_t next = 0;
        while (next < kTotalFrames) {
            const std::uint32_t size = std::min<std::uint32_t>(1 + random() % 300, kTotalFrames - next);
            for (std::uint32_t k = 0; k < size; ++k)
                for (std::uint32_t c = 0; c < kChannels; ++c)
                    block[std::size_t(k) * kChannels + c] = sampleOf(next + k, c);
            std::uint32_t stored = 0;
            while (stored < size) {
                const std::uint32_t n
                    = QVInputRingWrite(ring, block.data() + std::size_t(stored) * kChannels, size - stored);
                if (n == 0)
                    waitForTheOtherSide();
                stored += n;
            }
            next += size;
        }
    });

    std::minstd_rand random(2);
    std::vector<float> block(std::size_t(300) * kChannels);
    std::uint32_t expected = 0;
    std::uint32_t mismatches = 0;
    while (expected < kTotalFrames) {
        const std::uint32_t got = QVInputRingRead(ring, block.data(), 1 + random() % 300);
        if (got == 0)
            waitForTheOtherSide();
        for (std::uint32_t k = 0; k < got; ++k, ++expected)
            for (std::uint32_t c = 0; c < kChannels; ++c)
                mismatches += block[std::size_t(k) * kChannels + c] != sampleOf(expected, c);
    }
    writer.join();

    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(expected, kTotalFrames);
    EXPECT_EQ(ring->writeIndex.load(), kTotalFrames);
    EXPECT_EQ(ring->readIndex.load(), kTotalFrames);
}

} // namespace
