#pragma once
// Value types of the audio platform layer: identifiers, stream descriptions,
// buffer lists and time stamps, laid out as the engine hands them to the
// platform calls.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hal {

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;
using AudioObjectID = std::uint32_t;

// 'abcd' packed big-endian into 32 bits, the way the platform spells its
// selectors, scopes, format ids and some statuses.
constexpr FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode(static_cast<unsigned char>(code[0])) << 24)
        | (FourCharCode(static_cast<unsigned char>(code[1])) << 16)
        | (FourCharCode(static_cast<unsigned char>(code[2])) << 8) | FourCharCode(static_cast<unsigned char>(code[3]));
}

// Linear PCM format id and format flags.
inline constexpr FourCharCode kAudioFormatLinearPCM = fourCharCode("lpcm");
inline constexpr std::uint32_t kAudioFormatFlagIsFloat = 0x1;
inline constexpr std::uint32_t kAudioFormatFlagIsBigEndian = 0x2;
inline constexpr std::uint32_t kAudioFormatFlagIsSignedInteger = 0x4;
inline constexpr std::uint32_t kAudioFormatFlagIsPacked = 0x8;
inline constexpr std::uint32_t kAudioFormatFlagIsNonInterleaved = 0x20;
// Native-endian interleaved 32-bit float: the engine's own format.
inline constexpr std::uint32_t kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    FourCharCode mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    friend bool operator==(const AudioStreamBasicDescription&, const AudioStreamBasicDescription&) = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

// Interleaved native-endian 32-bit float, the engine's format, at
// `sampleRate` with `channels` channels.
constexpr AudioStreamBasicDescription interleavedFloatFormat(double sampleRate, std::uint32_t channels)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPacked;
    format.mBytesPerPacket = sizeof(float) * channels;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = sizeof(float) * channels;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 8 * sizeof(float);
    return format;
}

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// Variable-length: mNumberBuffers entries follow in mBuffers. Allocate with
// allocateAudioBufferList(); the declared single entry is only the first.
struct AudioBufferList {
    std::uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[1];
};

// Bytes an AudioBufferList with `numberBuffers` entries occupies (at least
// one entry's worth, as the declared layout has).
constexpr std::size_t audioBufferListSize(std::uint32_t numberBuffers)
{
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (numberBuffers == 0 ? 1 : numberBuffers);
}

struct FreeDeleter {
    void operator()(void* memory) const noexcept;
};
using AudioBufferListPtr = std::unique_ptr<AudioBufferList, FreeDeleter>;

// A zeroed list with mNumberBuffers set and every buffer empty; null when
// memory is exhausted. Any thread but an audio thread (it allocates; a
// backend's own thread makes lists too, such as PipeWire's loop thread
// re-creating filters after a reconnect).
AudioBufferListPtr allocateAudioBufferList(std::uint32_t numberBuffers) noexcept;

// Copies `channels` channels of `frames` frames between interleaved buffers
// of `fromStride` and `toStride` samples a frame (the channels of one stream
// into its place among a device's, or back); frames of the same layout go
// whole. Real-time safe.
void copyInterleavedChannels(const float* from, std::uint32_t fromStride, float* to, std::uint32_t toStride,
    std::uint32_t channels, std::uint32_t frames) noexcept;

inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 0x1;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 0x2;

// Host times are nanoseconds on one clock for every device: the monotonic
// clock, or the virtual system's manual clock while it runs one.
struct AudioTimeStamp {
    double mSampleTime = 0;
    std::uint64_t mHostTime = 0;
    double mRateScalar = 0;
    std::uint64_t mWordClockTime = 0;
    std::uint32_t mFlags = 0;
    std::uint32_t mReserved = 0;
};

// The host time `frames` frames at `sampleRate` after `hostTime`; the same
// time for a rate or a frame count that is not positive, or a step beyond
// the clock's range. Real-time safe.
std::uint64_t hostTimeAfter(std::uint64_t hostTime, double frames, double sampleRate) noexcept;

} // namespace hal
