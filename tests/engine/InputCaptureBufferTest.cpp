/*
 * Builds capture buffers from stream formats and checks both outcomes of the constructor: storage
 * with a matching AudioBufferList header for a usable format, and a thrown status for an unusable
 * one. The header describes the buffer's own storage, so the two are compared by address and by
 * size.
 */
#include "engine/InputCaptureBuffer.h"

#include "platform/AudioDeviceError.h"

#include "tests/support/StreamFormats.h"
#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

namespace ovelith {
namespace {

TEST(InputCaptureBufferTest, SizesStorageAndHeaderFromTheFormat)
{
    // 2 channels x 4 bytes x 512 frames = 4096 bytes. The header announces the whole capacity from
    // the start.
    const InputCaptureBuffer buffer(hal::interleavedFloatFormat(44100, 2), 512);
    EXPECT_EQ(buffer.byteCapacity(), 4096u);
    EXPECT_EQ(buffer.bytesPerFrame(), 8u);
    EXPECT_EQ(buffer.channelCount(), 2u);
    const hal::AudioBufferList* list = buffer.bufferList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->mNumberBuffers, 1u);
    EXPECT_EQ(list->mBuffers[0].mNumberChannels, 2u);
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 4096u);
    EXPECT_EQ(list->mBuffers[0].mData, buffer.storage());
    // Nothing has been captured yet, so the zeros must come from construction itself.
    const auto* bytes = static_cast<const unsigned char*>(buffer.storage());
    for (std::uint32_t i = 0; i < buffer.byteCapacity(); ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

TEST(InputCaptureBufferTest, RefusesUnusableFormatsWithParamError)
{
    struct Case {
        const char* what;
        hal::AudioStreamBasicDescription format;
        std::uint32_t maxFrames;
    };
    hal::AudioStreamBasicDescription noChannels = hal::interleavedFloatFormat(44100, 2);
    noChannels.mChannelsPerFrame = 0;
    const hal::AudioStreamBasicDescription planar = test::markedNonInterleaved(hal::interleavedFloatFormat(44100, 2));
    hal::AudioStreamBasicDescription noFrameSize = hal::interleavedFloatFormat(44100, 2);
    noFrameSize.mBytesPerFrame = 0;
    // Each case spoils one property and keeps the others usable, so the label names the reason for
    // the refusal.
    const Case cases[] = {
        {"no channels", noChannels, 512}, {"non-interleaved", planar, 512}, {"zero frame size", noFrameSize, 512},
        {"zero frames", hal::interleavedFloatFormat(44100, 2), 0},
        {"beyond 32 bits", hal::interleavedFloatFormat(44100, 2), 0x20000000}, // 8 x 2^29 = 2^32
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::thrownStatus([&] { InputCaptureBuffer buffer(c.format, c.maxFrames); }), -50) << c.what;
    }
}

} // namespace
} // namespace ovelith
