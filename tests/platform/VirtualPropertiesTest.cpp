// The property table of the object model on the virtual system: every
// selector the system reads, right and wrong sizes, unknown objects and
// properties.

#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "platform/StringRef.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace hal;
using ovelith::test::InstalledVirtualSystem;

// Scope and element default to global and main, so a table row spells them out only where the
// property depends on them.
constexpr AudioObjectPropertyAddress address(AudioObjectPropertySelector selector,
    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
    AudioObjectPropertyElement element = kAudioObjectPropertyElementMain)
{
    return {selector, scope, element};
}

OSStatus dataSize(AudioObjectID object, const AudioObjectPropertyAddress& where, std::uint32_t& size)
{
    return AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, &size);
}

// Reads a string property; the handle is released here.
OSStatus readString(AudioObjectID object, const AudioObjectPropertyAddress& where, std::string& text)
{
    StringRef string = nullptr;
    std::uint32_t size = sizeof string;
    const auto status = AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &string);
    // Takes the handle before the status is looked at, so that it is released on either path. The
    // caller's text keeps its old value when the read fails.
    OwnedString owned(string);
    if (status == kAudio_NoError) {
        EXPECT_EQ(size, sizeof string);
        text = std::string(stringText(string));
    }
    return status;
}

// Reads a list in two steps: the size query tells how much to allocate, the data read fills it.
// With ids of 4 bytes, a size of 8 makes two.
std::vector<AudioObjectID> readIDs(AudioObjectID object, const AudioObjectPropertyAddress& where)
{
    std::uint32_t size = 0;
    EXPECT_EQ(dataSize(object, where, size), kAudio_NoError);
    // Returns before the data read, because an empty vector may hand out a null pointer, and a
    // null buffer is answered with a parameter error.
    if (size == 0)
        return {};
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    EXPECT_EQ(AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, ids.data()), kAudio_NoError);
    // The read sets size to the bytes it delivered, so a list that got shorter between the two
    // calls leaves no zero ids at the end.
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

// The system member has to stay first: members are initialised in the order of their declaration,
// and both ids are looked up through it.
class VirtualProperties : public ::testing::Test {
protected:
    InstalledVirtualSystem system;
    const AudioObjectID interface = system.device("virtual-interface");
    const AudioObjectID internal = system.device("QuorvaneInternalDevice_UID");
};

TEST_F(VirtualProperties, DeviceListHasEveryDeviceInOrderAndDeliversWhatFits)
{
    auto ids = readIDs(kAudioObjectSystemObject, address(kAudioHardwarePropertyDevices));
    // Fatal, because the lines below index up to ids[3].
    ASSERT_EQ(ids.size(), VirtualAudioSystem::defaultDevices().size());
    EXPECT_EQ(ids[1], internal);
    EXPECT_EQ(ids[3], interface);

    // A buffer that is too small (the list grew since the size was read)
    // gets the first ids only.
    AudioObjectID first[2] = {};
    // Room for two ids and 3 odd bytes: 11 bytes hold two whole ids of 4, so size comes back as 8
    // and no part of a third id counts. Unlike a value of fixed size, a list that does not fit is
    // no error.
    std::uint32_t size = sizeof first + 3;
    const auto where = address(kAudioHardwarePropertyDevices);
    ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, first), kAudio_NoError);
    EXPECT_EQ(size, sizeof first);
    EXPECT_EQ(first[1], internal);
}

// The sizes are pinned as plain numbers: a string is one 8-byte handle, the rate a double, the
// buffer size a 32-bit integer, two stream ids are 2 * 4 = 8 bytes, and a stream format is one
// double and eight 32-bit fields, 8 + 32 = 40.
TEST_F(VirtualProperties, DataSizesOfEverySelector)
{
    const auto inputStream = system->streamIDs(interface, kAudioObjectPropertyScopeInput).at(0);
    struct Case {
        AudioObjectID object;
        AudioObjectPropertyAddress where;
        std::uint32_t size;
    } cases[] = {
        {interface, address(kAudioObjectPropertyName), 8},
        {interface, address(kAudioDevicePropertyDeviceUID), 8},
        {interface, address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 1), 8},
        {interface, address(kAudioDevicePropertyNominalSampleRate), 8},
        {interface, address(kAudioDevicePropertyBufferFrameSize), 4},
        {interface, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput),
            static_cast<std::uint32_t>(audioBufferListSize(2))},
        {interface, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeOutput),
            static_cast<std::uint32_t>(audioBufferListSize(1))},
        {interface, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput), 8},
        {inputStream, address(kAudioStreamPropertyVirtualFormat), 40},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so that a call that reports success without writing the size cannot
        // pass on the value of the row before.
        std::uint32_t size = 0;
        EXPECT_EQ(dataSize(c.object, c.where, size), kAudio_NoError);
        EXPECT_EQ(size, c.size) << "selector " << c.where.mSelector;
    }

    // A scope without streams: a list header with no buffers, and no ids.
    const auto headphones = system.device("virtual-headphones");
    std::uint32_t size = 0;
    ASSERT_EQ(
        dataSize(headphones, address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput), size),
        kAudio_NoError);
    AudioBufferList list;
    // Set to a wrong count beforehand, so that finding 0 shows that the read wrote the header. The
    // size passed in is still the one the query above returned.
    list.mNumberBuffers = 99;
    const auto where = address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput);
    ASSERT_EQ(AudioObjectGetPropertyData(headphones, &where, 0, nullptr, &size, &list), kAudio_NoError);
    EXPECT_EQ(list.mNumberBuffers, 0u);
    EXPECT_TRUE(readIDs(headphones, address(kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput)).empty());
}

