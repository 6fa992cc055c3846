#include "engine/PitchCrossfade.h"

#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace ovelith {

PitchCrossfade::PitchCrossfade(
    std::shared_ptr<PitchProcessor> outgoingPitch, double sampleRate, std::uint32_t maxFrames, double fadeSeconds)
    : outgoing(std::move(outgoingPitch)),
      fadeFrames(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(sampleRate * fadeSeconds)))),
      blockFrames(std::max<std::uint32_t>(1, maxFrames)),
      kept_(2 * std::size_t(blockFrames), 0.0f)
{
    hal::expectMainThread("PitchCrossfade::PitchCrossfade");
}

void PitchCrossfade::keepOutgoing(const float* block, std::uint32_t frames) noexcept
{
    frames = std::min(frames, blockFrames);
    std::memcpy(kept_.data(), block, frames * 2 * sizeof(float));
    // In pieces the old processor takes, should the new one take larger
    // blocks; a failing old processor leaves its part silent and the fade
    // goes on.
    if (outgoing != nullptr)
        for (std::uint32_t done = 0; done < frames; done += outgoing->maxFrames)
            QVPitchProcessorRender(outgoing->processor, kept_.data() + 2 * std::size_t(done),
                std::min(outgoing->maxFrames, frames - done));
}

void PitchCrossfade::blend(float* block, std::uint32_t frames) noexcept
{
    frames = std::min(frames, blockFrames);
    for (std::uint32_t i = 0; i < frames && doneFrames_ < fadeFrames; ++i, ++doneFrames_) {
        // Weights that always sum to one: never louder than either side.
        const float incoming = (static_cast<float>(doneFrames_) + 0.5f) / static_cast<float>(fadeFrames);
        for (std::size_t channel = 0; channel < 2; ++channel) {
            float& sample = block[2 * std::size_t(i) + channel];
            sample = kept_[2 * std::size_t(i) + channel] * (1.0f - incoming) + sample * incoming;
        }
    }
}

} // namespace ovelith
