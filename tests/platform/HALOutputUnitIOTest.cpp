// What a running unit captures and plays, and AudioUnitRender's checks.
#include "platform/units/HALOutputUnit.h"

#include "tests/platform/HALOutputUnitFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace hal {
namespace {

// Each case runs five cycles and compares what was captured with the same stretch of the source,
// rendered afresh. The last two cases cap the slice below the device's cycle, so the unit has to
// split it: 256 frames at a maximum of 100 make slices of 100, 100 and 56, and 128 frames at 64
// make two.
TEST_F(HALOutputUnitTest, CaptureDeliversTheSourceFramesInOrder)
{
    struct Case {
        const char* device;
        std::uint32_t channels;
        double sampleRate;
        std::uint32_t cycleFrames;
        std::uint32_t maximumFrames; // 0: the device's
        std::uint32_t slicesPerCycle;
    };
    const Case cases[] = {
        {"stereo-in", 2, 44100, 256, 0, 1},
        {"split-in", 4, 48000, 128, 0, 1},
        {"stereo-in", 2, 44100, 256, 100, 3},
        {"split-in", 4, 48000, 128, 64, 2},
    };
    constexpr std::uint32_t cycles = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " maximum " << c.maximumFrames);
        CaptureSink sink;
        AudioUnit unit = runningCapture(c.device, sink, c.maximumFrames);
        system->runCycles(device(c.device), cycles);
        // One status per slice, so 5 cycles of 3 slices must give 15 entries. CaptureSink adds an
        // extra kAudio_ParamError when the flags, bus or data it is called with are wrong, so
        // comparing the whole list checks those arguments too.
        EXPECT_EQ(sink.statuses, std::vector<OSStatus>(cycles * c.slicesPerCycle, kAudio_NoError));
        EXPECT_EQ(sink.channels, c.channels);
        // An assertion, because the comparison below takes the frames as one unbroken run that
        // begins at sliceStarts[0].
        ASSERT_TRUE(contiguous(sink.sliceStarts, sink.sliceFrames));
        const std::uint32_t maximum = c.maximumFrames != 0 ? c.maximumFrames : c.cycleFrames;
        EXPECT_LE(*std::max_element(sink.sliceFrames.begin(), sink.sliceFrames.end()), maximum);
        // The device's frames from where its clock stood (cases share devices).
        EXPECT_TRUE(sameSamples(sink.frames,
            rendered(captureSource(), c.channels, std::uint64_t(cycles) * c.cycleFrames, c.sampleRate,
                static_cast<std::uint64_t>(sink.sliceStarts[0]))));
        // The unit holds a pointer to `sink`, which ends with this iteration, so the unit has to
        // go first.
        dispose(unit);
    }
}

