/*
 * Keeps variable-length buffer lists on the C heap (calloc paired with free through the deleter),
 * advances host times by frame counts and copies channels between interleaved layouts.
 */
#include "platform/AudioTypes.h"

#include "platform/ThreadChecks.h"

#include <cstdlib>
#include <cstring>

namespace hal {

void FreeDeleter::operator()(void* memory) const noexcept
{
    std::free(memory);
}

AudioBufferListPtr allocateAudioBufferList(std::uint32_t numberBuffers) noexcept
{
    expectNotAudioThread("allocateAudioBufferList");
    auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(numberBuffers)));
    if (list != nullptr)
        list->mNumberBuffers = numberBuffers;
    return AudioBufferListPtr(list);
}

std::uint64_t hostTimeAfter(std::uint64_t hostTime, double frames, double sampleRate) noexcept
{
    // Negated comparisons, so that NaN also returns the time unchanged.
    if (!(sampleRate > 0) || !(frames > 0))
        return hostTime;
    const double step = frames * 1e9 / sampleRate;
    // 480 frames at 48000 Hz add 10,000,000 ns. The bound precedes the cast because converting an
    // out-of-range double, infinity included, is undefined.
    return step < 0x1p63 ? hostTime + static_cast<std::uint64_t>(step) : hostTime;
}

void copyInterleavedChannels(const float* from, std::uint32_t fromStride, float* to, std::uint32_t toStride,
    std::uint32_t channels, std::uint32_t frames) noexcept
{
    if (fromStride == channels && toStride == channels) {
        std::memcpy(to, from, std::size_t{frames} * channels * sizeof(float));
        return;
    }
    // With strides 2 and 6 and two channels, frame 3 goes from samples 6 and 7 to 18 and 19; the
    // destination's other channels stay untouched.
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        for (std::uint32_t c = 0; c < channels; ++c)
            to[std::size_t{frame} * toStride + c] = from[std::size_t{frame} * fromStride + c];
}

} // namespace hal
