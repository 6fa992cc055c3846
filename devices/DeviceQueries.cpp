/*
 * Builds the input and output device lists by asking the system object for its device ids and then
 * reading each device's channels, UID and name. Both list functions run the per-device part
 * through unlessVanished, so an empty optional means "leave this one out", whether the device
 * disappeared or a filter turned it down. Records are collected in the platform's order and sorted
 * only at the end, which lets the stable sort keep that order for equal names.
 */
#include "devices/DeviceQueries.h"

#include "devices/CompanionDevices.h"
#include "devices/NameOrder.h"
#include "devices/PropertyReads.h"
#include "platform/AudioDeviceError.h"
#include "platform/ObjectModel.h"
#include "platform/Status.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace ovelith {

namespace {
// Runs one device's part of a scan: a device that vanished meanwhile
// ('!obj') is skipped (absent), any other failure ends the scan.
template <typename Record, typename Read> std::optional<Record> unlessVanished(const Read& read)
{
    try {
        return read();
    } catch (const AudioDeviceError& error) {
        if (error.status() == hal::kAudioHardwareBadObjectError)
            return std::nullopt;
        throw;
    }
}
} // namespace

std::vector<hal::AudioObjectID> fetchAudioDeviceIDs()
{
    return readObjectIDs(hal::kAudioObjectSystemObject, propertyAddress(hal::kAudioHardwarePropertyDevices));
}

int fetchChannelCount(hal::AudioObjectID device, hal::AudioObjectPropertyScope scope)
{
    const auto address = propertyAddress(hal::kAudioDevicePropertyStreamConfiguration, scope);
    std::uint32_t size = 0;
    throwIfError(hal::AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size));
    // calloc(1, 0) may return null, which the check below would report as out of memory.
    if (size == 0)
        return 0;
    // The list is a header followed by a varying number of buffers, so it is allocated by the
    // reported byte size and not as one struct. The zeroed memory makes the buffer count read 0 if
    // the platform delivers nothing.
    std::unique_ptr<hal::AudioBufferList, hal::FreeDeleter> list(
        static_cast<hal::AudioBufferList*>(std::calloc(1, size)));
    if (!list)
        throw std::bad_alloc();
    // `size` goes in as the room available and comes back as the bytes delivered; the bound below
    // needs the second value.
    throwIfError(hal::AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list.get()));
    // Never trust the count beyond the bytes that arrived.
    const std::size_t header = offsetof(hal::AudioBufferList, mBuffers);
    // With a header of 8 bytes and buffers of 16, 40 delivered bytes allow (40 - 8) / 16 = 2
    // buffers. Testing against the header first keeps the unsigned subtraction from wrapping round
    // to a huge count.
    const std::size_t buffers = size < header ? 0 : (size - header) / sizeof(hal::AudioBuffer);
    int channels = 0;
    // One interleaved stereo buffer and two mono buffers both add up to 2 channels.
    for (std::size_t i = 0; i < std::min<std::size_t>(list->mNumberBuffers, buffers); ++i)
        channels += static_cast<int>(list->mBuffers[i].mNumberChannels);
    return channels;
}

std::vector<AudioInputDevice> fetchAudioInputDevices()
{
    std::vector<AudioInputDevice> devices;
    for (const auto id : fetchAudioDeviceIDs()) {
        auto device = unlessVanished<AudioInputDevice>([id]() -> std::optional<AudioInputDevice> {
            // Filtering before the other reads means that a device without input cannot end the
            // scan through an unreadable name or UID.
            if (fetchChannelCount(id, hal::kAudioObjectPropertyScopeInput) < 1)
                return std::nullopt;
            AudioInputDevice record;
            record.id = id;
            record.name = readString(id, propertyAddress(hal::kAudioObjectPropertyName));
            record.uid = readString(id, propertyAddress(hal::kAudioDevicePropertyDeviceUID));
            const int count = fetchChannelCount(id, hal::kAudioObjectPropertyScopeInput);
            // Elements count channels from 1, as element 0 is the device's main element; the name
            // of channel 1 therefore lands in channelNames[0].
            for (int channel = 1; channel <= count; ++channel) {
                // A name that cannot be read is no reason to lose the device.
                try {
                    record.channelNames.push_back(readString(id,
                        propertyAddress(hal::kAudioObjectPropertyElementName, hal::kAudioObjectPropertyScopeInput,
                            static_cast<hal::AudioObjectPropertyElement>(channel))));
                } catch (const AudioDeviceError&) {
                    // The empty entry keeps the positions aligned: without it, the names of later
                    // channels would move down by one.
                    record.channelNames.emplace_back();
                }
            }
            return record;
        });
        if (device)
            devices.push_back(std::move(*device));
    }
    // In this order "Mic 10" comes before "Mic 2", and "Zoom" before "alto".
    std::stable_sort(devices.begin(), devices.end(),
        [](const AudioInputDevice& a, const AudioInputDevice& b) { return codePointLess(a.name, b.name); });
    return devices;
}

std::vector<AudioOutputDevice> fetchAudioOutputDevices()
{
    std::vector<AudioOutputDevice> devices;
    for (const auto id : fetchAudioDeviceIDs()) {
        auto device = unlessVanished<AudioOutputDevice>([id]() -> std::optional<AudioOutputDevice> {
            if (fetchChannelCount(id, hal::kAudioObjectPropertyScopeOutput) < 1)
                return std::nullopt;
            AudioOutputDevice record;
            record.id = id;
            record.uid = readString(id, propertyAddress(hal::kAudioDevicePropertyDeviceUID));
            // The check needs only the UID, so a companion device is dropped before its name is
            // read.
            if (isCompanionDevice(record.uid))
                return std::nullopt;
            record.name = readString(id, propertyAddress(hal::kAudioObjectPropertyName));
            return record;
        });
        if (device)
            devices.push_back(std::move(*device));
    }
    // Unlike the input list, this one puts "Out 2" before "Out 10".
    std::stable_sort(devices.begin(), devices.end(),
        [](const AudioOutputDevice& a, const AudioOutputDevice& b) { return localizedStandardLess(a.name, b.name); });
    return devices;
}

} // namespace ovelith
