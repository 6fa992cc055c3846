#pragma once

#include "platform/AudioTypes.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// A block of zeroed sample memory with a one-buffer AudioBufferList header
// pointing at it: how frames are handed to and from platform calls (capture
// renders into one, a mix reader reads its ring into one, a sample-rate
// converter writes into one).
//
// Threads: constructed and destroyed on the main thread (construction is
// checked in debug builds, see platform/ThreadChecks.h). The audio thread
// that owns the block rewrites the header's mDataByteSize before each use;
// nothing here allocates after construction.
class InputCaptureBuffer {
public:
    // Throws AudioDeviceError coreAudio(-50) for a format with no channels,
    // a non-interleaved format, a zero frame size, zero frames, a byte size
    // beyond 32 bits, or memory that cannot be had.
    InputCaptureBuffer(const hal::AudioStreamBasicDescription& format, std::uint32_t maxFrames);

    // What the audio thread that owns the block reads. Real-time safe.
    std::uint32_t byteCapacity() const noexcept { return byteCapacity_; }
    hal::AudioBufferList* bufferList() const noexcept { return bufferList_.get(); }
    void* storage() const noexcept { return storage_.get(); }
    std::uint32_t bytesPerFrame() const noexcept { return bytesPerFrame_; }
    // Whole frames the buffer holds.
    std::uint32_t frameCapacity() const noexcept { return bytesPerFrame_ == 0 ? 0 : byteCapacity_ / bytesPerFrame_; }
    std::uint32_t channelCount() const noexcept { return channelCount_; }

private:
    std::uint32_t byteCapacity_;
    std::uint32_t bytesPerFrame_;
    std::uint32_t channelCount_;
    std::unique_ptr<void, hal::FreeDeleter> storage_;
    hal::AudioBufferListPtr bufferList_;
};

} // namespace ovelith
