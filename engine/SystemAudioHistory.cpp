#include "engine/SystemAudioHistory.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ovelith {

SystemAudioHistory::SystemAudioHistory() : samples_(2 * std::size_t(capacityFrames), 0.0f)
{
}

void SystemAudioHistory::write(const float* block, std::uint32_t frames) noexcept
{
    // Only the last capacityFrames of a longer block can be kept.
    const std::uint32_t skipped = frames > capacityFrames ? frames - capacityFrames : 0;
    written_ += skipped;
    for (std::uint32_t done = skipped; done < frames;) {
        const std::uint32_t slot = static_cast<std::uint32_t>(written_ % capacityFrames);
        const std::uint32_t run = std::min(frames - done, capacityFrames - slot);
        std::memcpy(samples_.data() + 2 * std::size_t(slot), block + 2 * std::size_t(done), run * 2 * sizeof(float));
        written_ += run;
        done += run;
    }
}

void SystemAudioHistory::prime(PitchProcessor& pitch) const
{
    const std::uint64_t kept = std::min<std::uint64_t>(written_, capacityFrames);
    std::vector<float> block(2 * std::size_t(pitch.maxFrames));
    for (std::uint64_t position = written_ - kept; position < written_;) {
        const std::uint32_t slot = static_cast<std::uint32_t>(position % capacityFrames);
        const auto frames = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({written_ - position, pitch.maxFrames, capacityFrames - slot}));
        std::memcpy(block.data(), samples_.data() + 2 * std::size_t(slot), frames * 2 * sizeof(float));
        // No IO cycle renders the processor now, so this thread may.
        QVPitchProcessorRender(pitch.processor, block.data(), frames);
        position += frames;
    }
}

} // namespace ovelith