TEST_F(VirtualProperties, ValuesOfADeviceWithTwoInputStreams)
{
    std::string text;
    ASSERT_EQ(readString(interface, address(kAudioObjectPropertyName), text), kAudio_NoError);
    EXPECT_EQ(text, "Virtuelles Interface");
    ASSERT_EQ(readString(interface, address(kAudioDevicePropertyDeviceUID), text), kAudio_NoError);
    EXPECT_EQ(text, "virtual-interface");

    const char* names[] = {"Mic 1", "Mic 2", "Line 3", ""};
    // Elements count the channels of the whole scope from 1, not those of one stream. Two input
    // streams of two channels give elements 1 to 4, hence the index channel - 1.
    for (std::uint32_t channel = 1; channel <= 4; ++channel) {
        ASSERT_EQ(readString(interface,
                      address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, channel), text),
            kAudio_NoError);
        EXPECT_EQ(text, names[channel - 1]);
    }

    double rate = 0;
    std::uint32_t size = sizeof rate;
    auto where = address(kAudioDevicePropertyNominalSampleRate);
    ASSERT_EQ(AudioObjectGetPropertyData(interface, &where, 0, nullptr, &size, &rate), kAudio_NoError);
    EXPECT_EQ(rate, 96000.0);
    std::uint32_t frames = 0;
    // The size goes in as the room in the buffer and comes out as the bytes written, so it is set
    // again before each read: 8 for the double, 4 here.
    size = sizeof frames;
    where = address(kAudioDevicePropertyBufferFrameSize);
    ASSERT_EQ(AudioObjectGetPropertyData(interface, &where, 0, nullptr, &size, &frames), kAudio_NoError);
    EXPECT_EQ(frames, 1024u);

    auto list = allocateAudioBufferList(2);
    size = static_cast<std::uint32_t>(audioBufferListSize(2));
    where = address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput);
    ASSERT_EQ(AudioObjectGetPropertyData(interface, &where, 0, nullptr, &size, list.get()), kAudio_NoError);
    ASSERT_EQ(list->mNumberBuffers, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list->mBuffers[i].mNumberChannels, 2u);
        // Frames * interleaved channels * bytes per float: 1024 * 2 * 4 = 8192 bytes for each
        // stream, which ties the layout to the buffer size read above.
        EXPECT_EQ(list->mBuffers[i].mDataByteSize, 1024u * 2 * 4);
    }
}

// Takes the stream ids from the device and asks the stream object itself for its format. The byte
// fields depend on each other: 2 channels * 32 bits / 8 make 8 bytes per frame, and with one frame
// per packet a packet has 8 bytes too.
TEST_F(VirtualProperties, InternalMixerDeviceStreamsAreStereoFloatAtItsRate)
{
    for (auto scope : {kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput}) {
        const auto streams = readIDs(internal, address(kAudioDevicePropertyStreams, scope));
        ASSERT_EQ(streams.size(), 1u);
        AudioStreamBasicDescription format;
        std::uint32_t size = sizeof format;
        const auto where = address(kAudioStreamPropertyVirtualFormat);
        ASSERT_EQ(AudioObjectGetPropertyData(streams[0], &where, 0, nullptr, &size, &format), kAudio_NoError);
        EXPECT_EQ(format.mSampleRate, 48000.0);
        EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
        EXPECT_EQ(format.mFormatFlags, 9u);
        EXPECT_EQ(format.mBytesPerPacket, 8u);
        EXPECT_EQ(format.mFramesPerPacket, 1u);
        EXPECT_EQ(format.mBytesPerFrame, 8u);
        EXPECT_EQ(format.mChannelsPerFrame, 2u);
        EXPECT_EQ(format.mBitsPerChannel, 32u);
    }
}

