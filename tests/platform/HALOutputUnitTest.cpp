/*
 * Drives the HAL output unit through the C calls of the Audio Unit API, against a virtual audio
 * system whose clock moves when a test asks for cycles. The fixture installs that system and
 * builds units on its devices; a test then sets properties and callbacks, initialises, starts and
 * runs cycles, in that order, because an initialised unit refuses new settings and a running one
 * refuses new callbacks. During the cycles the callback targets log each slice they are given.
 * Expected audio is computed afterwards by rendering the same signal source again, and is compared
 * sample for sample.
 */
#include "platform/HALOutputUnit.h"
#include "platform/AudioUnit.h"
#include "platform/Backend.h"
#include "platform/Status.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hal {
namespace {

// What the input devices carry: noise, so that a frame in the wrong place
// or a swapped channel shows.
SignalSource captureSource()
{
    // Tests call this again to work out what a device must have delivered, so two sources made
    // here have to render the same samples for the same start frame.
    return SignalSource::noise(0.5f, 11);
}

// What render callbacks play.
SignalSource playSource()
{
    // PlaySource uses this as its default, and expectedRecording() renders it a second time, so
    // its samples may depend on nothing but the arguments of render().
    return SignalSource::noise(0.5f, 23);
}

// Makes one stream per number, in the order given, with that many channels. streams({2, 2}) is a
// device direction of four channels split over two stereo streams, which the unit has to present
// as one interleaved format.
std::vector<VirtualStreamDefinition> streams(std::initializer_list<std::uint32_t> channels)
{
    std::vector<VirtualStreamDefinition> result;
    for (std::uint32_t count : channels)
        result.push_back({count, std::nullopt});
    return result;
}

// The tests below rely on these numbers. A cycle of 256 frames under a maximum of 100, for
// instance, ends in a slice of 56, and stereo-in runs at 44100 Hz so that a 48000 Hz client format
// does not fit it. A device without streams in one direction has no channels there.
std::vector<VirtualDeviceDefinition> testDevices()
{
    return {
        {.uid = "stereo-in",
            .sampleRate = 44100,
            .bufferFrames = 256,
            .inputStreams = streams({2}),
            .input = captureSource()},
        {.uid = "split-in",
            .sampleRate = 48000,
            .bufferFrames = 128,
            .inputStreams = streams({2, 2}),
            .input = captureSource()},
        {.uid = "mono-out", .sampleRate = 48000, .bufferFrames = 256, .outputStreams = streams({1})},
        {.uid = "stereo-out", .sampleRate = 48000, .bufferFrames = 256, .outputStreams = streams({2})},
        // Six channels in two streams: the client's second channel is the
        // second stream's first.
        {.uid = "six-out", .sampleRate = 48000, .bufferFrames = 256, .outputStreams = streams({1, 5})},
        {.uid = "duplex",
            .sampleRate = 48000,
            .bufferFrames = 256,
            .inputStreams = streams({2}),
            .outputStreams = streams({2}),
            .input = captureSource()},
    };
}

// Hands the status back unchecked, unlike getUInt32(), because many tests expect the set to be
// refused.
OSStatus setUInt32(
    AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, std::uint32_t value)
{
    return AudioUnitSetProperty(unit, property, scope, element, &value, sizeof(value));
}

// Reads a value that must be readable: a failed get or a size other than 4 bytes is reported as a
// test failure here, so callers can compare the result directly.
std::uint32_t getUInt32(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element)
{
    // A start value that no test expects, so that a get which reports success without writing
    // anything still fails the caller's comparison.
    std::uint32_t value = 0xdeadbeef;
    std::uint32_t size = sizeof(value);
    EXPECT_EQ(AudioUnitGetProperty(unit, property, scope, element, &value, &size), kAudio_NoError);
    EXPECT_EQ(size, sizeof(value));
    return value;
}

OSStatus setFormat(
    AudioUnit unit, AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &format, sizeof(format));
}

// Works for all four pairs of scope and element, and expects the get to succeed. Tests compare the
// result as a whole, so a difference in any field of the format shows.
AudioStreamBasicDescription getFormat(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    AudioStreamBasicDescription format;
    std::uint32_t size = sizeof(format);
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &format, &size), kAudio_NoError);
    return format;
}

// Picks the scope from the property, since the two callbacks live at different addresses: the
// render callback at input scope and the input callback at global scope, both at element 0. A null
// `proc` is accepted as well and leaves the unit without that callback.
OSStatus setCallback(AudioUnit unit, AudioUnitPropertyID property, AURenderCallback proc, void* refCon)
{
    const AURenderCallbackStruct callback{proc, refCon};
    const AudioUnitScope scope
        = property == kAudioUnitProperty_SetRenderCallback ? kAudioUnitScope_Input : kAudioUnitScope_Global;
    return AudioUnitSetProperty(unit, property, scope, 0, &callback, sizeof(callback));
}

// Reads from the same address setCallback() writes to; the choice of scope has to stay the same in
// both. isRunning() depends on that when it writes back what it has read.
AURenderCallbackStruct getCallback(AudioUnit unit, AudioUnitPropertyID property)
{
    AURenderCallbackStruct callback{};
    std::uint32_t size = sizeof(callback);
    const AudioUnitScope scope
        = property == kAudioUnitProperty_SetRenderCallback ? kAudioUnitScope_Input : kAudioUnitScope_Global;
    EXPECT_EQ(AudioUnitGetProperty(unit, property, scope, 0, &callback, &size), kAudio_NoError);
    return callback;
}

// The unit's state, told by what it refuses: EnableIO only changes while
// uninitialised, the callbacks only while stopped.
bool isInitialized(AudioUnit unit)
{
    // The current value is read first and written back, so that the probe changes nothing when the
    // unit is uninitialised and accepts the write. This works because an initialised unit refuses
    // even a value it already has.
    const std::uint32_t play = getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0);
    return setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, play)
        == kAudioUnitErr_Initialized;
}

// Writes the current render callback back to itself. A unit that is initialised but stopped
// accepts this and counts as not running; a running one answers
// kAudioUnitErr_CannotDoInCurrentContext. Calling it between cycles does not disturb the callback
// a test has installed.
bool isRunning(AudioUnit unit)
{
    const AURenderCallbackStruct current = getCallback(unit, kAudioUnitProperty_SetRenderCallback);
    return setCallback(unit, kAudioUnitProperty_SetRenderCallback, current.inputProc, current.inputProcRefCon)
        == kAudioUnitErr_CannotDoInCurrentContext;
}

