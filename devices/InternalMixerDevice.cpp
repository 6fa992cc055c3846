/*
 * Looks up the internal mixer device by its UID and copies its rate and streams into a plain
 * record. fetchInternalMixerDevice goes from the UID to an id, then to the nominal rate, the
 * stream ids of both scopes and each stream's format. hasSupportedStreamFormats judges the stored
 * values alone and makes no platform call, so a later change of the device shows only after a new
 * fetch.
 */
#include "devices/InternalMixerDevice.h"

#include "devices/CompanionDevices.h"
#include "devices/PropertyReads.h"
#include "platform/AudioDeviceError.h"
#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "platform/StringRef.h"

namespace ovelith {

namespace {
// Keeps the order of the ids. One stream whose format cannot be read ends the whole call, so the
// caller never gets a partial list.
std::vector<AudioStreamInfo> streamInfos(const std::vector<hal::AudioObjectID>& ids)
{
    std::vector<AudioStreamInfo> streams;
    const auto address = propertyAddress(hal::kAudioStreamPropertyVirtualFormat);
    for (const auto id : ids) {
        AudioStreamInfo stream{id, {}};
        std::uint32_t size = sizeof stream.format;
        throwIfError(hal::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &stream.format));
        streams.push_back(stream);
    }
    return streams;
}
} // namespace

bool InternalMixerDevice::hasSupportedStreamFormats() const
{
    // The size tests must stay in front: they stop the evaluation before [0] is used on an empty
    // list. Both streams are held to the device's rate, so a 44100 Hz stream on a 48000 Hz device
    // fails.
    return inputStreams.size() == 1 && outputStreams.size() == 1
        && isSupportedMixerFormat(inputStreams[0].format, sampleRate)
        && isSupportedMixerFormat(outputStreams[0].format, sampleRate);
}

std::optional<hal::AudioObjectID> findInternalMixerDevice()
{
    const hal::OwnedString uid(hal::createString(kInternalMixerDeviceUID));
    if (!uid)
        throw std::bad_alloc();
    // The qualifier passed is the address of this handle, so its size is that of the handle and
    // not of the text. `uid` owns the string and has to outlive the call.
    const hal::StringRef qualifier = uid.get();
    hal::AudioObjectID id = hal::kAudioObjectUnknown;
    std::uint32_t size = sizeof id;
    const auto address = propertyAddress(hal::kAudioHardwarePropertyTranslateUIDToDevice);
    throwIfError(hal::AudioObjectGetPropertyData(
        hal::kAudioObjectSystemObject, &address, sizeof qualifier, &qualifier, &size, &id));
    // An unknown UID is not a failed call: the status is success and the id is
    // kAudioObjectUnknown.
    if (id == hal::kAudioObjectUnknown)
        return std::nullopt;
    return id;
}

std::optional<InternalMixerDevice> fetchInternalMixerDevice()
{
    const auto id = findInternalMixerDevice();
    if (!id)
        return std::nullopt;
    InternalMixerDevice device;
    device.id = *id;
    device.sampleRate = fetchNominalSampleRate(*id);
    const auto inputIDs = fetchAudioStreamIDs(*id, hal::kAudioObjectPropertyScopeInput);
    const auto outputIDs = fetchAudioStreamIDs(*id, hal::kAudioObjectPropertyScopeOutput);
    device.inputStreams = streamInfos(inputIDs);
    device.outputStreams = streamInfos(outputIDs);
    return device;
}

double fetchNominalSampleRate(hal::AudioObjectID device)
{
    double rate = 0;
    std::uint32_t size = sizeof rate;
    const auto address = propertyAddress(hal::kAudioDevicePropertyNominalSampleRate);
    throwIfError(hal::AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &rate));
    return rate;
}

std::uint32_t fetchMixerBufferFrameSize(hal::AudioObjectID deviceID)
{
    std::uint32_t frames = 0;
    std::uint32_t size = sizeof frames;
    const auto address = propertyAddress(hal::kAudioDevicePropertyBufferFrameSize);
    throwIfError(hal::AudioObjectGetPropertyData(deviceID, &address, 0, nullptr, &size, &frames));
    // A success status alone does not show that `frames` was filled completely; the returned size
    // does.
    if (size != sizeof frames || frames == 0)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    return frames;
}

std::vector<hal::AudioObjectID> fetchAudioStreamIDs(hal::AudioObjectID device, hal::AudioObjectPropertyScope scope)
{
    // A scope without streams gives an empty list, which hasSupportedStreamFormats later turns
    // down.
    return readObjectIDs(device, propertyAddress(hal::kAudioDevicePropertyStreams, scope));
}

bool isSupportedMixerFormat(const hal::AudioStreamBasicDescription& format, double sampleRate)
{
    // The sizes follow from the layout: 2 channels of 32 bits are 8 bytes per frame, and one frame
    // per packet makes the packet 8 bytes too. The flags are compared as a whole, so one
    // additional flag is enough to refuse a format. A NaN rate equals neither constant and fails
    // at once.
    return (sampleRate == 44100.0 || sampleRate == 48000.0) && format.mSampleRate == sampleRate
        && format.mFormatID == hal::kAudioFormatLinearPCM
        && format.mFormatFlags == hal::kAudioFormatFlagsNativeFloatPacked && format.mChannelsPerFrame == 2
        && format.mBitsPerChannel == 32 && format.mBytesPerFrame == 8 && format.mFramesPerPacket == 1
        && format.mBytesPerPacket == 8;
}

} // namespace ovelith