TEST_F(VirtualProperties, TranslatesUIDsWithAStringQualifier)
{
    const auto where = address(kAudioHardwarePropertyTranslateUIDToDevice);
    // The qualifier is the address of the handle, not of the characters, and its size is that of
    // the handle. The owned string lives until the lambda returns, so the handle stays valid
    // throughout the call.
    auto lookUp = [&](std::string_view uid, AudioObjectID& id) {
        OwnedString string(createString(uid));
        StringRef qualifier = string.get();
        // A made-up value, so that finding kAudioObjectUnknown afterwards proves that the call
        // wrote it. An unknown UID is a successful lookup with that answer, not an error status.
        id = 12345;
        std::uint32_t size = sizeof id;
        const auto status
            = AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, sizeof qualifier, &qualifier, &size, &id);
        EXPECT_EQ(size, sizeof id);
        return status;
    };
    AudioObjectID id = 0;
    ASSERT_EQ(lookUp("QuorvaneInternalDevice_UID", id), kAudio_NoError);
    EXPECT_EQ(id, internal);
    ASSERT_EQ(lookUp("no-such-device", id), kAudio_NoError);
    EXPECT_EQ(id, kAudioObjectUnknown);

    // Without a qualifier of one handle's size there is nothing to translate.
    std::uint32_t size = sizeof id;
    std::uint32_t shortQualifier = 0;
    EXPECT_EQ(AudioObjectGetPropertyData(
                  kAudioObjectSystemObject, &where, sizeof shortQualifier, &shortQualifier, &size, &id),
        kAudioHardwareBadPropertySizeError);
    EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, 0, nullptr, &size, &id),
        kAudioHardwareBadPropertySizeError);
}

TEST_F(VirtualProperties, WrongSizesUnknownPropertiesAndObjectsAnswerWithStatuses)
{
    const auto stream = system->streamIDs(interface, kAudioObjectPropertyScopeInput).at(0);
    // Each row is wrong in one respect. Size rows ask for a readable property with too little
    // room, such as 39 of the 40 bytes of a format. The other rows bring enough room, so that the
    // refusal can come only from the object or the address, such as channel 5 where channels run
    // from 1 to 4.
    struct Case {
        const char* what;
        AudioObjectID object;
        AudioObjectPropertyAddress where;
        std::uint32_t bufferSize;
        OSStatus status;
    } cases[] = {
        {"rate into 4 bytes", interface, address(kAudioDevicePropertyNominalSampleRate), 4,
            kAudioHardwareBadPropertySizeError},
        {"buffer size into 2 bytes", interface, address(kAudioDevicePropertyBufferFrameSize), 2,
            kAudioHardwareBadPropertySizeError},
        {"name into 4 bytes", interface, address(kAudioObjectPropertyName), 4, kAudioHardwareBadPropertySizeError},
        {"two streams into a one-stream list", interface,
            address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput),
            static_cast<std::uint32_t>(audioBufferListSize(1)), kAudioHardwareBadPropertySizeError},
        {"format into 39 bytes", stream, address(kAudioStreamPropertyVirtualFormat), 39,
            kAudioHardwareBadPropertySizeError},
        {"unknown object", 9999, address(kAudioObjectPropertyName), 8, kAudioHardwareBadObjectError},
        {"unknown selector", interface, address(fourCharCode("zzzz")), 8, kAudioHardwareUnknownPropertyError},
        {"device selector on a stream", stream, address(kAudioDevicePropertyNominalSampleRate), 8,
            kAudioHardwareUnknownPropertyError},
        {"channel 0", interface, address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 0), 8,
            kAudioHardwareUnknownPropertyError},
        {"channel 5 of 4", interface, address(kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 5), 8,
            kAudioHardwareUnknownPropertyError},
        {"stream layout of the global scope", interface, address(kAudioDevicePropertyStreamConfiguration), 64,
            kAudioHardwareUnknownPropertyError},
        {"element 1 of the rate", interface,
            address(kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 1), 8,
            kAudioHardwareUnknownPropertyError},
    };
    for (const auto& c : cases) {
        // Eight bytes more than announced, so that a value of up to 8 bytes written in spite of a
        // short size stays in memory the test owns.
        std::vector<std::byte> buffer(c.bufferSize + 8);
        std::uint32_t size = c.bufferSize;
        EXPECT_EQ(AudioObjectGetPropertyData(c.object, &c.where, 0, nullptr, &size, buffer.data()), c.status) << c.what;
        // The size query takes no buffer, so a row whose only fault is the buffer size has nothing
        // to be refused for there. In the other rows the object or address is at fault, and both
        // calls have to give the same status.
        if (c.status != kAudioHardwareBadPropertySizeError) {
            EXPECT_EQ(dataSize(c.object, c.where, size), c.status) << c.what;
        }
    }

    std::uint32_t size = 8;
    const auto where = address(kAudioObjectPropertyName);
    // The size is right for a name, so the null buffer alone is at fault; the next call leaves out
    // the address instead.
    EXPECT_EQ(AudioObjectGetPropertyData(interface, &where, 0, nullptr, &size, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(interface, nullptr, 0, nullptr, &size), kAudio_ParamError);
}

TEST(ObjectModelWithoutBackend, AnswersNotRunning)
{
    // Set explicitly, so that the result does not depend on which tests ran before.
    installBackend(nullptr);
    std::uint32_t size = 0;
    const auto where = address(kAudioHardwarePropertyDevices);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &where, 0, nullptr, &size),
        kAudioHardwareNotRunningError);
    // Neither the device 100 nor the procedure id 1 was created here, yet the answer is not a bad
    // object: the absent backend is reported before the ids are judged.
    EXPECT_EQ(AudioDeviceStart(100, AudioDeviceIOProcID{1}), kAudioHardwareNotRunningError);
}

} // namespace
