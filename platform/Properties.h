#pragma once
// Property addresses of the object model and the selectors, scopes and
// elements the system reads.

#include "platform/AudioTypes.h"

namespace hal {

using AudioObjectPropertySelector = FourCharCode;
using AudioObjectPropertyScope = FourCharCode;
using AudioObjectPropertyElement = std::uint32_t;

struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector = 0;
    AudioObjectPropertyScope mScope = 0;
    AudioObjectPropertyElement mElement = 0;

    friend bool operator==(const AudioObjectPropertyAddress&, const AudioObjectPropertyAddress&) = default;
};

inline constexpr AudioObjectID kAudioObjectUnknown = 0;
inline constexpr AudioObjectID kAudioObjectSystemObject = 1;

inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = fourCharCode("glob");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = fourCharCode("inpt");
inline constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = fourCharCode("outp");
inline constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;

// System object.
// Array of device ids.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyDevices = fourCharCode("dev#");
// Qualifier: a StringRef holding a device UID; answer: the device id, or
// kAudioObjectUnknown when no device has that UID.
inline constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateUIDToDevice = fourCharCode("uidd");

// Devices.
// AudioBufferList with one entry per stream of the scope (its channel count
// and the byte size of one IO buffer; no data).
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreamConfiguration = fourCharCode("slay");
// StringRef, released by the caller.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyName = fourCharCode("lnam");
// StringRef, released by the caller.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = fourCharCode("uid ");
// StringRef of one channel, element = channel number from 1; empty when the
// device has no name for it.
inline constexpr AudioObjectPropertySelector kAudioObjectPropertyElementName = fourCharCode("lchn");
// double, Hz.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = fourCharCode("nsrt");
// uint32, frames per IO cycle.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyBufferFrameSize = fourCharCode("fsiz");
// Array of stream ids of the scope.
inline constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = fourCharCode("stm#");

// Streams.
// AudioStreamBasicDescription.
inline constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = fourCharCode("sfmt");

} // namespace hal
