#pragma once
// The reading end of a hardware input's ring when the device runs on its own
// clock: it keeps the ring at a target fill and follows the drift between
// the two clocks by reading slightly faster or slower than nominal, through
// a windowed-sinc interpolator at a fractional read position. Without this,
// two clocks a fraction of a per mille apart run any ring empty or full
// within minutes.
//
// Start-up: nothing is delivered until the ring holds the target fill, so
// the first frames heard are followed by enough to carry on. A ring that
// runs dry anyway ends the block early and starts over the same way.
//
// The control loop is a proportional-integral loop on the fill (smoothed
// twice, over about 1 s at a 1024-frame target at 44.1 kHz, which evens out
// the swing by a whole block that the fill shows as the two clocks' cycles
// drift past each other; lighter in the first seconds while it settles),
// critically damped, with a speed correction of at most
// +-kQVDriftResamplerLimit. It is tuned so that a clock difference of 0.5 %
// moves the fill by at most a fifth of the target while it settles; once
// settled the fill sits at the target whatever the difference, give or take
// half a block in which the loop leaves the speed alone (so that two
// clocks that agree give an exact speed of 1).
//
// A cycle lost or late on either side (an xrun) moves the fill by about a
// block at once. Once the loop has settled, and while the clock difference
// it learnt is within half of kQVDriftResamplerReturn, such a jump becomes
// the loop's working point instead of being corrected with pitch; a glide of
// at most kQVDriftResamplerReturn then takes the working point back to the
// target (a minute or so for a block) and the read position onto a whole
// frame. At speed 1 on a whole frame every frame is a plain copy, bit for
// bit what the filter gives there.
//
// Threads: the ring's reader thread (the mixer's IO thread) alone calls
// QVDriftResamplerRead. Create and destroy on the main thread while nobody
// reads.

#include "engine/QVInputRing.h"

#include <cstdint>

inline constexpr std::uint32_t kQVDriftResamplerTaps = 32;
inline constexpr std::uint32_t kQVDriftResamplerPhases = 256;
inline constexpr double kQVDriftResamplerLimit = 0.01;
// The glide's speed: 0.04 %, under a cent, where an abrupt 1 % is a clearly
// heard bend.
inline constexpr double kQVDriftResamplerReturn = 0.0004;

struct QVDriftResampler {
    const float* filterTable; // kQVDriftResamplerPhases + 1 rows of kQVDriftResamplerTaps, shared, read-only
    std::uint32_t channels;
    std::uint32_t targetFrames; // fill of the ring (plus staged frames) the loop holds
    std::uint32_t startFrames; // fill the first read waits for: the target and what the consumer holds back
    std::uint32_t overflowFrames; // a fill beyond this is cut back to the target
    std::uint32_t blockFrames; // the larger of the two sides' blocks
    std::uint32_t deadbandFrames; // a fill this close to the working point is left alone
    double sampleRate; // the device's rate, for the loop's time constants
    // Frames taken from the ring and not yet behind the read position:
    // `stagedFrames` frames of `channels` samples from the start of `staged`.
    float* staged;
    std::uint32_t stagedCapacity;
    std::uint32_t stagedFrames;
    double position; // fractional read position within `staged`
    int started; // 1 while delivering, 0 while waiting for the target fill
    int locked; // 1 from the first start on: the loop runs
    double lockedSeconds; // device time since then
    double smoothedFill; // the fill through one smoothing stage
    double settledFill; // and through a second one: what the loop acts on
    double quickFill; // the fill over a few blocks: shows a jump
    double offsetFrames; // working point - target: accepted jumps not yet glided back
    double jumpSeconds; // while > 0 the working point follows the quick fill (a jump under way)
    double integral; // the loop's integral part
    double drift; // current speed correction, glide included: read speed = nominal x (1 + drift)
    std::uint64_t discardedFrames; // skipped to get back from beyond overflowFrames
    std::uint64_t acceptedJumps; // jumps of the fill taken as the working point
};

// For a device that fills its ring in blocks of up to `writerFrames` and a
// reader that takes up to `readerFrames` per cycle, in reads of up to
// `maxFrames` (all in the device's frames, at `sampleRate`). The target fill
// is a block of each side (when the two clocks' cycles drift slowly past
// each other the fill seen at a read swings by a whole writer block), half
// the larger block for scheduling jitter on either side, and the
// interpolator's reach. The first start waits for `leadFrames` more (and a
// quarter), which a consumer downstream (a sample-rate converter) keeps back
// for itself from its first read on; half a second after the start, a fill
// still above the target becomes the target. Every read moves what the ring holds into the
// resampler's own staging area, which holds twice the target: the ring only
// needs room for what arrives between two reads. Null for zero channels or
// frames, a rate that is not finite and positive, or exhausted memory. Main
// thread.
QVDriftResampler* QVDriftResamplerCreate(std::uint32_t channels, std::uint32_t maxFrames, std::uint32_t readerFrames,
    std::uint32_t writerFrames, std::uint32_t leadFrames, double sampleRate) noexcept;
// Main thread; null is accepted.
void QVDriftResamplerDestroy(QVDriftResampler* resampler) noexcept;

// Delivers `frames` frames read from `ring` (whose channel count must match)
// into `destination`: all of them, or none while waiting for the target
// fill, or fewer when the ring ran dry (the rest of `destination` is left
// untouched and the next read waits for the target fill again). A fill
// beyond twice the start fill (the reader stalled) is cut back to the
// target.
// Reader thread. Real-time safe.
std::uint32_t QVDriftResamplerRead(
    QVDriftResampler* resampler, QVInputRing* ring, float* destination, std::uint32_t frames) noexcept;
