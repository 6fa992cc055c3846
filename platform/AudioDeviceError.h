#pragma once
// The error of every failed platform call: the status the call returned, or
// one the caller chose (-50 for an answer of the wrong size, for example).

#include "platform/AudioTypes.h"
#include "platform/LocalizedError.h"

#include <string>

namespace ovelith {

class AudioDeviceError final : public LocalizedError {
public:
    static AudioDeviceError coreAudio(hal::OSStatus status);

    hal::OSStatus status() const noexcept { return status_; }

    // "Core-Audio-Fehler: %@" with the status in decimal.
    std::string errorDescription() const;
    std::string localizedDescription() const override { return errorDescription(); }

    // The case with its payload, "coreAudio(-50)": what a message embeds when
    // it shows the error itself rather than its description.
    const std::string& plainText() const noexcept { return plainText_; }
    const char* what() const noexcept override { return plainText_.c_str(); }

    friend bool operator==(const AudioDeviceError& a, const AudioDeviceError& b) noexcept
    {
        return a.status_ == b.status_;
    }

private:
    explicit AudioDeviceError(hal::OSStatus status);

    hal::OSStatus status_;
    std::string plainText_;
};

// Throws coreAudio(status) for a non-zero status.
inline void throwIfError(hal::OSStatus status)
{
    if (status != 0)
        throw AudioDeviceError::coreAudio(status);
}

} // namespace ovelith
