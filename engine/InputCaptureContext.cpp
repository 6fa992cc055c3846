/*
 * Runs one capture cycle on the device's IO thread: the unit's callback finds the context through
 * its refCon and calls render(). That pulls the block from the unit into the context's buffer,
 * updates the peak and pushes whole frames into the ring. A cycle ends as either a successful or a
 * failed block, and frames the full ring refuses are counted as dropped without failing it.
 */
#include "engine/InputCaptureContext.h"

#include "engine/Simd.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ovelith {

namespace {
// The bus a HAL unit delivers its captured input on.
constexpr std::uint32_t inputBus = 1;

// The larger of `peak` and the largest magnitude among the finite samples,
// four at a time.
float peakOfFiniteSamples(const float* samples, std::uint32_t count, float peak) noexcept
{
    using simd::f32x4;
    using simd::i32x4;
    // Adding a scalar to a zero vector copies it into all four lanes. The lanes of peaks start at
    // the peak so far, so the result never falls below it.
    const f32x4 largest = f32x4{} + std::numeric_limits<float>::max();
    f32x4 peaks = f32x4{} + peak;
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        // Clearing the sign bit of the float's integer view gives the magnitude without a branch.
        const f32x4 magnitude
            = reinterpret_cast<f32x4>(reinterpret_cast<i32x4>(simd::load<f32x4>(samples + i)) & 0x7fffffff);
        // NaN and infinity fail the first comparison.
        peaks = (magnitude <= largest) & (magnitude > peaks) ? magnitude : peaks;
    }
    // Folds the four lanes into one value before the up to three samples left over are handled
    // singly.
    peak = std::max({peaks[0], peaks[1], peaks[2], peaks[3]});
    for (; i < count; ++i)
        if (std::isfinite(samples[i]))
            peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}
} // namespace

InputCaptureContext::InputCaptureContext(hal::AudioUnit captureUnit, InputCaptureBuffer captureBuffer,
    std::shared_ptr<InputRingBuffer> captureRing, const hal::AudioStreamBasicDescription& clientFormat) noexcept
    : unit(captureUnit), buffer(std::move(captureBuffer)), ring(std::move(captureRing)), format(clientFormat)
{
    hal::expectMainThread("InputCaptureContext::InputCaptureContext");
}

hal::OSStatus InputCaptureContext::fail(hal::OSStatus status) noexcept
{
    ++failedBlocks;
    lastError = status;
    return status;
}

hal::OSStatus InputCaptureContext::render(
    hal::AudioUnitRenderActionFlags* flags, const hal::AudioTimeStamp* timestamp, std::uint32_t frameCount) noexcept
{
    if (frameCount == 0)
        return fail(hal::kAudio_ParamError);
    // Computed in 64 bits so that an oversized request is refused here and cannot wrap to a small
    // size that the unit would then overrun.
    const std::uint64_t requestedBytes = std::uint64_t(buffer.bytesPerFrame()) * frameCount;
    if (requestedBytes > buffer.byteCapacity())
        return fail(hal::kAudioUnitErr_TooManyFramesToProcess);

    // The unit may have shrunk or re-pointed the header last time.
    hal::AudioBufferList& list = *buffer.bufferList();
    list.mNumberBuffers = 1;
    list.mBuffers[0]
        = hal::AudioBuffer{buffer.channelCount(), static_cast<std::uint32_t>(requestedBytes), buffer.storage()};
    if (const hal::OSStatus status = hal::AudioUnitRender(unit, flags, timestamp, inputBus, frameCount, &list))
        return fail(status);

    const hal::AudioBuffer& rendered = list.mBuffers[0];
    // A unit that succeeds but leaves no data pointer has nothing to push, so the block counts as
    // successful and the ring is left alone.
    if (rendered.mData == nullptr) {
        ++successfulBlocks;
        return hal::kAudio_NoError;
    }
    // The unit may report a different size than requested, so it is held to the buffer's capacity.
    const std::uint32_t bytes = std::min(buffer.byteCapacity(), rendered.mDataByteSize);
    const auto* samples = static_cast<const float*>(rendered.mData);
    const std::uint32_t sampleCount = bytes / sizeof(float);
    peakAmplitude = peakOfFiniteSamples(samples, sampleCount, peakAmplitude);
    // Only whole frames go on, and no more than were asked for: 4096 bytes of stereo are 1024
    // samples or 512 frames. If the ring takes 500 of them, 12 are dropped. The channel count
    // cannot be 0, as the buffer refuses such a format.
    const std::uint32_t frames = std::min(sampleCount / buffer.channelCount(), frameCount);
    const std::uint32_t written = QVInputRingWrite(ring->ring, samples, frames);
    writtenFrames += written;
    droppedFrames += frames - written;
    ++successfulBlocks;
    return hal::kAudio_NoError;
}

hal::OSStatus inputCaptureCallback(void* refCon, hal::AudioUnitRenderActionFlags* flags,
    const hal::AudioTimeStamp* timestamp, std::uint32_t, std::uint32_t frameCount, hal::AudioBufferList*) noexcept
{
    return static_cast<InputCaptureContext*>(refCon)->render(flags, timestamp, frameCount);
}

} // namespace ovelith
