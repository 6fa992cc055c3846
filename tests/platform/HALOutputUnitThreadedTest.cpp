// The HAL unit on the virtual system's real-time clock threads: captured and
// played audio arrives intact, stop and uninitialise end the callbacks, and
// the callbacks allocate and lock nothing.

#include "platform/Backend.h"
#include "platform/Status.h"
#include "platform/units/AudioUnit.h"
#include "platform/virtual/VirtualAudioSystem.h"
#include "tests/support/AudioThreadCounters.h"

#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace hal {
namespace {

constexpr double sampleRate = 48000;
// At 48000 Hz a cycle of 256 frames lasts about 5.3 ms, so the half second of `runFrames` takes 94
// callbacks: 93 give 23808 frames, 94 give 24064.
constexpr std::uint32_t cycleFrames = 256;
constexpr std::uint32_t channels = 2;
// Half a second of audio.
constexpr std::uint64_t runFrames = 24000;

// Built afresh on each call from the same amplitude and seed. The device and the expected samples
// therefore come from equal sources, and a change here reaches both.
SignalSource captureSource()
{
    return SignalSource::noise(0.5f, 5);
}

// Two different tones for the two channels, so swapped or duplicated channels would not match the
// expected samples.
SignalSource playSource()
{
    return SignalSource::tones({{440, 0.3f}, {660, 0.2f}});
}

std::vector<VirtualDeviceDefinition> testDevices()
{
    return {
        {.uid = "mic",
            .sampleRate = sampleRate,
            .bufferFrames = cycleFrames,
            .inputStreams = {{channels, std::nullopt}},
            .input = captureSource()},
        {.uid = "speaker",
            .sampleRate = sampleRate,
            .bufferFrames = cycleFrames,
            .outputStreams = {{channels, std::nullopt}}},
    };
}

// Waits while the clock threads run. The limit only ends a hung run; a
// loaded machine needs a small part of it.
template <typename Done> bool eventually(Done done)
{
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the limit, so one that already holds returns true without sleeping.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Input callback target with storage allocated up front. The audio thread
// writes the plain fields; the test reads them after stop returned.
struct CaptureStore {
    // Filled in after construction, because `unitOn` needs the store's address as refCon before it
    // can return the unit.
    AudioUnit unit = nullptr;
    // Room for 48000 frames, twice what the test waits for, since cycles keep arriving between the
    // moment the target is reached and the return of stop.
    std::vector<float> samples = std::vector<float>(2 * runFrames * channels);
    double firstStart = -1;
    double nextStart = -1;
    std::uint32_t gaps = 0;
    std::uint32_t renderFailures = 0;
    // Frames completely written to `samples`. This is the one field the test reads while callbacks
    // still run, hence the atomic.
    std::atomic<std::uint64_t> frames{0};

    // The buffer list argument is ignored: an input callback is told that audio is ready and
    // fetches it itself, by rendering the same unit with the bus and time stamp it was given.
    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList*) noexcept
    {
        auto& store = *static_cast<CaptureStore*>(refCon);
        // Relaxed is enough here, because this callback is the sole writer of the count.
        const std::uint64_t stored = store.frames.load(std::memory_order_relaxed);
        // A slice that does not fit is dropped whole, so nothing is written past the storage. With
        // 256-frame slices, 187 of them fill 47872 frames and the next would need 48128 of the
        // 48000.
        if ((stored + numberFrames) * channels > store.samples.size())
            return kAudio_NoError;
        // The first slice sets both times, so it cannot count as a gap wherever the device's clock
        // happens to stand.
        if (store.firstStart < 0)
            store.firstStart = store.nextStart = time->mSampleTime;
        if (time->mSampleTime != store.nextStart)
            ++store.gaps;
        // Continues from the time actually seen, not from the expected one, so a single jump
        // counts as one gap and not again on the slices after it.
        store.nextStart = time->mSampleTime + numberFrames;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        // One interleaved buffer that points straight into the store. For 256 frames of 2 channels
        // its size is 2048 bytes.
        list.mBuffers[0] = {channels, static_cast<std::uint32_t>(numberFrames * channels * sizeof(float)),
            &store.samples[stored * channels]};
        // After a failure `frames` stays where it is, so the next slice writes over the same
        // place. The test learns of it from the counter, not from the returned status.
        if (AudioUnitRender(store.unit, flags, time, bus, numberFrames, &list) != kAudio_NoError) {
            ++store.renderFailures;
            return kAudio_NoError;
        }
        // Published after the samples are in place. The release pairs with the acquire load in the
        // test's wait.
        store.frames.store(stored + numberFrames, std::memory_order_release);
        return kAudio_NoError;
    }
};

// Render callback target: plays its source at the slice's sample time
// and counts its calls.
struct PlayCounter {
    // Built together with the object on the test's thread, so the callback has no source to
    // construct.
    SignalSource source = playSource();
    double firstStart = -1;
    std::atomic<std::uint64_t> calls{0};

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* time, std::uint32_t,
        std::uint32_t numberFrames, AudioBufferList* data) noexcept
    {
        auto& play = *static_cast<PlayCounter*>(refCon);
        // Kept so that the test can render the expected samples from the same frame on.
        if (play.firstStart < 0)
            play.firstStart = time->mSampleTime;
        play.source.render(static_cast<float*>(data->mBuffers[0].mData), channels, numberFrames,
            static_cast<std::uint64_t>(time->mSampleTime), sampleRate);
        play.calls.fetch_add(1, std::memory_order_release);
        return kAudio_NoError;
    }
};

class HALOutputUnitThreadedTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the units are disposed while the virtual system
    // still exists.
    void TearDown() override
    {
        for (AudioUnit unit : units)
            EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudio_NoError);
    }

    AudioObjectID device(const char* uid) const { return system.device(uid); }

    // An uninitialised unit on `uid` with the callback set, disposed at
    // the end of the test.
    AudioUnit unitOn(const char* uid, bool capture, AURenderCallback callback, void* refCon)
    {
        const AudioComponentDescription description{
            kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
        AudioUnit unit = nullptr;
        // EXPECT and not ASSERT, here and below: a fatal assertion returns without a value, which
        // a function returning a unit cannot do.
        EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit), 0);
        units.push_back(unit);
        // The property takes a 32-bit flag, so the bool is widened before its address and size are
        // passed.
        const std::uint32_t captureEnabled = capture;
        const std::uint32_t playEnabled = !capture;
        const AudioObjectID id = device(uid);
        const AURenderCallbackStruct callbackStruct{callback, refCon};
        // On this kind of unit bus 1 is the input side and bus 0 the output side. Exactly one is
        // enabled: a capture unit has 1 on and 0 off, a playing unit the reverse.
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1,
                      &captureEnabled, sizeof(captureEnabled)),
            0);
        EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &playEnabled,
                      sizeof(playEnabled)),
            0);
        EXPECT_EQ(AudioUnitSetProperty(
                      unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &id, sizeof(id)),
            0);
        // The two directions differ in property and scope: the input callback belongs to the unit
        // as a whole, the render callback to the input scope of bus 0, where the unit takes in
        // what it plays.
        EXPECT_EQ(
            AudioUnitSetProperty(unit,
                capture ? kAudioOutputUnitProperty_SetInputCallback : kAudioUnitProperty_SetRenderCallback,
                capture ? kAudioUnitScope_Global : kAudioUnitScope_Input, 0, &callbackStruct, sizeof(callbackStruct)),
            0);
        return unit;
    }

    ovelith::test::InstalledVirtualSystem system{VirtualClock::realTime, testDevices()};
    std::vector<AudioUnit> units;
};

