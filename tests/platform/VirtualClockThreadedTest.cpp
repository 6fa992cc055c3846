// The virtual system's real-time clock threads: their rate (with drift),
// the guarantee that a stopped procedure is never called again, and cycles
// that allocate and lock nothing.

#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace hal;
using namespace std::chrono_literals;
using ovelith::test::deviceDefinition;
using ovelith::test::InstalledVirtualSystem;

// Real time at each cycle against its sample time.
struct ClockLog {
    // The arrays have a fixed size so that logging a cycle needs no allocation on the clock
    // thread. The fastest clock here, 96000 Hz with 1024 frames, makes about 94 cycles a second,
    // so a run of 2 s fills fewer than 200 of the 4096 slots.
    static constexpr std::size_t capacity = 4096;
    std::array<double, capacity> seconds{};
    std::array<double, capacity> sampleTimes{};
    // Number of complete entries. The clock thread writes a slot first and raises the count
    // afterwards, so a reader that acquires the count may read the slots below it.
    std::atomic<std::size_t> count{0};
};

// Needs a ClockLog of its own per procedure: the index is read and raised in separate steps, which
// works only with a single writer. Once the log is full, further cycles are dropped and the
// earlier entries stay as they are.
OSStatus logClock(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void* clientData) noexcept
{
    auto& log = *static_cast<ClockLog*>(clientData);
    const auto index = log.count.load(std::memory_order_relaxed);
    if (index < ClockLog::capacity) {
        // The steady clock is monotonic, so an adjustment of the system time during the run cannot
        // distort the measured rate.
        log.seconds[index] = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        log.sampleTimes[index] = now->mSampleTime;
        // The release store comes after both array writes and pairs with the acquire load in
        // framesPerSecond. Raising the count earlier would expose a half-written entry.
        log.count.store(index + 1, std::memory_order_release);
    }
    return kAudio_NoError;
}

// Frames per second between the most punctual cycle of the first quarter
// and that of the last: a clock thread wakes late, never early, so these two
// lie closest to the device's schedule, whatever the load did in between.
double framesPerSecond(const ClockLog& log, double expectedRate)
{
    // The log must hold at least four cycles. With fewer, n / 4 is zero, both ranges are empty and
    // the second result is n itself, an index with no entry. The test checks for more than 40
    // first.
    const auto n = log.count.load(std::memory_order_acquire);
    auto mostPunctual = [&](std::size_t begin, std::size_t end) {
        std::size_t best = begin;
        for (std::size_t i = begin; i < end; ++i) {
            // Real time minus the time at which the sample was due at the expected rate. The two
            // clocks start at unrelated points, but that offset is the same in every entry and
            // drops out when two latenesses are compared.
            const auto lateness = [&](std::size_t k) { return log.seconds[k] - log.sampleTimes[k] / expectedRate; };
            if (lateness(i) < lateness(best))
                best = i;
        }
        return best;
    };
    // With 187 cycles, the first range is 0 to 45 and the last 141 to 186. The chosen cycles thus
    // lie at least half the log apart, about 1 s in a 2 s run, so 1 ms of late waking shifts the
    // result by about 0.1 % at most.
    const auto first = mostPunctual(0, n / 4);
    const auto last = mostPunctual(n - n / 4, n);
    return (log.sampleTimes[last] - log.sampleTimes[first]) / (log.seconds[last] - log.seconds[first]);
}

