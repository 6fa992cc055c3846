#include "engine/QVMonitorRing.h"
#include "engine/QVRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using RingPtr = ovelith::QVRecord<QVMonitorRing, QVMonitorRingDestroy>;

RingPtr makeRing(std::uint32_t sourceFrames, std::uint32_t outputFrames, double sourceRate, double outputRate)
{
    return RingPtr(QVMonitorRingCreate(sourceFrames, outputFrames, sourceRate, outputRate));
}

const float* row(const QVMonitorRing& ring, std::uint32_t phase)
{
    return ring.filterTable + std::size_t(phase) * kQVMonitorRingTaps;
}

// The host time at which source frame `frame` is due, for a writer on the
// host's clock whose first frame was due at 0.
std::uint64_t timeOf(const QVMonitorRing& ring, std::uint64_t frame)
{
    return std::uint64_t(std::llround(double(frame) * 1e9 / (ring.ratio * ring.outputRate)));
}

std::uint32_t write(QVMonitorRing* ring, const float* source, std::uint32_t frames)
{
    return QVMonitorRingWrite(ring, source, frames, timeOf(*ring, ring->writeIndex.load()));
}

// A render at the moment the writer's newest frame is due: no written frame
// lies ahead of the writer's stream, so the delay is the backlog.
void render(QVMonitorRing* ring, float* destination, std::uint32_t frames, std::uint32_t channels)
{
    QVMonitorRingRender(ring, destination, frames, channels, timeOf(*ring, ring->writeIndex.load()));
}

// The blocks a mixer of 512 frames writes: the block size the rings below
// are made for, so that their fill stays what creation gave them.
constexpr std::uint32_t kWriterBlock = 512;

void writeInBlocks(QVMonitorRing* ring, const float* source, std::uint32_t frames)
{
    for (std::uint32_t done = 0; done < frames; done += kWriterBlock) {
        const std::uint32_t n = std::min(kWriterBlock, frames - done);
        ASSERT_EQ(write(ring, source + 2 * std::size_t(done), n), n);
    }
}

void writeConstant(QVMonitorRing* ring, float left, float right, std::uint32_t frames)
{
    std::vector<float> block(2 * std::size_t(frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        block[2 * i] = left;
        block[2 * i + 1] = right;
    }
    writeInBlocks(ring, block.data(), frames);
}

TEST(QVMonitorRingTest, CreationRefusesRatesAndBlocksOutOfRange)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t sourceFrames;
        std::uint32_t outputFrames;
        double sourceRate;
        double outputRate;
        bool created;
    };
    const Case cases[] = {
        {512, 512, 7999, 48000, false},
        {512, 512, 48000, 384001, false},
        {0, 512, 48000, 48000, false},
        {512, 65537, 48000, 48000, false},
        {512, 512, nan, 48000, false},
        {512, 512, 48000, inf, false},
        {512, 512, 8000, 48000, true},
        {512, 512, 48000, 384000, true},
        {65536, 65536, 48000, 44100, true},
    };
    for (const Case& c : cases) {
        RingPtr ring = makeRing(c.sourceFrames, c.outputFrames, c.sourceRate, c.outputRate);
        EXPECT_EQ(ring != nullptr, c.created)
            << c.sourceFrames << "/" << c.outputFrames << " at " << c.sourceRate << " -> " << c.outputRate;
    }
}