::testing::AssertionResult sameSamples(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // The sizes have to be compared first: std::mismatch() is given no end for the second range
    // and would read past a shorter one.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples instead of " << expected.size();
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    // The comparison is exact, as samples have to pass through the unit unchanged. The position
    // reported counts interleaved samples: in stereo, sample 5 is the second channel of frame 2.
    if (a != actual.end())
        return ::testing::AssertionFailure()
            << "sample " << (a - actual.begin()) << " is " << *a << " instead of " << *e;
    return ::testing::AssertionSuccess();
}

// Computes what a source must have produced, independently of the unit, as interleaved samples.
// `startFrame` is the position on the device's clock: for a device that has already run 1280
// frames, the expected audio starts at frame 1280 and not at 0.
std::vector<float> rendered(const SignalSource& source, std::uint32_t channels, std::uint64_t frames, double sampleRate,
    std::uint64_t startFrame = 0)
{
    std::vector<float> samples(channels * frames);
    source.render(samples.data(), channels, static_cast<std::uint32_t>(frames), startFrame, sampleRate);
    return samples;
}

// Input callback target: fetches each slice with AudioUnitRender into the
// unit's scratch (null mData) and keeps the frames and where each slice
// starts.
struct CaptureSink {
    // Unit and channel count must be set before the first cycle, because the callback renders from
    // this unit and asks for this many channels. runningCapture() fills both in.
    AudioUnit unit = nullptr;
    std::uint32_t channels = 0;
    std::vector<float> frames;
    // Start and length of each slice that was fetched. The two vectors grow together, so
    // contiguous() can walk them by one index; a failed render adds to neither.
    std::vector<double> sliceStarts;
    std::vector<std::uint32_t> sliceFrames;
    // One entry for each render, plus one kAudio_ParamError for each callback with unexpected
    // arguments. Comparing the vector with N times kAudio_NoError therefore checks the number of
    // callbacks, their arguments and the renders at once.
    std::vector<OSStatus> statuses;
    // Called by the play side of a duplex unit: the last slice.
    std::vector<float> lastSlice;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList* data)
    {
        auto& sink = *static_cast<CaptureSink*>(refCon);
        // An input callback announces that data is ready and brings none: clear flags, bus 1 and a
        // null buffer list. A deviation is noted, and the render is still tried so that its own
        // status is recorded too.
        if (*flags != 0 || bus != 1 || data != nullptr)
            sink.statuses.push_back(kAudio_ParamError);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        // With a null pointer and size 0 the unit supplies the memory. After a successful render
        // the buffer entry holds the unit's pointer and the byte count used below.
        list.mBuffers[0] = {sink.channels, 0, nullptr};
        AudioUnitRenderActionFlags renderFlags = 0;
        const OSStatus status = AudioUnitRender(sink.unit, &renderFlags, time, 1, numberFrames, &list);
        sink.statuses.push_back(status);
        // No samples or slice data are kept for a failed render, as the buffer entry is not to be
        // read then.
        if (status != kAudio_NoError)
            return status;
        const auto* samples = static_cast<const float*>(list.mBuffers[0].mData);
        // Copied before the callback returns, because the samples lie in the unit's own memory.
        // The byte count gives the length: 56 stereo frames are 448 bytes and so 112 samples.
        sink.lastSlice.assign(samples, samples + list.mBuffers[0].mDataByteSize / sizeof(float));
        sink.frames.insert(sink.frames.end(), sink.lastSlice.begin(), sink.lastSlice.end());
        sink.sliceStarts.push_back(time->mSampleTime);
        sink.sliceFrames.push_back(numberFrames);
        return kAudio_NoError;
    }
};

// Slices follow each other without gap or overlap.
::testing::AssertionResult contiguous(const std::vector<double>& starts, const std::vector<std::uint32_t>& frames)
{
    // No slices at all is a failure, so a test whose callback never ran cannot pass here. It also
    // means that a caller may use starts[0] once this has succeeded.
    if (starts.empty() || starts.size() != frames.size())
        return ::testing::AssertionFailure() << starts.size() << " starts of " << frames.size() << " slices";
    // Counting starts at the first slice and not at zero, since a device's clock goes on from case
    // to case. Slices of 100, 100 and 56 frames from 256 on must start at 256, 356 and 456. These
    // are whole numbers, which a double holds exactly, so they can be compared with !=.
    double next = starts[0];
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (starts[i] != next)
            return ::testing::AssertionFailure() << "slice " << i << " starts at " << starts[i] << ", not " << next;
        next += frames[i];
    }
    return ::testing::AssertionSuccess();
}

// Render callback target: plays `source` at the slice's sample time, so
// that a slice written to the wrong place shows in the recording.
struct PlaySource {
    SignalSource source = playSource();
    // Rate and channel count describe the client format the unit was given. They have to be
    // changed together with it: the callback refuses a buffer with another channel count.
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    // Besides showing gaps, the first entry tells expectedRecording() at which frame of the source
    // the recording begins.
    std::vector<double> sliceStarts;
    std::vector<std::uint32_t> sliceFrames;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList* data)
    {
        auto& play = *static_cast<PlaySource*>(refCon);
        // Checks what the unit promises a render callback: clear flags, bus 0 and a single
        // interleaved buffer sized for exactly this slice. For 100 stereo frames that is 100 * 2 *
        // 4 = 800 bytes. On a mismatch the slice is neither rendered nor logged, so both the
        // recording and the slice count come out wrong.
        if (*flags != 0 || bus != 0 || data->mNumberBuffers != 1 || data->mBuffers[0].mNumberChannels != play.channels
            || data->mBuffers[0].mDataByteSize != numberFrames * play.channels * sizeof(float))
            return kAudio_ParamError;
        // The sample time, not a running counter, selects the part of the source. A slice that is
        // skipped, repeated or given a wrong time therefore yields other samples than the expected
        // ones.
        play.source.render(static_cast<float*>(data->mBuffers[0].mData), play.channels, numberFrames,
            static_cast<std::uint64_t>(time->mSampleTime), play.sampleRate);
        play.sliceStarts.push_back(time->mSampleTime);
        play.sliceFrames.push_back(numberFrames);
        return kAudio_NoError;
    }
};

