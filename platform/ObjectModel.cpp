/*
 * Forms the C-style entry to the audio object model: the calls check their pointer arguments,
 * fetch the installed backend and forward to it. The backend pointer is the only state here,
 * guarded by a mutex that is held just long enough to copy or swap it. Without a backend, valid
 * calls return kAudioHardwareNotRunningError, so callers need no separate check. Object and
 * procedure ids are passed on unexamined; judging them is up to the backend.
 */
#include "platform/Backend.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <mutex>

namespace hal {

namespace {
std::mutex backendMutex;
std::shared_ptr<Backend> currentBackend;

// Joins pointer and size into one span. A null pointer gives an empty span, and callers have
// already rejected null with a non-zero size.
std::span<const std::byte> qualifierBytes(std::uint32_t size, const void* data)
{
    return data == nullptr ? std::span<const std::byte>() : std::span(static_cast<const std::byte*>(data), size);
}
} // namespace

std::shared_ptr<Backend> installBackend(std::shared_ptr<Backend> backend)
{
    expectMainThread("installBackend");
    std::lock_guard lock(backendMutex);
    // The previous backend moves into the parameter and out to the caller, so its destructor does
    // not run while the mutex is held.
    currentBackend.swap(backend);
    return backend;
}

// The copy keeps the backend alive for the length of a forwarded call, even if another is
// installed meanwhile.
std::shared_ptr<Backend> installedBackend()
{
    std::lock_guard lock(backendMutex);
    return currentBackend;
}

OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierDataSize, const void* qualifierData, std::uint32_t* outDataSize)
{
    expectMainThread("AudioObjectGetPropertyDataSize");
    // Arguments are checked before the backend is looked up, so a bad call gives the same status
    // with or without one. A null qualifier of size 0 is valid and means no qualifier.
    if (address == nullptr || outDataSize == nullptr || (qualifierData == nullptr && qualifierDataSize != 0))
        return kAudio_ParamError;
    auto backend = installedBackend();
    if (!backend)
        return kAudioHardwareNotRunningError;
    return backend->getPropertyDataSize(
        object, *address, qualifierBytes(qualifierDataSize, qualifierData), *outDataSize);
}

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierDataSize, const void* qualifierData, std::uint32_t* ioDataSize, void* outData)
{
    expectMainThread("AudioObjectGetPropertyData");
    // The output buffer must be non-null even when the property turns out to deliver no bytes.
    if (address == nullptr || ioDataSize == nullptr || outData == nullptr
        || (qualifierData == nullptr && qualifierDataSize != 0))
        return kAudio_ParamError;
    auto backend = installedBackend();
    if (!backend)
        return kAudioHardwareNotRunningError;
    return backend->getPropertyData(
        object, *address, qualifierBytes(qualifierDataSize, qualifierData), *ioDataSize, outData);
}

AudioObjectPropertyListenerBlock makePropertyListenerBlock(AudioObjectPropertyListener listener)
{
    expectNotAudioThread("makePropertyListenerBlock");
    // Each call makes a distinct block, even for the same function. Keep the returned one for the
    // later removal, as std::function objects cannot be compared with each other.
    return std::make_shared<const AudioObjectPropertyListener>(std::move(listener));
}

OSStatus AudioObjectAddPropertyListenerBlock(
    AudioObjectID object, const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerBlock listener)
{
    expectMainThread("AudioObjectAddPropertyListenerBlock");
    // Two different empties are refused: a null block, and a block whose function is empty and
    // would throw when called.
    if (address == nullptr || !listener || !*listener)
        return kAudio_ParamError;
    auto backend = installedBackend();
    if (!backend)
        return kAudioHardwareNotRunningError;
    return backend->addPropertyListener(object, *address, std::move(listener));
}

OSStatus AudioObjectRemovePropertyListenerBlock(
    AudioObjectID object, const AudioObjectPropertyAddress* address, const AudioObjectPropertyListenerBlock& listener)
{
    expectMainThread("AudioObjectRemovePropertyListenerBlock");
    if (address == nullptr || !listener)
        return kAudio_ParamError;
    auto backend = installedBackend();
    if (!backend)
        return kAudioHardwareNotRunningError;
    return backend->removePropertyListener(object, *address, listener);
}

OSStatus AudioDeviceCreateIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID* outID)
{
    expectMainThread("AudioDeviceCreateIOProcID");
    // `clientData` may be null; it is passed on as it is.
    if (proc == nullptr || outID == nullptr)
        return kAudio_ParamError;
    auto backend = installedBackend();
    if (!backend)
        return kAudioHardwareNotRunningError;
    return backend->createIOProcID(device, proc, clientData, *outID);
}

OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id)
{
    expectMainThread("AudioDeviceStart");
    auto backend = installedBackend();
    // With no pointers to check, a missing backend is the only failure decided here; any other
    // status comes from the backend.
    return backend ? backend->startIOProc(device, id) : kAudioHardwareNotRunningError;
}

OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id)
{
    expectMainThread("AudioDeviceStop");
    auto backend = installedBackend();
    return backend ? backend->stopIOProc(device, id) : kAudioHardwareNotRunningError;
}

OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id)
{
    expectMainThread("AudioDeviceDestroyIOProcID");
    auto backend = installedBackend();
    return backend ? backend->destroyIOProcID(device, id) : kAudioHardwareNotRunningError;
}

} // namespace hal
