#pragma once

#include "engine/QVInputRing.h"
#include "engine/QVRecord.h"

namespace ovelith {

// Reference-counted owner of one input ring, shared by the capture context
// that writes it and the mix reader that reads it.
//
// Threads: created and destroyed on the main thread, never while a capture
// or a mix reader still uses the ring.
class InputRingBuffer {
public:
    // Takes ownership of `record` (from QVInputRingCreate).
    explicit InputRingBuffer(QVInputRing* record) noexcept : ring(record) {}

    const QVRecord<QVInputRing, QVInputRingDestroy> ring;
};

} // namespace ovelith