// What a device with `deviceChannels` records when the client plays
// `play` on its first channels from its first slice on; with
// `playedPerCycle`, only that many frames of each cycle reach it.
std::vector<float> expectedRecording(const PlaySource& play, std::uint32_t deviceChannels, std::uint64_t frames,
    std::uint64_t playedPerCycle = 0, std::uint64_t cycleFrames = 1)
{
    // The source was rendered at the device's sample times, so the expected audio has to begin at
    // the time of the first slice. If no slice was logged it begins at 0.
    const auto start = static_cast<std::uint64_t>(play.sliceStarts.empty() ? 0 : play.sliceStarts[0]);
    const std::vector<float> client = rendered(play.source, play.channels, frames, play.sampleRate, start);
    // Zeros are the expected content of whatever the client does not reach: the device channels
    // after its own, and the frames skipped below.
    std::vector<float> device(deviceChannels * frames, 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Frames are counted from the start of the recording, which has to be the start of a
        // cycle. With 128 of 256 frames played, frame 200 is silent, while frame 300 is number 44
        // of the second cycle and is played. The default of 0 means that nothing is skipped.
        if (playedPerCycle != 0 && f % cycleFrames >= playedPerCycle)
            continue;
        // Client channel c goes to device channel c. With two client channels on six, frame 1
        // fills positions 6 and 7 and leaves 8 to 11 at zero.
        for (std::uint32_t c = 0; c < play.channels; ++c)
            device[f * deviceChannels + c] = client[f * play.channels + c];
    }
    return device;
}

// Owns the virtual system and the units of one test. unitOn() gives a configured unit that can
// still be changed, runningCapture() one that already delivers. A callback target handed to a unit
// has to live for as long as cycles may run on it.
class HALOutputUnitTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the units are disposed while the virtual system
    // still exists. Units left over by an ASSERT that ended a test early are covered as well.
    void TearDown() override
    {
        for (AudioUnit unit : units)
            EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudio_NoError);
    }

    AudioObjectID device(const std::string& uid) const { return system.device(uid); }

    // A new HAL unit, disposed at the end of the test.
    AudioUnit newUnit()
    {
        const AudioComponentDescription description{
            kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
        AudioUnit unit = nullptr;
        EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit), kAudio_NoError);
        // Listed at once, so that a test can leave at any point without disposing the unit itself.
        units.push_back(unit);
        return unit;
    }

    // For tests that need a unit gone before they end, mostly loops that open the same device
    // again. It leaves the list first, since TearDown() would otherwise dispose it a second time.
    void dispose(AudioUnit unit)
    {
        std::erase(units, unit);
        EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudio_NoError);
    }

    // A unit on `uid` with the directions enabled as asked, not yet
    // initialised.
    AudioUnit unitOn(const std::string& uid, bool capture, bool play)
    {
        AudioUnit unit = newUnit();
        const AudioObjectID id = device(uid);
        // Both directions are set explicitly, because a new unit has play enabled and capture
        // disabled. Nothing is checked against the device yet: asking for capture on a device
        // without inputs succeeds here and fails when initialising.
        EXPECT_EQ(setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, capture), 0);
        EXPECT_EQ(setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, play), 0);
        EXPECT_EQ(AudioUnitSetProperty(
                      unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &id, sizeof(id)),
            0);
        return unit;
    }

    // A running capture unit on `uid` that delivers into `sink`.
    AudioUnit runningCapture(const std::string& uid, CaptureSink& sink, std::uint32_t maximumFrames = 0)
    {
        AudioUnit unit = unitOn(uid, true, false);
        // Left alone, the maximum follows the device's buffer size and a cycle arrives as one
        // slice. A smaller one cuts the cycle up.
        if (maximumFrames != 0) {
            EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, maximumFrames), 0);
        }
        sink.unit = unit;
        // No client format has been set, so this is the device's own channel count, such as 4 for
        // split-in. It can be read only once the device is selected, and the sink needs it before
        // the first callback.
        sink.channels = getFormat(unit, kAudioUnitScope_Output, 1).mChannelsPerFrame;
        EXPECT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &CaptureSink::callback, &sink), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), 0);
        EXPECT_EQ(AudioOutputUnitStart(unit), 0);
        return unit;
    }

    // With the manual clock, cycles happen inside runCycles(), so a test can look at its sinks as
    // soon as that call returns. Each test gets a new system, while the cases of one test share
    // its devices and their clocks.
    ovelith::test::InstalledVirtualSystem system{VirtualClock::manual, testDevices()};
    std::vector<AudioUnit> units;
};

TEST_F(HALOutputUnitTest, ComponentLookupMatchesNonZeroFieldsAndMaskedFlags)
{
    struct Case {
        AudioComponentDescription description;
        bool found;
    };
    // Zero fields match anything, a non-zero field has to be equal. The subtype alone is thus
    // enough in the third row, while the row with type `aufx` misses in spite of its right
    // subtype.
    const Case cases[] = {
        {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0}, true},
        {{kAudioUnitType_Output, 0, 0, 0, 0}, true},
        {{0, kAudioUnitSubType_HALOutput, 0, 0, 0}, true},
        {{kAudioUnitType_Output, fourCharCode("def "), kAudioUnitManufacturer_Apple, 0, 0}, false},
        {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, fourCharCode("qvne"), 0, 0}, false},
        {{fourCharCode("aufx"), kAudioUnitSubType_HALOutput, 0, 0, 0}, false},
        // Flags count only where the mask has bits.
        {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, 0, 0x4, 0}, true},
        {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, 0, 0x4, 0x4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.description.componentSubType << " flags " << c.description.componentFlags
                                        << " mask " << c.description.componentFlagsMask);
        const AudioComponent component = AudioComponentFindNext(nullptr, &c.description);
        EXPECT_EQ(component != nullptr, c.found);
        if (component != nullptr) {
            // Continues after the match with the complete description, so a second registration of
            // the same component would show.
            EXPECT_EQ(AudioComponentFindNext(component, &cases[0].description), nullptr);
        }
    }
}

