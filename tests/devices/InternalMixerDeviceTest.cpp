// Finding the internal mixer device, reading it, and the format test.

#include "devices/InternalMixerDevice.h"

#include "devices/CompanionDevices.h"
#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/StreamFormats.h"
#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

namespace {

using namespace ovelith;
using hal::VirtualOperation;
using ovelith::test::deviceDefinition;
using ovelith::test::InstalledVirtualSystem;
using ovelith::test::thrownStatus;

TEST(InternalMixerDevice, ReadsTheCompanionDeviceAndItsStreams)
{
    InstalledVirtualSystem system;
    const auto id = system.device(kInternalMixerDeviceUID);
    const auto device = fetchInternalMixerDevice();
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->id, id);
    EXPECT_EQ(device->sampleRate, 48000.0);
    ASSERT_EQ(device->inputStreams.size(), 1u);
    ASSERT_EQ(device->outputStreams.size(), 1u);
    // The expected ID comes from the virtual system itself, so this checks which stream was read
    // and not just how many.
    EXPECT_EQ(device->inputStreams[0].id, system->streamIDs(id, hal::kAudioObjectPropertyScopeInput)[0]);
    EXPECT_EQ(device->outputStreams[0].format, hal::interleavedFloatFormat(48000, 2));
    EXPECT_TRUE(device->hasSupportedStreamFormats());
    // The buffer size comes from a separate query that takes the device ID, not from the fetched
    // device.
    EXPECT_EQ(fetchMixerBufferFrameSize(id), 512u);
}

TEST(InternalMixerDevice, AbsentDeviceIsNoError)
{
    // A device is present, but under another UID. Both functions then return nullopt, in contrast
    // to a lookup that fails, which throws.
    InstalledVirtualSystem system(hal::VirtualClock::manual, {deviceDefinition("other", 48000, 512, 2, 2)});
    EXPECT_EQ(findInternalMixerDevice(), std::nullopt);
    EXPECT_EQ(fetchInternalMixerDevice(), std::nullopt);
}

TEST(InternalMixerDevice, StreamCountsDecideTheLayout)
{
    auto twoInputs = deviceDefinition(std::string(kInternalMixerDeviceUID), 48000, 512, 2, 2);
    // The two unsupported layouts are an extra input stream here and no output channels in the
    // next definition.
    twoInputs.inputStreams.push_back({2, std::nullopt});
    auto noOutput = deviceDefinition(std::string(kInternalMixerDeviceUID), 48000, 512, 2, 0);
    for (const auto& definition : {twoInputs, noOutput}) {
        // Built anew in each pass, so the previous system is destroyed before the next takes its
        // place.
        InstalledVirtualSystem system(hal::VirtualClock::manual, {definition});
        const auto device = fetchInternalMixerDevice();
        // A wrong layout does not keep the device from being found and read;
        // hasSupportedStreamFormats() is what turns it down.
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(device->inputStreams.size(), definition.inputStreams.size());
        EXPECT_EQ(device->outputStreams.size(), definition.outputStreams.size());
        EXPECT_FALSE(device->hasSupportedStreamFormats());
    }
}

TEST(InternalMixerDevice, FormatTestIsExact)
{
    const auto stereo = hal::interleavedFloatFormat(48000, 2);
    // Changes a copy of the stereo format, so each case built with it differs from the accepted
    // format in exactly one field.
    auto changed = [&](auto change) {
        auto format = stereo;
        change(format);
        return format;
    };
    struct Case {
        const char* what;
        hal::AudioStreamBasicDescription format;
        // The device's rate, which must equal the stream's own: the 48 kHz format is supported
        // with 48000 and refused with 44100. Agreement alone is not enough, as 96 kHz on both
        // sides is refused too.
        double sampleRate;
        bool supported;
    } cases[] = {
        {"48 kHz stereo float", stereo, 48000, true},
        {"44.1 kHz stereo float", hal::interleavedFloatFormat(44100, 2), 44100, true},
        {"96 kHz", hal::interleavedFloatFormat(96000, 2), 96000, false},
        {"device at 44.1 kHz, stream at 48 kHz", stereo, 44100, false},
        {"mono", hal::interleavedFloatFormat(48000, 1), 48000, false},
        {"24-bit integer", ovelith::test::integerFormat(48000, 2, 24), 48000, false},
        {"16-bit integer", ovelith::test::integerFormat(48000, 2, 16), 48000, false},
        {"non-interleaved", ovelith::test::markedNonInterleaved(stereo), 48000, false},
        {"big-endian", ovelith::test::bigEndianFloatFormat(48000, 2), 48000, false},
        {"not linear PCM", changed([](auto& f) { f.mFormatID = hal::fourCharCode("aac "); }), 48000, false},
        {"two frames per packet", changed([](auto& f) { f.mFramesPerPacket = 2; }), 48000, false},
        {"odd packet size", changed([](auto& f) { f.mBytesPerPacket = 16; }), 48000, false},
        {"odd frame size", changed([](auto& f) { f.mBytesPerFrame = 16; }), 48000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSupportedMixerFormat(c.format, c.sampleRate), c.supported) << c.what;
}

TEST(InternalMixerDevice, FailedReadsAndEmptyBufferSizesThrow)
{
    InstalledVirtualSystem system;
    const auto id = system.device(kInternalMixerDeviceUID);
    // The virtual format is read from the stream, not from the device, so its failure has to be
    // set on the stream's ID.
    const auto outputStream = system->streamIDs(id, hal::kAudioObjectPropertyScopeOutput)[0];
    constexpr hal::OSStatus failure = hal::kAudioHardwareUnspecifiedError;
    struct Case {
        hal::AudioObjectID object;
        hal::AudioObjectPropertySelector selector;
    } cases[] = {
        {hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyTranslateUIDToDevice},
        {id, hal::kAudioDevicePropertyNominalSampleRate},
        {id, hal::kAudioDevicePropertyStreams},
        {outputStream, hal::kAudioStreamPropertyVirtualFormat},
    };
    for (const auto& c : cases) {
        // Set inside the loop so that each fetch meets the failure its case names. The status must
        // come through unchanged, and a failed UID lookup must not pass for an absent device.
        system->failNextCalls(VirtualOperation::getPropertyData, c.object, failure, c.selector);
        EXPECT_EQ(thrownStatus([] { fetchInternalMixerDevice(); }), failure) << c.selector;
    }

    system->failNextCalls(VirtualOperation::getPropertyData, id, failure, hal::kAudioDevicePropertyBufferFrameSize);
    EXPECT_EQ(thrownStatus([&] { fetchMixerBufferFrameSize(id); }), failure);
    // Here the read itself succeeds, but a size of zero is refused with kAudio_ParamError, which
    // tells it apart from a failed read that passes on its own status.
    system->setBufferFrameSize(id, 0);
    EXPECT_EQ(thrownStatus([&] { fetchMixerBufferFrameSize(id); }), hal::kAudio_ParamError);
}

} // namespace