TEST_F(HALOutputUnitThreadedTest, CaptureAndPlayArriveIntactWithoutAllocatingOrLocking)
{
    CaptureStore capture;
    capture.unit = unitOn("mic", true, &CaptureStore::callback, &capture);
    PlayCounter play;
    AudioUnit player = unitOn("speaker", false, &PlayCounter::callback, &play);
    ASSERT_EQ(AudioUnitInitialize(capture.unit), 0);
    ASSERT_EQ(AudioUnitInitialize(player), 0);
    // Requested before the player starts, because the comparison below takes the recording's first
    // frame to be the player's first rendered frame.
    system->startRecording(device("speaker"), 2 * runFrames);

    // Created before either unit starts, so no callback of this run comes before it.
    const ovelith::test::AudioThreadCounter counter;
    ASSERT_EQ(AudioOutputUnitStart(capture.unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(player), 0);
    const bool ran = eventually([&] {
        return capture.frames.load(std::memory_order_acquire) >= runFrames
            && play.calls.load(std::memory_order_acquire) * cycleFrames >= runFrames;
    });
    // Both units are stopped before `ran` is asserted, so a run that timed out does not leave the
    // test with callbacks still using its local stores.
    EXPECT_EQ(AudioOutputUnitStop(capture.unit), 0);
    EXPECT_EQ(AudioOutputUnitStop(player), 0);
    ASSERT_TRUE(ran);
    EXPECT_EQ(counter.counts().allocations, 0u);
    // A lock count of zero means something only where locks can be counted, so that is checked as
    // well.
    EXPECT_TRUE(ovelith::test::lockCountingAvailable());
    EXPECT_EQ(counter.counts().locks, 0u);
    EXPECT_EQ(counter.counts().systemCalls, 0u);

    // Every frame once, in order, as the device's source produced it.
    EXPECT_EQ(capture.gaps, 0u);
    EXPECT_EQ(capture.renderFailures, 0u);
    const std::uint64_t captured = capture.frames.load();
    std::vector<float> expected(captured * channels);
    // The noise depends on the frame number, so the expected block has to begin at the first
    // captured sample time and not at 0.
    captureSource().render(expected.data(), channels, static_cast<std::uint32_t>(captured),
        static_cast<std::uint64_t>(capture.firstStart), sampleRate);
    // Cuts off the unused tail, since vectors of different length never compare equal. The
    // comparison is exact, with no tolerance.
    capture.samples.resize(captured * channels);
    EXPECT_TRUE(capture.samples == expected);

    const std::vector<float> recording = system->recording(device("speaker"));
    ASSERT_GE(recording.size(), runFrames * channels);
    expected.assign(recording.size(), 0.0f);
    playSource().render(expected.data(), channels, static_cast<std::uint32_t>(recording.size() / channels),
        static_cast<std::uint64_t>(play.firstStart), sampleRate);
    EXPECT_TRUE(recording == expected);
}

TEST_F(HALOutputUnitThreadedTest, NoCallbackAfterStopOrUninitializeReturned)
{
    // The keeper keeps the device's clock running while the subject stops.
    PlayCounter keeper;
    AudioUnit keeperUnit = unitOn("speaker", false, &PlayCounter::callback, &keeper);
    ASSERT_EQ(AudioUnitInitialize(keeperUnit), 0);
    ASSERT_EQ(AudioOutputUnitStart(keeperUnit), 0);
    PlayCounter subject;
    AudioUnit subjectUnit = unitOn("speaker", false, &PlayCounter::callback, &subject);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // After an even round the unit is stopped but still initialised, so this call must also
        // succeed on an initialised unit. After an odd round it really initialises again.
        ASSERT_EQ(AudioUnitInitialize(subjectUnit), 0);
        const std::uint64_t before = subject.calls.load();
        ASSERT_EQ(AudioOutputUnitStart(subjectUnit), 0);
        // Two further calls show that the unit runs again in this round, so the stop below meets
        // an active unit.
        ASSERT_TRUE(eventually([&] { return subject.calls.load() >= before + 2; }));
        // Alternately stop and uninitialise a running unit.
        ASSERT_EQ(round % 2 == 0 ? AudioOutputUnitStop(subjectUnit) : AudioUnitUninitialize(subjectUnit), 0);
        // Read after the call returned. A callback that was still under way or came later would
        // raise the count above this value.
        const std::uint64_t atStop = subject.calls.load();
        const std::uint64_t keeperAtStop = keeper.calls.load();
        // Three more keeper calls prove that the device went on through cycles in which the
        // subject could have been called. Without them an unchanged count might just mean that no
        // time had passed.
        ASSERT_TRUE(eventually([&] { return keeper.calls.load() >= keeperAtStop + 3; }));
        EXPECT_EQ(subject.calls.load(), atStop);
    }
}

} // namespace
} // namespace hal
