#pragma once

#include "engine/QVMixerControls.h"
#include "engine/QVRecord.h"

namespace ovelith {

// Reference-counted owner of one gain stage's control record (shared by the
// routing engine and the render contexts that use the stage).
//
// Threads: created and destroyed on the main thread; the record's own
// routines say which thread may call them.
class MixerControls {
public:
    // Takes ownership of `record` (from QVMixerControlsCreate).
    explicit MixerControls(QVMixerControls* record) noexcept : controls(record) {}

    const QVRecord<QVMixerControls, QVMixerControlsDestroy> controls;
};

} // namespace ovelith
