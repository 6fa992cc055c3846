#pragma once
// The embedded virtual audio system: a backend that needs nothing outside
// the process. It holds the two companion devices and a few virtual
// hardware devices, each on its own clock (its own rate, buffer size and
// drift); inputs play SignalSources, and what outputs receive can be
// recorded. Tests drive it through the control API below: a manual clock,
// fault injection, device changes and permission answers.
//
// Threads: the control API and the Backend methods run on the main thread
// (the control API is checked in debug builds, see ThreadChecks.h; the
// Backend methods where the object model's calls reach them).
// With the real-time clock each device with a started IO procedure runs its
// cycles on a thread of its own; with the manual clock cycles run only
// inside runCycles()/advance(), on the caller's thread.

#include "platform/Backend.h"
#include "platform/virtual/SignalSource.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hal {

struct VirtualStreamDefinition {
    std::uint32_t channels = 2;
    // The stream's virtual format as reported; absent: interleaved 32-bit
    // float at the device's rate. IO buffers are always 32-bit float.
    std::optional<AudioStreamBasicDescription> format;
};

struct VirtualDeviceDefinition {
    std::string uid{};
    std::string name{};
    double sampleRate = 48000;
    std::uint32_t bufferFrames = 512;
    // The clock runs at sampleRate × (1 + driftPPM / 1 000 000) frames per
    // second of real (or manual) time.
    double driftPPM = 0;
    std::vector<VirtualStreamDefinition> inputStreams{};
    std::vector<VirtualStreamDefinition> outputStreams{};
    // Per channel of the scope, across its streams; missing entries are
    // channels without a name (reported as empty strings).
    std::vector<std::string> inputChannelNames{};
    std::vector<std::string> outputChannelNames{};
    // What the input channels carry.
    SignalSource input{};
};

// Operations that fault injection can make fail.
enum class VirtualOperation {
    getPropertyDataSize,
    getPropertyData,
    addPropertyListener,
    removePropertyListener,
    createIOProc,
    startIO,
    stopIO,
    destroyIOProc,
};

enum class VirtualClock {
    realTime, // a clock thread per running device
    manual, // cycles run only in runCycles() and advance()
};

enum class PermissionAnswer {
    grant,
    deny,
    wait, // kept until releasePermission()
};

class VirtualAudioSystem final : public Backend {
public:
    // Device definitions of the default system: the two companion devices and the
    // virtual hardware.
    static std::vector<VirtualDeviceDefinition> defaultDevices();

    explicit VirtualAudioSystem(
        VirtualClock clock = VirtualClock::realTime, std::vector<VirtualDeviceDefinition> devices = defaultDevices());
    // Stops every device; registered IO procedures are forgotten.
    ~VirtualAudioSystem() override;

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
    void requestCaptureAccess(std::function<void(bool granted)> answer) override;

    // Devices. Adding and removing notify the device-list listeners.
    AudioObjectID addDevice(VirtualDeviceDefinition definition);
    // Stops the device's IO procedures and forgets them; its ids answer
    // '!obj' from now on.
    void removeDevice(AudioObjectID device);
    // Removes the device and adds it back under a new object id (new stream
    // ids too), as after unplugging and plugging it in; returns the new id.
    AudioObjectID reconnectDevice(AudioObjectID device);
    std::optional<AudioObjectID> deviceWithUID(std::string_view uid) const;
    std::vector<AudioObjectID> streamIDs(AudioObjectID device, AudioObjectPropertyScope scope) const;
    // The rate change also sets the sample rate of every stream format.
    void setNominalSampleRate(AudioObjectID device, double sampleRate);
    // Takes effect at the next cycle. At most maxBufferFrames.
    void setBufferFrameSize(AudioObjectID device, std::uint32_t frames);
    // The device switches to `frames` per cycle as soon as the next IO
    // procedure is registered on it, as a device does when a new client asks
    // for larger buffers: a unit initialised then sees its maximum slice
    // grow.
    void setBufferFrameSizeAtNextRegistration(AudioObjectID device, std::uint32_t frames);
    void setDrift(AudioObjectID device, double driftPPM);
    void setStreamFormat(AudioObjectID stream, const AudioStreamBasicDescription& format);
    void setInput(AudioObjectID device, SignalSource input);

    static constexpr std::uint32_t maxBufferFrames = 8192;

    // Fault injection.
    // The next `count` calls of `operation` on `object` (for property reads:
    // of `selector`, or of any selector when it is 0) fail with `status`.
    void failNextCalls(VirtualOperation operation, AudioObjectID object, OSStatus status,
        AudioObjectPropertySelector selector = 0, std::uint32_t count = 1);
    // Right after the next successful read of the device list, `device`
    // vanishes: queries between the id scan and the next scan see '!obj'.
    void vanishAfterNextDeviceListRead(AudioObjectID device);

    // Clock. With the manual clock: runs `count` cycles of `device` now, on
    // the caller's thread (only if it has a started IO procedure).
    void runCycles(AudioObjectID device, std::uint32_t count);
    // With the manual clock: lets `seconds` of device time pass, running the
    // cycles of every started device that fall due, in time order (each
    // device at its own rate and drift).
    void advance(double seconds);
    // Cycles the device has run since it was added.
    std::uint64_t cycleCount(AudioObjectID device) const;

    // Recording of what a device's outputs receive (all output channels,
    // interleaved 32-bit float), up to `maxFrames`; a new call starts over.
    void startRecording(AudioObjectID device, std::uint64_t maxFrames);
    // The frames recorded so far (any time, also while running).
    std::vector<float> recording(AudioObjectID device) const;
    // Writes the recording so far as a 32-bit float WAV file.
    void writeRecording(AudioObjectID device, const std::filesystem::path& path) const;

    // Capture permission.
    void setPermissionAnswer(PermissionAnswer answer);
    // Answers every request that waits, with `granted`.
    void releasePermission(bool granted);
    std::size_t waitingPermissionRequests() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace hal
