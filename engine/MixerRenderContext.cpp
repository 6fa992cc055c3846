#include "engine/MixerRenderContext.h"

#include "engine/InputSampleRateConverter.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace ovelith {
namespace {

// The kernels take a null record and then do nothing: a missing record mixes
// or meters nothing.
QVMixerControls* record(const std::shared_ptr<MixerControls>& controls) noexcept
{
    return controls == nullptr ? nullptr : controls->controls.get();
}

// What one reader has for this cycle.
struct Block {
    const float* samples = nullptr;
    std::uint32_t frames = 0;
};

// One cycle's frames at the mixer's rate through the reader's converter,
// which pulls from the ring through converterInputCallback. Nothing when the
// converter targets another rate, the block exceeds its output buffer, or it
// fails; no input now ('qvnd') is no failure, just fewer frames.
Block convertedBlock(HardwareMixReader& reader, double sampleRate, std::uint32_t frameCount) noexcept
{
    const InputSampleRateConverter& converter = *reader.sampleRateConverter;
    // Written so that a NaN rate counts as different.
    if (!(converter.outputFormat.mSampleRate == sampleRate))
        return {};
    const InputCaptureBuffer& out = converter.outputBuffer;
    hal::AudioBufferList& list = *out.bufferList();
    hal::AudioBuffer& buffer = list.mBuffers[0];
    if (frameCount == 0 || std::uint64_t(out.bytesPerFrame()) * frameCount > out.byteCapacity()) {
        buffer.mDataByteSize = 0;
        return {};
    }
    list.mNumberBuffers = 1;
    buffer = {out.channelCount(), out.bytesPerFrame() * frameCount, out.storage()};
    std::uint32_t packets = frameCount;
    const hal::OSStatus status = hal::AudioConverterFillComplexBuffer(
        converter.converter, converterInputCallback, &reader, &packets, &list, nullptr);
    if ((status != hal::kAudio_NoError && status != hal::kAudioConverterErr_NoInputNow) || packets > frameCount) {
        buffer.mDataByteSize = 0;
        return {};
    }
    buffer.mDataByteSize = packets * converter.outputFormat.mBytesPerFrame;
    return {static_cast<const float*>(buffer.mData), packets};
}

// Frames of a device at the mixer's own rate, straight from the ring; frames
// at any other rate are never mixed unconverted.
Block directBlock(HardwareMixReader& reader, double sampleRate, std::uint32_t frameCount) noexcept
{
    if (!(reader.source.format.mSampleRate == sampleRate))
        return {};
    const std::uint32_t got = reader.read(frameCount);
    return {static_cast<const float*>(reader.buffer.bufferList()->mBuffers[0].mData), got};
}

// Adds the reader's strips to the start of `destination`; a short block
// leaves the rest of the cycle without this device.
void mixReader(HardwareMixReader& reader, float* destination, std::uint32_t frameCount, double sampleRate) noexcept
{
    const std::uint32_t channels = reader.source.format.mChannelsPerFrame;
    if (channels == 0)
        return;
    const Block block = reader.sampleRateConverter != nullptr ? convertedBlock(reader, sampleRate, frameCount)
                                                              : directBlock(reader, sampleRate, frameCount);
    if (block.frames == 0 || block.samples == nullptr)
        return;
    if (!reader.routes.has_value()) {
        QVMixerControlsMix(record(reader.controls), block.samples, destination, block.frames, channels, sampleRate);
        return;
    }
    for (const HardwareChannelRoute& route : *reader.routes)
        QVMixerControlsMixChannels(record(route.controls), block.samples, destination, block.frames, channels,
            route.left, route.right, sampleRate);
}

// The largest block every part of the context was built for: the readers'
// buffers and converters and the pitch processor; no limit without them.
std::uint32_t largestBlock(
    const std::vector<std::shared_ptr<HardwareMixReader>>& readers, const std::shared_ptr<PitchProcessor>& pitch)
{
    std::uint32_t frames = std::numeric_limits<std::uint32_t>::max();
    for (const auto& reader : readers)
        if (reader != nullptr)
            frames = std::min(frames, reader->largestBlock());
    if (pitch != nullptr)
        frames = std::min(frames, pitch->maxFrames);
    return std::max<std::uint32_t>(frames, 1);
}

} // namespace

MixerRenderContext::MixerRenderContext(double mixerSampleRate,
    std::vector<std::shared_ptr<HardwareMixReader>> hardwareReaders, std::shared_ptr<MixerControls> systemAudioControls,
    std::shared_ptr<MixerControls> outputMeterControls, std::shared_ptr<PitchProcessor> pitchProcessor,
    std::shared_ptr<MonitorTap> tap, std::shared_ptr<SystemAudioHistory> systemAudioHistory,
    std::shared_ptr<PitchCrossfade> pitchCrossfade)
    : sampleRate(mixerSampleRate),
      readers(std::move(hardwareReaders)),
      controls(std::move(systemAudioControls)),
      outputMeter(std::move(outputMeterControls)),
      pitch(std::move(pitchProcessor)),
      monitorTap(std::move(tap)),
      history(std::move(systemAudioHistory)),
      pitchFade(std::move(pitchCrossfade)),
      blockFrames(largestBlock(readers, pitch))
{
    hal::expectMainThread("MixerRenderContext::MixerRenderContext");
}

void MixerRenderContext::mix(float* destination, std::uint32_t frameCount, std::uint64_t hostTime) noexcept
{
    // A device may deliver longer cycles than it had when the context was
    // built (its buffer grew): those run as consecutive blocks of the size
    // every part can take, so nothing falls silent. An empty cycle still
    // passes once, as any other does.
    // A fade limits the blocks only while it runs: a finished one is carried
    // into later contexts and must not slice their cycles.
    const std::uint32_t block
        = pitchFade != nullptr && !pitchFade->finished() ? std::min(blockFrames, pitchFade->blockFrames) : blockFrames;
    std::uint32_t done = 0;
    do {
        const std::uint32_t frames = std::min(block, frameCount - done);
        mixBlock(destination + 2 * std::size_t(done), frames, hal::hostTimeAfter(hostTime, done, sampleRate));
        done += frames;
    } while (done < frameCount);
}

void MixerRenderContext::mixBlock(float* destination, std::uint32_t frameCount, std::uint64_t hostTime) noexcept
{
    // Before any reader adds to it, so that only System Audio is kept for
    // priming and transposed. A failing render leaves the block silent and
    // records its status in the processor, where the main thread looks for
    // it. Right after a change of transposition the old setting's output
    // fades into the new one.
    if (history != nullptr)
        history->write(destination, frameCount);
    const bool fading = pitchFade != nullptr && !pitchFade->finished();
    if (fading)
        pitchFade->keepOutgoing(destination, frameCount);
    if (pitch != nullptr)
        QVPitchProcessorRender(pitch->processor, destination, frameCount);
    if (fading)
        pitchFade->blend(destination, frameCount);
    for (const std::shared_ptr<HardwareMixReader>& reader : readers)
        if (reader != nullptr)
            mixReader(*reader, destination, frameCount, sampleRate);
    QVMixerControlsMeasure(record(outputMeter), destination, frameCount, sampleRate);
    if (monitorTap != nullptr)
        QVMonitorRingWrite(monitorTap->ring, destination, frameCount, hostTime);
}

} // namespace ovelith
