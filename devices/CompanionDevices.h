#pragma once
// The two virtual devices of the companion driver, known by their UIDs: the
// System Audio playback device (never opened; left out of outputs, mixer
// sources and hardware inputs) and the internal mixer device (the mixer
// runs on it).

#include "platform/CompanionDeviceUIDs.h"

#include <string_view>

namespace ovelith {

using hal::kInternalMixerDeviceUID;
using hal::kSystemAudioDeviceUID;

inline bool isCompanionDevice(std::string_view uid)
{
    return uid == kSystemAudioDeviceUID || uid == kInternalMixerDeviceUID;
}

} // namespace ovelith
