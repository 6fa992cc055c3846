/*
 * Runs a stereo device's IO cycle: the output is silenced, the device's own input goes through one
 * gain stage into it, and the render context then mixes over the whole output block. Registration
 * hands the platform a bare pointer to that context, which each cycle casts back.
 */
#include "engine/MixerIOProc.h"

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cstring>

namespace ovelith {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBytesPerFrame = kChannels * sizeof(float);

bool isStereoBlock(const hal::AudioBuffer& buffer) noexcept
{
    // Whole 8-byte frames only; a size of 0 passes and later yields 0 frames.
    return buffer.mNumberChannels == kChannels && buffer.mDataByteSize % kBytesPerFrame == 0 && buffer.mData != nullptr;
}

} // namespace

hal::OSStatus mixerIOProc(hal::AudioObjectID, const hal::AudioTimeStamp*, const hal::AudioBufferList* inputData,
    const hal::AudioTimeStamp*, hal::AudioBufferList* outputData, const hal::AudioTimeStamp* outputTime,
    void* clientData) noexcept
{
    // Comes before the checks, so that a cycle they turn away plays silence rather than stale
    // memory.
    if (outputData != nullptr)
        for (std::uint32_t i = 0; i < outputData->mNumberBuffers; ++i)
            if (outputData->mBuffers[i].mData != nullptr)
                std::memset(outputData->mBuffers[i].mData, 0, outputData->mBuffers[i].mDataByteSize);
    if (inputData == nullptr || outputData == nullptr || clientData == nullptr || inputData->mNumberBuffers != 1
        || outputData->mNumberBuffers != 1 || !isStereoBlock(inputData->mBuffers[0])
        || !isStereoBlock(outputData->mBuffers[0]))
        return hal::kAudio_NoError;

    MixerRenderContext& context = *static_cast<MixerRenderContext*>(clientData);
    const hal::AudioBuffer& input = inputData->mBuffers[0];
    const hal::AudioBuffer& output = outputData->mBuffers[0];
    auto* destination = static_cast<float*>(output.mData);
    // The shorter block sets the count: 2048 input bytes against 4096 output bytes give 256
    // frames, not 512.
    QVMixerControlsMix(context.controls == nullptr ? nullptr : context.controls->controls.get(),
        static_cast<const float*>(input.mData), destination,
        std::min(input.mDataByteSize, output.mDataByteSize) / kBytesPerFrame, kChannels, context.sampleRate);
    context.mix(destination, output.mDataByteSize / kBytesPerFrame, outputTime != nullptr ? outputTime->mHostTime : 0);
    return hal::kAudio_NoError;
}

hal::AudioDeviceIOProcID createMixerIOProc(hal::AudioObjectID device, MixerRenderContext& context)
{
    hal::expectMainThread("createMixerIOProc");
    hal::AudioDeviceIOProcID id{};
    // No reference is taken here, so the caller must keep the context alive and in place until the
    // procedure is destroyed.
    throwIfError(hal::AudioDeviceCreateIOProcID(device, mixerIOProc, &context, &id));
    // Without an ID the caller could neither start nor destroy the procedure, so success without
    // one counts as failure.
    if (id == hal::AudioDeviceIOProcID{})
        throw AudioDeviceError::coreAudio(hal::kAudioHardwareUnspecifiedError);
    return id;
}

} // namespace ovelith