TEST_F(HALOutputUnitTest, NullArgumentsAreParamErrors)
{
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &unit), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceDispose(nullptr), kAudio_ParamError);
    std::uint32_t value = 0;
    std::uint32_t size = sizeof(value);
    AudioUnitParameterValue parameter = 0;
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time;
    AudioBufferList list;
    // The calls run while the array is filled. The other arguments are usable, which leaves the
    // null unit as the reason for each refusal.
    const OSStatus statuses[] = {
        AudioUnitSetProperty(nullptr, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &value, size),
        AudioUnitGetProperty(nullptr, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, &value, &size),
        AudioUnitSetParameter(nullptr, 0, 0, 0, 1.0f, 0),
        AudioUnitGetParameter(nullptr, 0, 0, 0, &parameter),
        AudioUnitInitialize(nullptr),
        AudioUnitUninitialize(nullptr),
        AudioUnitRender(nullptr, &flags, &time, 1, 16, &list),
        AudioOutputUnitStart(nullptr),
        AudioOutputUnitStop(nullptr),
    };
    for (OSStatus status : statuses)
        EXPECT_EQ(status, kAudio_ParamError);

    AudioUnit hal = newUnit();
    // Here the unit exists and 4 is the right size for this property, so the null data pointer is
    // what is refused.
    EXPECT_EQ(AudioUnitSetProperty(hal, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, nullptr, 4), kAudio_ParamError);
    EXPECT_EQ(
        AudioUnitGetProperty(hal, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, nullptr, &size), kAudio_ParamError);
    EXPECT_EQ(AudioUnitGetParameter(hal, 0, 0, 0, &parameter), kAudioUnitErr_InvalidParameter);
}

TEST_F(HALOutputUnitTest, PropertyDefaults)
{
    AudioUnit unit = newUnit();
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1), 0u);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0), 1u);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0), kAudioObjectUnknown);
    // There is no device to take a buffer size from yet, so the maximum is the class's constant.
    EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0),
        HALOutputUnit::defaultMaximumFramesPerSlice);
    for (AudioUnitPropertyID property :
        {kAudioOutputUnitProperty_SetInputCallback, kAudioUnitProperty_SetRenderCallback}) {
        const AURenderCallbackStruct callback = getCallback(unit, property);
        EXPECT_EQ(callback.inputProc, nullptr);
        EXPECT_EQ(callback.inputProcRefCon, nullptr);
    }
    // Without a device every side is an empty float format.
    for (auto [scope, element] : {std::pair{kAudioUnitScope_Input, 0u}, std::pair{kAudioUnitScope_Input, 1u},
             std::pair{kAudioUnitScope_Output, 0u}, std::pair{kAudioUnitScope_Output, 1u}})
        EXPECT_EQ(getFormat(unit, scope, element), interleavedFloatFormat(0, 0)) << scope << "/" << element;
}

TEST_F(HALOutputUnitTest, PropertyAddressesAndSizesAreChecked)
{
    struct Case {
        bool set;
        AudioUnitPropertyID property;
        AudioUnitScope scope;
        AudioUnitElement element;
        std::uint32_t size;
        OSStatus expected;
    };
    constexpr std::uint32_t format = sizeof(AudioStreamBasicDescription);
    constexpr std::uint32_t callback = sizeof(AURenderCallbackStruct);
    // A row that succeeds must leave the unit as a new one, because all rows share it. The data
    // written is zero, which means capture disabled or no callback, and both are the defaults.
    const Case cases[] = {
        {false, 9999, kAudioUnitScope_Global, 0, 4, kAudioUnitErr_InvalidProperty},
        {true, 9999, kAudioUnitScope_Global, 0, 4, kAudioUnitErr_InvalidProperty},
        {false, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Global, 0, 4, kAudioUnitErr_InvalidScope},
        {false, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 0, 4, kAudioUnitErr_InvalidElement},
        {true, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 1, 4, kAudioUnitErr_InvalidElement},
        {false, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 2, kAudio_ParamError},
        {false, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 8, kAudio_NoError},
        {true, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 8, kAudio_ParamError},
        {true, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 4, kAudio_NoError},
        {false, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Input, 0, 4, kAudioUnitErr_InvalidScope},
        {true, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 1, 4, kAudioUnitErr_InvalidElement},
        {true, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, 3, kAudio_ParamError},
        {false, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, format, kAudioUnitErr_InvalidScope},
        {false, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 2, format, kAudioUnitErr_InvalidElement},
        {false, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 1, format - 1, kAudio_ParamError},
        {true, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, format + 4, kAudio_ParamError},
        {false, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Output, 0, 4, kAudioUnitErr_InvalidScope},
        {true, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 1, 4, kAudioUnitErr_InvalidElement},
        {false, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, 3, kAudio_ParamError},
        {false, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Input, 0, callback,
            kAudioUnitErr_InvalidScope},
        {true, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, callback - 1, kAudio_ParamError},
        {true, kAudioOutputUnitProperty_SetInputCallback, kAudioUnitScope_Global, 0, callback, kAudio_NoError},
        {false, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Global, 0, callback, kAudioUnitErr_InvalidScope},
        {true, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 1, callback, kAudioUnitErr_InvalidElement},
        {true, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback, kAudio_NoError},
    };
    AudioUnit unit = newUnit();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.set ? "set " : "get ") << c.property << " scope " << c.scope
                                        << " element " << c.element << " size " << c.size);
        std::array<std::byte, 64> data{};
        // A get takes the size by pointer and can change it, so each row uses a copy of its own.
        std::uint32_t size = c.size;
        const OSStatus status = c.set ? AudioUnitSetProperty(unit, c.property, c.scope, c.element, data.data(), size)
                                      : AudioUnitGetProperty(unit, c.property, c.scope, c.element, data.data(), &size);
        EXPECT_EQ(status, c.expected);
    }
}

TEST_F(HALOutputUnitTest, MaximumFramesPerSliceRangeAndDeviceBufferSize)
{
    AudioUnit unit = newUnit();
    for (std::uint32_t frames : {0u, 8193u})
        EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, frames), kAudio_ParamError);
    // Following the device until the client chooses.
    const AudioObjectID output = device("mono-out");
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &output, sizeof(output)),
        0);
    EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 256u);
    for (std::uint32_t frames : {1u, 8192u, 100u}) {
        EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, frames), 0);
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), frames);
    }
    const AudioObjectID input = device("split-in");
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &input, sizeof(input)),
        0);
    // split-in has a buffer of 128 frames, but the chosen 100 stays.
    EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 100u);
}

TEST_F(HALOutputUnitTest, CurrentDeviceMustExist)
{
    AudioUnit unit = newUnit();
    const AudioObjectID output = device("mono-out");
    // Must not be the ID of a device in testDevices(), or the second set would succeed.
    const AudioObjectID missing = 4711;
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &output, sizeof(output)),
        0);
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &missing, sizeof(missing)),
        kAudioHardwareBadObjectError);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0), output);
}

