#pragma once
// The UIDs of the two companion devices, which every backend provides: the
// System Audio playback device (applications play into it) and the internal
// mixer device (System Audio in, the mix out).

#include <string_view>

namespace hal {

inline constexpr std::string_view kSystemAudioDeviceUID = "QuorvaneDevice_UID";
inline constexpr std::string_view kInternalMixerDeviceUID = "QuorvaneInternalDevice_UID";

} // namespace hal
