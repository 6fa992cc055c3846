#include "platform/dsp/AudioConverter.h"

#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

namespace hal {
namespace {

constexpr std::uint32_t kNativeEndianFlag = std::endian::native == std::endian::big ? kAudioFormatFlagIsBigEndian : 0;

bool isNativeFloat(const AudioStreamBasicDescription& format)
{
    const std::uint32_t relevant = kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger
        | kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsBigEndian;
    const std::uint32_t frameBytes = sizeof(float) * format.mChannelsPerFrame;
    return format.mFormatID == kAudioFormatLinearPCM
        && (format.mFormatFlags & relevant) == (kAudioFormatFlagIsFloat | kNativeEndianFlag)
        && format.mBitsPerChannel == 32 && format.mFramesPerPacket == 1 && format.mBytesPerFrame == frameBytes
        && format.mBytesPerPacket == frameBytes;
}

// The rates a device can run at; the warm-up's cost grows with the ratio.
constexpr double kLowestRate = 8000;
constexpr double kHighestRate = 384000;

// False for NaN too.
bool isDeviceRate(double rate)
{
    return rate >= kLowestRate && rate <= kHighestRate;
}

// Output frames soxr produces per call, and the input it is offered per call
// (this much output's worth): soxr's internal buffers grow with the largest
// call they have seen, so bounding every call by what the warm-up runs keeps
// any fill size and any input block from allocating.
constexpr std::uint32_t kResampleChunk = 512;

} // namespace

struct OpaqueAudioConverter {
    soxr_t resampler = nullptr;
    std::uint32_t channels = 0;
    std::uint32_t bytesPerFrame = 0;
    // Input frames per output frame.
    double ratio = 1;
    // Input handed over by the input procedure that soxr has not taken yet:
    // stagedFrames frames from frame stagedStart on.
    std::vector<float> staging;
    std::uint32_t stagingFrames = 0;
    std::uint32_t stagedStart = 0;
    std::uint32_t stagedFrames = 0;
    // Output frames still to drop: what the warm-up's silence left in the
    // filter, so that the stream starts where a fresh converter's would.
    std::uint64_t discardFrames = 0;
    // See AudioConverterInputLead.
    std::uint32_t inputLead = 0;

