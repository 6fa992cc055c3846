/*
 * Shifts the pitch of interleaved stereo blocks in place by running them through the system's
 * time-pitch audio unit. A render splits the block into two planar input arrays and asks the unit
 * for output; during that call the unit pulls its input through the supply callback, and the
 * result is interleaved back into the caller's buffer. The staged and supplied frame counts link
 * the render to the callback, so they must be set before the unit runs. Arrays and unit are
 * created up front, so a render allocates no memory of its own.
 */
#include "engine/QVPitchProcessor.h"

#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using namespace hal;

constexpr std::uint32_t bytesPerSample = sizeof(float);
constexpr std::uint32_t largestBlock = 65536;
constexpr std::int32_t largestTransposition = 12;
constexpr double lowestSampleRate = 8000;
constexpr double highestSampleRate = 384000;

AudioStreamBasicDescription planarStereoFormat(double sampleRate)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // In a non-interleaved format the byte counts describe one channel's buffer, so a frame is 4
    // bytes here although the format has two channels.
    format.mBytesPerPacket = bytesPerSample;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = bytesPerSample;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 8 * bytesPerSample;
    return format;
}

// Steps 3 to 9 of the set-up: the unit, its formats, block size, input,
// parameters, and initialisation. The first failing status.
OSStatus setUpUnit(QVPitchProcessor& p, std::int32_t semitones, double sampleRate)
{
    const AudioComponentDescription description{
        kAudioUnitType_Effect, kAudioUnitSubType_TimePitch, kAudioUnitManufacturer_Apple, 0, 0};
    const AudioComponent component = AudioComponentFindNext(nullptr, &description);
    if (component == nullptr)
        return kAudioUnitErr_FailedInitialization;
    // The instance goes straight into p.unit, so if a later step fails the caller can pass p to
    // QVPitchProcessorDestroy and have the unit disposed of.
    if (OSStatus status = AudioComponentInstanceNew(component, &p.unit))
        return status;

    const AudioStreamBasicDescription format = planarStereoFormat(sampleRate);
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        if (OSStatus status
            = AudioUnitSetProperty(p.unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof(format)))
            return status;
    // The same limit as the length of the planar arrays; QVPitchProcessorRender refuses longer
    // blocks before they reach the unit.
    if (OSStatus status = AudioUnitSetProperty(p.unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global,
            0, &p.maxFrames, sizeof(p.maxFrames)))
        return status;
    // The unit keeps &p as the callback's context, so the processor must stay at this address for
    // as long as the unit exists.
    const AURenderCallbackStruct callback{&supply, &p};
    if (OSStatus status = AudioUnitSetProperty(
            p.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, sizeof(callback)))
        return status;
    // The parameter is in cents, 100 to a semitone: -3 semitones become -300, and the permitted
    // range of 12 either way becomes -1200 to 1200.
    if (OSStatus status = AudioUnitSetParameter(
            p.unit, kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, static_cast<float>(semitones * 100), 0))
        return status;
    if (OSStatus status
        = AudioUnitSetParameter(p.unit, kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 100.0f, 0))
        return status;
    // Comes last because the stream formats and the maximum slice size have to be settled before
    // the unit is initialised.
    return AudioUnitInitialize(p.unit);
}

void silence(float* buffer, std::uint32_t frames) noexcept
{
    std::fill_n(buffer, 2 * std::size_t(frames), 0.0f);
}

} // namespace

