#pragma once
// Opening and configuring the HAL I/O unit, shared by the two engine parts
// that use one: hardware capture (input only) and the monitoring output
// (output only).
//
// Threads: main thread.

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "platform/units/AudioUnit.h"

#include <cstdint>

namespace ovelith {

// A new HAL I/O unit ('auou'/'ahal'/'appl'). Throws AudioDeviceError
// coreAudio(-10875) when there is no such component or the instance comes
// back null, coreAudio(status) when instantiating fails.
hal::AudioUnit createHALUnit();

// Capture on (input scope, element 1), playback off (output scope,
// element 0). Throws coreAudio(status) for a failing property.
void configureInputOnly(hal::AudioUnit unit);

// Capture off (input scope, element 1), playback on (output scope,
// element 0). Throws coreAudio(status) for a failing property.
void configureOutputOnly(hal::AudioUnit unit);

// A fixed-size property of the unit. Throws coreAudio(status) when the
// unit refuses, coreAudio(kAudio_ParamError) when it answers with another
// size.
template <typename T>
T unitProperty(
    hal::AudioUnit unit, hal::AudioUnitPropertyID property, hal::AudioUnitScope scope, hal::AudioUnitElement element)
{
    T value{};
    std::uint32_t size = sizeof value;
    throwIfError(hal::AudioUnitGetProperty(unit, property, scope, element, &value, &size));
    if (size != sizeof value)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    return value;
}

// The unit's MaximumFramesPerSlice (global scope, element 0); throws as
// unitProperty does.
std::uint32_t maximumFramesPerSlice(hal::AudioUnit unit);

} // namespace ovelith
