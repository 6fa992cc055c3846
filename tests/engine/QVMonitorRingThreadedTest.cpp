#include "engine/MonitorTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// A writer thread and a reader thread move a triangle wave (rising and
// falling by 1 per frame between 0 and 2048, on both channels) through the
// ring at equal rates, in blocks of varying size. Both pace themselves so
// that the ring neither overflows nor runs dry; the reader then must see a
// continuous wave: away from its corners, consecutive outputs one frame
// apart (no frame lost or repeated, no resync), and no underrun.
TEST(QVMonitorRingThreadedTest, DeliversAContinuousStream)
{
    constexpr std::uint32_t kBlock = 256;
    constexpr std::uint32_t kPeriod = 2048;
    constexpr std::uint64_t kOutputFrames = 12000000;
    const ovelith::MonitorTap tap(QVMonitorRingCreate(kBlock, kBlock, 48000, 48000));
    QVMonitorRing* const ring = tap.ring;
    ASSERT_NE(ring, nullptr);
    const std::uint64_t latency = ring->latencyFrames;
    std::atomic<bool> done{false};
    // Both sides on one 48 kHz clock.
    auto frameTime = [](std::uint64_t frame) { return frame * 1'000'000'000 / 48000; };
    auto triangle = [](std::uint64_t frame) {
        const auto phase = std::uint32_t(frame % (2 * kPeriod));
        return float(phase < kPeriod ? phase : 2 * kPeriod - phase);
    };

    std::thread writer([&] {
        std::minstd_rand random(5);
        std::vector<float> block(2 * kBlock);
        std::uint64_t next = 0;
        while (!done.load(std::memory_order_relaxed)) {
            if (next - ring->releaseIndex.load(std::memory_order_acquire) >= 2 * latency) {
                std::this_thread::yield();
                continue;
            }
            const std::uint32_t size = 1 + random() % kBlock;
            for (std::uint32_t i = 0; i < size; ++i)
                block[2 * i] = block[2 * i + 1] = triangle(next + i);
            next += QVMonitorRingWrite(ring, block.data(), size, frameTime(next));
        }
    });

    std::minstd_rand random(6);
    std::vector<float> out(2 * kBlock);
    std::uint64_t rendered = 0;
    std::uint64_t checkedPairs = 0;
    std::uint64_t badSteps = 0;
    std::uint64_t underruns = 0;
    float previous = -1.0f;
    while (rendered < kOutputFrames) {
        const std::uint32_t size = 1 + random() % kBlock;
        // Render only when the block's newest taps are written (the first
        // block: when the ring holds its latency).
        const double needed = ring->started ? ring->readPosition + size * 1.01 + 26 : double(latency);
        if (double(ring->writeIndex.load(std::memory_order_acquire)) < needed) {
            std::this_thread::yield();
            continue;
        }
        const bool wasStarted = ring->started == 1;
        // Due when the newest frame it has seen is.
        QVMonitorRingRender(ring, out.data(), size, 2, frameTime(ring->writeIndex.load(std::memory_order_acquire)));
        underruns += wasStarted && ring->started == 0;
        for (std::uint32_t i = 0; i < size; ++i) {
            const float value = out[2 * i];
            ASSERT_EQ(value, out[2 * i + 1]);
            // Away from the corners the interpolated wave is a clean ramp.
            auto isClean = [](float v) { return v > 30.0f && v < kPeriod - 30.0f; };
            if (isClean(value) && isClean(previous)) {
                ++checkedPairs;
                const float step = std::fabs(value - previous);
                badSteps += step < 0.99f || step > 1.01f;
            }
            previous = value;
        }
        rendered += size;
    }
    done.store(true, std::memory_order_relaxed);
    writer.join();

    EXPECT_EQ(underruns, 0u);
    EXPECT_EQ(badSteps, 0u);
    // Each half period has about 1990 clean pairs of 2048.
    EXPECT_GT(checkedPairs, kOutputFrames * 9 / 10);
}

} // namespace
