#pragma once
// Statuses with a fixed meaning across the system. Platform calls return
// them; the layers above turn a non-zero one into an AudioDeviceError once.

#include "platform/AudioTypes.h"

namespace hal {

inline constexpr OSStatus kAudio_NoError = 0;
// A parameter or an answer of the wrong size.
inline constexpr OSStatus kAudio_ParamError = -50;
// A needed unit, control record or registration is missing.
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
// Creation or initialisation failed (also: memory exhausted).
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
// A call that succeeded without a result.
inline constexpr OSStatus kAudioHardwareUnspecifiedError = static_cast<OSStatus>(fourCharCode("what"));
// The object (a device) vanished.
inline constexpr OSStatus kAudioHardwareBadObjectError = static_cast<OSStatus>(fourCharCode("!obj"));
// A converter input procedure has no input frames now; not an end of stream.
inline constexpr OSStatus kAudioConverterErr_NoInputNow = static_cast<OSStatus>(fourCharCode("qvnd"));

} // namespace hal
