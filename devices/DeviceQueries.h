#pragma once
// The device lists, read from the platform's object model. Every failed call
// throws AudioDeviceError coreAudio(status), except where a function says it
// skips.
//
// Threads: main thread. No state.

#include "devices/AudioInputDevice.h"
#include "devices/AudioOutputDevice.h"
#include "platform/Properties.h"

#include <vector>

namespace ovelith {

// The device ids in the platform's order.
std::vector<hal::AudioObjectID> fetchAudioDeviceIDs();

// The channels of the device's streams in `scope` ('inpt' or 'outp'); 0
// when it has none.
int fetchChannelCount(hal::AudioObjectID device, hal::AudioObjectPropertyScope scope);

// Devices with input channels, sorted by name in code-point order
// (canonically equivalent names are equal; equal names keep the platform's
// order). A device that vanishes during the scan is left out; a channel
// without a readable name gets an empty one.
std::vector<AudioInputDevice> fetchAudioInputDevices();

// Devices with output channels except the companion devices, sorted by name
// the way a file browser sorts (case-insensitive, numbers by value, the
// user's locale; equal names keep the platform's order). A device that
// vanishes during the scan is left out.
std::vector<AudioOutputDevice> fetchAudioOutputDevices();

} // namespace ovelith