TEST_F(HALOutputUnitTest, DeviceSideFormatsAreTheDevicesAndDefaultTheClientFormats)
{
    struct Case {
        const char* device;
        AudioStreamBasicDescription input;
        AudioStreamBasicDescription output;
    };
    // The channels of all streams in one direction are added up: split-in has 2 + 2 = 4 inputs and
    // six-out 1 + 5 = 6 outputs. The missing direction keeps the device's rate with 0 channels.
    const Case cases[] = {
        {"stereo-in", interleavedFloatFormat(44100, 2), interleavedFloatFormat(44100, 0)},
        {"mono-out", interleavedFloatFormat(48000, 0), interleavedFloatFormat(48000, 1)},
        {"split-in", interleavedFloatFormat(48000, 4), interleavedFloatFormat(48000, 0)},
        {"six-out", interleavedFloatFormat(48000, 0), interleavedFloatFormat(48000, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        AudioUnit unit = unitOn(c.device, false, true);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Input, 1), c.input);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Output, 0), c.output);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Output, 1), c.input);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Input, 0), c.output);
        // The client sides start out equal to the device sides, but the device sides cannot be
        // set, not even to the value they have.
        EXPECT_EQ(setFormat(unit, kAudioUnitScope_Input, 1, c.input), kAudioUnitErr_PropertyNotWritable);
        EXPECT_EQ(setFormat(unit, kAudioUnitScope_Output, 0, c.output), kAudioUnitErr_PropertyNotWritable);
    }
}

TEST_F(HALOutputUnitTest, ClientFormatsMustBeInterleavedFloat)
{
    const auto changed = [](auto change) {
        AudioStreamBasicDescription format = interleavedFloatFormat(48000, 2);
        change(format);
        return format;
    };
    struct Case {
        const char* name;
        AudioStreamBasicDescription format;
        OSStatus expected;
    };
    const Case cases[] = {
        {"stereo float", interleavedFloatFormat(48000, 2), kAudio_NoError},
        {"mono float at another rate", interleavedFloatFormat(22050, 1), kAudio_NoError},
        {"not linear PCM", changed([](auto& f) { f.mFormatID = fourCharCode("aac "); }),
            kAudioUnitErr_FormatNotSupported},
        {"non-interleaved", changed([](auto& f) {
             // Packed stereo would have 8 bytes per frame. With one buffer per channel a frame is
             // a single 4-byte float, so the format is consistent in itself and is refused for its
             // layout.
             f.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
             f.mBytesPerFrame = f.mBytesPerPacket = 4;
         }),
            kAudioUnitErr_FormatNotSupported},
        {"16-bit integer", changed([](auto& f) {
             // Two 16-bit channels make 4 bytes per frame. The sizes fit the sample type, which
             // leaves the type as the reason for the refusal.
             f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
             f.mBitsPerChannel = 16;
             f.mBytesPerFrame = f.mBytesPerPacket = 4;
         }),
            kAudioUnitErr_FormatNotSupported},
        {"frame size of mono", changed([](auto& f) { f.mBytesPerFrame = 4; }), kAudioUnitErr_FormatNotSupported},
        {"two frames per packet", changed([](auto& f) { f.mFramesPerPacket = 2; }), kAudioUnitErr_FormatNotSupported},
        {"no channels", interleavedFloatFormat(48000, 0), kAudioUnitErr_FormatNotSupported},
        {"no rate", interleavedFloatFormat(0, 2), kAudioUnitErr_FormatNotSupported},
    };
    AudioUnit unit = unitOn("duplex", true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two client sides: what the client plays and what it receives. 22050 Hz is accepted
        // on this 48000 Hz device, because rates are compared when the unit is initialised and not
        // when the format is set.
        for (auto [scope, element] : {std::pair{kAudioUnitScope_Input, 0u}, std::pair{kAudioUnitScope_Output, 1u}}) {
            const AudioStreamBasicDescription before = getFormat(unit, scope, element);
            EXPECT_EQ(setFormat(unit, scope, element, c.format), c.expected);
            EXPECT_EQ(getFormat(unit, scope, element), c.expected == kAudio_NoError ? c.format : before);
        }
    }
}

TEST_F(HALOutputUnitTest, SettingsWaitForUninitialiseAndCallbacksForStop)
{
    // Walks one unit through its states and tries the same eight sets in each, so the lists of
    // results can be compared position by position.
    AudioUnit unit = unitOn("stereo-out", false, true);
    const AudioObjectID id = device("stereo-out");
    const AudioStreamBasicDescription stereo = interleavedFloatFormat(48000, 2);
    PlaySource play;
    const auto setEverything = [&]() {
        // The elements of a braced list are evaluated from left to right, so the results stand in
        // the order of the calls: six settings, then the two callbacks. The same values are
        // written each time, so a round that succeeds does not change how the unit behaves in the
        // next.
        return std::vector<OSStatus>{
            setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, 1),
            setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 0),
            AudioUnitSetProperty(
                unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &id, sizeof(id)),
            setFormat(unit, kAudioUnitScope_Input, 0, stereo),
            setFormat(unit, kAudioUnitScope_Output, 1, stereo),
            setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 512),
            setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play),
            setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, nullptr, nullptr),
        };
    };
    constexpr OSStatus initialized = kAudioUnitErr_Initialized;
    constexpr OSStatus busy = kAudioUnitErr_CannotDoInCurrentContext;
    using Statuses = std::vector<OSStatus>;
    // The capture format is accepted although stereo-out has no inputs. It does not hinder
    // initialising either, as capture is disabled.
    EXPECT_EQ(setEverything(), Statuses(8, 0));
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, 0, 0}));
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    // Starting adds a refusal for the callbacks and leaves that of the settings as it was.
    // Stopping takes back just the first; the settings open again after uninitialising.
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, busy, busy}));
    ASSERT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, 0, 0}));
    ASSERT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_EQ(setEverything(), Statuses(8, 0));
    EXPECT_EQ(getCallback(unit, kAudioUnitProperty_SetRenderCallback).inputProcRefCon, &play);
}

