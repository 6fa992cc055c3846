#pragma once

#include "engine/PitchProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ovelith {

// The most recent System Audio the mixer cycle fed towards the pitch stage
// (after its strip's gain, before any transposition), kept so that a new
// pitch processor can be primed with it: after priming, the processor's
// next render continues this very stream, so its output is live from its
// first cycle instead of starting with a latency of silence.
//
// Threads: created and destroyed on the main thread (creation and prime()
// are checked in debug builds, see platform/ThreadChecks.h) and shared by the
// render contexts of one mixer run. write() on the mixer device's IO thread
// of the context that is registered. prime() on the main thread, also while
// that thread writes: the samples are atomics (stored with release, loaded
// with acquire) behind a sequence check (a seqlock), so a reader never races
// the writer and leaves out what the writer overwrote while it copied.
class SystemAudioHistory {
public:
    // Frames kept, and the newest of them that priming feeds: more than any
    // pitch processor's latency and window, with room for the writer to go
    // on meanwhile.
    static constexpr std::uint32_t capacityFrames = 8192;
    static constexpr std::uint32_t primingFrames = 4096;

    SystemAudioHistory();
    SystemAudioHistory(const SystemAudioHistory&) = delete;
    SystemAudioHistory& operator=(const SystemAudioHistory&) = delete;

    // Appends `frames` interleaved stereo frames, dropping the oldest. IO
    // thread. Real-time safe.
    void write(const float* block, std::uint32_t frames) noexcept;

    // Renders the frames written from position `from` on (frames since
    // creation; at most the newest primingFrames of them) through `pitch`,
    // discarding its output, and returns the position it has primed up to.
    // Priming once while the mixer runs and once more from the returned
    // position after its procedure stopped feeds the processor every frame
    // up to the stop. No IO cycle may render the processor meanwhile.
    // Allocates; main thread.
    std::uint64_t prime(PitchProcessor& pitch, std::uint64_t from = 0) const;

private:
    std::unique_ptr<std::atomic<float>[]> samples_; // frame k at slot k mod capacityFrames
    std::uint64_t written_ = 0; // the writer's own count
    // Published by the writer: `begun` before it overwrites slots (so that a
    // reader sees which of its copies may be torn; the samples are stored
    // with release and loaded with acquire to order it), `ended` after.
    std::atomic<std::uint64_t> begun_{0};
    std::atomic<std::uint64_t> ended_{0};
};

} // namespace ovelith
