#pragma once
// The companion internal mixer device: finding it, reading its rate and
// streams, and deciding whether the mix engine can serve its layout. Also
// the two device queries the routing engine applies to the monitoring
// device as well. Every failed read throws AudioDeviceError coreAudio(status).
//
// Threads: main thread. No state.

#include "platform/AudioTypes.h"
#include "platform/Properties.h"

#include <optional>
#include <vector>

namespace ovelith {

struct AudioStreamInfo {
    hal::AudioObjectID id = 0;
    hal::AudioStreamBasicDescription format; // the stream's virtual format

    friend bool operator==(const AudioStreamInfo&, const AudioStreamInfo&) = default;
};

struct InternalMixerDevice {
    hal::AudioObjectID id = 0;
    double sampleRate = 0; // nominal, at the time of reading
    std::vector<AudioStreamInfo> inputStreams;
    std::vector<AudioStreamInfo> outputStreams;

    // Exactly one input and one output stream, both in a format the mixer
    // supports at `sampleRate`.
    bool hasSupportedStreamFormats() const;

    friend bool operator==(const InternalMixerDevice&, const InternalMixerDevice&) = default;
};

// The internal mixer device's id; absent when no device has its UID.
std::optional<hal::AudioObjectID> findInternalMixerDevice();
// Absent when the device is not present.
std::optional<InternalMixerDevice> fetchInternalMixerDevice();
double fetchNominalSampleRate(hal::AudioObjectID device);
// Frames per IO cycle, never 0: a zero answer, or one of the wrong size,
// throws coreAudio(-50).
std::uint32_t fetchMixerBufferFrameSize(hal::AudioObjectID deviceID);
std::vector<hal::AudioObjectID> fetchAudioStreamIDs(hal::AudioObjectID device, hal::AudioObjectPropertyScope scope);

// Interleaved native 32-bit float stereo at exactly 44 100 or 48 000 Hz,
// equal to `sampleRate`. Exact comparisons.
bool isSupportedMixerFormat(const hal::AudioStreamBasicDescription& format, double sampleRate);

} // namespace ovelith
