#pragma once

#include "engine/InputRingBuffer.h"
#include "platform/AudioTypes.h"

#include <memory>

namespace ovelith {

// What a mix reader reads from: a hardware input's ring and the description
// of the ring's frames (interleaved 32-bit float at the capture device's
// channel count and sample rate, as the capture determined it).
//
// Threads: a plain value, built on the main thread; the reader it is copied
// into keeps the ring alive.
struct HardwareMixSource {
    std::shared_ptr<InputRingBuffer> ring;
    hal::AudioStreamBasicDescription format;
};

} // namespace ovelith
