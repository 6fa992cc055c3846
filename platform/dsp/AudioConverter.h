#pragma once
// The platform's audio converter: changes the sample rate of interleaved
// native-endian 32-bit float audio, keeping the channel count. It pulls its
// input on demand through the caller's input procedure and is built on
// soxr's high-quality recipe, single-threaded.
//
// Formats: linear PCM, float flag set, no integer, non-interleaved or
// foreign-endian flag, 32 bits per channel, one frame per packet, packets
// and frames of 4 x channels bytes, the same channel count (>= 1) on both
// sides. Any two rates a device can have, 8 000 … 384 000 Hz, equal ones
// included (soxr then passes the signal through unchanged).
//
// Timing: output frame k stands for input time k / output rate (soxr
// compensates its filter delay), so the converter adds no time shift. To
// produce output it holds input beyond that point in its filter, the
// read-ahead: with 512-frame fills at most 925 input frames at 44.1 -> 48
// kHz and 1852 at 96 -> 48 kHz; none at equal rates.
//
// Statuses: kAudio_ParamError (-50) for null arguments, zero channels, a
// rate outside 8 000 … 384 000 Hz (or NaN), an output list that is not one
// buffer of the format's channel count holding the packets asked for, or an
// input procedure answer that breaks the rules below;
// kAudioUnitErr_FormatNotSupported (-10868) for any other format, or when
// the channel count changes; kAudioUnitErr_FailedInitialization (-10875)
// when memory or soxr's set-up fails; kAudioHardwareUnspecifiedError
// ('what') when soxr reports an error while converting.
//
// Threads: AudioConverterNew and AudioConverterDispose on the main thread
// (they allocate and free; checked in debug builds, see ThreadChecks.h).
// AudioConverterNew runs at least 10 s of silence through soxr, in runs of
// the largest fills between runs of 512-frame ones (tens of milliseconds; a
// few hundred at 384 -> 8 kHz), so that its internal buffers already have
// their working size, and then cuts that silence back out of the stream
// exactly. Every soxr call is bounded to 512 output frames and their input,
// whatever the fill and the input blocks, so that the warm-up covers them
// all. AudioConverterFillComplexBuffer on one thread at a time per
// converter; it allocates, locks and throws nothing (measured from the first
// fill on: 512-frame fills over 120 s, input rates 8 to 192 kHz into 44.1
// and 48 kHz; and fills up to 8192 frames with input blocks up to 8192
// frames between device rates, except 8 kHz into 44.1 or 48 kHz at
// 8192-frame fills: two allocations in the first fills).

#include "platform/AudioTypes.h"

#include <cstdint>

namespace hal {

struct OpaqueAudioConverter;
using AudioConverterRef = OpaqueAudioConverter*;

// Describes one packet of a variable-size format; linear PCM has none, so
// the converter never reads or writes these.
struct AudioStreamPacketDescription {
    std::int64_t mStartOffset = 0;
    std::uint32_t mVariableFramesInPacket = 0;
    std::uint32_t mDataByteSize = 0;
};

// Supplies input frames: on entry *ioNumberDataPackets is the number of
// frames wanted (>= 1) and ioData one buffer with no data; the procedure
// points ioData's buffer at up to that many frames (mNumberChannels = the
// channel count, mDataByteSize >= frames x frame size), sets the count and
// returns 0. The data need only stay valid until the procedure returns: the
// converter copies what it keeps. Any non-zero status (such as
// kAudioConverterErr_NoInputNow) means no input for now: the fill ends with
// the frames produced so far and returns that status; frames handed over
// with it are not used. Zero frames with status 0 also end the fill (status
// 0). Neither is an end of stream: the converter keeps all its state, and
// the next fill carries on where this one stopped.
// *outDataPacketDescription is null on entry and not read afterwards. Runs
// inside the fill, on its thread. Real-time safe.
using AudioConverterComplexInputDataProc
    = OSStatus (*)(AudioConverterRef inAudioConverter, std::uint32_t* ioNumberDataPackets, AudioBufferList* ioData,
        AudioStreamPacketDescription** outDataPacketDescription, void* inUserData) noexcept;

// Creates a converter from `inSourceFormat` to `inDestinationFormat`. On
// failure *outAudioConverter is null. Main thread.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
    const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter) noexcept;

// Produces up to *ioOutputDataPacketSize frames into the single buffer of
// outOutputData (its mDataByteSize must hold them), calling inInputDataProc
// with inInputDataProcUserData as often as it needs input. On return
// *ioOutputDataPacketSize and the buffer's mDataByteSize give what was
// produced, also when the status is not 0. outPacketDescription may be null
// and is not used.
//
// A fill never reads ahead more than it needs: it first takes what the
// filter already holds and asks the procedure only for the shortfall. The
// input for a fill of up to kAudioConverterLargestSinglePullFill frames fits
// the converter's own staging at once; larger fills pull in several parts,
// so no fill size makes the staging grow. One thread at a time per
// converter (see above). Real-time safe.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
    AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
    std::uint32_t* ioOutputDataPacketSize, AudioBufferList* outOutputData,
    AudioStreamPacketDescription* outPacketDescription) noexcept;

// Input frames the converter holds beyond what its output so far stands
// for, once running (its filter's reach and staging at 512-frame fills: the
// most it held between such fills while warming up): a caller feeding it from a buffer of its own
// needs that much more there before the first fill. 0 for null. Any thread
// (a value fixed at creation). Real-time safe.
std::uint32_t AudioConverterInputLead(AudioConverterRef inAudioConverter) noexcept;

// Frees the converter; null is -50. Main thread, never during a fill.
OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter) noexcept;

// Output frames per fill whose input the staging holds in one piece: the
// largest device buffer the platform configures. The staging takes
// ceil(this x input rate / output rate) frames, at most
// kAudioConverterLargestStagingSamples samples.
inline constexpr std::uint32_t kAudioConverterLargestSinglePullFill = 8192;
inline constexpr std::uint32_t kAudioConverterLargestStagingSamples = 1u << 20;

} // namespace hal