TEST(QVMonitorRingTest, SizesFollowBlocksAndRates)
{
    struct Case {
        std::uint32_t sourceFrames;
        std::uint32_t outputFrames;
        double sourceRate;
        double outputRate;
        std::uint32_t latency;
        std::uint32_t capacity;
    };
    const Case cases[] = {
        // A reader block, a sixteenth more, and the taps; room for eight
        // times that and a writer block.
        {512, 512, 48000, 48000, 544 + 48, 16384},
        {4096, 4096, 48000, 48000, 4352 + 48, 131072},
        // A reader block of 1024 output frames is 1114.6 source frames:
        // ceil(1114.6 x 17 / 16) = 1185.
        {256, 1024, 48000, 44100, 1185 + 48, 16384},
        // Small blocks keep at least 0.5 ms of room.
        {64, 64, 48000, 48000, 64 + 24 + 48, 2048},
        {64, 64, 8000, 8000, 64 + 4 + 48, 2048},
    };
    for (const Case& c : cases) {
        RingPtr ring = makeRing(c.sourceFrames, c.outputFrames, c.sourceRate, c.outputRate);
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->latencyFrames, c.latency);
        EXPECT_EQ(ring->capacity, c.capacity);
        EXPECT_DOUBLE_EQ(ring->ratio, c.sourceRate / c.outputRate);
        EXPECT_EQ(ring->outputRate, c.outputRate);
        EXPECT_EQ(ring->writeIndex.load(), 0u);
        EXPECT_EQ(ring->releaseIndex.load(), 0u);
        EXPECT_EQ(ring->started, 0);
    }
}

TEST(QVMonitorRingTest, FilterRowsHaveUnityGainAndTheExpectedShape)
{
    RingPtr equal = makeRing(512, 512, 48000, 48000);
    RingPtr down = makeRing(512, 512, 48000, 44100);
    for (const QVMonitorRing* ring : {equal.get(), down.get()}) {
        for (std::uint32_t p = 0; p < kQVMonitorRingPhases; ++p) {
            double sum = 0;
            for (std::uint32_t j = 0; j < kQVMonitorRingTaps; ++j)
                sum += row(*ring, p)[j];
            ASSERT_NEAR(sum, 1.0, 1e-6) << "phase " << p;
        }
        const float* zero = row(*ring, 0);
        EXPECT_EQ(std::max_element(zero, zero + kQVMonitorRingTaps) - zero, 23);
    }
    const float* zero = row(*equal, 0);
    EXPECT_NEAR(zero[23], 0.9400, 5e-5);
    EXPECT_NEAR(zero[22], 0.0588, 5e-5);
    EXPECT_NEAR(zero[24], 0.0596, 5e-5);
    const float* half = row(*equal, 512);
    EXPECT_NEAR(half[23], 0.6326, 5e-5);
    EXPECT_NEAR(half[24], 0.6326, 5e-5);
    for (std::uint32_t j = 0; j < kQVMonitorRingTaps; ++j)
        EXPECT_NEAR(half[j], half[47 - j], 1e-7) << j;
    EXPECT_GT(std::fabs(zero[22] - zero[24]), 1e-4); // phase 0 is not symmetric
    EXPECT_NEAR(row(*down, 0)[23], 0.8636, 5e-5);
}

TEST(QVMonitorRingTest, WaitsForTheLatencyThenStartsBehindTheNewestFrame)
{
    RingPtr ring = makeRing(512, 512, 48000, 48000);
    const std::uint32_t latency = ring->latencyFrames;
    // Silence with an impulse on the left at frame 24.
    std::vector<float> source(2 * std::size_t(latency), 0.0f);
    source[2 * 24] = 1.0f;

    std::vector<float> out(2 * 512, -1.0f);
    writeInBlocks(ring.get(), source.data(), latency - 1);
    render(ring.get(), out.data(), 512, 2);
    EXPECT_EQ(out, std::vector<float>(2 * 512, 0.0f));
    EXPECT_EQ(ring->started, 0);
    EXPECT_EQ(ring->latencyFrames, latency); // blocks of the sizes it was made for

    // With L frames written, the first output frame is centred L - 24 frames
    // behind writeIndex, on frame 24: the impulse meets tap 23, then tap 22.
    ASSERT_EQ(write(ring.get(), source.data() + 2 * (latency - 1), 1), 1u);
    render(ring.get(), out.data(), 2, 2);
    EXPECT_EQ(ring->started, 1);
    EXPECT_EQ(out[0], row(*ring, 0)[23]);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(out[2], row(*ring, 0)[22]);
    // On the set point the loop holds the nominal speed.
    EXPECT_EQ(ring->drift, 0.0);
    EXPECT_EQ(ring->readPosition, 26.0);
    EXPECT_EQ(ring->releaseIndex.load(), 2u); // frames below 26 - 23 are done with
}

