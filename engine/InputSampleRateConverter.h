#pragma once

#include "engine/InputCaptureBuffer.h"
#include "platform/dsp/AudioConverter.h"

#include <cstdint>

namespace ovelith {

// Converts a hardware input's frames from the device's rate to the mixer's.
// Owned by the mix reader of a device whose rate differs from the mixer's;
// the mixer cycle fills outputBuffer through the platform converter, which
// pulls its input from that reader with converterInputCallback.
//
// Threads: created and destroyed on the main thread (checked in debug
// builds, see platform/ThreadChecks.h; destruction only after the mixer's IO
// procedure has been removed). During the mixer's IO cycles
// that thread alone fills the converter and rewrites outputBuffer's header.
class InputSampleRateConverter {
public:
    // `from` is the reader's source format (interleaved 32-bit float);
    // `sampleRate` the mixer's rate in Hz; maxOutputFrames the largest block
    // the mixer fills. Throws AudioDeviceError coreAudio(status): -50 for a
    // rate that is not finite and positive, -50 from the output buffer (no
    // channels, non-interleaved, zero frame size or frames, oversized), the
    // converter's status when it cannot be created (see AudioConverter.h), or
    // 'what' should it succeed without a converter.
    InputSampleRateConverter(
        const hal::AudioStreamBasicDescription& from, double sampleRate, std::uint32_t maxOutputFrames);
    ~InputSampleRateConverter();
    InputSampleRateConverter(const InputSampleRateConverter&) = delete;
    InputSampleRateConverter& operator=(const InputSampleRateConverter&) = delete;

    // `from` with only mSampleRate replaced by the mixer's rate.
    const hal::AudioStreamBasicDescription outputFormat;
    // Receives one cycle's converted frames; maxOutputFrames of outputFormat.
    const InputCaptureBuffer outputBuffer;
    // Never null; no properties set, the platform's default quality applies.
    const hal::AudioConverterRef converter;
};

// The converter's input procedure; inUserData is the HardwareMixReader that
// owns the converter. Hands the converter up to one reader buffer of frames
// read from the reader's ring (a pointer into the buffer, no copy), counted
// like any other read. Returns 0 with frames, kAudioConverterErr_NoInputNow
// ('qvnd') with none (an empty ring is no error), -50 with no reader. IO
// thread, inside AudioConverterFillComplexBuffer. Real-time safe.
hal::OSStatus converterInputCallback(hal::AudioConverterRef inAudioConverter, std::uint32_t* ioNumberDataPackets,
    hal::AudioBufferList* ioData, hal::AudioStreamPacketDescription** outDataPacketDescription,
    void* inUserData) noexcept;

} // namespace ovelith
