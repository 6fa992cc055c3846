#pragma once

#include "engine/PitchProcessor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovelith {

// The switch of System Audio from one transposition to another (or to or
// from none) inside the mixer cycle: for the first few milliseconds after a
// restart with a new pitch processor, the output the old setting would have
// given (the old processor's render of the same block, or the block itself
// when there was none) fades out linearly while the new one fades in, so the
// change has no cut and no step larger than the signal's own.
//
// Threads: created and destroyed on the main thread (creation is checked in
// debug builds, see platform/ThreadChecks.h); shared by the render
// contexts of restarts that keep the same pitch processor, so that a fade a
// restart interrupts goes on in the next context. Its IO routines run on the
// mixer device's IO thread of the context that is registered, one context
// at a time.
class PitchCrossfade {
public:
    // Fades from `outgoing` (null: the untransposed block) over `fadeSeconds`
    // at `sampleRate`, for blocks of up to `maxFrames`. Allocates; main
    // thread.
    PitchCrossfade(std::shared_ptr<PitchProcessor> outgoing, double sampleRate, std::uint32_t maxFrames,
        double fadeSeconds = 0.005);
    PitchCrossfade(const PitchCrossfade&) = delete;
    PitchCrossfade& operator=(const PitchCrossfade&) = delete;

    // Whether the fade is over; from then on the context renders only its
    // own processor. IO thread. Real-time safe.
    bool finished() const noexcept { return doneFrames_ >= fadeFrames; }

    // Before the new setting transposes `block` in place: keeps what the old
    // setting makes of it. At most blockFrames. IO thread. Real-time safe.
    void keepOutgoing(const float* block, std::uint32_t frames) noexcept;

    // After it: blends the kept old output into `block` along the fade.
    // IO thread. Real-time safe.
    void blend(float* block, std::uint32_t frames) noexcept;

    const std::shared_ptr<PitchProcessor> outgoing;
    const std::uint32_t fadeFrames; // at least 1
    // The largest block it takes (the size of its buffer for the old output).
    const std::uint32_t blockFrames;

private:
    std::vector<float> kept_; // blockFrames stereo frames
    std::uint32_t doneFrames_ = 0; // written by the IO thread only
};

} // namespace ovelith