TEST(QVMonitorRingTest, DriftFollowsTheErrorWithAFifthOfASecondTimeConstant)
{
    RingPtr ring = makeRing(512, 512, 48000, 48000);
    writeConstant(ring.get(), 0.0f, 0.0f, ring->latencyFrames);
    std::vector<float> out(2 * 512);
    render(ring.get(), out.data(), 512, 2);
    // A backlog far above the set point (but short of a resync) asks for the
    // largest correction, +0.3 %; one 512-frame call moves a fraction 1 - a.
    writeConstant(ring.get(), 0.0f, 0.0f, 2 * ring->latencyFrames);
    const double before = ring->drift;
    render(ring.get(), out.data(), 512, 2);
    const double a = 1.0 - (ring->drift - before) / (0.003 - before);
    EXPECT_NEAR(a, 0.94806, 1e-5);
}

TEST(QVMonitorRingTest, ConstantInputKeepsItsLevelAndFoldsToMono)
{
    RingPtr ring = makeRing(512, 512, 48000, 44100);
    writeConstant(ring.get(), 0.25f, 0.75f, 4096);
    std::vector<float> stereo(2 * 512);
    render(ring.get(), stereo.data(), 512, 2);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_NEAR(stereo[2 * i], 0.25f, 1e-6) << i;
        ASSERT_NEAR(stereo[2 * i + 1], 0.75f, 1e-6) << i;
    }
    writeConstant(ring.get(), 0.25f, 0.75f, 1024);
    std::vector<float> mono(512);
    render(ring.get(), mono.data(), 512, 1);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_NEAR(mono[i], 0.5f, 1e-6) << i;

    std::vector<float> untouched(3 * 16, 7.0f);
    render(ring.get(), untouched.data(), 16, 3);
    EXPECT_EQ(untouched, std::vector<float>(3 * 16, 7.0f));
}