TEST(VirtualClockThreads, DevicesRunAtTheirRateTimesTheirDrift)
{
    struct Clock {
        double rate;
        double driftPPM;
    } clocks[] = {{48000, 0}, {44100, 2000}, {96000, -2000}};
    std::vector<VirtualDeviceDefinition> definitions;
    for (const auto& clock : clocks) {
        // Large buffers: only a stall of many of them makes the clock skip.
        auto definition = deviceDefinition("clock-" + std::to_string(definitions.size()), clock.rate, 1024, 0, 2);
        definition.driftPPM = clock.driftPPM;
        definitions.push_back(definition);
    }
    InstalledVirtualSystem system(VirtualClock::realTime, definitions);
    // The logs are held by pointer because running clock threads keep their addresses: when the
    // vector grows, the pointers move but the logs stay where they are.
    std::vector<std::unique_ptr<ClockLog>> logs;
    std::vector<std::pair<AudioObjectID, AudioDeviceIOProcID>> procs;
    for (const auto& definition : definitions) {
        logs.push_back(std::make_unique<ClockLog>());
        const auto device = system.device(definition.uid);
        AudioDeviceIOProcID proc{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, logClock, logs.back().get(), &proc), kAudio_NoError);
        ASSERT_EQ(AudioDeviceStart(device, proc), kAudio_NoError);
        procs.emplace_back(device, proc);
    }
    // The slowest clock, 44188.2 frames a second in buffers of 1024, makes about 86 cycles in this
    // time, twice what the check below asks for.
    std::this_thread::sleep_for(2s);
    // Stopping comes before the logs are read and freed. The procedures stay registered, but a
    // stopped one is no longer called, so nothing writes to a log from here on.
    for (auto [device, proc] : procs)
        ASSERT_EQ(AudioDeviceStop(device, proc), kAudio_NoError);

    for (std::size_t i = 0; i < logs.size(); ++i) {
        ASSERT_GT(logs[i]->count.load(), 40u) << "the clock thread hardly ran";
        // 44100 Hz at 2000 ppm gives 44188.2, and 96000 Hz at -2000 ppm gives 95808. The tolerance
        // of 0.1 % is half of that drift, so a clock that ignored its drift would fail.
        const double expected = clocks[i].rate * (1 + clocks[i].driftPPM / 1e6);
        EXPECT_NEAR(framesPerSecond(*logs[i], expected), expected, expected * 0.001) << clocks[i].rate << " Hz";
    }
}

// Client data that records calls and is freed right after the procedure is
// destroyed: a call after that is a use after free (caught by the
// sanitizers) or a call counted after stop.
struct Client {
    // Atomic because the clock thread counts while the test thread polls.
    std::atomic<std::uint64_t> calls{0};
};

OSStatus countCall(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList* output, const AudioTimeStamp*, void* clientData) noexcept
{
    auto& client = *static_cast<Client*>(clientData);
    // A separate load and store is enough because one clock thread is the sole writer of a client.
    // Sharing a client between devices would lose counts.
    client.calls.store(client.calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // A device without output streams passes an empty list, in which mBuffers[0] must not be
    // touched.
    if (output->mNumberBuffers > 0)
        static_cast<float*>(output->mBuffers[0].mData)[0] = 1.0f;
    return kAudio_NoError;
}

// Polls every 100 microseconds and gives up after 30 s, so a clock thread that never runs fails
// the test instead of hanging it. The condition runs on the calling thread and must read atomics.
bool waitFor(const std::function<bool()>& condition)
{
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(100us);
    }
    return false;
}