TEST_F(HALOutputUnitTest, InitializeNeedsADeviceThatMatchesTheClient)
{
    struct Case {
        const char* name;
        const char* device; // null: none
        bool capture;
        bool play;
        // A client format to set on the enabled side, if any.
        std::optional<AudioStreamBasicDescription> format;
        OSStatus expected;
    };
    // With nothing to run, for want of a device or an enabled direction, the result is
    // kAudioUnitErr_FailedInitialization. Otherwise an enabled direction has to fit the device:
    // equal rates, and for capture an equal channel count, so 2 of the 4 inputs of split-in are
    // refused. Play may use fewer channels than the device has, as 2 of 6, but not more.
    const Case cases[] = {
        {"no device", nullptr, false, true, std::nullopt, kAudioUnitErr_FailedInitialization},
        {"nothing enabled", "duplex", false, false, std::nullopt, kAudioUnitErr_FailedInitialization},
        {"capture without inputs", "mono-out", true, false, std::nullopt, kAudioUnitErr_FormatNotSupported},
        {"play without outputs", "stereo-in", false, true, std::nullopt, kAudioUnitErr_FormatNotSupported},
        {"capture at another rate", "stereo-in", true, false, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"capture of fewer channels", "split-in", true, false, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play at another rate", "stereo-out", false, true, interleavedFloatFormat(44100, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play of more channels", "mono-out", false, true, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play of fewer channels", "six-out", false, true, interleavedFloatFormat(48000, 2), kAudio_NoError},
        {"capture", "split-in", true, false, std::nullopt, kAudio_NoError},
        {"duplex", "duplex", true, true, std::nullopt, kAudio_NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a device the direction columns are not applied; a new unit already has play on
        // and capture off, as that row says.
        AudioUnit unit = c.device != nullptr ? unitOn(c.device, c.capture, c.play) : newUnit();
        if (c.format) {
            // Capture hands frames to the client at output scope, element 1, and play takes them
            // at input scope, element 0.
            EXPECT_EQ(setFormat(unit, c.capture ? kAudioUnitScope_Output : kAudioUnitScope_Input, c.capture ? 1 : 0,
                          *c.format),
                0);
        }
        EXPECT_EQ(AudioUnitInitialize(unit), c.expected);
        EXPECT_EQ(isInitialized(unit), c.expected == kAudio_NoError);
        // Asking again gives the same answer: an initialised unit reports success once more, and a
        // failed attempt leaves nothing behind that would change the next one.
        EXPECT_EQ(AudioUnitInitialize(unit), c.expected);
    }
}

TEST_F(HALOutputUnitTest, LifeCycleCallsOutOfOrder)
{
    AudioUnit unit = unitOn("stereo-in", true, false);
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time;
    // 32 floats are the 16 stereo frames that are asked for below, so the render requests are well
    // formed and are refused because of when they are made.
    std::array<float, 32> samples{};
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {2, sizeof(samples), samples.data()};

    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
    // Stopping a unit that is not running and uninitialising one that is not initialised succeed
    // without effect, so a client can clean up without tracking the state.
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    // No input callback has been set, and starting does not ask for one.
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    // Running is not enough: data can be fetched only from within the unit's input callback, and
    // this call comes from outside.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
    // Uninitialising a running unit stops it.
    EXPECT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_FALSE(isInitialized(unit));
    EXPECT_FALSE(isRunning(unit));
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
}

// A fault in the device's IO procedure calls leaves the unit as it was,
// and the same call succeeds afterwards.
TEST_F(HALOutputUnitTest, FailingDeviceCallsAreReturnedAndChangeNothing)
{
    enum class Step { initialize, start, stop, uninitialize };
    struct Case {
        // The device call that is made to fail, paired with the unit call that leads to it.
        // Initialising registers the procedure and uninitialising removes it; starting and
        // stopping leave the registration alone.
        VirtualOperation operation;
        Step step;
        bool initializedAfterFault;
        bool runningAfterFault;
    };
    const Case cases[] = {
        {VirtualOperation::createIOProc, Step::initialize, false, false},
        {VirtualOperation::startIO, Step::start, true, false},
        {VirtualOperation::stopIO, Step::stop, true, true},
        {VirtualOperation::destroyIOProc, Step::uninitialize, true, false},
    };
    const OSStatus fault = kAudioHardwareIllegalOperationError;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        const AudioObjectID id = device("stereo-out");
        AudioUnit unit = unitOn("stereo-out", false, true);
        PlaySource play;
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        // Brings the unit to the state just before the step under test. Uninitialising is tried on
        // a stopped unit, so the fault meets the removal of the procedure and not a stop before
        // it.
        if (c.step != Step::initialize) {
            ASSERT_EQ(AudioUnitInitialize(unit), 0);
        }
        if (c.step == Step::stop) {
            ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        }
        // Kept as a function because the same step is made twice: once with the fault and once
        // more without it.
        const auto call = [&] {
            switch (c.step) {
            case Step::initialize:
                return AudioUnitInitialize(unit);
            case Step::start:
                return AudioOutputUnitStart(unit);
            case Step::stop:
                return AudioOutputUnitStop(unit);
            case Step::uninitialize:
                return AudioUnitUninitialize(unit);
            }
            return kAudio_NoError;
        };
        // Armed after the preparation, so that the calls which set the unit up are not the ones
        // that fail. The fault is used up by the first call below.
        system->failNextCalls(c.operation, id, fault);
        EXPECT_EQ(call(), fault);
        // Both probes write back what they read, so they may stand between the fault and the
        // second attempt.
        EXPECT_EQ(isInitialized(unit), c.initializedAfterFault);
        EXPECT_EQ(isRunning(unit), c.runningAfterFault);
        // The device runs the unit's procedure exactly while it is running.
        system->runCycles(id, 1);
        // A cycle is 256 frames, as is the maximum, so a running unit gets one slice. That is the
        // failed stop; in the other cases the callback must not have been called.
        EXPECT_EQ(play.sliceFrames.size(), c.runningAfterFault ? 1u : 0u);
        EXPECT_EQ(call(), kAudio_NoError);
        dispose(unit);
    }
}

TEST_F(HALOutputUnitTest, DisposingARunningUnitStopsItsProcedure)
{
    const AudioObjectID id = device("stereo-in");
    CaptureSink sink;
    AudioUnit unit = runningCapture("stereo-in", sink);
    system->runCycles(id, 1);
    ASSERT_EQ(sink.sliceFrames.size(), 1u);

    // A unit that cannot be stopped is not freed: it keeps running and a
    // later dispose succeeds.
    system->failNextCalls(VirtualOperation::stopIO, id, kAudioHardwareIllegalOperationError);
    // Called directly and not through dispose(), which would take the unit off the list although
    // it still exists.
    EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudioHardwareIllegalOperationError);
    EXPECT_TRUE(isRunning(unit));
    system->runCycles(id, 1);
    EXPECT_EQ(sink.sliceFrames.size(), 2u);
    dispose(unit);
    // The device counts a cycle only while something runs on it. A count that stays the same
    // through two requested cycles shows that the unit's procedure is gone.
    const std::uint64_t cycles = system->cycleCount(id);
    system->runCycles(id, 2);
    EXPECT_EQ(system->cycleCount(id), cycles);
}

