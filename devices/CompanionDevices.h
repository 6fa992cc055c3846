#pragma once
// The two virtual devices of the companion driver, known by their UIDs: the
// System Audio playback device (never opened; left out of outputs, mixer
// sources and hardware inputs) and the internal mixer device (the mixer
// runs on it).

#include <string_view>

namespace ovelith {

inline constexpr std::string_view kSystemAudioDeviceUID = "QuorvaneDevice_UID";
inline constexpr std::string_view kInternalMixerDeviceUID = "QuorvaneInternalDevice_UID";

inline bool isCompanionDevice(std::string_view uid)
{
    return uid == kSystemAudioDeviceUID || uid == kInternalMixerDeviceUID;
}

} // namespace ovelith
