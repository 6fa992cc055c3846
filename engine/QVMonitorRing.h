#pragma once
// Resampling ring between two clock domains: the mixer writes finished
// stereo blocks at its rate, the monitoring output renders them at its
// device's rate through a 48-tap windowed-sinc polyphase interpolator. A slow
// control loop nudges the read speed by at most +-0.3 % to hold the fill
// level at a set point despite clock drift; a reader that runs dry goes
// silent and re-buffers, a writer too far ahead makes the reader jump.
//
// Positions and counts are in source frames (the writer's rate) unless said.
//
// Fill: the reader starts once L = T + 48 frames lie beyond what it
// released, L - 24 frames behind the newest one, and the loop holds that
// backlog. The target fill T = ceil((R + W) x 17 / 16), where R is the
// largest block the reader has rendered since creation (in source frames:
// output frames x ratio) and W the largest block the writer has been given.
// A render needs R + 24 frames beyond its read position; when the writer's
// cycle slips past the reader's (drift, jitter), one writer block arrives a
// call late, so W more; the sixteenth on top covers the loop's offset under
// drift of up to about 0.1 %. The delay the ring adds then lies between
// R + 24 and T + 24 frames (plus the loop's offset under drift), by where
// the writer's cycle falls in the reader's. It follows the blocks that
// really arrive, not the largest the devices could deliver. Before the
// first render, L follows from the block sizes given at creation; capacity
// is sized for those and bounds L (L <= capacity / 8).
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
    // L = target fill + 48: from the creation sizes, then set by the reader
    // at each render from the largest blocks so far.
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
    // The reader's alone.
    std::uint32_t largestRender; // the largest block rendered so far, output frames
    double readPosition; // fractional source position of the next output frame's centre
    double drift; // smoothed relative speed correction, within +-0.003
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

// Stores what fits of `frames` interleaved stereo frames and returns that
// count; the rest is dropped, the writer never waits. Writer thread.
// Real-time safe.
std::uint32_t QVMonitorRingWrite(QVMonitorRing* ring, const float* source, std::uint32_t frames) noexcept;
// Renders `frames` output frames with 1 (the mean of left and right) or 2
// channels; silence while waiting or after an underrun. Leaves the
// destination untouched for any other channel count. Updates L first (see
// Fill above). Reader thread. Real-time safe.
void QVMonitorRingRender(
    QVMonitorRing* ring, float* destination, std::uint32_t frames, std::uint32_t channels) noexcept;
