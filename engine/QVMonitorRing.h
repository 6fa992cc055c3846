#pragma once
// Resampling ring between two clock domains: the mixer writes finished
// stereo blocks at its rate, the monitoring output renders them at its
// device's rate through a 48-tap windowed-sinc polyphase interpolator. A slow
// control loop nudges the read speed by at most +-0.3 % to hold the delay at
// a set point despite clock drift; a reader that runs dry goes silent and
// re-buffers, a writer too far ahead (a delay above 4 L) makes the reader
// jump.
//
// Positions and counts are in source frames (the writer's rate) unless said.
//
// Delay: each side passes the host time (nanoseconds, one clock for both) at
// which its block's first frame is due. From the writer's latest time and
// position the reader knows where the writer's stream stands at the moment
// it renders, and so the delay of the frame it plays: the backlog less the
// part of the newest block that lies ahead of that moment (`ahead`, up to a
// writer block; below 0 while the writer is late for its time). The loop
// holds that delay, not the backlog, so where the writer's cycle falls in
// the reader's costs nothing: the backlog swings by a writer block as the
// two cycles slip past each other, the delay does not.
//
// Set point: the reader starts L - 24 frames behind the writer's stream (a
// late writer counted as on time, so the backlog is at least that), and the
// loop holds that delay, where L = T + 48. The target fill is
// T = R + max(R / 16, 0.5 ms), R being the largest block the reader has
// rendered since creation (in source frames: output frames x ratio): a
// render needs R + 24 frames beyond its read position; the rest covers a
// writer a little late for its time and the loop's excursions under drift.
// Before the first render, L follows from the reader's block size given at
// creation; capacity is sized for both given block sizes and bounds L
// (L <= capacity / 8).
//
// The loop is proportional-integral, on fixed time constants, and the speed
// follows it smoothed over 0.2 s: the integral learns the clock difference,
// so the delay settles on the set point whatever it is, and a difference of
// 0.1 % moves it by a few frames while the loop learns it. While the
// correction is at its limit the integral does not grow, so a delay far off
// (the reader missed cycles) drains at the limit and lands on the set point.
// A re-buffer starts the smoothed speed afresh and keeps the integral: the
// clock difference it learnt still holds.
//
// Threads: one writer thread (the mixer's IO thread) calls QVMonitorRingWrite,
// one reader thread (the monitoring output's render thread) calls
// QVMonitorRingRender; neither blocks, allocates, locks or makes a system
// call. Create and destroy run on the main thread while neither side uses
// the ring. Null rings are accepted. "Real-time safe." marks the routines
// that run on an audio thread: they allocate, lock, block and throw nothing.

#include <atomic>
#include <cstdint>

inline constexpr std::uint32_t kQVMonitorRingTaps = 48;
inline constexpr std::uint32_t kQVMonitorRingPhases = 1024;

struct QVMonitorRing {
    float* samples; // 2 x capacity, interleaved stereo; frame k at slot k mod capacity
    float* filterTable; // kQVMonitorRingPhases rows of kQVMonitorRingTaps; read-only after creation
    std::uint32_t capacity; // frames, a power of two, >= 8 x latencyFrames
    // L = target fill + 48: from the creation size, then set by the reader
    // at each render from its largest block so far.
    std::uint32_t latencyFrames;
    double ratio; // source rate / output rate
    double outputRate; // Hz
    // Total frames ever written. Stored (release) by the writer after its
    // copy; loaded with acquire by the reader.
    std::atomic<std::uint64_t> writeIndex;
    // Frames below it are no longer needed by the reader. Stored (release) by
    // the reader after its last read of the samples; loaded with acquire by
    // the writer before deciding what fits.
    std::atomic<std::uint64_t> releaseIndex;
    // The largest block the writer has been given, in frames. Stored
    // (relaxed) by the writer before its release of writeIndex, so a reader
    // that sees the frames sees the block's size.
    std::atomic<std::uint32_t> largestWrite;
    // The host time (ns) at which source frame 0 would have been due, from
    // the writer's latest block: where its stream stands at any host time.
    // Stored (relaxed) by the writer before its release of writeIndex; any
    // block's value serves the reader, they differ only by clock drift.
    std::atomic<double> writerOrigin;
    // The reader's alone.
    std::uint32_t largestRender; // the largest block rendered so far, output frames
    double readPosition; // fractional source position of the next output frame's centre
    double drift; // smoothed relative speed correction, within +-0.003
    double integral; // the loop's integral part: the clock difference it has learnt
    std::int32_t started; // 1 while rendering, 0 while waiting for the ring to fill
};

// Null if a rate is not finite or lies outside [8000, 384000] Hz, a block
// size is 0 or above 65536, or memory is exhausted. `sourceFrames` is the
// largest block the writer may write at once, `outputFrames` the largest the
// reader may render at once: they size the capacity and the first L. Main
// thread.
QVMonitorRing* QVMonitorRingCreate(
    std::uint32_t sourceFrames, std::uint32_t outputFrames, double sourceRate, double outputRate) noexcept;
// Main thread.
void QVMonitorRingDestroy(QVMonitorRing* ring) noexcept;

// Stores what fits of `frames` interleaved stereo frames, the first due at
// `hostTime` (ns), and returns that count; the rest is dropped, the writer
// never waits. Writer thread. Real-time safe.
std::uint32_t QVMonitorRingWrite(
    QVMonitorRing* ring, const float* source, std::uint32_t frames, std::uint64_t hostTime) noexcept;
// Renders `frames` output frames with 1 (the mean of left and right) or 2
// channels, the first due at `hostTime` (ns, on the writer's clock); silence
// while waiting or after an underrun. Leaves the destination untouched for
// any other channel count. Updates L first (see Set point above). Reader
// thread. Real-time safe.
void QVMonitorRingRender(QVMonitorRing* ring, float* destination, std::uint32_t frames, std::uint32_t channels,
    std::uint64_t hostTime) noexcept;