// The probe calls AudioUnitRender from inside the input callback, where it is allowed, with a
// request that is wrong in one respect at a time. One running unit serves all the requests, so a
// refusal in one cycle must not keep the callback from being called in the next.
TEST_F(HALOutputUnitTest, RenderChecksItsRequest)
{
    // The defaults form a valid request for a stereo slice, so each row below names only what it
    // changes and the status that should follow.
    struct Request {
        const char* name;
        std::uint32_t bus = 1;
        std::uint32_t extraFrames = 0; // beyond the slice
        std::uint32_t buffers = 1;
        std::uint32_t channels = 2;
        std::uint32_t missingBytes = 0;
        OSStatus expected = kAudio_NoError;
    };
    const Request requests[] = {
        {.name = "the slice into a buffer of its size"},
        {.name = "bus 0", .bus = 0, .expected = kAudioUnitErr_InvalidElement},
        {.name = "more than the slice", .extraFrames = 1, .expected = kAudioUnitErr_TooManyFramesToProcess},
        {.name = "no buffer", .buffers = 0, .expected = kAudio_ParamError},
        {.name = "two buffers", .buffers = 2, .expected = kAudio_ParamError},
        {.name = "mono", .channels = 1, .expected = kAudio_ParamError},
        {.name = "a buffer too small", .missingBytes = 4, .expected = kAudio_ParamError},
    };
    struct Probe {
        AudioUnit unit = nullptr;
        const Request* request = nullptr;
        // Starts as something other than kAudio_NoError, so a callback that is never called cannot
        // pass for the valid request.
        OSStatus status = 1;
        std::uint32_t bytes = 0;
        // Room for the largest request: a full slice of 100 frames and one extra, in stereo.
        std::vector<float> samples = std::vector<float>(2 * 101);
        // The request with two buffers needs a second entry, and a plain AudioBufferList declares
        // only one.
        AudioBufferListPtr list = allocateAudioBufferList(2);

        static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
            std::uint32_t, std::uint32_t numberFrames, AudioBufferList*) noexcept
        {
            auto& probe = *static_cast<Probe*>(refCon);
            const Request& r = *probe.request;
            const std::uint32_t frames = numberFrames + r.extraFrames;
            probe.list->mNumberBuffers = r.buffers;
            // Both entries are filled whatever mNumberBuffers says, so reading the first one back
            // is valid even for the request without buffers. For the last slice of 56 frames a
            // stereo buffer is 56 * 2 * 4 = 448 bytes, and the one that is too small offers 444.
            for (std::uint32_t i = 0; i < 2; ++i)
                probe.list->mBuffers[i]
                    = {r.channels, static_cast<std::uint32_t>(frames * r.channels * sizeof(float) - r.missingBytes),
                        probe.samples.data()};
            probe.status = AudioUnitRender(probe.unit, flags, time, r.bus, frames, probe.list.get());
            probe.bytes = probe.list->mBuffers[0].mDataByteSize;
            return probe.status;
        }
    };
    Probe probe;
    AudioUnit unit = unitOn("stereo-in", true, false);
    // A maximum of 100 leaves a last slice of 56 frames. The request for more than the slice then
    // asks for 57, still below the maximum, so its refusal must come from the length of the slice
    // and not from the maximum.
    ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 100), 0);
    probe.unit = unit;
    ASSERT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &Probe::callback, &probe), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    const AudioObjectID id = device("stereo-in");
    for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        // Set before the cycle runs, since the callback reads the request through this pointer.
        probe.request = &r;
        system->runCycles(id, 1); // slices of 100, 100, 56: the probe sees the last
        EXPECT_EQ(probe.status, r.expected);
        if (r.expected == kAudio_NoError) {
            EXPECT_EQ(probe.bytes, 56 * 2 * sizeof(float));
        }
    }
}

TEST_F(HALOutputUnitTest, RenderAnswersOnlyInsideItsOwnInputCallback)
{
    // Two capture units on one device: the second's callback asks the first.
    CaptureSink first;
    runningCapture("stereo-in", first);
    CaptureSink second;
    runningCapture("stereo-in", second);
    // The callbacks stay registered with their own sinks, but each sink now names the other unit.
    // So each callback calls AudioUnitRender on a unit whose input callback is not the one
    // running.
    std::swap(first.unit, second.unit);
    system->runCycles(device("stereo-in"), 1);
    // Exactly one entry each: without a smaller maximum the whole cycle is one slice.
    EXPECT_EQ(first.statuses, std::vector<OSStatus>{kAudioUnitErr_CannotDoInCurrentContext});
    EXPECT_EQ(second.statuses, std::vector<OSStatus>{kAudioUnitErr_CannotDoInCurrentContext});
}

