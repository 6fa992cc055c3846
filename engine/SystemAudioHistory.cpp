#include "engine/SystemAudioHistory.h"

#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ovelith {

SystemAudioHistory::SystemAudioHistory() : samples_(new std::atomic<float>[2 * std::size_t(capacityFrames)])
{
    hal::expectMainThread("SystemAudioHistory::SystemAudioHistory");
    for (std::size_t i = 0; i < 2 * std::size_t(capacityFrames); ++i)
        samples_[i].store(0.0f, std::memory_order_relaxed);
}

void SystemAudioHistory::write(const float* block, std::uint32_t frames) noexcept
{
    // Only the last capacityFrames of a longer block can be kept.
    const std::uint32_t skipped = frames > capacityFrames ? frames - capacityFrames : 0;
    const std::uint64_t end = written_ + frames;
    begun_.store(end, std::memory_order_relaxed);
    // Released, so that a reader that sees any of these samples also sees
    // the mark above.
    for (std::uint32_t i = skipped; i < frames; ++i) {
        const std::size_t slot = 2 * std::size_t((written_ + i) % capacityFrames);
        samples_[slot].store(block[2 * std::size_t(i)], std::memory_order_release);
        samples_[slot + 1].store(block[2 * std::size_t(i) + 1], std::memory_order_release);
    }
    written_ = end;
    // The samples are seen before the new end is.
    ended_.store(end, std::memory_order_release);
}

std::uint64_t SystemAudioHistory::prime(PitchProcessor& pitch, std::uint64_t from) const
{
    hal::expectMainThread("SystemAudioHistory::prime");
    const std::uint64_t end = ended_.load(std::memory_order_acquire);
    std::uint64_t first = std::max(from, end - std::min<std::uint64_t>(end, primingFrames));
    std::vector<float> copy(2 * std::size_t(end - std::min(first, end)));
    for (std::uint64_t position = first; position < end; ++position) {
        const std::size_t slot = 2 * std::size_t(position % capacityFrames);
        const std::size_t at = 2 * std::size_t(position - first);
        copy[at] = samples_[slot].load(std::memory_order_acquire);
        copy[at + 1] = samples_[slot + 1].load(std::memory_order_acquire);
    }
    // Read after the samples (they were acquired): whatever the writer began
    // to overwrite meanwhile is left out.
    const std::uint64_t begun = begun_.load(std::memory_order_relaxed);
    const std::uint64_t valid = begun > capacityFrames ? begun - capacityFrames : 0;
    const std::uint64_t skip = valid > first ? std::min(valid, end) - first : 0;

    for (std::uint64_t done = skip; first + done < end;) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - first - done, pitch.maxFrames));
        // No IO cycle renders the processor now, so this thread may; the copy
        // is ours, so it renders in place.
        QVPitchProcessorRender(pitch.processor, copy.data() + 2 * done, frames);
        done += frames;
    }
    return end;
}

} // namespace ovelith
