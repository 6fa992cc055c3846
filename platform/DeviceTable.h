#pragma once
// The object model's answers for a set of devices and their streams, the
// same for every backend: a backend keeps a DeviceTable up to date and lets
// it answer property reads, so sizes and statuses are alike everywhere.
//
// Threads: not synchronised; the owning backend serialises access.

#include "platform/AudioTypes.h"
#include "platform/Properties.h"

#include <span>
#include <string>
#include <vector>

namespace hal {

struct StreamDescription {
    AudioObjectID id = kAudioObjectUnknown;
    // The stream's virtual format; its channel count is the stream's.
    AudioStreamBasicDescription format;
};

struct DeviceDescription {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name;
    double nominalSampleRate = 0;
    std::uint32_t bufferFrameSize = 0;
    std::vector<StreamDescription> inputStreams;
    std::vector<StreamDescription> outputStreams;
    // Entry c names channel c + 1 of the scope; channels beyond the list and
    // empty entries have no name.
    std::vector<std::string> inputChannelNames;
    std::vector<std::string> outputChannelNames;

    // 'inpt' or 'outp'; any other scope has no streams.
    const std::vector<StreamDescription>& streams(AudioObjectPropertyScope scope) const;
    std::uint32_t channelCount(AudioObjectPropertyScope scope) const;
};

class DeviceTable {
public:
    // In the order the device list reports them.
    std::vector<DeviceDescription> devices;

    DeviceDescription* device(AudioObjectID id);
    const DeviceDescription* device(AudioObjectID id) const;
    StreamDescription* stream(AudioObjectID id);

    // As AudioObjectGetPropertyDataSize / AudioObjectGetPropertyData.
    OSStatus dataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, std::uint32_t& size) const;
    OSStatus data(AudioObjectID object, const AudioObjectPropertyAddress& address, std::span<const std::byte> qualifier,
        std::uint32_t& size, void* out) const;

private:
    struct Answer;
    OSStatus answer(AudioObjectID object, const AudioObjectPropertyAddress& address,
        std::span<const std::byte> qualifier, Answer& result) const;
    OSStatus systemAnswer(
        const AudioObjectPropertyAddress& address, std::span<const std::byte> qualifier, Answer& result) const;
};

} // namespace hal
