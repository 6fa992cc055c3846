// The unit's component lookup, its properties and the formats it accepts.
#include "platform/units/HALOutputUnit.h"

#include "tests/platform/HALOutputUnitFixture.h"
#include "tests/support/StreamFormats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>

namespace hal {
namespace {

// Looks the component up with complete, partial and wrong descriptions. A zero type, subtype or
// manufacturer works as a wildcard, so the output type alone or the HAL subtype alone finds it,
// while one wrong non-zero field is enough to miss.
TEST_F(HALOutputUnitTest, ComponentLookupMatchesNonZeroFieldsAndMaskedFlags)
{
    struct Case {
        AudioComponentDescription description;
        bool found;
    };
    // The first row must stay the complete description, because the loop uses it again to continue
    // the search. In the last two rows the mask decides: with mask 0 the requested flag 0x4 is
    // ignored, with mask 0x4 it is compared and the component lacks it.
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
            // Searching on from the component must find nothing, which shows that it is listed
            // once. The complete description is used rather than `c`, so that the answer does not
            // depend on how loose the current row is.
            EXPECT_EQ(AudioComponentFindNext(component, &cases[0].description), nullptr);
        }
    }
}

// The null handles come first, with otherwise usable arguments, so that the error can be put down
// to the handle. After that an existing unit gets null data pointers.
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
    EXPECT_EQ(AudioUnitSetProperty(hal, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, nullptr, 4), kAudio_ParamError);
    EXPECT_EQ(
        AudioUnitGetProperty(hal, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, nullptr, &size), kAudio_ParamError);
    // The pointer is valid here. The unit has no parameter 0, which is a different error from a
    // missing argument.
    EXPECT_EQ(AudioUnitGetParameter(hal, 0, 0, 0, &parameter), kAudioUnitErr_InvalidParameter);
}

// Reads a unit that nobody has configured: play is enabled, capture is not, and no device is
// selected. Capture is switched at input scope, element 1, and play at output scope, element 0, so
// a client that wants to capture has to enable element 1 itself.
TEST_F(HALOutputUnitTest, PropertyDefaults)
{
    AudioUnit unit = newUnit();
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1), 0u);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0), 1u);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0), kAudioObjectUnknown);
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

// Each refused row has one thing wrong, so the expected code tells which check caught it: the
// property, its scope, its element or the size, the last reported as kAudio_ParamError.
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
    // Get and set treat a large size differently. For the 4-byte EnableIO value a get with room
    // for 8 bytes succeeds and one with room for 2 does not, while a set of 8 bytes is refused and
    // a set of 4 is accepted.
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
        // The sets that succeed write these zeros: capture stays disabled and both callbacks stay
        // null, as in a new unit, so no row changes what a later row finds.
        std::array<std::byte, 64> data{};
        std::uint32_t size = c.size;
        const OSStatus status = c.set ? AudioUnitSetProperty(unit, c.property, c.scope, c.element, data.data(), size)
                                      : AudioUnitGetProperty(unit, c.property, c.scope, c.element, data.data(), &size);
        EXPECT_EQ(status, c.expected);
    }
}

// The accepted range is 1 to 8192. Both ends are set and read back below, and the values just
// outside, 0 and 8193, are refused.
TEST_F(HALOutputUnitTest, MaximumFramesPerSliceRangeAndDeviceBufferSize)
{
    AudioUnit unit = newUnit();
    for (std::uint32_t frames : {0u, 8193u})
        EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, frames), kAudio_ParamError);
    // Following the device until the client chooses.
    const AudioObjectID output = device("mono-out");
    // The refused values above did not count as a choice: the maximum still takes the device's
    // buffer size.
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &output, sizeof(output)),
        0);
    EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 256u);
    // The order matters: 100 comes last and is the choice that has to survive the change of device
    // below.
    for (std::uint32_t frames : {1u, 8192u, 100u}) {
        EXPECT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, frames), 0);
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), frames);
    }
    const AudioObjectID input = device("split-in");
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &input, sizeof(input)),
        0);
    EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 100u);
}

// Selecting a device that does not exist fails and keeps the previous selection, so the unit still
// has a usable device afterwards.
TEST_F(HALOutputUnitTest, CurrentDeviceMustExist)
{
    AudioUnit unit = newUnit();
    const AudioObjectID output = device("mono-out");
    const AudioObjectID missing = 4711;
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &output, sizeof(output)),
        0);
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &missing, sizeof(missing)),
        kAudioHardwareBadObjectError);
    EXPECT_EQ(getUInt32(unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0), output);
}