// Plays with as many channels as the device has and with fewer, and once with the cycle split into
// slices. The recording is compared over all device channels, so sound on a channel the client
// does not feed shows as well.
TEST_F(HALOutputUnitTest, PlayReachesTheDevicesFirstChannels)
{
    struct Case {
        const char* device;
        std::uint32_t deviceChannels;
        std::uint32_t clientChannels;
        std::uint32_t maximumFrames; // 0: the device's
        std::uint32_t slicesPerCycle;
    };
    const Case cases[] = {
        {"mono-out", 1, 1, 0, 1},
        {"stereo-out", 2, 2, 0, 1},
        {"stereo-out", 2, 1, 0, 1},
        {"six-out", 6, 2, 0, 1},
        {"six-out", 6, 6, 0, 1},
        {"stereo-out", 2, 2, 100, 3},
    };
    constexpr std::uint32_t cycles = 4;
    constexpr std::uint32_t cycleFrames = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << " client channels " << c.clientChannels << " maximum "
                                        << c.maximumFrames);
        const AudioObjectID id = device(c.device);
        AudioUnit unit = unitOn(c.device, false, true);
        PlaySource play;
        play.channels = c.clientChannels;
        // The client's format must agree with play.channels: PlaySource refuses a slice whose
        // channel count or byte size differs from what it expects.
        ASSERT_EQ(setFormat(unit, kAudioUnitScope_Input, 0, interleavedFloatFormat(48000, c.clientChannels)), 0);
        if (c.maximumFrames != 0) {
            ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, c.maximumFrames), 0);
        }
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        // Recording is armed before the unit starts, so the first slice played lies inside the
        // recording, which is exactly as long as the cycles run below.
        system->startRecording(id, cycles * cycleFrames);
        ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        system->runCycles(id, cycles);
        EXPECT_EQ(play.sliceFrames.size(), cycles * c.slicesPerCycle);
        EXPECT_TRUE(contiguous(play.sliceStarts, play.sliceFrames));
        // Each slice is due where it lies in its cycle (all cycles run at the
        // manual clock's start).
        for (std::size_t i = 0; i < play.sliceHostTimes.size(); ++i) {
            // The modulo gives the slice's place within its cycle. With slices at 0, 100 and 200
            // the host times are 0, 2083333 and 4166666 ns, and the slice at 256 is back at 0.
            // Multiplying before dividing loses less than one nanosecond.
            const auto offset = std::uint64_t(play.sliceStarts[i] - play.sliceStarts[0]) % cycleFrames;
            EXPECT_EQ(play.sliceHostTimes[i], offset * 1'000'000'000 / 48000) << i;
        }
        EXPECT_TRUE(
            sameSamples(system->recording(id), expectedRecording(play, c.deviceChannels, cycles * cycleFrames)));
        dispose(unit);
    }
}

