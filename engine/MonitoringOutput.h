#pragma once
// The monitoring output: plays the mix on a hardware output device of the
// user's choice through an output-only HAL unit. Its render cycle (the
// render callback) pulls frames from the monitor ring at the device's rate,
// applies the monitoring volume with a ramp and folds the stereo mix to mono
// for a one-channel device. The mixer's IO cycle feeds the same ring through `tap`.
//
// Threads: construction, setGain(), close() and destruction on the main
// thread; monitorRender() on the monitoring device's IO thread ("Real-time
// safe.": it allocates, locks, blocks and throws nothing). Both classes
// are reference-counted and shared with a callback: hold them through
// hal::makeMainThreadShared so that the last release destroys them on the
// main thread.

#include "devices/AudioOutputDevice.h"
#include "engine/MixerControls.h"
#include "engine/MonitorTap.h"
#include "platform/units/AudioUnit.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// Everything the render callback needs. Built on the main thread while no
// callback runs on it; from then on the render thread alone uses the three
// arrays and the ring's reader side, and the main thread touches only the
// controls' shared fields.
class MonitorRenderContext {
public:
    // Throws std::bad_alloc when the arrays cannot be had.
    MonitorRenderContext(std::shared_ptr<MonitorTap> monitorTap, std::shared_ptr<MixerControls> volume,
        double deviceRate, std::uint32_t deliveredChannels, std::uint32_t maxFrames);
    MonitorRenderContext(const MonitorRenderContext&) = delete;
    MonitorRenderContext& operator=(const MonitorRenderContext&) = delete;

    const std::shared_ptr<MonitorTap> tap; // the ring to render from
    const std::shared_ptr<MixerControls> controls; // the monitoring volume
    const double rate; // Hz: the device's rate, the ring's output rate
    const std::uint32_t channels; // of the format the callback delivers: 1 or 2
    const std::uint32_t capacity; // largest frame count per callback: the unit's maximum slice

    // `capacity` stereo frames each.
    const std::unique_ptr<float[]> source; // the ring's interpolated output
    const std::unique_ptr<float[]> mixed; // after the monitoring gain
    const std::unique_ptr<float[]> deviceSamples; // for a buffer the unit passes without memory
};

// The unit's render callback; `refCon` is the MonitorRenderContext. Renders
// `frameCount` frames into the list's one buffer. Returns -50 for a null
// list or context and for a buffer too small for the frames (left zeroed);
// -10874 with kAudioUnitRenderAction_OutputIsSilence for more frames than
// the context's capacity, a list of other than one buffer or a channel count
// other than the context's (every buffer with memory zeroed). Ring underruns
// are silence, not errors. Render thread. Real-time safe.
hal::OSStatus monitorRender(void* refCon, hal::AudioUnitRenderActionFlags* actionFlags,
    const hal::AudioTimeStamp* timeStamp, std::uint32_t busNumber, std::uint32_t frameCount,
    hal::AudioBufferList* data) noexcept;

class MonitoringOutput {
public:
    // Opens `device` with an output-only HAL unit, configured and initialised
    // but not started. `sourceRate` is the mixer's rate in Hz, `sourceBlock`
    // its block size in frames, `gainDB` the starting volume (not capped at
    // 0 dB; a non-finite value leaves unity gain). Throws AudioDeviceError
    // coreAudio(status): -50 for a companion device (before any unit exists),
    // -10868 for a device without output channels or with a rate outside
    // [8000, 384000] Hz, -10874 for a maximum slice outside 1...65536, -10875
    // when the ring, the controls or the context cannot be had, else the
    // failing platform call's status. A unit that already exists is
    // uninitialised and disposed before the throw.
    MonitoringOutput(const AudioOutputDevice& device, double sourceRate, std::uint32_t sourceBlock, double gainDB);
    // Stops a unit that is still present, whatever `running` says. When the
    // stop fails, the unit is left as it is and one reference to the context
    // is kept for good, as its callback may still run; otherwise the unit is
    // uninitialised and disposed, their statuses ignored.
    ~MonitoringOutput();
    MonitoringOutput(const MonitoringOutput&) = delete;
    MonitoringOutput& operator=(const MonitoringOutput&) = delete;

    // The volume in dB limited to [-60, 0] (NaN: -60), so that after
    // construction it can only attenuate; the next render ramps to it over
    // 5 ms. Touches only the controls' shared target gain.
    void setGain(double db) noexcept;

    // Stops the unit if `running` (then clears it), uninitialises and
    // disposes it; nothing without a unit. Throws coreAudio(status) at the
    // first failing step, leaving the later ones undone.
    void close();

    const AudioOutputDevice device;
    const double sampleRate; // the device's, Hz
    const double sourceRate; // the mixer's, Hz
    const std::uint32_t blockFrames; // the device's buffer frame size at construction
    const std::shared_ptr<MonitorRenderContext> context;
    const std::shared_ptr<MonitorTap> tap; // the context's: the mixer writes into it

    // Owned; null once closed.
    hal::AudioUnit unit = nullptr;
    // Whether the unit has been started: the routing engine sets it after
    // AudioOutputUnitStart succeeds, close() clears it.
    bool running = false;

private:
    // What opening the device yields, for the const fields.
    struct Opened;
    static Opened open(const AudioOutputDevice& device, double sourceRate, std::uint32_t sourceBlock, double gainDB);
    MonitoringOutput(const AudioOutputDevice& device, double sourceRate, Opened opened);
};

} // namespace ovelith