TEST(QVMonitorRingTest, UnderrunRendersWhatItCanThenRebuffers)
{
    RingPtr ring = makeRing(512, 512, 48000, 48000);
    const std::uint32_t latency = ring->latencyFrames; // 592
    writeConstant(ring.get(), 0.5f, 0.5f, latency);
    std::vector<float> out(2 * 512, -1.0f);
    render(ring.get(), out.data(), 512, 2); // starts at frame 24
    writeConstant(ring.get(), 0.5f, 0.5f, 512 + 100);
    render(ring.get(), out.data(), 512, 2);
    ASSERT_EQ(ring->started, 1);
    ASSERT_EQ(ring->latencyFrames, latency);

    // The third block runs dry: output frames up to ip = writeIndex - 25
    // have their newest tap written (the loop, below its set point, slows by
    // a hair).
    const std::uint64_t newest = ring->writeIndex.load();
    const double dryAfter = double(newest - 24) - ring->readPosition;
    render(ring.get(), out.data(), 512, 2);
    std::size_t renderedFrames = 0;
    while (renderedFrames < 512 && out[2 * renderedFrames] != 0.0f)
        ++renderedFrames;
    EXPECT_NEAR(double(renderedFrames), dryAfter, 1.0);
    EXPECT_GT(renderedFrames, 60u);
    for (std::size_t i = 0; i < renderedFrames; ++i)
        ASSERT_NEAR(out[2 * i], 0.5f, 1e-6) << i;
    for (std::size_t i = renderedFrames; i < 512; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << i;
    EXPECT_EQ(ring->started, 0);
    const std::uint64_t failed = newest - 24; // the frame that failed
    EXPECT_EQ(ring->releaseIndex.load(), failed - 24);

    // It waits for L frames beyond the release point again.
    const auto toRestart = std::uint32_t(failed - 24 + latency - ring->writeIndex.load());
    writeConstant(ring.get(), 0.5f, 0.5f, toRestart - 1);
    render(ring.get(), out.data(), 4, 2);
    EXPECT_EQ(ring->started, 0);
    EXPECT_EQ(out[0], 0.0f);
    writeConstant(ring.get(), 0.5f, 0.5f, 1);
    render(ring.get(), out.data(), 4, 2);
    EXPECT_EQ(ring->started, 1);
    EXPECT_NEAR(out[0], 0.5f, 1e-6);
}

TEST(QVMonitorRingTest, WriterStoresOnlyWhatFits)
{
    RingPtr ring = makeRing(512, 512, 48000, 48000);
    const std::uint32_t capacity = ring->capacity;
    std::vector<float> block(2 * std::size_t(capacity + 100), 0.125f);
    EXPECT_EQ(write(ring.get(), block.data(), capacity + 100), capacity);
    EXPECT_EQ(write(ring.get(), block.data(), 1), 0u);
    EXPECT_EQ(ring->writeIndex.load(), capacity);
    EXPECT_EQ(QVMonitorRingWrite(nullptr, block.data(), 1, 0), 0u);
    EXPECT_EQ(write(ring.get(), nullptr, 1), 0u);
}

// The interpolator against a double-precision evaluation of the same table
// at the same positions: noise at two rates, long enough to wrap the ring
// several times with writer and reader blocks of different sizes.
TEST(QVMonitorRingTest, InterpolationMatchesReferenceAcrossWrapAround)
{
    struct Rates {
        double source;
        double output;
        std::uint32_t outputBlock;
    };
    for (const Rates& rates : {Rates{48000, 48000, 512}, Rates{48000, 44100, 470}, Rates{44100, 96000, 1111}}) {
        RingPtr ring = makeRing(512, rates.outputBlock, rates.source, rates.output);
        ASSERT_NE(ring, nullptr);
        std::minstd_rand random(3);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<float> written;
        std::vector<float> out(2 * std::size_t(rates.outputBlock));
        double maxError = 0;
        std::uint64_t checked = 0;
        while (written.size() / 2 < 6 * std::size_t(ring->capacity)) {
            // Keep the backlog near the set point: write what the reader takes.
            while (double(written.size() / 2)
                < ring->readPosition + 1.2 * ring->latencyFrames + rates.outputBlock * ring->ratio) {
                float frame[2] = {noise(random), noise(random)};
                written.insert(written.end(), frame, frame + 2);
                ASSERT_EQ(write(ring.get(), frame, 1), 1u);
            }
            const std::uint64_t newest = ring->writeIndex.load();
            const bool wasStarted = ring->started == 1;
            double position = ring->readPosition;
            render(ring.get(), out.data(), rates.outputBlock, 2);
            ASSERT_EQ(ring->started, 1);
            // The first render starts L - 24 behind the newest frame, with
            // the L it has just set.
            if (!wasStarted)
                position = double(newest - ring->latencyFrames + 24);
            const double step = ring->ratio * (1 + ring->drift);
            for (std::uint32_t i = 0; i < rates.outputBlock; ++i, position += step) {
                const auto ip = std::uint64_t(position);
                const float* coefficients = row(*ring, std::uint32_t((position - double(ip)) * 1024));
                double left = 0, right = 0;
                for (std::uint32_t j = 0; j < kQVMonitorRingTaps; ++j) {
                    left += double(coefficients[j]) * written[2 * (ip - 23 + j)];
                    right += double(coefficients[j]) * written[2 * (ip - 23 + j) + 1];
                }
                maxError = std::max({maxError, std::fabs(out[2 * i] - left), std::fabs(out[2 * i + 1] - right)});
                ++checked;
            }
            ASSERT_DOUBLE_EQ(ring->readPosition, position);
        }
        EXPECT_LT(maxError, 5e-6) << rates.source << " -> " << rates.output;
        EXPECT_GT(checked, 10000u);
    }
}

// A writer whose clock runs off the reader's: the loop follows within
// +-0.3 %, its integral learning the difference, so that the delay settles
// on the set point; beyond that the ring resyncs (fast writer) or underruns
// (slow writer).
struct DriftRun {
    double drift = 0;
    double delayAboveSetPoint = 0; // as the loop sees it at its last call, in units of L
    int underruns = 0;
    int resyncs = 0;
    double rms = 0;
    int zeroCrossings = 0;
};

DriftRun runWithDrift(double writerSpeed, int seconds, int settleSeconds)
{
    constexpr double kSourceRate = 48000;
    constexpr double kOutputRate = 44100;
    constexpr std::uint32_t kOutputBlock = 441; // 10 ms
    RingPtr ring = makeRing(480, kOutputBlock, kSourceRate, kOutputRate);
    DriftRun run;
    std::vector<float> block(2 * 1024);
    std::vector<float> out(2 * kOutputBlock);
    double due = 0;
    std::uint64_t sourceFrame = 0;
    double squares = 0;
    std::uint64_t measured = 0;
    float previous = 0;
    for (int call = 0; call < seconds * 100; ++call) {
        due += 480 * writerSpeed;
        const auto frames = std::uint32_t(due - double(sourceFrame));
        for (std::uint32_t i = 0; i < frames; ++i, ++sourceFrame)
            block[2 * i] = block[2 * i + 1]
                = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(sourceFrame) / kSourceRate));
        // Both cycles are due at the same moment, the writer's handled
        // first: its whole block lies ahead of its stream when the reader
        // renders.
        const auto now = std::uint64_t(call) * 10'000'000;
        QVMonitorRingWrite(ring.get(), block.data(), frames, now);

        const bool settled = call >= settleSeconds * 100;
        const bool wasStarted = ring->started == 1;
        const double delay = double(ring->writeIndex.load()) - ring->readPosition - frames;
        run.delayAboveSetPoint = (delay - (ring->latencyFrames - 24.0)) / ring->latencyFrames;
        QVMonitorRingRender(ring.get(), out.data(), kOutputBlock, 2, now);
        if (!settled)
            continue;
        run.underruns += wasStarted && ring->started == 0;
        run.resyncs += wasStarted && delay > 4.0 * ring->latencyFrames;
        for (std::uint32_t i = 0; i < kOutputBlock; ++i, ++measured) {
            squares += double(out[2 * i]) * out[2 * i];
            run.zeroCrossings += (previous < 0) != (out[2 * i] < 0);
            previous = out[2 * i];
        }
    }
    run.drift = ring->drift;
    run.rms = std::sqrt(squares / double(measured));
    return run;
}

