/*
 * Builds the virtual devices the unit tests run on and computes the samples they should capture or
 * record. The property helpers wrap the unit's get and set calls, and the two state probes are
 * built on them: they write a setting back unchanged and read the state from the status. Expected
 * samples come from rendering the same signal source at the same start frame as the callbacks, so
 * results are compared sample by sample without tolerance.
 */
#include "tests/platform/HALOutputUnitFixture.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace hal {

namespace {
std::vector<VirtualStreamDefinition> streams(std::initializer_list<std::uint32_t> channels)
{
    std::vector<VirtualStreamDefinition> result;
    for (std::uint32_t count : channels)
        result.push_back({count, std::nullopt});
    return result;
}
} // namespace

SignalSource captureSource()
{
    return SignalSource::noise(0.5f, 11);
}

SignalSource playSource()
{
    return SignalSource::noise(0.5f, 23);
}

std::vector<VirtualDeviceDefinition> testDevices()
{
    // The slice counts in the tests follow from these cycle lengths: 256 frames with a maximum of
    // 100 make slices of 100, 100 and 56, and 128 frames with a maximum of 64 make two.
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

OSStatus setUInt32(
    AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, std::uint32_t value)
{
    return AudioUnitSetProperty(unit, property, scope, element, &value, sizeof(value));
}

std::uint32_t getUInt32(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element)
{
    // A start value unlike the small numbers the tests set, so that a get which reports success
    // without writing does not pass for a plausible 0.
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

AudioStreamBasicDescription getFormat(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element)
{
    AudioStreamBasicDescription format;
    std::uint32_t size = sizeof(format);
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, &format, &size), kAudio_NoError);
    return format;
}

OSStatus setCallback(AudioUnit unit, AudioUnitPropertyID property, AURenderCallback proc, void* refCon)
{
    const AURenderCallbackStruct callback{proc, refCon};
    // The render callback is set on the input scope and the input callback on the global scope.
    // getCallback picks the scope by the same rule; isRunning needs both to agree, since it writes
    // back what it has read.
    const AudioUnitScope scope
        = property == kAudioUnitProperty_SetRenderCallback ? kAudioUnitScope_Input : kAudioUnitScope_Global;
    return AudioUnitSetProperty(unit, property, scope, 0, &callback, sizeof(callback));
}

AURenderCallbackStruct getCallback(AudioUnit unit, AudioUnitPropertyID property)
{
    AURenderCallbackStruct callback{};
    std::uint32_t size = sizeof(callback);
    const AudioUnitScope scope
        = property == kAudioUnitProperty_SetRenderCallback ? kAudioUnitScope_Input : kAudioUnitScope_Global;
    EXPECT_EQ(AudioUnitGetProperty(unit, property, scope, 0, &callback, &size), kAudio_NoError);
    return callback;
}

bool isInitialized(AudioUnit unit)
{
    // Reads EnableIO first and writes the same value back, so the probe leaves an uninitialised
    // unit as it was. Only the refusal code tells the state.
    const std::uint32_t play = getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0);
    return setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, play)
        == kAudioUnitErr_Initialized;
}

bool isRunning(AudioUnit unit)
{
    // Setting the callback the unit already has changes nothing if it is accepted. An
    // uninitialised unit accepts it too and so counts as not running.
    const AURenderCallbackStruct current = getCallback(unit, kAudioUnitProperty_SetRenderCallback);
    return setCallback(unit, kAudioUnitProperty_SetRenderCallback, current.inputProc, current.inputProcRefCon)
        == kAudioUnitErr_CannotDoInCurrentContext;
}

::testing::AssertionResult sameSamples(const std::vector<float>& actual, const std::vector<float>& expected)
{
    // The sizes have to match before std::mismatch runs: it takes no end for the expected samples
    // and would read past them if they were fewer.
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples instead of " << expected.size();
    const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin());
    if (a != actual.end())
        return ::testing::AssertionFailure()
            << "sample " << (a - actual.begin()) << " is " << *a << " instead of " << *e;
    return ::testing::AssertionSuccess();
}

std::vector<float> rendered(const SignalSource& source, std::uint32_t channels, std::uint64_t frames, double sampleRate,
    std::uint64_t startFrame)
{
    // The product is computed in 64 bits, but render takes a 32-bit frame count, so frames must
    // fit in 32 bits.
    std::vector<float> samples(channels * frames);
    source.render(samples.data(), channels, static_cast<std::uint32_t>(frames), startFrame, sampleRate);
    return samples;
}

::testing::AssertionResult contiguous(const std::vector<double>& starts, const std::vector<std::uint32_t>& frames)
{
    // No slices at all is a failure, so a callback that never ran cannot pass. Callers also rely
    // on this when they read the first start after asserting the result.
    if (starts.empty() || starts.size() != frames.size())
        return ::testing::AssertionFailure() << starts.size() << " starts of " << frames.size() << " slices";
    double next = starts[0];
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // Exact comparison works because starts and lengths are whole frame counts, which a double
        // holds precisely. Starts 0, 100, 200 with lengths 100, 100, 56 pass, and the next slice
        // has to start at 256.
        if (starts[i] != next)
            return ::testing::AssertionFailure() << "slice " << i << " starts at " << starts[i] << ", not " << next;
        next += frames[i];
    }
    return ::testing::AssertionSuccess();
}

std::vector<float> expectedRecording(const PlaySource& play, std::uint32_t deviceChannels, std::uint64_t frames,
    std::uint64_t playedPerCycle, std::uint64_t cycleFrames)
{
    // The client's signal depends on the sample time, so it is rendered from the first slice's
    // start. Without slices it starts at 0, and the comparison then shows the missing playback as
    // a mismatch.
    const auto start = static_cast<std::uint64_t>(play.sliceStarts.empty() ? 0 : play.sliceStarts[0]);
    const std::vector<float> client = rendered(play.source, play.channels, frames, play.sampleRate, start);
    std::vector<float> device(deviceChannels * frames, 0.0f);
    for (std::uint64_t f = 0; f < frames; ++f) {
        // Skipped frames keep the zeros the vector was filled with. With 128 played of 256, frames
        // 128 to 255 are silent and frame 256 plays again. A playedPerCycle of 0 means no limit,
        // not silence.
        if (playedPerCycle != 0 && f % cycleFrames >= playedPerCycle)
            continue;
        // Client channels go to the device's first channels and the rest stay silent: with 2 on 6,
        // frame 1 fills samples 6 and 7 and leaves 8 to 11 at zero. The client must not have more
        // channels than the device, or its samples would spill into the next frame.
        for (std::uint32_t c = 0; c < play.channels; ++c)
            device[f * deviceChannels + c] = client[f * play.channels + c];
    }
    return device;
}

} // namespace hal
