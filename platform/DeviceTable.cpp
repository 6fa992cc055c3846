/*
 * Answers property reads from a plain description of devices and streams. Both public reads first
 * build an Answer, which holds the complete result independently of the caller's buffer;
 * dataSize() then reports its size, while data() applies the copying rule of its kind. Because
 * both go through the same answer() call, a size query and the following read agree as long as the
 * table is unchanged in between. Requests go to the system object first, then to a matching
 * device, then to a matching stream.
 */
#include "platform/DeviceTable.h"

#include "platform/Status.h"
#include "platform/StringRef.h"

#include <algorithm>
#include <cstring>

namespace hal {

namespace {
// streams() returns a reference, so the empty result for other scopes needs an object that
// outlives the call.
const std::vector<StreamDescription> noStreams;

bool isDirection(AudioObjectPropertyScope scope)
{
    return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}
} // namespace

const std::vector<StreamDescription>& DeviceDescription::streams(AudioObjectPropertyScope scope) const
{
    if (scope == kAudioObjectPropertyScopeInput)
        return inputStreams;
    if (scope == kAudioObjectPropertyScopeOutput)
        return outputStreams;
    return noStreams;
}

// Sums over the streams of the scope: two stereo streams give 4. A scope without streams gives 0.
std::uint32_t DeviceDescription::channelCount(AudioObjectPropertyScope scope) const
{
    std::uint32_t channels = 0;
    for (const auto& stream : streams(scope))
        channels += stream.format.mChannelsPerFrame;
    return channels;
}

// The pointer leads into the vector, so adding or removing devices can invalidate it. Null for an
// unknown id.
DeviceDescription* DeviceTable::device(AudioObjectID id)
{
    auto found = std::find_if(devices.begin(), devices.end(), [id](const auto& device) { return device.id == id; });
    return found == devices.end() ? nullptr : &*found;
}

const DeviceDescription* DeviceTable::device(AudioObjectID id) const
{
    // The shared lookup changes nothing, and its result becomes const again on return.
    return const_cast<DeviceTable*>(this)->device(id);
}

// Searches both directions of each device in turn. The result points into a stream vector and is
// valid only until that vector or the device list changes.
StreamDescription* DeviceTable::stream(AudioObjectID id)
{
    for (auto& device : devices) {
        for (auto* streams : {&device.inputStreams, &device.outputStreams}) {
            for (auto& stream : *streams) {
                if (stream.id == id)
                    return &stream;
            }
        }
    }
    return nullptr;
}

// What a property read delivers, before it meets the caller's buffer.
struct DeviceTable::Answer {
    enum class Kind {
        value, // fixed size: the caller's buffer must hold all of it
        idArray, // 32-bit ids: as many as fit
        string, // one StringRef created for the caller
    };
    Kind kind = Kind::value;
    std::vector<std::byte> bytes;
    // Kept as plain text until data() delivers it, so a size query creates no StringRef that
    // somebody would have to release.
    std::string text;

    // Copies the object's bytes, so T must be trivially copyable.
    template <typename T> void setValue(const T& value)
    {
        kind = Kind::value;
        bytes.resize(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
    }

    void setIDs(const std::vector<AudioObjectID>& ids)
    {
        kind = Kind::idArray;
        bytes.resize(ids.size() * sizeof(AudioObjectID));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!ids.empty())
            std::memcpy(bytes.data(), ids.data(), bytes.size());
    }

    void setString(std::string value)
    {
        kind = Kind::string;
        text = std::move(value);
    }