    ~OpaqueAudioConverter() { soxr_delete(resampler); }
};

namespace {

// Runs soxr on the staged input; a non-null pointer even with nothing staged,
// as a null one would mean the end of the stream (a flush). soxr is never
// asked for more than one chunk at a time (see kResampleChunk), nor handed
// more than one chunk's input, however large the fill or the input block.
bool resample(OpaqueAudioConverter& converter, float* output, std::uint32_t outputFrames, std::uint32_t& produced)
{
    const float* staged = converter.staging.data() + std::size_t(converter.stagedStart) * converter.channels;
    const std::uint32_t asked = std::min(outputFrames, kResampleChunk);
    std::size_t taken = 0;
    std::size_t done = 0;
    if (soxr_process(converter.resampler, staged, converter.stagedFrames, &taken, output, asked, &done) != nullptr)
        return false;
    converter.stagedStart += static_cast<std::uint32_t>(taken);
    converter.stagedFrames -= static_cast<std::uint32_t>(taken);
    produced = static_cast<std::uint32_t>(done);
    return true;
}

// Asks the input procedure for about the input that `shortfall` more output
// frames need and stages it. Only called with nothing staged.
OSStatus pullInput(OpaqueAudioConverter& converter, AudioConverterComplexInputDataProc inputProc, void* userData,
    std::uint32_t shortfall)
{
    const double needed = std::ceil(double(shortfall) * converter.ratio);
    const std::uint32_t wanted = needed >= converter.stagingFrames ? converter.stagingFrames
                                                                   : std::max<std::uint32_t>(1, std::uint32_t(needed));
    std::uint32_t packets = wanted;
    AudioBufferList input;
    input.mNumberBuffers = 1;
    input.mBuffers[0] = {converter.channels, 0, nullptr};
    AudioStreamPacketDescription* descriptions = nullptr;
    const OSStatus status = inputProc(&converter, &packets, &input, &descriptions, userData);
    if (status != kAudio_NoError)
        return status;
    if (packets == 0)
        return kAudio_NoError;
    const AudioBuffer& buffer = input.mBuffers[0];
    if (packets > wanted || input.mNumberBuffers != 1 || buffer.mNumberChannels != converter.channels
        || buffer.mData == nullptr || buffer.mDataByteSize < std::uint64_t(packets) * converter.bytesPerFrame)
        return kAudio_ParamError;
    std::memcpy(converter.staging.data(), buffer.mData, std::size_t(packets) * converter.bytesPerFrame);
    converter.stagedStart = 0;
    converter.stagedFrames = packets;
    return kAudio_NoError;
}

// Produces up to `wanted` frames into `samples`: drains what the filter and
// the staging hold first, then pulls only the shortfall.
OSStatus convert(OpaqueAudioConverter& converter, AudioConverterComplexInputDataProc inputProc, void* userData,
    float* samples, std::uint32_t wanted, std::uint32_t& done)
{
    done = 0;
    while (done < wanted) {
        std::uint32_t produced = 0;
        if (!resample(converter, samples + std::size_t(done) * converter.channels, wanted - done, produced))
            return kAudioHardwareUnspecifiedError;
        done += produced;
        if (done == wanted || converter.stagedFrames > 0)
            continue;
        const OSStatus status = pullInput(converter, inputProc, userData, std::min(wanted - done, kResampleChunk));
        if (status != kAudio_NoError || converter.stagedFrames == 0)
            return status;
    }
    return kAudio_NoError;
}

// The warm-up's input: silence, counted.
struct Silence {
    const std::vector<float>& zeros;
    std::uint32_t channels;
    std::uint64_t frames = 0;
};

OSStatus supplySilence(AudioConverterRef, std::uint32_t* packets, AudioBufferList* data, AudioStreamPacketDescription**,
    void* userData) noexcept
{
    auto& silence = *static_cast<Silence*>(userData);
    *packets = std::min<std::uint32_t>(*packets, static_cast<std::uint32_t>(silence.zeros.size() / silence.channels));
    data->mBuffers[0] = {silence.channels, *packets * silence.channels * std::uint32_t(sizeof(float)),
        const_cast<float*>(silence.zeros.data())};
    silence.frames += *packets;
    return kAudio_NoError;
}

// soxr grows its buffers during its first conversions. Running some seconds
// of silence through it here, on the main thread, leaves nothing to grow on
// the audio thread. The silence is then cut back out: it is padded to a
// whole number of rate periods (so that the real input starts on an exact
// output frame) and the output it still owes is dropped by the first fills.
bool warmUp(OpaqueAudioConverter& converter, double inputRate, double outputRate)
{
    constexpr double seconds = 10;
    constexpr int largestFills = 16;
    constexpr int typicalFills = 48;
    constexpr int round = largestFills + typicalFills;
    constexpr std::uint32_t typicalFill = 512;
    const std::vector<float> zeros(converter.staging.size(), 0.0f);
    std::vector<float> output(std::size_t(kAudioConverterLargestSinglePullFill) * converter.channels);
    Silence silence{zeros, converter.channels};
    std::uint64_t produced = 0;
    // The most input held beyond its output between typical fills of the
    // round under way: what a running stream's lead swings up to.
    double typicalLead = 0;
    // Whole rounds, at least two: runs of the largest fills between runs of
    // typical ones (soxr's buffers reach their full size only in the largest
    // fills' steady state), ending on typical fills like a running stream.
    for (int fill = 0; fill % round != 0 || fill < 2 * round || produced < seconds * outputRate; ++fill) {
        const bool largest = fill % round < largestFills;
        const std::uint32_t frames = largest ? kAudioConverterLargestSinglePullFill : typicalFill;
        std::uint32_t done = 0;
        if (convert(converter, supplySilence, &silence, output.data(), frames, done) != kAudio_NoError)
            return false;
        produced += done;
        if (fill % round == 0)
            typicalLead = 0;
        if (!largest)
            typicalLead = std::max(typicalLead, double(silence.frames) * outputRate / inputRate - double(produced));
    }
    const bool wholeRates = inputRate == std::floor(inputRate) && outputRate == std::floor(outputRate);
    if (wholeRates) {
        const auto period = static_cast<std::uint64_t>(inputRate)
            / std::gcd(static_cast<std::uint64_t>(inputRate), static_cast<std::uint64_t>(outputRate));
        const auto padding = static_cast<std::uint32_t>((period - silence.frames % period) % period);
        if (converter.stagedStart + converter.stagedFrames + padding > converter.stagingFrames) {
            std::memmove(converter.staging.data(),
                converter.staging.data() + std::size_t(converter.stagedStart) * converter.channels,
                std::size_t(converter.stagedFrames) * converter.channels * sizeof(float));
            converter.stagedStart = 0;
        }
        if (converter.stagedFrames + padding > converter.stagingFrames)
            return false;
        std::fill_n(converter.staging.begin()
                + std::ptrdiff_t(std::size_t(converter.stagedStart + converter.stagedFrames) * converter.channels),
            std::size_t(padding) * converter.channels, 0.0f);
        converter.stagedFrames += padding;
        silence.frames += padding;
    }
    const double owed = double(silence.frames) * outputRate / inputRate - double(produced);
    converter.discardFrames = static_cast<std::uint64_t>(std::llround(std::max(owed, 0.0)));
    // What soxr took beyond what its output stood for.
    converter.inputLead
        = static_cast<std::uint32_t>(std::ceil(std::max({owed, typicalLead, 0.0}) * inputRate / outputRate));
    return true;
}

} // namespace

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
    const AudioStreamBasicDescription* inDestinationFormat, AudioConverterRef* outAudioConverter) noexcept
{
    expectMainThread("AudioConverterNew");
    if (outAudioConverter == nullptr)
        return kAudio_ParamError;
    *outAudioConverter = nullptr;
    if (inSourceFormat == nullptr || inDestinationFormat == nullptr)
        return kAudio_ParamError;
    const AudioStreamBasicDescription& from = *inSourceFormat;
    const AudioStreamBasicDescription& to = *inDestinationFormat;
    if (from.mChannelsPerFrame == 0 || to.mChannelsPerFrame == 0 || !isDeviceRate(from.mSampleRate)
        || !isDeviceRate(to.mSampleRate))
        return kAudio_ParamError;
    if (!isNativeFloat(from) || !isNativeFloat(to) || from.mChannelsPerFrame != to.mChannelsPerFrame)
        return kAudioUnitErr_FormatNotSupported;

    const std::uint32_t channels = from.mChannelsPerFrame;
    const double ratio = from.mSampleRate / to.mSampleRate;
    const double fillInput = std::ceil(kAudioConverterLargestSinglePullFill * ratio);
    const std::uint32_t framesAtMost = std::max<std::uint32_t>(1, kAudioConverterLargestStagingSamples / channels);
    const std::uint32_t stagingFrames = fillInput >= framesAtMost ? framesAtMost : std::uint32_t(fillInput);

    auto* converter = new (std::nothrow) OpaqueAudioConverter;
    if (converter == nullptr)
        return kAudioUnitErr_FailedInitialization;
    try {
        converter->staging.resize(std::size_t(stagingFrames) * channels);
    } catch (const std::bad_alloc&) {
        delete converter;
        return kAudioUnitErr_FailedInitialization;
    }
    converter->channels = channels;
    converter->bytesPerFrame = from.mBytesPerFrame;
    converter->ratio = ratio;
    converter->stagingFrames = stagingFrames;

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the fill runs inside the caller's real-time cycle.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    converter->resampler = soxr_create(from.mSampleRate, to.mSampleRate, channels, &error, &io, &quality, &runtime);
    if (error != nullptr || converter->resampler == nullptr) {
        delete converter;
        return kAudioUnitErr_FailedInitialization;
    }
    try {
        if (!warmUp(*converter, from.mSampleRate, to.mSampleRate)) {
            delete converter;
            return kAudioUnitErr_FailedInitialization;
        }
    } catch (const std::bad_alloc&) {
        delete converter;
        return kAudioUnitErr_FailedInitialization;
    }
    *outAudioConverter = converter;
    return kAudio_NoError;
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
    AudioConverterComplexInputDataProc inInputDataProc, void* inInputDataProcUserData,
    std::uint32_t* ioOutputDataPacketSize, AudioBufferList* outOutputData, AudioStreamPacketDescription*) noexcept
{
    if (ioOutputDataPacketSize == nullptr || outOutputData == nullptr)
        return kAudio_ParamError;
    const std::uint32_t wanted = *ioOutputDataPacketSize;
    *ioOutputDataPacketSize = 0;
    if (outOutputData->mNumberBuffers == 0)
        return kAudio_ParamError;
    AudioBuffer& out = outOutputData->mBuffers[0];
    if (inAudioConverter == nullptr || inInputDataProc == nullptr || outOutputData->mNumberBuffers != 1
        || out.mNumberChannels != inAudioConverter->channels
        || out.mDataByteSize < std::uint64_t(wanted) * inAudioConverter->bytesPerFrame
        || (wanted > 0 && out.mData == nullptr)) {
        out.mDataByteSize = 0;
        return kAudio_ParamError;
    }
    OpaqueAudioConverter& converter = *inAudioConverter;

    auto* samples = static_cast<float*>(out.mData);
    OSStatus status = kAudio_NoError;
    // The frames to drop go through the caller's buffer, which is
    // overwritten afterwards anyway.
    while (converter.discardFrames > 0 && wanted > 0) {
        const auto dropping = static_cast<std::uint32_t>(std::min<std::uint64_t>(converter.discardFrames, wanted));
        std::uint32_t dropped = 0;
        status = convert(converter, inInputDataProc, inInputDataProcUserData, samples, dropping, dropped);
        converter.discardFrames -= dropped;
        if (status != kAudio_NoError || dropped < dropping) {
            out.mDataByteSize = 0;
            return status;
        }
    }
    std::uint32_t done = 0;
    status = convert(converter, inInputDataProc, inInputDataProcUserData, samples, wanted, done);
    *ioOutputDataPacketSize = done;
    out.mDataByteSize = done * converter.bytesPerFrame;
    return status;
}

std::uint32_t AudioConverterInputLead(AudioConverterRef inAudioConverter) noexcept
{
    return inAudioConverter != nullptr ? inAudioConverter->inputLead : 0;
}

OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter) noexcept
{
    expectMainThread("AudioConverterDispose");
    if (inAudioConverter == nullptr)
        return kAudio_ParamError;
    delete inAudioConverter;
    return kAudio_NoError;
}

} // namespace hal
