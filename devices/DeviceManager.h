#pragma once
// The observable store of the devices the window offers: output devices for
// monitoring, input devices for hardware strips, and the internal mixer
// device. It re-reads all of them whenever the platform reports a change of
// the device list, and keeps one message per kind of failure.
//
// Every observed property has a change signal; assigning a list or a
// message notifies only when the value differs; `internalMixerDevice`
// notifies on every assignment.
//
// Only AudioDeviceError becomes a message. Anything else a query throws (out
// of memory) is not a device failure the window could explain; it propagates
// out of the operation, and the steps after it are not run.
//
// Threads: main thread only, construction and destruction included (debug
// and sanitizer builds check every call but the getters, see
// platform/ThreadChecks.h).
// The device-list listener holds only a weak reference, so a notification
// after destruction does nothing.

#include "devices/AudioInputDevice.h"
#include "devices/AudioOutputDevice.h"
#include "devices/CompanionDevices.h"
#include "devices/InternalMixerDevice.h"
#include "devices/MixerInputSource.h"
#include "platform/ObjectModel.h"

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovelith {

class DeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::vector<AudioOutputDevice> outputDevices READ outputDevices NOTIFY outputDevicesChanged)
    Q_PROPERTY(std::optional<std::string> outputErrorMessage READ outputErrorMessage NOTIFY outputErrorMessageChanged)
    Q_PROPERTY(std::vector<AudioInputDevice> inputDevices READ inputDevices NOTIFY inputDevicesChanged)
    Q_PROPERTY(std::optional<std::string> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<InternalMixerDevice> internalMixerDevice READ internalMixerDevice NOTIFY
            internalMixerDeviceChanged)
    Q_PROPERTY(std::optional<std::string> internalMixerErrorMessage READ internalMixerErrorMessage NOTIFY
            internalMixerErrorMessageChanged)
    // Derived from the input devices.
    Q_PROPERTY(std::vector<MixerInputSource> mixerSources READ mixerSources NOTIFY inputDevicesChanged)

public:
    // All properties at their initial values; no platform call, no listener.
    explicit DeviceManager(QObject* parent = nullptr);
    // Removes a still-registered listener, whatever the platform answers.
    ~DeviceManager() override;

    // Empty after a failed scan.
    const std::vector<AudioOutputDevice>& outputDevices() const { return outputDevices_; }
    const std::optional<std::string>& outputErrorMessage() const { return outputErrorMessage_; }
    // Unchanged by a failed scan.
    const std::vector<AudioInputDevice>& inputDevices() const { return inputDevices_; }
    // Shared by the input scan and by starting and stopping monitoring; a
    // successful input scan clears it.
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    // Absent when the device is not present or could not be read.
    const std::optional<InternalMixerDevice>& internalMixerDevice() const { return internalMixerDevice_; }
    const std::optional<std::string>& internalMixerErrorMessage() const { return internalMixerErrorMessage_; }
    std::string_view quorvaneDeviceUID() const { return kSystemAudioDeviceUID; }

    // System Audio, then every input device but the System Audio device, in
    // the order of `inputDevices`. Never empty.
    std::vector<MixerInputSource> mixerSources() const;

    // Registers the device-list listener and loads every list; a second call
    // does nothing. A failed registration still loads the lists once
    // and then sets `errorMessage` (followed by the input scan's line if
    // that failed too); a later call tries to register again.
    void startMonitoring();
    // Removes the listener; nothing when none is registered. A failed
    // removal keeps it and sets `errorMessage`.
    void stopMonitoring();
    // Re-reads outputs, inputs and the internal mixer device, in this order;
    // a failure in one does not stop the next.
    void refresh();

    bool isMonitoring() const { return deviceListener != nullptr; }

signals:
    void outputDevicesChanged();
    void outputErrorMessageChanged();
    void inputDevicesChanged();
    void errorMessageChanged();
    void internalMixerDeviceChanged();
    void internalMixerErrorMessageChanged();

private:
    void setOutputDevices(std::vector<AudioOutputDevice> devices);
    void setOutputErrorMessage(std::optional<std::string> message);
    void setInputDevices(std::vector<AudioInputDevice> devices);
    void setErrorMessage(std::optional<std::string> message);
    void setInternalMixerDevice(std::optional<InternalMixerDevice> device);
    void setInternalMixerErrorMessage(std::optional<std::string> message);

    std::vector<AudioOutputDevice> outputDevices_;
    std::optional<std::string> outputErrorMessage_;
    std::vector<AudioInputDevice> inputDevices_;
    std::optional<std::string> errorMessage_;
    std::optional<InternalMixerDevice> internalMixerDevice_;
    std::optional<std::string> internalMixerErrorMessage_;
    // Present exactly while monitoring is on.
    hal::AudioObjectPropertyListenerBlock deviceListener;
};

} // namespace ovelith
