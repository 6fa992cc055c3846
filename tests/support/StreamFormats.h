#pragma once
// Stream formats the engine's format, interleavedFloatFormat, is not: the
// cases tests hand to code that must refuse or convert them.

#include "platform/AudioTypes.h"

#include <cstdint>

namespace ovelith::test {

// Packed native-endian signed integers of `bits` bits, interleaved.
constexpr hal::AudioStreamBasicDescription integerFormat(double sampleRate, std::uint32_t channels, std::uint32_t bits)
{
    hal::AudioStreamBasicDescription format = hal::interleavedFloatFormat(sampleRate, channels);
    format.mFormatFlags = hal::kAudioFormatFlagIsSignedInteger | hal::kAudioFormatFlagIsPacked;
    format.mBitsPerChannel = bits;
    format.mBytesPerFrame = format.mBytesPerPacket = bits / 8 * channels;
    return format;
}

// 32-bit float, one buffer per channel: a frame of one buffer is one sample.
constexpr hal::AudioStreamBasicDescription planarFloatFormat(double sampleRate, std::uint32_t channels)
{
    hal::AudioStreamBasicDescription format = hal::interleavedFloatFormat(sampleRate, channels);
    format.mFormatFlags |= hal::kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerFrame = format.mBytesPerPacket = sizeof(float);
    return format;
}

// `format` marked non-interleaved with its interleaved frame size kept: a
// description that contradicts itself.
constexpr hal::AudioStreamBasicDescription markedNonInterleaved(hal::AudioStreamBasicDescription format)
{
    format.mFormatFlags |= hal::kAudioFormatFlagIsNonInterleaved;
    return format;
}

// 32-bit float, interleaved, in big-endian byte order.
constexpr hal::AudioStreamBasicDescription bigEndianFloatFormat(double sampleRate, std::uint32_t channels)
{
    hal::AudioStreamBasicDescription format = hal::interleavedFloatFormat(sampleRate, channels);
    format.mFormatFlags |= hal::kAudioFormatFlagIsBigEndian;
    return format;
}

} // namespace ovelith::test