    // For a string this is the size of the reference, whatever the length of the text.
    std::uint32_t size() const
    {
        return kind == Kind::string ? sizeof(StringRef) : static_cast<std::uint32_t>(bytes.size());
    }
};

OSStatus DeviceTable::systemAnswer(
    const AudioObjectPropertyAddress& address, std::span<const std::byte> qualifier, Answer& result) const
{
    if (address.mElement != kAudioObjectPropertyElementMain)
        return kAudioHardwareUnknownPropertyError;
    switch (address.mSelector) {
    case kAudioHardwarePropertyDevices: {
        std::vector<AudioObjectID> ids;
        for (const auto& device : devices)
            ids.push_back(device.id);
        result.setIDs(ids);
        return kAudio_NoError;
    }
    case kAudioHardwarePropertyTranslateUIDToDevice: {
        // The qualifier holds the StringRef itself, not its characters, so its size must match
        // exactly. It is copied out because a byte span promises no alignment.
        if (qualifier.size() != sizeof(StringRef))
            return kAudioHardwareBadPropertySizeError;
        StringRef uid = nullptr;
        std::memcpy(&uid, qualifier.data(), sizeof uid);
        if (uid == nullptr)
            return kAudio_ParamError;
        auto found = std::find_if(devices.begin(), devices.end(),
            [text = stringText(uid)](const auto& device) { return device.uid == text; });
        // An unmatched UID is not an error: the read succeeds and delivers kAudioObjectUnknown.
        result.setValue(found == devices.end() ? kAudioObjectUnknown : found->id);
        return kAudio_NoError;
    }
    default:
        return kAudioHardwareUnknownPropertyError;
    }
}

OSStatus DeviceTable::answer(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, Answer& result) const
{
    if (object == kAudioObjectSystemObject)
        return systemAnswer(address, qualifier, result);

    if (const auto* found = device(object)) {
        const auto& dev = *found;
        // Handled before the main-element check below, because here the element is a channel
        // number counted from 1. With two stereo streams in the scope, elements 1 to 4 are
        // accepted.
        if (address.mSelector == kAudioObjectPropertyElementName) {
            if (!isDirection(address.mScope) || address.mElement < 1
                || address.mElement > dev.channelCount(address.mScope))
                return kAudioHardwareUnknownPropertyError;
            const auto& names
                = address.mScope == kAudioObjectPropertyScopeInput ? dev.inputChannelNames : dev.outputChannelNames;
            // A channel that exists but has no entry still succeeds, with an empty string: with
            // two names and four channels, element 3 reads as "".
            result.setString(address.mElement <= names.size() ? names[address.mElement - 1] : std::string());
            return kAudio_NoError;
        }
        if (address.mElement != kAudioObjectPropertyElementMain)
            return kAudioHardwareUnknownPropertyError;
        switch (address.mSelector) {
        case kAudioObjectPropertyName:
            result.setString(dev.name);
            return kAudio_NoError;
        case kAudioDevicePropertyDeviceUID:
            result.setString(dev.uid);
            return kAudio_NoError;
        case kAudioDevicePropertyNominalSampleRate:
            result.setValue(dev.nominalSampleRate);
            return kAudio_NoError;
        case kAudioDevicePropertyBufferFrameSize:
            result.setValue(dev.bufferFrameSize);
            return kAudio_NoError;
        case kAudioDevicePropertyStreamConfiguration: {
            if (!isDirection(address.mScope))
                return kAudioHardwareUnknownPropertyError;
            const auto& streams = dev.streams(address.mScope);
            const auto count = static_cast<std::uint32_t>(streams.size());
            result.kind = Answer::Kind::value;
            // Built as bytes because the list's length varies. With 8-byte pointers the header
            // takes 8 bytes and each entry 16, so two streams need 40. No streams leave the header
            // alone, unlike audioBufferListSize(), which reserves at least one entry.
            result.bytes.assign(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * count, std::byte{});
            std::memcpy(result.bytes.data(), &count, sizeof count);
            for (std::uint32_t i = 0; i < count; ++i) {
                AudioBuffer buffer;
                buffer.mNumberChannels = streams[i].format.mChannelsPerFrame;
                // Bytes for one buffer period: 512 frames of 2 channels give 512 * 2 * 4 = 4096.
                // mData stays null, since this describes a layout and carries no samples.
                buffer.mDataByteSize = dev.bufferFrameSize * buffer.mNumberChannels * sizeof(float);
                std::memcpy(result.bytes.data() + offsetof(AudioBufferList, mBuffers) + i * sizeof(AudioBuffer),
                    &buffer, sizeof buffer);
            }
            return kAudio_NoError;
        }
        case kAudioDevicePropertyStreams: {
            std::vector<AudioObjectID> ids;
            // The global scope collects both directions, inputs first. A scope that is none of the
            // three yields an empty list with success, whereas the stream configuration rejects
            // it.
            for (auto scope : {kAudioObjectPropertyScopeInput, kAudioObjectPropertyScopeOutput}) {
                if (address.mScope == scope || address.mScope == kAudioObjectPropertyScopeGlobal) {
                    for (const auto& stream : dev.streams(scope))
                        ids.push_back(stream.id);
                }
            }
            result.setIDs(ids);
            return kAudio_NoError;
        }
        default:
            return kAudioHardwareUnknownPropertyError;
        }
    }

    // The cast is needed because stream() has only a non-const form; the result is only read.
    if (const auto* found = const_cast<DeviceTable*>(this)->stream(object)) {
        if (address.mSelector != kAudioStreamPropertyVirtualFormat
            || address.mElement != kAudioObjectPropertyElementMain)
            return kAudioHardwareUnknownPropertyError;
        result.setValue(found->format);
        return kAudio_NoError;
    }
    return kAudioHardwareBadObjectError;
}

OSStatus DeviceTable::dataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& size) const
{
    Answer result;
    if (auto status = answer(object, address, qualifier, result); status != kAudio_NoError)
        return status;
    // Written only on success; an error leaves the caller's variable as it was.
    size = result.size();
    return kAudio_NoError;
}

OSStatus DeviceTable::data(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& size, void* out) const
{
    Answer result;
    if (auto status = answer(object, address, qualifier, result); status != kAudio_NoError)
        return status;
    switch (result.kind) {
    case Answer::Kind::value:
        // A fixed-size value is never cut: a short buffer fails with nothing written. A larger one
        // is accepted, and `size` then shrinks to the bytes delivered.
        if (size < result.bytes.size())
            return kAudioHardwareBadPropertySizeError;
        std::memcpy(out, result.bytes.data(), result.bytes.size());
        size = result.size();
        return kAudio_NoError;
    case Answer::Kind::idArray: {
        // Rounds the capacity down to whole ids: 10 bytes hold two, so at most 8 are copied. A
        // list that has grown since the size query is thus shortened, not refused.
        const auto bytes
            = std::min<std::size_t>(result.bytes.size(), size / sizeof(AudioObjectID) * sizeof(AudioObjectID));
        if (bytes > 0)
            std::memcpy(out, result.bytes.data(), bytes);
        size = static_cast<std::uint32_t>(bytes);
        return kAudio_NoError;
    }
    case Answer::Kind::string: {
        // Checked before the string is created, so a buffer that is too small leaves no reference
        // without an owner.
        if (size < sizeof(StringRef))
            return kAudioHardwareBadPropertySizeError;
        StringRef string = createString(result.text);
        if (string == nullptr)
            return kAudioHardwareUnspecifiedError;
        std::memcpy(out, &string, sizeof string);
        size = sizeof(StringRef);
        return kAudio_NoError;
    }
    }
    return kAudioHardwareUnspecifiedError;
}

} // namespace hal
