#pragma once

#include "engine/InputRingBuffer.h"
#include "platform/AudioTypes.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// What a mix reader reads from: a hardware input's ring, the description of
// the ring's frames (interleaved 32-bit float at the capture device's
// channel count and sample rate, as the capture determined it), and the
// largest block the capture writes at once. With that block size the reader
// holds the ring at a target fill and follows the capture clock's drift;
// without it (0) it takes whatever the ring holds.
//
// Threads: a plain value, built on the main thread; the reader it is copied
// into keeps the ring alive.
struct HardwareMixSource {
    std::shared_ptr<InputRingBuffer> ring;
    hal::AudioStreamBasicDescription format;
    std::uint32_t blockFrames = 0;
};

} // namespace ovelith
