/*
 * Hands the mixer one hardware input's captured frames, taken from the input's ring into a buffer
 * the reader owns. Construction first checks that ring and format agree, then adds a drift
 * resampler if the source states a block size. From then on each read() goes either through that
 * resampler or straight to the ring, and leaves frames, byte size and counters in step. With a
 * rate converter attached, read() is called from the converter's input callback, so frame counts
 * here are at the device's rate.
 */
#include "engine/HardwareMixReader.h"

#include "engine/InputSampleRateConverter.h"
#include "platform/AudioDeviceError.h"
#include "platform/Status.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace ovelith {
namespace {

// The ring copies whole frames of its own channel count into `buffer`, which
// is sized by the format: the two must agree.
HardwareMixSource checkedSource(HardwareMixSource mixSource)
{
    // Both pointers are tested before the channel count is read through them. As source is the
    // first member initialised, a mismatch throws before the buffer is allocated.
    const hal::AudioStreamBasicDescription& format = mixSource.format;
    if (mixSource.ring == nullptr || mixSource.ring->ring == nullptr
        || mixSource.ring->ring->channels != format.mChannelsPerFrame
        || format.mBytesPerFrame != sizeof(float) * format.mChannelsPerFrame)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    return mixSource;
}

QVDriftResampler* driftResamplerFor(
    const HardwareMixSource& source, std::uint32_t maxFrames, const InputSampleRateConverter* converter)
{
    if (source.blockFrames == 0)
        return nullptr;
    // A mixer cycle of maxFrames takes this many of the device's frames.
    const double ratio = converter != nullptr ? source.format.mSampleRate / converter->outputFormat.mSampleRate : 1;
    // Rounded up so that a fractional frame still counts: 512 mixer frames at 48000 Hz from a
    // 44100 Hz device are 470.4, hence 471. The cap keeps the conversion to 32 bits in range, and
    // the call below raises 0 to 1.
    const auto cycleFrames = static_cast<std::uint32_t>(std::min(std::ceil(maxFrames * ratio), double(1u << 24)));
    auto* resampler = QVDriftResamplerCreate(source.format.mChannelsPerFrame, maxFrames, std::max(cycleFrames, 1u),
        source.blockFrames, converter != nullptr ? hal::AudioConverterInputLead(converter->converter) : 0,
        source.format.mSampleRate);
    if (resampler == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    return resampler;
}

} // namespace

// The last initialiser reads the members source and sampleRateConverter, because the parameters
// have been moved from by then. This relies on driftResampler being declared after both.
HardwareMixReader::HardwareMixReader(HardwareMixSource mixSource, std::uint32_t maxFrames,
    std::shared_ptr<InputSampleRateConverter> converter, std::optional<std::vector<HardwareChannelRoute>> channelRoutes,
    std::shared_ptr<MixerControls> wholeDeviceControls)
    : source(checkedSource(std::move(mixSource))),
      buffer(source.format, maxFrames),
      sampleRateConverter(std::move(converter)),
      routes(std::move(channelRoutes)),
      controls(std::move(wholeDeviceControls)),
      driftResampler(driftResamplerFor(source, maxFrames, sampleRateConverter.get()))
{
}

std::uint32_t HardwareMixReader::largestBlock() const noexcept
{
    const std::uint32_t frames = buffer.frameCapacity();
    return sampleRateConverter == nullptr ? frames
                                          : std::min(frames, sampleRateConverter->outputBuffer.frameCapacity());
}

std::uint32_t HardwareMixReader::read(std::uint32_t frameCount) noexcept
{
    hal::AudioBufferList& list = *buffer.bufferList();
    hal::AudioBuffer& block = list.mBuffers[0];
    // The product is taken in 64 bits so that a huge frameCount cannot wrap round and pass as
    // fitting.
    if (frameCount == 0 || std::uint64_t(buffer.bytesPerFrame()) * frameCount > buffer.byteCapacity()
        || buffer.storage() == nullptr) {
        block.mDataByteSize = 0;
        return 0;
    }
    list.mNumberBuffers = 1;
    block.mNumberChannels = buffer.channelCount();
    block.mDataByteSize = buffer.bytesPerFrame() * frameCount;
    block.mData = buffer.storage();

    auto* storage = static_cast<float*>(buffer.storage());
    std::uint32_t got = 0;
    if (driftResampler != nullptr) {
        // Sampled before the read, since the read itself may start the resampler. An empty read
        // while waiting is not an underrun; once started, an empty read is counted as one.
        const bool waiting = driftResampler->started == 0;
        got = QVDriftResamplerRead(driftResampler, source.ring->ring, storage, frameCount);
        if (waiting && got == 0) {
            block.mDataByteSize = 0;
            return 0;
        }
    } else {
        got = QVInputRingRead(source.ring->ring, storage, frameCount);
    }
    readFrames += got;
    // Asking for 512 frames and getting 300 adds 300 to readFrames, 212 to missingFrames and 1 to
    // underrunCalls.
    missingFrames += frameCount - got;
    ++readCalls;
    if (got < frameCount) {
        ++underrunCalls;
        if (firstUnderrunCall == 0)
            firstUnderrunCall = readCalls;
        lastUnderrunCall = readCalls;
    }
    // The header was set for the full request above; after a short read it must shrink, or stale
    // samples behind the delivered frames would count as valid.
    block.mDataByteSize = got * source.format.mBytesPerFrame;
    return got;
}

} // namespace ovelith
