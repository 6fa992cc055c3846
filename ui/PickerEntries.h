#pragma once
// What the window's pop-up pickers list: the monitoring outputs, a strip's
// input devices and a device's channels, each with the entry that keeps a
// stored choice visible when its device or channel is gone.
//
// Threads: main thread (the texts go through the message lookup).

#include "devices/AudioInputDevice.h"
#include "devices/AudioOutputDevice.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovelith {

struct PickerEntry {
    QString title;
    QVariant value; // invalid: "none"; else the UID (QString) or channel (uint)
    bool enabled = true;

    friend bool operator==(const PickerEntry&, const PickerEntry&) = default;
};

// "Monitoring aus", the outputs, then "Nicht verbunden" for a stored UID no
// output has.
std::vector<PickerEntry> monitoringEntries(
    const std::vector<AudioOutputDevice>& outputs, const std::optional<std::string>& selectedUID);

// "Gerät wählen …", the devices, then "Nicht verbunden" for a stored UID no
// device has.
std::vector<PickerEntry> deviceEntries(
    const std::vector<AudioInputDevice>& devices, const std::optional<std::string>& selectedUID);

// One entry per channel ("2 · Mic", or "Eingang 2" for a channel without a
// name), then "Eingang %@ nicht verfügbar" for a stored channel the device
// does not have.
std::vector<PickerEntry> channelEntries(const std::vector<std::string>& names, std::uint32_t selection);

// The entry index of `value` in `entries`; -1 when none has it.
int indexOfValue(const std::vector<PickerEntry>& entries, const QVariant& value);

} // namespace ovelith
