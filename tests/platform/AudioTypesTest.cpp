/*
 * Checks the platform layer's small helpers against fixed values: character codes, status
 * classification, buffer list allocation and host time arithmetic. The tests share no state, so
 * their order doesn't matter.
 */
#include "platform/AudioTypes.h"
#include "platform/ObjectModel.h"
#include "platform/Status.h"

#include <gtest/gtest.h>

#include <limits>

namespace hal {
namespace {

TEST(AudioTypesTest, FourCharCodesPackBigEndian)
{
    // The first character lands in the highest byte: 'l' is 0x6C, 'p' 0x70, 'c' 0x63 and 'm' 0x6D.
    EXPECT_EQ(fourCharCode("lpcm"), 0x6C70636Du);
    EXPECT_EQ(kAudioHardwareUnspecifiedError, 0x77686174);
    EXPECT_EQ(kAudioHardwareBadObjectError, 0x216F626A);
    EXPECT_EQ(kAudioConverterErr_NoInputNow, 0x71766E64);
}

TEST(AudioTypesTest, OnlyDoneAndAVanishedDeviceCountAsAStopThatHappened)
{
    // A not-running error must give false, although it may sound like a completed stop.
    const struct {
        OSStatus status;
        bool done;
    } cases[] = {
        {kAudio_NoError, true},
        {kAudioHardwareBadObjectError, true},
        {kAudioHardwareIllegalOperationError, false},
        {kAudioHardwareNotRunningError, false},
        {kAudio_ParamError, false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(isDoneOrDeviceGone(row.status), row.done) << row.status;
}

TEST(AudioTypesTest, AllocatedBufferListHasRoomForEveryBuffer)
{
    for (std::uint32_t buffers : {1u, 2u, 6u}) {
        AudioBufferListPtr list = allocateAudioBufferList(buffers);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->mNumberBuffers, buffers);
        // The extra 4 bytes pad the 32-bit count so that the pointer-bearing entries start at
        // offset 8.
        EXPECT_EQ(audioBufferListSize(buffers), sizeof(std::uint32_t) + 4 + buffers * sizeof(AudioBuffer));
        for (std::uint32_t i = 0; i < buffers; ++i) {
            EXPECT_EQ(list->mBuffers[i].mData, nullptr);
            EXPECT_EQ(list->mBuffers[i].mDataByteSize, 0u);
            list->mBuffers[i].mNumberChannels = i; // writable up to the last entry (ASan checks)
        }
    }
}

TEST(AudioTypesTest, HostTimeAfterStepsOnlyForARealStep)
{
    struct Case {
        double frames;
        double sampleRate;
        std::uint64_t expected;
    };
    // Each result starts from 1'000'000'000 ns: 100 frames at 48000 Hz last 2'083'333.3 ns, so
    // 2'083'333 is added. Unusable steps return the start unchanged; at 1e-300 Hz the step would
    // overflow 64 bits, and converting such a double to an integer is undefined.
    const Case cases[] = {
        {480, 48000, 1'010'000'000}, // 10 ms
        {100, 48000, 1'002'083'333}, // whole nanoseconds, rounded down
        {0, 48000, 1'000'000'000}, {-480, 48000, 1'000'000'000}, {480, 0, 1'000'000'000},
        {480, std::numeric_limits<double>::quiet_NaN(), 1'000'000'000},
        {480, 1e-300, 1'000'000'000}, // beyond the clock's range
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostTimeAfter(1'000'000'000, c.frames, c.sampleRate), c.expected)
            << c.frames << " at " << c.sampleRate;
}

} // namespace
} // namespace hal
