#pragma once
// The object model of the audio platform: property reads, property listeners
// and device IO procedures. Each call goes to the installed backend
// (Backend.h); with none installed it answers kAudioHardwareNotRunningError.
//
// Threads: property reads, listeners and IO procedure management run on the
// main thread (checked in debug builds, see ThreadChecks.h). IO procedures
// themselves run on the device's audio thread.

#include "platform/AudioTypes.h"
#include "platform/Properties.h"
#include "platform/Status.h"

#include <functional>
#include <memory>

namespace hal {

// Data size of a property. A qualifier is what some properties need to
// answer ('uidd': the UID to look up); null with size 0 otherwise.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierDataSize, const void* qualifierData, std::uint32_t* outDataSize);

// Reads a property into `outData`, which has `*ioDataSize` bytes; on success
// `*ioDataSize` holds the bytes written. Arrays deliver as many entries as
// fit; fixed-size values need at least their size ('!siz' otherwise).
// String properties write one StringRef that the caller must release.
// Statuses: '!obj' for an unknown or vanished object, 'who?' for a property
// the object does not have, '!siz' for a buffer or qualifier of the wrong
// size, -50 for null pointers.
OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
    std::uint32_t qualifierDataSize, const void* qualifierData, std::uint32_t* ioDataSize, void* outData);

using AudioObjectPropertyListener
    = std::function<void(std::uint32_t numberAddresses, const AudioObjectPropertyAddress* addresses)>;
// A listener is identified by its handle: removing needs the same one.
using AudioObjectPropertyListenerBlock = std::shared_ptr<const AudioObjectPropertyListener>;

AudioObjectPropertyListenerBlock makePropertyListenerBlock(AudioObjectPropertyListener listener);

// Calls `listener` on the main thread (through the main executor) each time
// the property changes. After a successful remove it is never called again,
// not even for a change that happened before.
OSStatus AudioObjectAddPropertyListenerBlock(
    AudioObjectID object, const AudioObjectPropertyAddress* address, AudioObjectPropertyListenerBlock listener);
OSStatus AudioObjectRemovePropertyListenerBlock(
    AudioObjectID object, const AudioObjectPropertyAddress* address, const AudioObjectPropertyListenerBlock& listener);

// One IO cycle of a device: the device's input (one buffer per input stream,
// interleaved within each stream) and its output buffers to fill (one per
// output stream, zeroed before the call). Runs on the device's audio thread
// and must not call the object model. Real-time safe.
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
    const AudioBufferList* inputData, const AudioTimeStamp* inputTime, AudioBufferList* outputData,
    const AudioTimeStamp* outputTime, void* clientData) noexcept;

// Names one registered IO procedure; the value-initialised id names none.
enum class AudioDeviceIOProcID : std::uint64_t {};

// Registers `proc` with `clientData` on `device` (stopped). The client data
// is not retained.
OSStatus AudioDeviceCreateIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID* outID);

// Starts calling the procedure once per IO cycle of the device. Starting a
// started procedure does nothing. Several procedures on one device are each
// called once per cycle, one after the other, never overlapping.
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID id);

// Returns only when the procedure is no longer running and will not be
// called again until it is started again.
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID id);

// Stops the procedure if needed and forgets it; afterwards its client data
// is never touched again.
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id);

// A device that vanished took its procedures with it: stopping or destroying
// one answers 0 or '!obj' (backends differ), and either way it is never
// called again. This tells such an answer from a failure: on either, the
// caller counts the stop or destroy as done and may let go of what the
// procedure used.
inline bool isDoneOrDeviceGone(OSStatus status)
{
    return status == kAudio_NoError || status == kAudioHardwareBadObjectError;
}

} // namespace hal
