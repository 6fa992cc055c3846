#pragma once
// What the HAL output unit's tests share: a virtual system of capture, play
// and duplex devices, property shortcuts, and callback targets that keep what
// they capture or play.

#include "platform/Status.h"
#include "platform/units/AudioUnit.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hal {

// What the input devices carry: noise, so that a frame in the wrong place
// or a swapped channel shows.
SignalSource captureSource();

// What render callbacks play.
SignalSource playSource();

// The fixture's devices: stereo and split capture, mono, stereo and
// six-channel play, and a duplex one.
std::vector<VirtualDeviceDefinition> testDevices();

OSStatus setUInt32(
    AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, std::uint32_t value);

std::uint32_t getUInt32(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element);

OSStatus setFormat(
    AudioUnit unit, AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);

AudioStreamBasicDescription getFormat(AudioUnit unit, AudioUnitScope scope, AudioUnitElement element);

OSStatus setCallback(AudioUnit unit, AudioUnitPropertyID property, AURenderCallback proc, void* refCon);

AURenderCallbackStruct getCallback(AudioUnit unit, AudioUnitPropertyID property);

// The unit's state, told by what it refuses: EnableIO only changes while
// uninitialised, the callbacks only while stopped.
bool isInitialized(AudioUnit unit);

bool isRunning(AudioUnit unit);

::testing::AssertionResult sameSamples(const std::vector<float>& actual, const std::vector<float>& expected);

std::vector<float> rendered(const SignalSource& source, std::uint32_t channels, std::uint64_t frames, double sampleRate,
    std::uint64_t startFrame = 0);

// Input callback target: fetches each slice with AudioUnitRender into the
// unit's scratch (null mData) and keeps the frames and where each slice
// starts.
struct CaptureSink {
    AudioUnit unit = nullptr;
    std::uint32_t channels = 0;
    std::vector<float> frames;
    std::vector<double> sliceStarts;
    std::vector<std::uint32_t> sliceFrames;
    std::vector<OSStatus> statuses;
    // Called by the play side of a duplex unit: the last slice.
    std::vector<float> lastSlice;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList* data) noexcept
    {
        auto& sink = *static_cast<CaptureSink*>(refCon);
        if (*flags != 0 || bus != 1 || data != nullptr)
            sink.statuses.push_back(kAudio_ParamError);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {sink.channels, 0, nullptr};
        AudioUnitRenderActionFlags renderFlags = 0;
        const OSStatus status = AudioUnitRender(sink.unit, &renderFlags, time, 1, numberFrames, &list);
        sink.statuses.push_back(status);
        if (status != kAudio_NoError)
            return status;
        const auto* samples = static_cast<const float*>(list.mBuffers[0].mData);
        sink.lastSlice.assign(samples, samples + list.mBuffers[0].mDataByteSize / sizeof(float));
        sink.frames.insert(sink.frames.end(), sink.lastSlice.begin(), sink.lastSlice.end());
        sink.sliceStarts.push_back(time->mSampleTime);
        sink.sliceFrames.push_back(numberFrames);
        return kAudio_NoError;
    }
};

// Slices follow each other without gap or overlap.
::testing::AssertionResult contiguous(const std::vector<double>& starts, const std::vector<std::uint32_t>& frames);

// Render callback target: plays `source` at the slice's sample time, so
// that a slice written to the wrong place shows in the recording.
struct PlaySource {
    SignalSource source = playSource();
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    std::vector<double> sliceStarts;
    std::vector<std::uint64_t> sliceHostTimes;
    std::vector<std::uint32_t> sliceFrames;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList* data) noexcept
    {
        auto& play = *static_cast<PlaySource*>(refCon);
        if (*flags != 0 || bus != 0 || data->mNumberBuffers != 1 || data->mBuffers[0].mNumberChannels != play.channels
            || data->mBuffers[0].mDataByteSize != numberFrames * play.channels * sizeof(float))
            return kAudio_ParamError;
        play.source.render(static_cast<float*>(data->mBuffers[0].mData), play.channels, numberFrames,
            static_cast<std::uint64_t>(time->mSampleTime), play.sampleRate);
        play.sliceStarts.push_back(time->mSampleTime);
        play.sliceHostTimes.push_back(time->mHostTime);
        play.sliceFrames.push_back(numberFrames);
        return kAudio_NoError;
    }
};

// What a device with `deviceChannels` records when the client plays
// `play` on its first channels from its first slice on; with
// `playedPerCycle`, only that many frames of each cycle reach it.
std::vector<float> expectedRecording(const PlaySource& play, std::uint32_t deviceChannels, std::uint64_t frames,
    std::uint64_t playedPerCycle = 0, std::uint64_t cycleFrames = 1);

class HALOutputUnitTest : public ::testing::Test {
protected:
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
        units.push_back(unit);
        return unit;
    }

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
        if (maximumFrames != 0) {
            EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, maximumFrames), 0);
        }
        sink.unit = unit;
        sink.channels = getFormat(unit, kAudioUnitScope_Output, 1).mChannelsPerFrame;
        EXPECT_EQ(setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, &CaptureSink::callback, &sink), 0);
        EXPECT_EQ(AudioUnitInitialize(unit), 0);
        EXPECT_EQ(AudioOutputUnitStart(unit), 0);
        return unit;
    }

    ovelith::test::InstalledVirtualSystem system{VirtualClock::manual, testDevices()};
    std::vector<AudioUnit> units;
};

} // namespace hal
