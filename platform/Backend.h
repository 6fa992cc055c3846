#pragma once
// What an audio system implements for the platform layer: the object model
// of ObjectModel.h and the capture permission. The free functions dispatch
// to the one installed backend.
//
// Threads: installation on the main thread (checked in debug builds, see
// ThreadChecks.h), before any other call and with no IO procedure
// registered. Method contracts as in ObjectModel.h.

#include "platform/ObjectModel.h"

#include <functional>
#include <memory>
#include <span>

namespace hal {

class Backend {
public:
    virtual ~Backend() = default;

    virtual OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, std::uint32_t& dataSize)
        = 0;
    virtual OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, std::uint32_t& dataSize, void* data)
        = 0;

    virtual OSStatus addPropertyListener(
        AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerBlock listener)
        = 0;
    virtual OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const AudioObjectPropertyListenerBlock& listener)
        = 0;

    virtual OSStatus createIOProcID(
        AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID& id)
        = 0;
    virtual OSStatus startIOProc(AudioObjectID device, AudioDeviceIOProcID id) = 0;
    virtual OSStatus stopIOProc(AudioObjectID device, AudioDeviceIOProcID id) = 0;
    virtual OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) = 0;

    // Asks for permission to capture audio; `answer` is called once, later,
    // on the main thread.
    virtual void requestCaptureAccess(std::function<void(bool granted)> answer) = 0;
};

// Installs `backend` (null uninstalls) and returns the previous one.
std::shared_ptr<Backend> installBackend(std::shared_ptr<Backend> backend);

// The installed backend, or null.
std::shared_ptr<Backend> installedBackend();

} // namespace hal