TEST_F(HALOutputUnitTest, AUnitWhoseDeviceWasUnpluggedStopsAndDisposes)
{
    const AudioObjectID id = device("stereo-in");
    CaptureSink sink;
    AudioUnit unit = runningCapture("stereo-in", sink);
    // Removed while the unit is running, so the calls that follow are made for a device that no
    // longer exists. They have to succeed all the same, or the unit could never be disposed.
    system->removeDevice(id);

    // The device took the unit's procedure with it: the unit is stopped and
    // can go, so that the device can be opened again once it is back.
    EXPECT_EQ(AudioOutputUnitStop(unit), kAudio_NoError);
    EXPECT_FALSE(isRunning(unit));
    EXPECT_EQ(AudioUnitUninitialize(unit), kAudio_NoError);
    EXPECT_FALSE(isInitialized(unit));
    dispose(unit);
}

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
    // The slice count is the cycle divided by the maximum, rounded up: 256 frames under 100 make
    // slices of 100, 100 and 56, and 128 under 64 make two of 64.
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
        // Covers more than success: with 5 cycles of 3 slices there must be exactly 15 entries,
        // and a callback with wrong arguments would have added one.
        EXPECT_EQ(sink.statuses, std::vector<OSStatus>(cycles * c.slicesPerCycle, kAudio_NoError));
        EXPECT_EQ(sink.channels, c.channels);
        ASSERT_TRUE(contiguous(sink.sliceStarts, sink.sliceFrames));
        // Where no maximum was set the device's own cycle is the limit, since the unit follows its
        // buffer size.
        const std::uint32_t maximum = c.maximumFrames != 0 ? c.maximumFrames : c.cycleFrames;
        EXPECT_LE(*std::max_element(sink.sliceFrames.begin(), sink.sliceFrames.end()), maximum);
        // The device's frames from where its clock stood (cases share devices).
        EXPECT_TRUE(sameSamples(sink.frames,
            rendered(captureSource(), c.channels, std::uint64_t(cycles) * c.cycleFrames, c.sampleRate,
                static_cast<std::uint64_t>(sink.sliceStarts[0]))));
        // The sink ends with this iteration while the unit still points to it, and stereo-in and
        // split-in both come up again.
        dispose(unit);
    }
}

TEST_F(HALOutputUnitTest, RenderChecksItsRequest)
{
    // The defaults describe a correct request, and each further row departs from them in one
    // field. The expected error therefore belongs to that field.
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
        // Starts as something other than kAudio_NoError, so the first request cannot pass if the
        // callback never ran.
        OSStatus status = 1;
        std::uint32_t bytes = 0;
        // Room for 101 stereo frames: the maximum slice of 100 and the one extra frame of the
        // oversized request.
        std::vector<float> samples = std::vector<float>(2 * 101);
        // Two entries have to be allocated because AudioBufferList itself declares one, and one
        // request passes two buffers.
        AudioBufferListPtr list = allocateAudioBufferList(2);

        static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
            std::uint32_t, std::uint32_t numberFrames, AudioBufferList*)
        {
            auto& probe = *static_cast<Probe*>(refCon);
            const Request& r = *probe.request;
            // The buffer size below is worked out from this number, so a request for one frame too
            // many brings a buffer that would hold it and is refused for the frame count alone.
            const std::uint32_t frames = numberFrames + r.extraFrames;
            probe.list->mNumberBuffers = r.buffers;
            // Both entries are filled whatever mNumberBuffers says. For the last slice of 56
            // frames a correct entry has 56 * 2 * 4 = 448 bytes, and the one that is too small has
            // 444.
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
    // Makes the last slice of a cycle shorter than the maximum. A request for 57 frames is then
    // below the maximum of 100 but above the slice of 56, which shows that the slice is the limit.
    ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 100), 0);
    probe.unit = unit;
    ASSERT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &Probe::callback, &probe), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    const AudioObjectID id = device("stereo-in");
    // One unit serves all requests while it runs: a refused render must not stop it, or the later
    // rows would see an old status.
    for (const Request& r : requests) {
        SCOPED_TRACE(r.name);
        probe.request = &r;
        system->runCycles(id, 1); // slices of 100, 100, 56: the probe sees the last
        EXPECT_EQ(probe.status, r.expected);
        if (r.expected == kAudio_NoError) {
            // The correct request keeps the size it came with, which is that of the 56 frames in
            // the last slice.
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
    // Done after both units have started, so each sink is still called by its own unit but renders
    // from the other one. That one is running too, just not inside its own callback for this sink.
    std::swap(first.unit, second.unit);
    system->runCycles(device("stereo-in"), 1);
    // A single entry, as a cycle of 256 frames is one slice here. It also shows that the
    // callback's arguments were right and that the render was what failed.
    EXPECT_EQ(first.statuses, std::vector<OSStatus>{kAudioUnitErr_CannotDoInCurrentContext});
    EXPECT_EQ(second.statuses, std::vector<OSStatus>{kAudioUnitErr_CannotDoInCurrentContext});
}

TEST_F(HALOutputUnitTest, PlayReachesTheDevicesFirstChannels)
{
    struct Case {
        const char* device;
        std::uint32_t deviceChannels;
        std::uint32_t clientChannels;
        std::uint32_t maximumFrames; // 0: the device's
        std::uint32_t slicesPerCycle;
    };
    // The client may fill all of the device's channels or the first few. The row with two channels
    // on six-out crosses a stream boundary, because that device's first stream has one channel.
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
        // Has to agree with the client format set on the next line, otherwise the callback refuses
        // each buffer.
        play.channels = c.clientChannels;
        ASSERT_EQ(setFormat(unit, kAudioUnitScope_Input, 0, interleavedFloatFormat(48000, c.clientChannels)), 0);
        if (c.maximumFrames != 0) {
            ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, c.maximumFrames), 0);
        }
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        // Begun before the unit starts, so that the first recorded frame is the first one played.
        // The length is that of the cycles run below, 4 * 256 = 1024 frames.
        system->startRecording(id, cycles * cycleFrames);
        ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        system->runCycles(id, cycles);
        EXPECT_EQ(play.sliceFrames.size(), cycles * c.slicesPerCycle);
        EXPECT_TRUE(contiguous(play.sliceStarts, play.sliceFrames));
        // Device channels beyond the client's are expected to be silent, so a stereo-out with a
        // mono client must not carry the signal on its second channel.
        EXPECT_TRUE(
            sameSamples(system->recording(id), expectedRecording(play, c.deviceChannels, cycles * cycleFrames)));
        dispose(unit);
    }
}

