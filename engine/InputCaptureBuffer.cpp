/*
 * Allocates one zeroed block of samples and a buffer list whose single entry describes all of it.
 * The sizes are validated while the first member is initialised, so a bad format throws before any
 * memory is requested.
 */
#include "engine/InputCaptureBuffer.h"

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <cstdlib>
#include <limits>

namespace ovelith {
namespace {

std::uint32_t checkedByteCapacity(const hal::AudioStreamBasicDescription& format, std::uint32_t maxFrames)
{
    // Multiplied in 64 bits: 8 bytes times 536870912 frames is 4294967296, which would wrap to 0
    // in 32 bits and slip past the limit.
    const std::uint64_t bytes = std::uint64_t(format.mBytesPerFrame) * maxFrames;
    if (format.mChannelsPerFrame == 0 || (format.mFormatFlags & hal::kAudioFormatFlagIsNonInterleaved) != 0
        || format.mBytesPerFrame == 0 || maxFrames == 0 || bytes > std::numeric_limits<std::uint32_t>::max())
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    return static_cast<std::uint32_t>(bytes);
}

} // namespace

InputCaptureBuffer::InputCaptureBuffer(const hal::AudioStreamBasicDescription& format, std::uint32_t maxFrames)
    : byteCapacity_(checkedByteCapacity(format, maxFrames)),
      bytesPerFrame_(format.mBytesPerFrame),
      channelCount_(format.mChannelsPerFrame),
      storage_(std::calloc(byteCapacity_, 1)),
      bufferList_(hal::allocateAudioBufferList(1))
{
    hal::expectMainThread("InputCaptureBuffer::InputCaptureBuffer");
    // Throwing here leaks nothing, because both owning members are already constructed and release
    // what they hold.
    if (storage_ == nullptr || bufferList_ == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    hal::AudioBuffer& buffer = bufferList_->mBuffers[0];
    buffer.mNumberChannels = channelCount_;
    buffer.mDataByteSize = byteCapacity_;
    buffer.mData = storage_.get();
}

} // namespace ovelith
