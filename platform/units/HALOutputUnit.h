#pragma once
// The input/output unit on one device ('auou'/'ahal'/'appl'): captures the
// device's input for an input callback, which fetches it with
// AudioUnitRender, and plays what a render callback supplies. It runs one IO
// procedure on the device and splits each device cycle into slices of at
// most MaximumFramesPerSlice frames. Built only on the object model, so it
// works on every backend. No sample-rate conversion: client formats run at
// the device's rate.
//
// Properties (sizes: set exact, get at least):
//   EnableIO              uint32   input/1 capture (default 0), output/0 play (default 1)
//   CurrentDevice         AudioObjectID, global/0; also sets MaximumFramesPerSlice to
//                         the device's buffer size unless the client set it
//   StreamFormat          input/1, output/0: device side (read only);
//                         output/1: client format of the capture, input/0: of the play
//                         (interleaved native float; default: the device side)
//   MaximumFramesPerSlice uint32 1…8192 (else -50), global/0
//   SetInputCallback      global/0;  SetRenderCallback input/0
// Everything but the callbacks only while uninitialised; the callbacks any
// time except while running.
//
// Threads: every method on the main thread, except render(), which only
// answers on the audio thread inside this unit's input callback. The
// callbacks run on the device's audio thread. The audio-thread routines are
// marked "Real-time safe.".

#include "platform/ObjectModel.h"
#include "platform/units/AudioUnitInstance.h"

#include <optional>
#include <vector>

namespace hal {

class HALOutputUnit final : public AudioUnitInstance {
public:
    HALOutputUnit() = default;
    HALOutputUnit(const HALOutputUnit&) = delete;
    HALOutputUnit& operator=(const HALOutputUnit&) = delete;

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, const void* data,
        std::uint32_t dataSize) override;
    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
        std::uint32_t& dataSize) override;

    OSStatus initialize() override;
    OSStatus uninitialize() override;

    // Audio thread, inside this unit's input callback only: copies the
    // current slice's input. Real-time safe.
    OSStatus render(AudioUnitRenderActionFlags& actionFlags, const AudioTimeStamp& timeStamp,
        std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList& data) noexcept override;

    OSStatus start() override;
    OSStatus stop() override;

    // The default before a device tells its buffer size.
    static constexpr std::uint32_t defaultMaximumFramesPerSlice = 4096;
    static constexpr std::uint32_t largestMaximumFramesPerSlice = 8192;

private:
    // Device-side format of a scope: the device's rate and the scope's
    // channel count across its streams.
    OSStatus deviceFormat(AudioObjectPropertyScope scope, AudioStreamBasicDescription& format) const;
    OSStatus clientFormat(bool capture, AudioStreamBasicDescription& format) const;
    OSStatus setDevice(AudioObjectID newDevice);
    // The channels each enabled side moves, and the device's rate they share.
    OSStatus checkFormats(std::uint32_t& inputChannels, std::uint32_t& outputChannels, double& sampleRate) const;

    // The unit's IO procedure and its slices, on the device's audio thread.
    // Real-time safe.
    static OSStatus ioProc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
        const AudioTimeStamp* inputTime, AudioBufferList* outputData, const AudioTimeStamp* outputTime,
        void* clientData) noexcept;
    void captureSlice(
        const AudioBufferList& input, const AudioTimeStamp& time, std::uint32_t offset, std::uint32_t frames) noexcept;
    void playSlice(
        AudioBufferList& output, const AudioTimeStamp& time, std::uint32_t offset, std::uint32_t frames) noexcept;

    // Main thread; fixed while initialised (the callbacks while running).
    AudioObjectID device = kAudioObjectUnknown;
    double deviceRate = 0; // the device's nominal rate, for the slices' host times
    bool captureEnabled = false;
    bool playEnabled = true;
    std::optional<AudioStreamBasicDescription> captureFormat;
    std::optional<AudioStreamBasicDescription> playFormat;
    std::uint32_t maximumFrames = defaultMaximumFramesPerSlice;
    bool maximumFramesChosen = false;
    AURenderCallbackStruct inputCallback;
    AURenderCallbackStruct renderCallback;
    bool initialized = false;
    bool running = false;
    AudioDeviceIOProcID ioProcID{};

    // Sized at initialise; used by the audio thread while running.
    std::uint32_t captureChannels = 0;
    std::uint32_t playChannels = 0;
    std::vector<float> captureScratch;
    std::vector<float> playScratch;
    AudioBufferList playList;
};

} // namespace hal
