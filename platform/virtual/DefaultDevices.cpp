/*
 * Builds the device definitions a virtual system can start from: the companion pair, two more
 * devices with inputs, and two that only play. It returns plain descriptions and registers
 * nothing. VirtualAudioSystem's constructor accepts such a list and adds the devices in list
 * order, which also fixes the order of their object IDs. Rates, buffer sizes and channel layouts
 * vary, so the list covers mono, stereo and multi-stream devices.
 */
#include "platform/virtual/VirtualAudioSystem.h"

#include "platform/CompanionDeviceUIDs.h"

namespace hal {

std::vector<VirtualDeviceDefinition> VirtualAudioSystem::defaultDevices()
{
    // Neither helper sets a stream format, so State::add() derives interleaved float from the
    // device's rate and the stream's channel count.
    const auto stereo = [] { return std::vector<VirtualStreamDefinition>{{2, std::nullopt}}; };
    const auto mono = [] { return std::vector<VirtualStreamDefinition>{{1, std::nullopt}}; };
    std::vector<VirtualDeviceDefinition> devices;

    // The companion devices: applications play into the first; the mixer
    // runs on the second, whose input carries what they play.
    devices.push_back({.uid = std::string(kSystemAudioDeviceUID),
        .name = "Quorvane Device",
        .sampleRate = 48000,
        .bufferFrames = 512,
        .inputStreams = stereo(),
        .outputStreams = stereo(),
        .input = SignalSource::demo()});
    devices.push_back({.uid = std::string(kInternalMixerDeviceUID),
        .name = "Quorvane Internal Device",
        .sampleRate = 48000,
        .bufferFrames = 512,
        .inputStreams = stereo(),
        .outputStreams = stereo(),
        .input = SignalSource::demo()});

    // 441 frames at 44100 Hz last exactly 10 ms. Without output streams the device can only
    // capture.
    devices.push_back({.uid = "virtual-microphone",
        .name = "Virtuelles Mikrofon",
        .sampleRate = 44100,
        .bufferFrames = 441,
        .inputStreams = mono(),
        .input = SignalSource::sine(440, 0.25f)});
    // Two input streams of two channels; the last channel has no name.
    devices.push_back({.uid = "virtual-interface",
        .name = "Virtuelles Interface",
        .sampleRate = 96000,
        .bufferFrames = 1024,
        .inputStreams = {{2, std::nullopt}, {2, std::nullopt}},
        .outputStreams = {{4, std::nullopt}},
        .inputChannelNames = {"Mic 1", "Mic 2", "Line 3"},
        .outputChannelNames = {"Out 1", "Out 2", "Out 3", "Out 4"},
        .input = SignalSource::tones({{220, 0.2f}, {330, 0.2f}, {550, 0.2f}, {660, 0.2f}})});
    devices.push_back({.uid = "virtual-headphones",
        .name = "Virtueller Kopfhörer",
        .sampleRate = 44100,
        .bufferFrames = 512,
        .outputStreams = stereo(),
        .outputChannelNames = {"Links", "Rechts"}});
    devices.push_back({.uid = "virtual-speaker",
        .name = "Virtueller Lautsprecher",
        .sampleRate = 48000,
        .bufferFrames = 256,
        .outputStreams = mono()});
    return devices;
}

} // namespace hal