TEST(QVMonitorRingTest, DriftLoopSettlesOnTheSetPoint)
{
    for (double speed : {1.001, 0.999, 1.0}) {
        const DriftRun run = runWithDrift(speed, 60, 30);
        EXPECT_NEAR(run.drift, speed - 1.0, 0.0001) << speed;
        EXPECT_NEAR(run.delayAboveSetPoint, 0.0, 0.01) << speed;
        EXPECT_EQ(run.underruns, 0) << speed;
        EXPECT_EQ(run.resyncs, 0) << speed;
        // The 1 kHz sine arrives whole, at its level, and as fast as the
        // writer's clock makes it: 2000 x speed crossings a second over the
        // 30 settled seconds.
        EXPECT_NEAR(run.zeroCrossings, 30 * 2000 * speed, 6) << speed;
        EXPECT_NEAR(run.rms, 0.5 / std::sqrt(2.0), 0.001) << speed;
    }
}

TEST(QVMonitorRingTest, DriftBeyondTheRangeCannotBeFollowed)
{
    const DriftRun fast = runWithDrift(1.01, 40, 5);
    EXPECT_GE(fast.resyncs, 2);
    EXPECT_EQ(fast.underruns, 0);
    const DriftRun slow = runWithDrift(0.99, 40, 5);
    EXPECT_GE(slow.underruns, 2);
    EXPECT_EQ(slow.resyncs, 0);
}