QVPitchProcessor* QVPitchProcessorCreate(
    std::uint32_t maxFrames, std::int32_t semitones, OSStatus* status, double sampleRate) noexcept
{
    hal::expectMainThread("QVPitchProcessorCreate");
    const auto report = [status](OSStatus value) {
        if (status != nullptr)
            *status = value;
    };
    // Set in advance, so the argument check below can simply return; later outcomes overwrite it.
    report(kAudio_ParamError);
    // The comparisons fail for NaN.
    if (semitones < -largestTransposition || semitones > largestTransposition || maxFrames < 1
        || maxFrames > largestBlock || !(sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
        return nullptr;

    auto* p = new (std::nothrow) QVPitchProcessor{};
    if (p == nullptr) {
        report(kAudioUnitErr_FailedInitialization);
        return nullptr;
    }
    p->maxFrames = maxFrames;
    // calloc: zeroed, and null rather than an exception when memory is short.
    for (float** array : {&p->inputLeft, &p->inputRight, &p->outputLeft, &p->outputRight})
        *array = static_cast<float*>(std::calloc(maxFrames, sizeof(float)));
    // Tested once after the four allocations: the processor starts zeroed, so the destroy routine
    // frees what was obtained, passes null to free for the rest and skips the unit, which is still
    // null.
    if (p->inputLeft == nullptr || p->inputRight == nullptr || p->outputLeft == nullptr || p->outputRight == nullptr) {
        QVPitchProcessorDestroy(p);
        report(kAudioUnitErr_FailedInitialization);
        return nullptr;
    }
    if (OSStatus failed = setUpUnit(*p, semitones, sampleRate)) {
        QVPitchProcessorDestroy(p);
        report(failed);
        return nullptr;
    }
    report(kAudio_NoError);
    return p;
}

void QVPitchProcessorDestroy(QVPitchProcessor* processor) noexcept
{
    hal::expectMainThread("QVPitchProcessorDestroy");
    if (processor == nullptr)
        return;
    // The unit goes first, since its callback refers to this processor and to the input arrays
    // freed below.
    if (processor->unit != nullptr) {
        AudioUnitUninitialize(processor->unit);
        AudioComponentInstanceDispose(processor->unit);
    }
    std::free(processor->inputLeft);
    std::free(processor->inputRight);
    std::free(processor->outputLeft);
    std::free(processor->outputRight);
    delete processor;
}

OSStatus QVPitchProcessorRender(QVPitchProcessor* processor, float* buffer, std::uint32_t frames) noexcept
{
    if (processor == nullptr || buffer == nullptr)
        return kAudio_ParamError;
    QVPitchProcessor& p = *processor;
    if (frames > p.maxFrames) {
        silence(buffer, frames);
        // A later successful render does not reset lastError, so it keeps the most recent failure.
        // This early exit also leaves sampleTime where it was.
        p.lastError.store(kAudioUnitErr_TooManyFramesToProcess, std::memory_order_relaxed);
        return kAudioUnitErr_TooManyFramesToProcess;
    }
    if (frames == 0)
        return kAudio_NoError;

    // Split by channel: L0 R0 L1 R1 becomes L0 L1 and R0 R1. The input then lives apart from the
    // buffer, which is overwritten at the end.
    for (std::uint32_t i = 0; i < frames; ++i) {
        p.inputLeft[i] = buffer[2 * std::size_t(i)];
        p.inputRight[i] = buffer[2 * std::size_t(i) + 1];
    }
    p.stagedFrames = frames;
    // Starts at 0 for each block, so the unit may collect its input in several pulls, for example
    // 512 staged frames as 256 and 256.
    p.suppliedFrames = 0;

    // Room for a list of two buffers, without allocating.
    alignas(AudioBufferList) unsigned char storage[audioBufferListSize(2)];
    auto* output = new (storage) AudioBufferList;
    output->mNumberBuffers = 2;
    // Each planar buffer carries one channel. A non-null data pointer tells the unit where to
    // write, and the closing loop reads the result from these same arrays.
    output->mBuffers[0] = AudioBuffer{1, frames * bytesPerSample, p.outputLeft};
    output->mBuffers[1] = AudioBuffer{1, frames * bytesPerSample, p.outputRight};
    AudioTimeStamp time;
    time.mSampleTime = p.sampleTime;
    time.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;

    const OSStatus status = AudioUnitRender(p.unit, &flags, &time, 0, frames, output);
    // Advanced on failure as well, so the next block's time still follows on by the length of this
    // one and the unit sees a continuous timeline.
    p.sampleTime += frames;
    if (status != kAudio_NoError) {
        // The buffer still holds the unshifted input at this point; clearing it keeps that from
        // being heard in place of the shifted sound.
        silence(buffer, frames);
        p.lastError.store(status, std::memory_order_relaxed);
        return status;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffer[2 * std::size_t(i)] = p.outputLeft[i];
        buffer[2 * std::size_t(i) + 1] = p.outputRight[i];
    }
    return kAudio_NoError;
}

OSStatus QVPitchProcessorLastError(const QVPitchProcessor* processor) noexcept
{
    return processor != nullptr ? processor->lastError.load(std::memory_order_relaxed) : kAudio_NoError;
}

// Runs inside AudioUnitRender, as the unit's request for input, and hands out the next
// numberFrames of the block staged by QVPitchProcessorRender.
OSStatus supply(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, std::uint32_t,
    std::uint32_t numberFrames, AudioBufferList* data) noexcept
{
    auto* p = static_cast<QVPitchProcessor*>(refCon);
    if (p == nullptr)
        return kAudio_ParamError;
    // This check keeps suppliedFrames from passing stagedFrames, so the subtraction cannot wrap.
    // With 512 staged and 256 supplied, a pull of 256 is served and one of 300 is refused.
    if (data == nullptr || data->mNumberBuffers != 2 || numberFrames > p->stagedFrames - p->suppliedFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    const std::size_t bytes = std::size_t(numberFrames) * bytesPerSample;
    float* const channels[2] = {p->inputLeft + p->suppliedFrames, p->inputRight + p->suppliedFrames};
    for (std::uint32_t k = 0; k < 2; ++k) {
        AudioBuffer& buffer = data->mBuffers[k];
        if (buffer.mData != nullptr) {
            // On entry mDataByteSize is the room the unit offers; below it is set to the bytes
            // delivered.
            if (bytes > buffer.mDataByteSize)
                return kAudio_ParamError;
            std::memcpy(buffer.mData, channels[k], bytes);
        } else {
            // Without a buffer from the unit, the staged array itself is lent out uncopied. Its
            // contents stay unchanged until the next render stages a new block.
            buffer.mData = channels[k];
        }
        buffer.mNumberChannels = 1;
        buffer.mDataByteSize = static_cast<std::uint32_t>(bytes);
    }
    // Moves on after both channels are served, so a pull that fails part way consumes nothing.
    p->suppliedFrames += numberFrames;
    return kAudio_NoError;
}
