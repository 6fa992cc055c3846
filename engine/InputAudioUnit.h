#pragma once
// The HAL I/O unit as hardware capture and the monitoring output open it.
//
// Threads: main thread.

#include "platform/AudioUnit.h"

namespace ovelith {

// A new HAL I/O unit ('auou'/'ahal'/'appl'). Throws AudioDeviceError
// coreAudio(-10875) when there is no such component or the instance comes
// back null, coreAudio(status) when instantiating fails.
hal::AudioUnit createInputAudioUnit();

// Capture on (input scope, element 1), playback off (output scope,
// element 0). Throws coreAudio(status) for a failing property.
void configureInputOnly(hal::AudioUnit unit);

} // namespace ovelith
