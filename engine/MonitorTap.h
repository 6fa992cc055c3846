#pragma once

#include "engine/QVMonitorRing.h"
#include "engine/QVRecord.h"

namespace ovelith {

// Reference-counted owner of one monitor ring, shared by the monitoring
// output that renders from it and the mixer's render context that writes
// into it.
//
// Threads: created and destroyed on the main thread, never while either
// side still uses the ring.
class MonitorTap {
public:
    // Takes ownership of `record` (from QVMonitorRingCreate).
    explicit MonitorTap(QVMonitorRing* record) noexcept : ring(record) {}

    const QVRecord<QVMonitorRing, QVMonitorRingDestroy> ring;
};

} // namespace ovelith