// Two device clocks as they meet in a real graph: the writer's cycle at a
// phase offset from the reader's, drifting against it, each woken with up to
// 0.3 ms of jitter (so a writer may be handled after a reader due later),
// each passing the host time its cycle is due, and blocks far smaller than
// the ones the ring was made for (the sizes the devices report, not the ones
// that arrive). Within 2 s of the first write the ring plays, and from then
// on it never runs dry and delays each frame by one reader block, its room
// and the filter's 24 frames, wherever the writer's cycle falls; the ring
// made for the reported blocks would hold far more.
TEST(QVMonitorRingTest, LatencyIsAReaderBlockWhereverTheWriterCycleFalls)
{
    struct Case {
        std::uint32_t writerBlock;
        std::uint32_t readerBlock;
        double outputRate;
        double writerSpeed; // the writer's clock against its nominal rate
        double phase; // the reader's first cycle, in reader cycles after the writer's
    };
    const Case cases[] = {
        {256, 256, 48000, 1.0, 0.97}, // the writer wakes just after the reader
        {256, 256, 48000, 1.0, 0.03}, // and just before: jitter swaps them
        {1024, 1024, 48000, 0.999, 0.5}, // the writer's cycle slips past the reader's
        {1024, 1024, 48000, 1.001, 0.5},
        {512, 512, 44100, 0.999, 0.3},
        {256, 1024, 48000, 0.999, 0.5},
        {1024, 256, 48000, 1.001, 0.5},
    };
    constexpr double kSourceRate = 48000;
    constexpr double kSeconds = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.writerBlock << " -> " << c.readerBlock << " at " << c.outputRate
                                        << ", writer speed " << c.writerSpeed << ", phase " << c.phase);
        RingPtr ring = makeRing(4096, 4096, kSourceRate, c.outputRate);
        const std::uint32_t reportedLatency = ring->latencyFrames;
        const double writerPeriod = c.writerBlock / kSourceRate / c.writerSpeed;
        const double readerPeriod = c.readerBlock / c.outputRate;
        std::minstd_rand random(7);
        std::uniform_real_distribution<double> jitter(0, 0.3e-3);
        std::vector<float> block(2 * std::size_t(c.writerBlock), 0.25f);
        std::vector<float> out(2 * std::size_t(c.readerBlock));
        // Where each written block starts and when, on the writer's clock.
        std::vector<std::pair<std::uint64_t, double>> writes;
        std::uint64_t writerCycle = 0;
        std::uint64_t readerCycle = 0;
        int underruns = 0;
        int resyncs = 0;
        double highest = 0;
        bool playing = false;
        for (;;) {
            const double writeAt = double(writerCycle) * writerPeriod;
            const double readAt = (double(readerCycle) + c.phase) * readerPeriod;
            if (std::min(writeAt, readAt) > kSeconds)
                break;
            if (writeAt + jitter(random) <= readAt + jitter(random)) {
                writes.emplace_back(ring->writeIndex.load(), writeAt);
                ASSERT_EQ(QVMonitorRingWrite(ring.get(), block.data(), c.writerBlock, std::uint64_t(writeAt * 1e9)),
                    c.writerBlock);
                ++writerCycle;
                continue;
            }
            const bool wasStarted = ring->started == 1;
            const double before = ring->readPosition;
            QVMonitorRingRender(ring.get(), out.data(), c.readerBlock, 2, std::uint64_t(readAt * 1e9));
            ++readerCycle;
            if (readAt >= 2.0) {
                ASSERT_EQ(ring->started, 1) << "silent " << readAt << " s in";
            }
            if (!wasStarted || ring->started == 0) {
                underruns += wasStarted;
                continue;
            }
            resyncs += std::fabs(ring->readPosition - (before + c.readerBlock * ring->ratio * (1 + ring->drift))) > 1;
            playing = playing || readAt >= 2.0;
            if (!playing)
                continue;
            // The delay of this call's first frame: from its place in the
            // writer's stream to the reader's cycle that plays it.
            const double first = ring->readPosition - c.readerBlock * ring->ratio * (1 + ring->drift);
            const auto written = std::find_if(
                writes.rbegin(), writes.rend(), [&](const auto& write) { return double(write.first) <= first; });
            ASSERT_NE(written, writes.rend());
            highest = std::max(highest, (readAt - written->second) * kSourceRate - (first - double(written->first)));
        }
        EXPECT_EQ(underruns, 0);
        EXPECT_EQ(resyncs, 0);
        const double readerBlock = c.readerBlock * ring->ratio;
        // The set point, and a few frames the loop strays while it learns a
        // clock difference of 0.1 %.
        EXPECT_LE(highest, ring->latencyFrames - 24 + 8);
        EXPECT_GT(highest, readerBlock + 24);
        EXPECT_LT(ring->latencyFrames, reportedLatency / 3);
    }
}