// Checks all four pairs of scope and element. Element 1 is capture, where input scope faces the
// device and output scope the client. Element 0 is play and runs the other way: input scope is
// what the client supplies, output scope what the device takes.
TEST_F(HALOutputUnitTest, DeviceSideFormatsAreTheDevicesAndDefaultTheClientFormats)
{
    struct Case {
        const char* device;
        AudioStreamBasicDescription input;
        AudioStreamBasicDescription output;
    };
    // A direction the device lacks has zero channels but still the device's rate, such as 44100 Hz
    // with 0 channels for the output of stereo-in.
    const Case cases[] = {
        {"stereo-in", interleavedFloatFormat(44100, 2), interleavedFloatFormat(44100, 0)},
        {"mono-out", interleavedFloatFormat(48000, 0), interleavedFloatFormat(48000, 1)},
        {"split-in", interleavedFloatFormat(48000, 4), interleavedFloatFormat(48000, 0)},
        {"six-out", interleavedFloatFormat(48000, 0), interleavedFloatFormat(48000, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Capture stays disabled, yet the capture formats below are the device's: they do not
        // depend on EnableIO.
        AudioUnit unit = unitOn(c.device, false, true);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Input, 1), c.input);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Output, 0), c.output);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Output, 1), c.input);
        EXPECT_EQ(getFormat(unit, kAudioUnitScope_Input, 0), c.output);
        // Even the format that is already there is refused, so the refusal is about the address
        // and not about the value.
        EXPECT_EQ(setFormat(unit, kAudioUnitScope_Input, 1, c.input), kAudioUnitErr_PropertyNotWritable);
        EXPECT_EQ(setFormat(unit, kAudioUnitScope_Output, 0, c.output), kAudioUnitErr_PropertyNotWritable);
    }
}

TEST_F(HALOutputUnitTest, ClientFormatsMustBeInterleavedFloat)
{
    // Starts from the accepted stereo format and lets the caller spoil one field, so that the row
    // fails for that field. Setting mBytesPerFrame to 4, for example, contradicts two channels of
    // 4-byte floats, which need 8.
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
        {"non-interleaved", ovelith::test::planarFloatFormat(48000, 2), kAudioUnitErr_FormatNotSupported},
        {"16-bit integer", ovelith::test::integerFormat(48000, 2, 16), kAudioUnitErr_FormatNotSupported},
        {"frame size of mono", changed([](auto& f) { f.mBytesPerFrame = 4; }), kAudioUnitErr_FormatNotSupported},
        {"two frames per packet", changed([](auto& f) { f.mFramesPerPacket = 2; }), kAudioUnitErr_FormatNotSupported},
        {"no channels", interleavedFloatFormat(48000, 0), kAudioUnitErr_FormatNotSupported},
        {"no rate", interleavedFloatFormat(0, 2), kAudioUnitErr_FormatNotSupported},
    };
    AudioUnit unit = unitOn("duplex", true, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [scope, element] : {std::pair{kAudioUnitScope_Input, 0u}, std::pair{kAudioUnitScope_Output, 1u}}) {
            // Read before each attempt because accepted rows change it. After the first two rows
            // it is the mono 22050 Hz format, and the refused rows have to leave that in place.
            const AudioStreamBasicDescription before = getFormat(unit, scope, element);
            EXPECT_EQ(setFormat(unit, scope, element, c.format), c.expected);
            EXPECT_EQ(getFormat(unit, scope, element), c.expected == kAudio_NoError ? c.format : before);
        }
    }
}

// The device's buffer grows from 256 to 1024 frames while the unit is being initialised. A unit
// that follows the device moves to 1024 and gets each cycle in one slice; a unit with a chosen
// maximum of 256 keeps it and gets 1024 / 256 = 4 slices.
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
        // The previous case left the device at 1024. The reset has to come before unitOn(), where
        // the unit takes its maximum from the device.
        system->setBufferFrameSize(id, 256);
        AudioUnit unit = unitOn("stereo-out", false, true);
        if (c.chosenMaximum != 0) {
            ASSERT_EQ(setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, c.chosenMaximum), 0);
        }
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), 256u);
        PlaySource play;
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        // Arms a change that happens when a procedure is registered, which AudioUnitInitialize()
        // does. The unit has seen 256 until then and must look at the size again while
        // initialising.
        system->setBufferFrameSizeAtNextRegistration(id, 1024);
        ASSERT_EQ(AudioUnitInitialize(unit), 0);
        EXPECT_EQ(getUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0), c.maximumAfterInitialize);
        ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        system->runCycles(id, 2);
        EXPECT_EQ(play.sliceFrames, std::vector<std::uint32_t>(2 * c.slicesPerCycle, 1024 / c.slicesPerCycle));
        // The unit holds a pointer to `play`, which ends with this iteration, and the next case
        // opens the same device.
        dispose(unit);
    }
}

} // namespace
} // namespace hal
