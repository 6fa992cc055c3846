#pragma once
// The PipeWire backend: the platform's devices are the audio nodes of the
// PipeWire daemon (object id = the node's global id, UID = node.name), the
// device-list listeners follow the daemon's registry, and an IO procedure
// runs as a filter node that the backend links to its device itself, so no
// session manager is needed. The companion devices are the two nodes that
// packaging/pipewire's configuration creates; the internal mixer device
// reads the System Audio sink's monitor and feeds the mix source.
//
// When the daemon goes away its devices disappear (through the listeners),
// and the backend connects again as soon as it is back: the devices return,
// and started IO procedures run again.
//
// Threads: the Backend methods on the main thread. PipeWire events are
// handled on the backend's own loop thread, IO procedures run on PipeWire's
// real-time data thread.

#include "platform/Backend.h"

#include <cstdint>
#include <memory>

namespace hal {

class PipeWireBackend final : public Backend {
public:
    // Connects to the daemon that libpipewire finds (PIPEWIRE_REMOTE, the
    // runtime directory) and reads its graph. Throws std::runtime_error when
    // no daemon answers.
    PipeWireBackend();
    // Stops and forgets every IO procedure and disconnects.
    ~PipeWireBackend() override;
    PipeWireBackend(const PipeWireBackend&) = delete;
    PipeWireBackend& operator=(const PipeWireBackend&) = delete;

    // Backend.
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, std::uint32_t& dataSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, std::uint32_t& dataSize, void* data) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        AudioObjectPropertyListenerBlock listener) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const AudioObjectPropertyListenerBlock& listener) override;
    OSStatus createIOProcID(
        AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID& id) override;
    OSStatus startIOProc(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus stopIOProc(AudioObjectID device, AudioDeviceIOProcID id) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id) override;
    // PipeWire has no capture permission of its own: always granted.
    void requestCaptureAccess(std::function<void(bool granted)> answer) override;

    // Whether the daemon is connected now (false while it is lost).
    bool isConnected() const;
    // Cycles of the backend's filters whose clock position did not follow on
    // from the previous cycle: xruns somewhere in their graph.
    std::uint64_t discontinuityCount() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace hal
