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

// Object model: the object does not have the property (or not in that scope
// or element).
inline constexpr OSStatus kAudioHardwareUnknownPropertyError = static_cast<OSStatus>(fourCharCode("who?"));
// The caller's buffer or qualifier has the wrong size for the property.
inline constexpr OSStatus kAudioHardwareBadPropertySizeError = static_cast<OSStatus>(fourCharCode("!siz"));
// The call is not possible now (an IO procedure that is not registered, a
// listener that was never added).
inline constexpr OSStatus kAudioHardwareIllegalOperationError = static_cast<OSStatus>(fourCharCode("nope"));
// No audio system is installed.
inline constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCharCode("stop"));

// Audio units.
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
// A render was asked for but nothing supplies the unit's input.
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_PropertyNotWritable = -10865;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
// A property that can only change while the unit is uninitialised.
inline constexpr OSStatus kAudioUnitErr_Initialized = -10849;

} // namespace hal