// What the device plays when a render callback fails or hands back an odd buffer list. Whatever
// the callback does not validly deliver must come out as silence, not as old or foreign samples.
TEST_F(HALOutputUnitTest, RenderCallbackFaultsLeaveSilence)
{
    enum class Fault { none, fails, flagsSilence, nullData, halfSize, growsSize, ownBuffer };
    struct Case {
        const char* name;
        Fault fault;
        std::uint32_t playedPerCycle; // frames of each 256-frame cycle that reach the device
    };
    const Case cases[] = {
        {"none", Fault::none, 256},
        {"fails", Fault::fails, 0},
        {"flags silence", Fault::flagsSilence, 0},
        {"null data", Fault::nullData, 0},
        {"half the size", Fault::halfSize, 128},
        {"a larger size", Fault::growsSize, 256},
        {"its own buffer", Fault::ownBuffer, 256},
    };
    struct FaultyPlay {
        PlaySource play;
        Fault fault = Fault::none;
        // A whole cycle in stereo, which is one slice here because no smaller maximum is set.
        std::vector<float> own = std::vector<float>(2 * 256);

        static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
            std::uint32_t bus, std::uint32_t frames, AudioBufferList* data) noexcept
        {
            auto& self = *static_cast<FaultyPlay*>(refCon);
            AudioBuffer& buffer = data->mBuffers[0];
            // Swapped before the call, so PlaySource writes into this memory and the unit gets the
            // sound only if it follows the pointer left in the list.
            if (self.fault == Fault::ownBuffer)
                buffer.mData = self.own.data();
            const OSStatus status = PlaySource::callback(&self.play, flags, time, bus, frames, data);
            // The faults come after PlaySource has written real samples. A unit that ignored the
            // status, the flag or the changed list would therefore play audible sound, and the
            // recording would show it.
            switch (self.fault) {
            case Fault::fails:
                return kAudioUnitErr_NoConnection;
            case Fault::flagsSilence:
                *flags |= kAudioUnitRenderAction_OutputIsSilence;
                break;
            case Fault::nullData:
                buffer.mData = nullptr;
                break;
            case Fault::halfSize:
                // A slice of 256 stereo frames is 2048 bytes; half of that leaves 128 frames of
                // sound in each cycle.
                buffer.mDataByteSize /= 2;
                break;
            case Fault::growsSize:
                // Claims 4096 bytes where the slice has 2048. The device must still play just the
                // 256 frames of the slice.
                buffer.mDataByteSize *= 2;
                break;
            case Fault::none:
            case Fault::ownBuffer:
                break;
            }
            return status;
        }
    };
    constexpr std::uint32_t cycles = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioObjectID id = device("stereo-out");
        AudioUnit unit = unitOn("stereo-out", false, true);
        FaultyPlay faulty;
        faulty.fault = c.fault;
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &FaultyPlay::callback, &faulty), 0);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        system->startRecording(id, cycles * 256);
        ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        system->runCycles(id, cycles);
        // expectedRecording takes 0 as no limit, as the play test above relies on, so complete
        // silence is spelled out here.
        const std::vector<float> expected = c.playedPerCycle == 0
            ? std::vector<float>(2 * cycles * 256, 0.0f)
            : expectedRecording(faulty.play, 2, cycles * 256, c.playedPerCycle, 256);
        EXPECT_TRUE(sameSamples(system->recording(id), expected));
        dispose(unit);
    }
}

TEST_F(HALOutputUnitTest, DuplexCapturesEachSliceBeforePlayingIt)
{
    // The render callback plays the slice the input callback just
    // captured: the device's output is its input, without delay.
    struct Loop {
        CaptureSink sink;

        // Refuses any slice that does not match the last captured one in length. Were it called
        // before the first capture, lastSlice would be empty and the call would fail.
        static OSStatus play(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t,
            std::uint32_t frames, AudioBufferList* data) noexcept
        {
            const auto& slice = static_cast<Loop*>(refCon)->sink.lastSlice;
            if (slice.size() != 2 * frames)
                return kAudio_ParamError;
            std::memcpy(data->mBuffers[0].mData, slice.data(), slice.size() * sizeof(float));
            return kAudio_NoError;
        }
    };
    constexpr std::uint32_t cycles = 4;
    const AudioObjectID id = device("duplex");
    Loop loop;
    AudioUnit unit = unitOn("duplex", true, true);
    loop.sink.unit = unit;
    loop.sink.channels = 2;
    // Slices of 100, 100 and 56 make the order visible. If the unit captured the whole cycle
    // before playing, lastSlice would hold only the final 56 frames and the first play call for
    // 100 would fail.
    ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 100), 0);
    ASSERT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &CaptureSink::callback, &loop.sink), 0);
    ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &Loop::play, &loop), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    system->startRecording(id, cycles * 256);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    system->runCycles(id, cycles);
    ASSERT_TRUE(contiguous(loop.sink.sliceStarts, loop.sink.sliceFrames));
    // The device's clock has not run before this test, so the expected input can be rendered from
    // frame 0.
    EXPECT_EQ(loop.sink.sliceStarts[0], 0);
    const std::vector<float> input = rendered(captureSource(), 2, cycles * 256, 48000);
    EXPECT_TRUE(sameSamples(loop.sink.frames, input));
    // Compared with the same samples as the capture, so a delay of even one frame would show.
    EXPECT_TRUE(sameSamples(system->recording(id), input));
}

} // namespace
} // namespace hal
