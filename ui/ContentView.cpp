/*
 * Holds the user's choices, the input slots and the monitoring device, and keeps the MixerRouting
 * in line with them and with the connected devices. Setters only store a value and emit. Every
 * change signal merely queues one compare(), which takes a new snapshot, sets it against the last
 * one and calls the routing for what differs. Beside this runs the meter loop from appear() to
 * disappear(), which stores levels and clip times for the widgets to read.
 */
#include "ui/ContentView.h"

#include "platform/Localization.h"

#include <algorithm>

namespace ovelith {

namespace {
constexpr std::chrono::seconds clipHold{1};
constexpr std::chrono::seconds outputCheckInterval{1};
} // namespace

// An empty clock function falls back to the steady clock. The initial meterTime_ is read through
// the clock member, so that member has to be declared before it.
ContentView::ContentView(MixerRouting& routing, QObject* parent, Clock clockFunction)
    : QObject(parent),
      routing_(routing),
      deviceManager_(new DeviceManager(this)),
      clock(clockFunction ? std::move(clockFunction) : Clock([] { return std::chrono::steady_clock::now(); })),
      meterTime_(clock())
{
    // The baseline for the first compare(), which thus reports only what has changed since
    // construction.
    seen = watched();

    // Every value an observer or the window derives from: compare later.
    for (const auto signal : {&MixerRouting::isRunningChanged, &MixerRouting::errorMessageChanged,
             &MixerRouting::hardwareInputErrorMessageChanged, &MixerRouting::monitoringErrorMessageChanged,
             &MixerRouting::transposeErrorMessageChanged})
        connect(&routing_, signal, this, &ContentView::scheduleComparison);
    for (const auto signal : {&DeviceManager::outputDevicesChanged, &DeviceManager::outputErrorMessageChanged,
             &DeviceManager::inputDevicesChanged, &DeviceManager::errorMessageChanged,
             &DeviceManager::internalMixerDeviceChanged, &DeviceManager::internalMixerErrorMessageChanged})
        connect(deviceManager_, signal, this, &ContentView::scheduleComparison);
    connect(this, &ContentView::hardwareInputSlotsChanged, this, &ContentView::scheduleComparison);
    connect(this, &ContentView::monitoringDeviceUIDChanged, this, &ContentView::scheduleComparison);

    // 50 ms after each refresh ends, with no timer coalescing.
    meterTimer.setSingleShot(true);
    meterTimer.setTimerType(Qt::PreciseTimer);
    meterTimer.setInterval(meterInterval);
    connect(&meterTimer, &QTimer::timeout, this, &ContentView::runMeterLoopStep);
}

ContentView::~ContentView() = default;

void ContentView::setHardwareInputSlots(std::vector<HardwareInputSlot> slotList)
{
    // An equal list ends here without a signal, so writing back what is already stored sets off no
    // rebuild and no comparison.
    if (slotList == hardwareInputSlots_)
        return;
    hardwareInputSlots_ = std::move(slotList);
    emit hardwareInputSlotsChanged();
}

void ContentView::updateSlot(const HardwareInputSlot& slot)
{
    // The edit is made on a copy, because the setter has to compare the new list with the old one.
    // An id that is no longer listed is ignored.
    auto slotList = hardwareInputSlots_;
    const auto found = std::find_if(
        slotList.begin(), slotList.end(), [&](const HardwareInputSlot& candidate) { return candidate.id == slot.id; });
    if (found == slotList.end())
        return;
    *found = slot;
    setHardwareInputSlots(std::move(slotList));
}

void ContentView::addSlot()
{
    auto slotList = hardwareInputSlots_;
    HardwareInputSlot slot;
    // removeSlot leaves the counter alone, so the number of a removed slot is not given out again.
    slot.number = nextInputNumber_++;
    slotList.push_back(std::move(slot));
    setHardwareInputSlots(std::move(slotList));
}

void ContentView::removeSlot(const QUuid& id)
{
    auto slotList = hardwareInputSlots_;
    std::erase_if(slotList, [&](const HardwareInputSlot& slot) { return slot.id == id; });
    setHardwareInputSlots(std::move(slotList));
}

void ContentView::setMonitoringDeviceUID(std::optional<std::string> uid)
{
    if (uid == monitoringDeviceUID_)
        return;
    monitoringDeviceUID_ = std::move(uid);
    emit monitoringDeviceUIDChanged();
}

bool ContentView::clipped(std::string_view key) const
{
    // Lamps go dark as soon as routing stops, even before the next refresh clears the stored
    // times.
    if (!routing_.isRunning())
        return false;
    const auto found = clipUntil.find(key);
    // Judged by the time of the last refresh, not the current clock, so lamps read after one
    // refresh all refer to the same moment. A mark that ends exactly then is already dark, in line
    // with the erase in refreshMeters.
    return found != clipUntil.end() && found->second > meterTime_;
}

std::vector<AudioInputDevice> ContentView::hardwareDevices() const
{
    std::vector<AudioInputDevice> devices;
    for (const auto& source : deviceManager_->mixerSources()) {
        // Sources without an input device give null and are left out.
        if (const auto* device = source.inputDevice())
            devices.push_back(*device);
    }
    return devices;
}

// The stored UID is looked up in the current device list on each call. Unplugging the device turns
// the result into nullopt while the choice stays, so plugging it in again restores it.
std::optional<AudioOutputDevice> ContentView::selectedMonitoringDevice() const
{
    if (!monitoringDeviceUID_)
        return std::nullopt;
    for (const auto& device : deviceManager_->outputDevices()) {
        if (device.uid == *monitoringDeviceUID_)
            return device;
    }
    return std::nullopt;
}

std::vector<AudioInputDevice> ContentView::selectedDevices() const
{
    std::vector<AudioInputDevice> devices;
    // Runs over the devices, not the slots: a device used by two slots is listed once, and the
    // order is that of the device list. Slots without a device match nothing.
    for (const auto& device : hardwareDevices()) {
        const bool used = std::any_of(hardwareInputSlots_.begin(), hardwareInputSlots_.end(),
            [&](const HardwareInputSlot& slot) { return slot.deviceUID == device.uid; });
        if (used)
            devices.push_back(device);
    }
    return devices;
}

std::vector<std::string> ContentView::statusMessages() const
{
    std::vector<std::string> messages;
    for (const auto* message : {&deviceManager_->errorMessage(), &deviceManager_->internalMixerErrorMessage(),
             &routing_.errorMessage(), &routing_.hardwareInputErrorMessage(), &deviceManager_->outputErrorMessage(),
             &routing_.monitoringErrorMessage(), &routing_.transposeErrorMessage()}) {
        if (*message)
            messages.push_back(**message);
    }
    // An error already reported for the mixer device replaces these two notes, so that one cause
    // does not fill two lines.
    if (!deviceManager_->internalMixerErrorMessage()) {
        const auto& device = deviceManager_->internalMixerDevice();
        if (!device)
            messages.push_back(localized("Mixer-Gerät nicht verfügbar"));
        else if (!device->hasSupportedStreamFormats())
            messages.push_back(localized("Audioformat des Mixer-Geräts nicht unterstützt"));
    }
    if (monitoringDeviceUID_ && !selectedMonitoringDevice())
        messages.push_back(localized("Monitoring-Gerät nicht verbunden"));
    return messages;
}

void ContentView::setMixerEnabled(bool enabled)
{
    if (enabled) {
        // Enabling while a start is under way changes nothing; the running start goes on.
        if (routing_.isRunning() || routing_.isStarting())
            return;
        if (startTask_)
            startTask_->cancel();
        startTask_ = routing_.startWithPermission();
        return;
    }
    // The pending start is cancelled before the stop, so that it is not left to finish afterwards.
    if (startTask_) {
        startTask_->cancel();
        startTask_.reset();
    }
    routing_.stopAndReportError();
}

void ContentView::configureInputs()
{
    std::vector<HardwareStripConfiguration> strips;
    for (const auto& slot : hardwareInputSlots_) {
        if (!slot.deviceUID)
            continue;
        // A mono slot sends its one channel to both sides: with left channel 3 the strip gets left
        // 3 and right 3, whatever right channel the slot still remembers for stereo.
        strips.push_back({.id = slot.stripID(),
            .deviceUID = *slot.deviceUID,
            .left = slot.leftChannel,
            .right = slot.isStereo ? slot.rightChannel : slot.leftChannel,
            .gainDB = slot.gainDB,
            .muted = slot.isMuted});
    }
    routing_.configureHardwareStrips(std::move(strips));
}

void ContentView::refreshMeters()
{
    meterTime_ = clock();
    // The first refresh checks the output at once, later ones after at least a second, which is
    // roughly every twentieth refresh at 50 ms.
    if (!lastOutputCheck || meterTime_ - *lastOutputCheck >= outputCheckInterval) {
        routing_.checkOutputConfiguration();
        lastOutputCheck = meterTime_;
    }
    if (routing_.isRunning()) {
        const auto snapshot = routing_.readMeters();
        outputRMS_ = snapshot.outputRMS;
        std::erase_if(clipUntil, [&](const auto& entry) { return entry.second <= meterTime_; });
        // Each new clip extends the hold: one at 10.0 s lasts until 11.0 s, and another at 10.4 s
        // moves the end to 11.4 s.
        const auto until = meterTime_ + clipHold;
        if (snapshot.systemClipped)
            clipUntil["system"] = until;
        if (snapshot.outputClipped)
            clipUntil["output"] = until;
        for (const auto& strip : snapshot.clippedStripIDs)
            clipUntil["device:" + strip] = until;
    } else {
        // The level and clip marks are reset while routing is stopped, and the signal below still
        // goes out, so the meters drop to zero.
        outputRMS_ = 0;
        clipUntil.clear();
    }
    emit metersRefreshed();
}

void ContentView::appear()
{
    if (shown)
        return;
    // Set before the rest because runMeterLoopStep returns at once while this is false.
    shown = true;
    deviceManager_->startMonitoring();
    setMixerEnabled(true);
    emit appeared();
    runMeterLoopStep();
}

void ContentView::disappear()
{
    if (!shown)
        return;
    // Cleared first, so that a meter step still on the call stack sees it and does not start the
    // timer again.
    shown = false;
    meterTimer.stop();
    if (startTask_) {
        startTask_->cancel();
        startTask_.reset();
    }
    routing_.stopAndReportError();
    deviceManager_->stopMonitoring();
}

void ContentView::runMeterLoopStep()
{
    if (!shown)
        return;
    refreshMeters();
    // The next refresh 50 ms after this one ended, unless the refresh closed
    // the window (a stop that reached a closing observer).
    if (shown)
        meterTimer.start();
}

void ContentView::scheduleComparison()
{
    if (comparisonScheduled)
        return;
    // Several signals in a row lead to a single comparison. It is queued, so it runs from the
    // event loop and not inside the signal of the object whose state it reads and changes.
    comparisonScheduled = true;
    QMetaObject::invokeMethod(this, &ContentView::compare, Qt::QueuedConnection);
}

ContentView::Watched ContentView::watched() const
{
    // Listed in the order of the fields of Watched. Whatever compare() tests has to be captured
    // here.
    return {hardwareInputSlots_, selectedDevices(), selectedMonitoringDevice(), routing_.isRunning(), hardwareDevices(),
        deviceManager_->outputDevices(), statusMessages()};
}

void ContentView::compare()
{
    // Cleared before the actions below, so that a change they cause can queue another pass.
    comparisonScheduled = false;
    auto now = watched();
    const auto before = std::exchange(seen, now);
    // What the actions change schedules the next pass, which compares
    // against the values taken here.
    if (now.isRunning && !before.isRunning) {
        // Hands over everything, which covers the other observers.
        configureInputs();
        routing_.updateHardwareInputs(now.selectedDevices);
        routing_.updateMonitoringOutput(now.monitoringDevice, false);
    } else {
        // Choosing another device in a slot changes both lists, yet the strips are configured
        // once, before the devices are handed over. A gain edit changes only the slot list and
        // leaves the devices untouched; a replugged device changes only the device list.
        const bool devicesDiffer = now.selectedDevices != before.selectedDevices;
        if (now.slotList != before.slotList && !devicesDiffer)
            configureInputs();
        if (devicesDiffer) {
            configureInputs();
            routing_.updateHardwareInputs(now.selectedDevices);
        }
        if (now.monitoringDevice != before.monitoringDevice)
            routing_.updateMonitoringOutput(now.monitoringDevice, false);
        // Clears meters and lamps right away, also when disappear() has already stopped the meter
        // timer.
        if (!now.isRunning && before.isRunning)
            refreshMeters();
    }
    if (now.hardwareDevices != before.hardwareDevices || now.outputDevices != before.outputDevices)
        emit devicesChanged();
    if (now.statusMessages != before.statusMessages)
        emit statusMessagesChanged();
}

} // namespace ovelith
