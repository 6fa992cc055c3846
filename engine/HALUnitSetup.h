#pragma once
// Opening and configuring the HAL I/O unit, shared by the two engine parts
// that use one: hardware capture and the monitoring output.
//
// Threads: main thread.

#include "platform/AudioUnit.h"

namespace ovelith {

// A new HAL I/O unit ('auou'/'ahal'/'appl'). Throws AudioDeviceError
// coreAudio(-10875) when there is no such component or the instance comes
// back null, coreAudio(status) when instantiating fails.
hal::AudioUnit createHALUnit();

// Capture on (input scope, element 1), playback off (output scope,
// element 0). Throws coreAudio(status) for a failing property.
void configureInputOnly(hal::AudioUnit unit);

} // namespace ovelith
