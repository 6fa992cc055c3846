/*
 * Builds picker lists in a fixed order: for devices a "none" entry, then what exists, then one
 * extra entry if the stored choice is missing. An entry is identified by its value, not its title,
 * and indexOfValue() turns a stored value back into a position.
 */
#include "ui/PickerEntries.h"

#include "platform/Localization.h"

#include <algorithm>

namespace ovelith {

namespace {

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

template <typename Device> bool listsUID(const std::vector<Device>& devices, const std::string& uid)
{
    return std::any_of(devices.begin(), devices.end(), [&](const Device& device) { return device.uid == uid; });
}

// Works for input and output devices alike, as it needs only name and uid. Two devices and a
// stored UID that neither has give four entries.
template <typename Device>
std::vector<PickerEntry> entriesFor(
    PickerEntry none, const std::vector<Device>& devices, const std::optional<std::string>& selectedUID)
{
    std::vector<PickerEntry> entries{std::move(none)};
    for (const auto& device : devices)
        entries.push_back({qt(device.name), qt(device.uid)});
    // Carries the stored UID as its value, so the selection is found and picking it again changes
    // nothing.
    if (selectedUID && !listsUID(devices, *selectedUID))
        entries.push_back({qt(localized("Nicht verbunden")), qt(*selectedUID)});
    return entries;
}

} // namespace

std::vector<PickerEntry> monitoringEntries(
    const std::vector<AudioOutputDevice>& outputs, const std::optional<std::string>& selectedUID)
{
    return entriesFor({qt(localized("Monitoring aus")), {}}, outputs, selectedUID);
}

std::vector<PickerEntry> deviceEntries(
    const std::vector<AudioInputDevice>& devices, const std::optional<std::string>& selectedUID)
{
    return entriesFor({qt(localized("Gerät wählen …")), {}}, devices, selectedUID);
}

std::vector<PickerEntry> channelEntries(const std::vector<std::string>& names, std::uint32_t selection)
{
    std::vector<PickerEntry> entries;
    // Titles count from one, values from zero. With two channels and selection 5, a third entry
    // reads "Eingang 6 nicht verfügbar" and holds 5.
    for (std::uint32_t index = 0; index < names.size(); ++index) {
        const auto number = std::to_string(index + 1);
        const auto title
            = names[index].empty() ? localizedFormat("Eingang %@", number) : number + " \u00B7 " + names[index];
        entries.push_back({qt(title), QVariant::fromValue(index)});
    }
    if (selection >= names.size())
        entries.push_back({qt(localizedFormat("Eingang %@ nicht verfügbar", std::to_string(selection + 1))),
            QVariant::fromValue(selection)});
    return entries;
}

int indexOfValue(const std::vector<PickerEntry>& entries, const QVariant& value)
{
    // The first match wins. An invalid value equals the invalid value of the "none" entry, so no
    // choice gives index 0 in the device lists.
    const auto found
        = std::find_if(entries.begin(), entries.end(), [&](const PickerEntry& entry) { return entry.value == value; });
    return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

} // namespace ovelith
