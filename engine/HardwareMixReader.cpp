#include "engine/HardwareMixReader.h"

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"

#include <utility>

namespace ovelith {
namespace {

// The ring copies whole frames of its own channel count into `buffer`, which
// is sized by the format: the two must agree.
HardwareMixSource checkedSource(HardwareMixSource mixSource)
{
    const hal::AudioStreamBasicDescription& format = mixSource.format;
    if (mixSource.ring == nullptr || mixSource.ring->ring == nullptr
        || mixSource.ring->ring->channels != format.mChannelsPerFrame
        || format.mBytesPerFrame != sizeof(float) * format.mChannelsPerFrame)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    return mixSource;
}

} // namespace

HardwareMixReader::HardwareMixReader(HardwareMixSource mixSource, std::uint32_t maxFrames,
    std::shared_ptr<InputSampleRateConverter> converter, std::optional<std::vector<HardwareChannelRoute>> channelRoutes,
    std::shared_ptr<MixerControls> wholeDeviceControls)
    : source(checkedSource(std::move(mixSource))),
      buffer(source.format, maxFrames),
      sampleRateConverter(std::move(converter)),
      routes(std::move(channelRoutes)),
      controls(std::move(wholeDeviceControls))
{
}

std::uint32_t HardwareMixReader::read(std::uint32_t frameCount) noexcept
{
    hal::AudioBufferList& list = *buffer.bufferList();
    hal::AudioBuffer& block = list.mBuffers[0];
    if (frameCount == 0 || std::uint64_t(buffer.bytesPerFrame()) * frameCount > buffer.byteCapacity()
        || buffer.storage() == nullptr) {
        block.mDataByteSize = 0;
        return 0;
    }
    list.mNumberBuffers = 1;
    block.mNumberChannels = buffer.channelCount();
    block.mDataByteSize = buffer.bytesPerFrame() * frameCount;
    block.mData = buffer.storage();

    const std::uint32_t got = QVInputRingRead(source.ring->ring, static_cast<float*>(buffer.storage()), frameCount);
    readFrames += got;
    missingFrames += frameCount - got;
    ++readCalls;
    if (got < frameCount) {
        ++underrunCalls;
        if (firstUnderrunCall == 0)
            firstUnderrunCall = readCalls;
        lastUnderrunCall = readCalls;
    }
    block.mDataByteSize = got * source.format.mBytesPerFrame;
    return got;
}

} // namespace ovelith
