#pragma once

#include "engine/HardwareMixSource.h"
#include "engine/InputCaptureBuffer.h"
#include "engine/InputRingBuffer.h"
#include "platform/units/AudioUnit.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// Everything a hardware capture's render cycle (its input callback) works
// with: the unit it renders from, the block it renders into, the ring it
// fills and the callback's statistics.
//
// Threads: created, read and destroyed on the main thread (creation is
// checked in debug builds, see platform/ThreadChecks.h; shared owners create
// it with hal::makeMainThreadShared). While the callback is installed
// on the unit, the capture device's IO thread owns the buffer and the
// counters: it alone writes them, and it is the ring's only writer. The main
// thread reads the counters only once the callback has been removed.
class InputCaptureContext {
public:
    // `unit` is borrowed: the capture that owns it keeps it alive for as
    // long as the context is installed on it. `format` is the client format
    // the unit delivers, the frames of both `buffer` and `ring`.
    InputCaptureContext(hal::AudioUnit unit, InputCaptureBuffer buffer, std::shared_ptr<InputRingBuffer> ring,
        const hal::AudioStreamBasicDescription& format) noexcept;
    InputCaptureContext(const InputCaptureContext&) = delete;
    InputCaptureContext& operator=(const InputCaptureContext&) = delete;

    // Renders `frameCount` frames of the unit's input (bus 1) into `buffer`,
    // keeps the peak of the finite samples and pushes the frames into the
    // ring. Returns 0, or the failure it counted: -50 for no frames, -10874
    // for more frames than `buffer` holds, AudioUnitRender's status. A full
    // ring is no failure; what does not fit is counted in droppedFrames.
    // IO thread, inside the unit's input callback. Real-time safe.
    hal::OSStatus render(hal::AudioUnitRenderActionFlags* flags, const hal::AudioTimeStamp* timestamp,
        std::uint32_t frameCount) noexcept;

    const hal::AudioUnit unit;
    const InputCaptureBuffer buffer;
    // What the mixer reads this capture from.
    const std::shared_ptr<InputRingBuffer> ring;
    const hal::AudioStreamBasicDescription format;

    // What a mix reader reads this capture from: its ring, the ring's
    // frames and the largest block it writes at once (what `buffer` holds).
    HardwareMixSource mixSource() const { return {ring, format, buffer.frameCapacity()}; }

    // Written by the IO thread only; they start at 0 and are never reset.
    std::uint64_t successfulBlocks = 0;
    std::uint64_t failedBlocks = 0;
    hal::OSStatus lastError = 0; // status of the latest failure
    float peakAmplitude = 0; // largest finite |sample| so far
    std::uint64_t writtenFrames = 0; // frames the ring took
    std::uint64_t droppedFrames = 0; // frames that did not fit into the ring

private:
    // Counts a failed block and returns its status. Real-time safe.
    hal::OSStatus fail(hal::OSStatus status) noexcept;
};

// The unit's input callback; `refCon` is the InputCaptureContext, the bus
// number and the (null) buffer list are not used. Returns the context's
// render() status. IO thread. Real-time safe.
hal::OSStatus inputCaptureCallback(void* refCon, hal::AudioUnitRenderActionFlags* flags,
    const hal::AudioTimeStamp* timestamp, std::uint32_t busNumber, std::uint32_t frameCount,
    hal::AudioBufferList* data) noexcept;

} // namespace ovelith
