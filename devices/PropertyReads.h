#pragma once
// Reads of the object model's properties the device queries share; every
// non-zero status is thrown as AudioDeviceError coreAudio(status).
//
// Threads: main thread.

#include "platform/Properties.h"

#include <string>
#include <vector>

namespace ovelith {

constexpr hal::AudioObjectPropertyAddress propertyAddress(hal::AudioObjectPropertySelector selector,
    hal::AudioObjectPropertyScope scope = hal::kAudioObjectPropertyScopeGlobal,
    hal::AudioObjectPropertyElement element = hal::kAudioObjectPropertyElementMain)
{
    return {selector, scope, element};
}

// An array of object ids: its size first (fewer than 4 bytes: none), then as
// many ids as the read delivers.
std::vector<hal::AudioObjectID> readObjectIDs(
    hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address);

// A string property; the handle the platform hands over is released here.
std::string readString(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address);

} // namespace ovelith
