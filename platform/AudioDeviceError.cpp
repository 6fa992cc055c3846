/*
 * Builds an error's fixed text once, at construction, and its localized description anew on each
 * call.
 */
#include "platform/AudioDeviceError.h"

#include "platform/Localization.h"

namespace ovelith {

// The text is stored because what() is noexcept and hands out a pointer into it.
AudioDeviceError::AudioDeviceError(hal::OSStatus status)
    : status_(status), plainText_("coreAudio(" + std::to_string(status) + ")")
{
}

AudioDeviceError AudioDeviceError::coreAudio(hal::OSStatus status)
{
    return AudioDeviceError(status);
}

std::string AudioDeviceError::errorDescription() const
{
    return localizedFormat("Core-Audio-Fehler: %@", std::to_string(status_));
}

} // namespace ovelith
