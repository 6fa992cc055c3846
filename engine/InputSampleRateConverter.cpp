/*
 * Sets up a platform converter that changes only the sample rate, together with the buffer its
 * output goes to. The converter pulls: whenever it needs input it calls converterInputCallback,
 * which reads a block from the mix reader's ring and lends it the reader's own memory. The reader
 * passed as user data must therefore outlive every fill.
 */
#include "engine/InputSampleRateConverter.h"

#include "engine/HardwareMixReader.h"
#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cmath>

namespace ovelith {
namespace {

hal::AudioStreamBasicDescription convertedFormat(const hal::AudioStreamBasicDescription& from, double sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    hal::AudioStreamBasicDescription format = from;
    format.mSampleRate = sampleRate;
    return format;
}

hal::AudioConverterRef newConverter(
    const hal::AudioStreamBasicDescription& from, const hal::AudioStreamBasicDescription& to)
{
    hal::AudioConverterRef converter = nullptr;
    const hal::OSStatus status = hal::AudioConverterNew(&from, &to, &converter);
    if (status != hal::kAudio_NoError)
        throw AudioDeviceError::coreAudio(status);
    if (converter == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioHardwareUnspecifiedError);
    return converter;
}

} // namespace

// The converter is a raw handle that only the destructor disposes, and the destructor does not run
// when construction throws. Creating it last means a failing format or buffer leaves no handle
// behind.
InputSampleRateConverter::InputSampleRateConverter(
    const hal::AudioStreamBasicDescription& from, double sampleRate, std::uint32_t maxOutputFrames)
    : outputFormat(convertedFormat(from, sampleRate)),
      outputBuffer(outputFormat, maxOutputFrames),
      converter(newConverter(from, outputFormat))
{
    hal::expectMainThread("InputSampleRateConverter::InputSampleRateConverter");
}

InputSampleRateConverter::~InputSampleRateConverter()
{
    hal::expectMainThread("InputSampleRateConverter::~InputSampleRateConverter");
    hal::AudioConverterDispose(converter);
}

hal::OSStatus converterInputCallback(hal::AudioConverterRef, std::uint32_t* ioNumberDataPackets,
    hal::AudioBufferList* ioData, hal::AudioStreamPacketDescription** outDataPacketDescription,
    void* inUserData) noexcept
{
    // Linear PCM has no packet descriptions.
    if (outDataPacketDescription != nullptr)
        *outDataPacketDescription = nullptr;
    auto* reader = static_cast<HardwareMixReader*>(inUserData);
    if (reader == nullptr || ioNumberDataPackets == nullptr || ioData == nullptr) {
        if (ioNumberDataPackets != nullptr)
            *ioNumberDataPackets = 0;
        return hal::kAudio_ParamError;
    }
    const std::uint32_t bytesPerFrame = reader->source.format.mBytesPerFrame;
    // For linear PCM a packet is one frame. The request is capped because read() delivers nothing
    // when asked for more than its buffer holds: with room for 512, a request for 1024 yields up
    // to 512.
    const std::uint32_t got = bytesPerFrame == 0
        ? 0
        : reader->read(std::min(*ioNumberDataPackets, reader->buffer.byteCapacity() / bytesPerFrame));
    *ioNumberDataPackets = got;
    const hal::AudioBuffer& block = reader->buffer.bufferList()->mBuffers[0];
    ioData->mNumberBuffers = 1;
    // The lent block stays valid only until the next read(), which overwrites it from the start.
    ioData->mBuffers[0] = {block.mNumberChannels, got * bytesPerFrame, block.mData};
    // Zero packets with a success status would tell the converter that the stream has ended. The
    // distinct status says only that nothing is there yet, so later cycles can go on converting.
    return got > 0 ? hal::kAudio_NoError : hal::kAudioConverterErr_NoInputNow;
}

} // namespace ovelith