TEST(VirtualClockThreads, NoCallAfterStopOrDestroyWhileOtherProceduresRun)
{
    // 32 frames at 48000 Hz make a cycle of 0.67 ms, about 1500 a second, so stops often meet a
    // cycle in progress.
    InstalledVirtualSystem system(VirtualClock::realTime, {deviceDefinition("fast", 48000, 32, 2, 2)});
    const auto device = system.device("fast");
    // A procedure that keeps the clock thread busy the whole time, so stops
    // race with running cycles.
    Client background;
    AudioDeviceIOProcID backgroundProc{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, countCall, &background, &backgroundProc), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(device, backgroundProc), kAudio_NoError);

    for (int round = 0; round < 100; ++round) {
        auto client = std::make_unique<Client>();
        AudioDeviceIOProcID proc{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, countCall, client.get(), &proc), kAudio_NoError);
        ASSERT_EQ(AudioDeviceStart(device, proc), kAudio_NoError);
        // Waits until the clock thread really calls this procedure. Otherwise the stop could come
        // before its first call and the race would not be exercised.
        ASSERT_TRUE(waitFor([&] { return client->calls.load() > 0; }));
        // Even rounds stop and then destroy; odd rounds destroy the procedure while it is still
        // started.
        if (round % 2 == 0) {
            ASSERT_EQ(AudioDeviceStop(device, proc), kAudio_NoError);
            const auto stoppedAt = client->calls.load();
            const auto backgroundAt = background.calls.load();
            // Waits for at least three more background calls. The first may belong to a cycle
            // already under way, but the later ones come from whole cycles that would have called
            // the client too, had it still been started.
            ASSERT_TRUE(waitFor([&] { return background.calls.load() > backgroundAt + 2; }));
            EXPECT_EQ(client->calls.load(), stoppedAt) << "called after stop returned";
        }
        ASSERT_EQ(AudioDeviceDestroyIOProcID(device, proc), kAudio_NoError);
        // Freed as soon as destroy returns, so destroy must have waited for a call in progress to
        // end.
        client.reset();
    }
    // The background client is declared after the system and so is freed before it. Its procedure
    // has to be gone by then.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(device, backgroundProc), kAudio_NoError);
}

TEST(VirtualClockThreads, StoppingTheLastProcedureStopsTheClockThread)
{
    InstalledVirtualSystem system(VirtualClock::realTime, {deviceDefinition("fast", 48000, 32, 0, 2)});
    const auto device = system.device("fast");
    for (int round = 0; round < 50; ++round) {
        auto client = std::make_unique<Client>();
        AudioDeviceIOProcID proc{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, countCall, client.get(), &proc), kAudio_NoError);
        ASSERT_EQ(AudioDeviceStart(device, proc), kAudio_NoError);
        // Rounds 0, 3, 6 and so on destroy the procedure at once, perhaps before the clock thread
        // has run a cycle. The other rounds destroy it after at least one call.
        if (round % 3 != 0) {
            ASSERT_TRUE(waitFor([&] { return client->calls.load() > 0; }));
        }
        // Destroy without a stop first: it stops, then forgets.
        ASSERT_EQ(AudioDeviceDestroyIOProcID(device, proc), kAudio_NoError);
        const auto calls = client->calls.load();
        client.reset();
        // A procedure runs at most once per cycle, so its calls cannot exceed the device's cycles.
        // Zero calls also pass, since a round that does not wait may end before the first one.
        EXPECT_LE(calls, system->cycleCount(device));
    }
}

TEST(VirtualClockThreads, CyclesAllocateAndLockNothing)
{
    InstalledVirtualSystem system(VirtualClock::realTime);
    const auto devices = {system.device("QuorvaneInternalDevice_UID"), system.device("virtual-interface"),
        system.device("virtual-microphone"), system.device("virtual-headphones")};
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<std::pair<AudioObjectID, AudioDeviceIOProcID>> procs;
    // With recording on, the measured cycles include the work of keeping their output. It is
    // switched on before the counter exists, so its own setup is not measured.
    for (auto device : devices)
        system->startRecording(device, 48000);
    ovelith::test::AudioThreadCounter counter;
    for (auto device : devices) {
        clients.push_back(std::make_unique<Client>());
        AudioDeviceIOProcID proc{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(device, countCall, clients.back().get(), &proc), kAudio_NoError);
        ASSERT_EQ(AudioDeviceStart(device, proc), kAudio_NoError);
        procs.emplace_back(device, proc);
    }
    // Twenty calls per client take every device well past its first cycle, so work that recurs
    // only now and then has a chance to show up.
    for (const auto& client : clients)
        ASSERT_TRUE(waitFor([&] { return client->calls.load() >= 20; }));
    for (auto [device, proc] : procs)
        ASSERT_EQ(AudioDeviceDestroyIOProcID(device, proc), kAudio_NoError);

    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.systemCalls, 0u);
    // Guards the zero above: where locks cannot be counted, a count of zero would prove nothing.
    EXPECT_TRUE(ovelith::test::lockCountingAvailable());
}

} // namespace
