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
// Threads: one writer thread (the mixer's IO thread) calls QVMonitorRingWrite,
// one reader thread (the monitoring output's render thread) calls
// QVMonitorRingRender; neither blocks, allocates, locks or makes a system
// call. Create and destroy run on the main thread while neither side uses
// the ring. Null rings are accepted.

#include <atomic>
#include <cstdint>

inline constexpr std::uint32_t kQVMonitorRingTaps = 48;
inline constexpr std::uint32_t kQVMonitorRingPhases = 1024;

struct QVMonitorRing {
    float* samples; // 2 x capacity, interleaved stereo; frame k at slot k mod capacity
    float* filterTable; // kQVMonitorRingPhases rows of kQVMonitorRingTaps; read-only after creation
    std::uint32_t capacity; // frames, a power of two, >= 8 x latencyFrames
    std::uint32_t latencyFrames; // L = target fill + 48
    double ratio; // source rate / output rate
    double outputRate; // Hz
    // Total frames ever written. Stored (release) by the writer after its
    // copy; loaded with acquire by the reader.
    std::atomic<std::uint64_t> writeIndex;
    // Frames below it are no longer needed by the reader. Stored (release) by
    // the reader after its last read of the samples; loaded with acquire by
    // the writer before deciding what fits.
    std::atomic<std::uint64_t> releaseIndex;
    // The reader's alone.
    double readPosition; // fractional source position of the next output frame's centre
    double drift; // smoothed relative speed correction, within +-0.003
    std::int32_t started; // 1 while rendering, 0 while waiting for the ring to fill
};

// Null if a rate is not finite or lies outside [8000, 384000] Hz, a block
// size is 0 or above 65536, or memory is exhausted. `sourceFrames` is the
// largest block the writer writes at once, `outputFrames` the largest the
// reader renders at once. Main thread.
QVMonitorRing* QVMonitorRingCreate(
    std::uint32_t sourceFrames, std::uint32_t outputFrames, double sourceRate, double outputRate) noexcept;
// Main thread.
void QVMonitorRingDestroy(QVMonitorRing* ring) noexcept;

// Stores what fits of `frames` interleaved stereo frames and returns that
// count; the rest is dropped, the writer never waits. Writer thread.
std::uint32_t QVMonitorRingWrite(QVMonitorRing* ring, const float* source, std::uint32_t frames) noexcept;
// Renders `frames` output frames with 1 (the mean of left and right) or 2
// channels; silence while waiting or after an underrun. Leaves the
// destination untouched for any other channel count. Reader thread.
void QVMonitorRingRender(
    QVMonitorRing* ring, float* destination, std::uint32_t frames, std::uint32_t channels) noexcept;