TEST_F(HALOutputUnitTest, RenderCallbackFaultsLeaveSilence)
{
    enum class Fault { none, fails, flagsSilence, nullData, halfSize, growsSize, ownBuffer };
    struct Case {
        const char* name;
        Fault fault;
        std::uint32_t playedPerCycle; // frames of each 256-frame cycle that reach the device
    };
    // What counts is what the callback leaves behind. An error, the silence flag or a null pointer
    // silences the cycle; half the size plays the first 128 frames and leaves the rest silent; a
    // size beyond the slice adds nothing; and a buffer of the callback's own is played from where
    // it is.
    const Case cases[] = {
        {"none", Fault::none, 256},
        {"fails", Fault::fails, 0},
        {"flags silence", Fault::flagsSilence, 0},
        {"null data", Fault::nullData, 0},
        {"half the size", Fault::halfSize, 128},
        {"a larger size", Fault::growsSize, 256},
        {"its own buffer", Fault::ownBuffer, 256},
    };
    // Wraps a correct PlaySource and spoils its result, so the samples are right in each case and
    // any silence comes from the fault.
    struct FaultyPlay {
        PlaySource play;
        Fault fault = Fault::none;
        std::vector<float> own = std::vector<float>(2 * 256);

        static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
            std::uint32_t bus, std::uint32_t frames, AudioBufferList* data)
        {
            auto& self = *static_cast<FaultyPlay*>(refCon);
            AudioBuffer& buffer = data->mBuffers[0];
            // This change has to come first, so that the samples are written into the callback's
            // own memory. The others have to wait until after the render, because PlaySource
            // refuses a buffer with the wrong size and would leave nothing to spoil.
            if (self.fault == Fault::ownBuffer)
                buffer.mData = self.own.data();
            const OSStatus status = PlaySource::callback(&self.play, flags, time, bus, frames, data);
            switch (self.fault) {
            case Fault::fails:
                // The samples are already in the buffer at this point, and the returned error
                // still has to keep them from the device.
                return kAudioUnitErr_NoConnection;
            case Fault::flagsSilence:
                *flags |= kAudioUnitRenderAction_OutputIsSilence;
                break;
            case Fault::nullData:
                buffer.mData = nullptr;
                break;
            case Fault::halfSize:
                // From 2048 bytes to 1024, which are 128 stereo frames.
                buffer.mDataByteSize /= 2;
                break;
            case Fault::growsSize:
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
        // Full silence is built separately, because expectedRecording() takes 0 played frames to
        // mean no limit.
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
        // Shared by both callbacks: the input callback fills `lastSlice` and the render callback
        // plays it.
        CaptureSink sink;

        static OSStatus play(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t,
            std::uint32_t frames, AudioBufferList* data)
        {
            const auto& slice = static_cast<Loop*>(refCon)->sink.lastSlice;
            // A slice of another length was not captured together with this one. If the render
            // callback came first, `lastSlice` would still be empty at the first call, and the
            // error would leave a silent part in the recording.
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
    // Splitting the cycle makes the order visible. If a whole cycle were captured before any of it
    // was played, the 56 frames of the last slice would meet a request for 100.
    ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 100), 0);
    // The two callbacks get different contexts: CaptureSink::callback() needs the sink itself,
    // Loop::play() the Loop around it.
    ASSERT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &CaptureSink::callback, &loop.sink), 0);
    ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &Loop::play, &loop), 0);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    system->startRecording(id, cycles * 256);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    system->runCycles(id, cycles);
    ASSERT_TRUE(contiguous(loop.sink.sliceStarts, loop.sink.sliceFrames));
    // The device has not run before in this test, so its clock is at 0. The input can therefore be
    // rendered below without a start frame.
    EXPECT_EQ(loop.sink.sliceStarts[0], 0);
    const std::vector<float> input = rendered(captureSource(), 2, cycles * 256, 48000);
    EXPECT_TRUE(sameSamples(loop.sink.frames, input));
    // The recording is compared with the input and not with what was captured, so a delay of even
    // one frame would show.
    EXPECT_TRUE(sameSamples(system->recording(id), input));
}

TEST_F(HALOutputUnitTest, MaximumGrowsWithTheDeviceBufferAtInitialise)
{
    struct Case {
        std::uint32_t chosenMaximum; // 0: none
        std::uint32_t maximumAfterInitialize;
        std::uint32_t slicesPerCycle;
    };
    // A maximum the client chose stays: it sized its buffers for it.
    const Case cases[] = {{0, 1024, 1}, {256, 256, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosenMaximum);
        const AudioObjectID id = device("stereo-out");
        // Undoes the 1024 of the case before. It must precede unitOn(), since selecting the device
        // is when the unit takes over its buffer size.
        system->setBufferFrameSize(id, 256);
        AudioUnit unit = unitOn("stereo-out", false, true);
        if (c.chosenMaximum != 0) {
            ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, c.chosenMaximum), 0);
        }
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 256u);
        PlaySource play;
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        // The size changes when the unit registers its procedure, in the middle of initialising. A
        // unit that relied on the size it saw earlier would keep 256 in the first row.
        system->setBufferFrameSizeAtNextRegistration(id, 1024);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), c.maximumAfterInitialize);
        ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        system->runCycles(id, 2);
        // Over two cycles this is twice 1024 frames, or eight times 256.
        EXPECT_EQ(play.sliceFrames, std::vector<std::uint32_t>(2 * c.slicesPerCycle, 1024 / c.slicesPerCycle));
        dispose(unit);
    }
}

} // namespace
} // namespace hal
