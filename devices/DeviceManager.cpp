#include "devices/DeviceManager.h"

#include "devices/DeviceQueries.h"
#include "devices/ObservedSetter.h"
#include "platform/AudioDeviceError.h"
#include "platform/Localization.h"
#include "platform/MainExecutor.h"
#include "platform/ThreadChecks.h"

#include <QPointer>

#include <utility>

namespace ovelith {

namespace {

constexpr hal::AudioObjectPropertyAddress deviceListAddress{
    hal::kAudioHardwarePropertyDevices, hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};

} // namespace

DeviceManager::DeviceManager(QObject* parent) : QObject(parent)
{
    hal::expectMainThread("DeviceManager::DeviceManager");
}

DeviceManager::~DeviceManager()
{
    hal::expectMainThread("DeviceManager::~DeviceManager");
    // The platform must not keep a listener for a manager that is gone; a
    // failure leaves one behind whose weak reference makes it harmless.
    if (deviceListener)
        hal::AudioObjectRemovePropertyListenerBlock(hal::kAudioObjectSystemObject, &deviceListAddress, deviceListener);
}

std::vector<MixerInputSource> DeviceManager::mixerSources() const
{
    hal::expectMainThread("DeviceManager::mixerSources");
    std::vector<MixerInputSource> sources{MixerInputSource::systemPlayback()};
    for (const auto& device : inputDevices_) {
        if (device.uid != quorvaneDeviceUID())
            sources.push_back(MixerInputSource::device(device));
    }
    return sources;
}

void DeviceManager::startMonitoring()
{
    hal::expectMainThread("DeviceManager::startMonitoring");
    if (deviceListener)
        return;
    // The platform calls the listener on the main thread; each notification
    // gets its own refresh, so a burst of changes is read as often as it
    // happened.
    auto listener = hal::makePropertyListenerBlock(
        [manager = QPointer(this)](std::uint32_t, const hal::AudioObjectPropertyAddress*) {
            hal::postToMain([manager] {
                if (manager)
                    manager->refresh();
            });
        });
    if (auto status
        = hal::AudioObjectAddPropertyListenerBlock(hal::kAudioObjectSystemObject, &deviceListAddress, listener)) {
        // Without the listener the lists are not followed, but they are
        // loaded once, so that the window can offer the devices there are.
        // The message comes after the scans, since a successful input scan
        // clears the message it shares; a failed one keeps its own line.
        refresh();
        auto message = localizedFormat("Geräteüberwachung konnte nicht starten: %@", std::to_string(status));
        if (errorMessage_)
            message += "\n" + *errorMessage_;
        setErrorMessage(std::move(message));
        return;
    }
    deviceListener = std::move(listener);
    refresh();
}

void DeviceManager::stopMonitoring()
{
    hal::expectMainThread("DeviceManager::stopMonitoring");
    if (!deviceListener)
        return;
    if (auto status = hal::AudioObjectRemovePropertyListenerBlock(
            hal::kAudioObjectSystemObject, &deviceListAddress, deviceListener)) {
        setErrorMessage(localizedFormat("Geräteüberwachung konnte nicht beendet werden: %@", std::to_string(status)));
        return;
    }
    deviceListener.reset();
}

void DeviceManager::refresh()
{
    hal::expectMainThread("DeviceManager::refresh");
    try {
        setOutputDevices(fetchAudioOutputDevices());
        setOutputErrorMessage(std::nullopt);
    } catch (const AudioDeviceError& error) {
        setOutputDevices({});
        setOutputErrorMessage(
            localizedFormat("Audioausgänge konnten nicht geladen werden: %@", error.errorDescription()));
    }

    try {
        setInputDevices(fetchAudioInputDevices());
        setErrorMessage(std::nullopt);
    } catch (const AudioDeviceError& error) {
        setErrorMessage(localizedFormat("Audiogeräte konnten nicht geladen werden: %@", error.plainText()));
    }

    try {
        setInternalMixerDevice(fetchInternalMixerDevice());
        setInternalMixerErrorMessage(std::nullopt);
    } catch (const AudioDeviceError& error) {
        setInternalMixerDevice(std::nullopt);
        setInternalMixerErrorMessage(
            localizedFormat("Internes Mixer-Gerät konnte nicht geladen werden: %@", error.plainText()));
    }
}

void DeviceManager::setOutputDevices(std::vector<AudioOutputDevice> devices)
{
    setObserved(*this, outputDevices_, std::move(devices), &DeviceManager::outputDevicesChanged);
}

void DeviceManager::setOutputErrorMessage(std::optional<std::string> message)
{
    setObserved(*this, outputErrorMessage_, std::move(message), &DeviceManager::outputErrorMessageChanged);
}

void DeviceManager::setInputDevices(std::vector<AudioInputDevice> devices)
{
    setObserved(*this, inputDevices_, std::move(devices), &DeviceManager::inputDevicesChanged);
}

void DeviceManager::setErrorMessage(std::optional<std::string> message)
{
    setObserved(*this, errorMessage_, std::move(message), &DeviceManager::errorMessageChanged);
}

void DeviceManager::setInternalMixerDevice(std::optional<InternalMixerDevice> device)
{
    // Readers rely on hearing of every read, also an unchanged one.
    internalMixerDevice_ = std::move(device);
    emit internalMixerDeviceChanged();
}

void DeviceManager::setInternalMixerErrorMessage(std::optional<std::string> message)
{
    setObserved(
        *this, internalMixerErrorMessage_, std::move(message), &DeviceManager::internalMixerErrorMessageChanged);
}

} // namespace ovelith
