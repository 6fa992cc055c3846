#pragma once

#include "engine/PitchProcessor.h"

#include <cstdint>
#include <vector>

namespace ovelith {

// The most recent System Audio the mixer cycle fed towards the pitch stage
// (after its strip's gain, before any transposition), kept so that a new
// pitch processor can be primed with it: after prime(), the processor's
// next render continues this very stream, so its output is live from its
// first cycle instead of starting with a latency of silence.
//
// Threads: created and destroyed on the main thread and shared by the
// render contexts of one mixer run. write() on the mixer device's IO thread
// of the context that is registered; prime() on the main thread only while
// no IO procedure writes it (between the stop of one procedure and the
// start of the next), which the device stop orders before it.
class SystemAudioHistory {
public:
    // Frames kept: more than any pitch processor's latency and window.
    static constexpr std::uint32_t capacityFrames = 4096;

    SystemAudioHistory();
    SystemAudioHistory(const SystemAudioHistory&) = delete;
    SystemAudioHistory& operator=(const SystemAudioHistory&) = delete;

    // Appends `frames` interleaved stereo frames, dropping the oldest. IO
    // thread; audio-thread safe: allocates, locks and throws nothing.
    void write(const float* block, std::uint32_t frames) noexcept;

    // Renders the frames kept (up to capacityFrames, oldest first) through
    // `pitch` and discards its output. The processor may not be used by any
    // IO cycle meanwhile. Allocates; main thread.
    void prime(PitchProcessor& pitch) const;

private:
    std::vector<float> samples_; // capacityFrames stereo frames, frame k at slot k mod capacityFrames
    std::uint64_t written_ = 0; // frames written since creation
};

} // namespace ovelith