// A reader that misses cycles (its thread stalled, its device lost cycles)
// while the writer goes on: the delay it then has beyond the set point
// drains at the loop's limit, or past 4 L is cut at once, and the loop
// lands on the set point without running dry, whatever the two clocks'
// difference. Both cycles are due at the same moments, the reader handled
// first.
TEST(QVMonitorRingTest, AStalledReaderReturnsToTheSetPointWithoutRunningDry)
{
    constexpr std::uint32_t kBlock = 512;
    constexpr double kPeriod = kBlock / 48000.0;
    for (const int missed : {3, 20}) {
        for (const double writerSpeed : {1.0, 0.999, 1.001}) {
            SCOPED_TRACE(testing::Message() << missed << " cycles missed, writer speed " << writerSpeed);
            RingPtr ring = makeRing(kBlock, kBlock, 48000, 48000);
            std::vector<float> block(2 * 2 * std::size_t(kBlock), 0.25f);
            std::vector<float> out(2 * std::size_t(kBlock));
            double due = 0;
            std::uint64_t sent = 0;
            int underruns = 0;
            const int stallAt = int(10 / kPeriod);
            double delay = 0;
            for (int cycle = 0; cycle < int(40 / kPeriod); ++cycle) {
                due += kBlock * writerSpeed;
                const auto frames = std::uint32_t(due - double(sent));
                sent += frames;
                const auto now = std::uint64_t(cycle * kPeriod * 1e9);
                if (cycle < stallAt || cycle >= stallAt + missed) {
                    const bool wasStarted = ring->started == 1;
                    // Before this cycle's write nothing lies ahead: the
                    // delay is the backlog.
                    delay = double(ring->writeIndex.load()) - ring->readPosition;
                    QVMonitorRingRender(ring.get(), out.data(), kBlock, 2, now);
                    underruns += wasStarted && ring->started == 0;
                }
                QVMonitorRingWrite(ring.get(), block.data(), frames, now);
            }
            EXPECT_EQ(underruns, 0);
            EXPECT_NEAR(delay, ring->latencyFrames - 24.0, 4.0);
        }
    }
}

TEST(QVMonitorRingTest, NullAndEmptyRendersOnlyClear)
{
    std::vector<float> out(8, 3.0f);
    QVMonitorRingRender(nullptr, out.data(), 4, 2, 0);
    EXPECT_EQ(out, std::vector<float>(8, 0.0f));
    RingPtr ring = makeRing(512, 512, 48000, 48000);
    render(ring.get(), nullptr, 4, 2);
    render(ring.get(), out.data(), 0, 2);
    EXPECT_EQ(ring->started, 0);
    QVMonitorRingDestroy(nullptr);
}

} // namespace
