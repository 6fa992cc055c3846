#pragma once
// Lock-free single-writer, single-reader ring of interleaved float frames:
// carries a hardware input's frames from its capture thread to the mixer's
// IO thread.
//
// Threads: one writer thread calls QVInputRingWrite, one reader thread calls
// QVInputRingRead; both are wait-free (at most two copies, no allocation,
// lock, read-modify-write or system call). Create and destroy run on the
// main thread (checked in debug builds, see platform/ThreadChecks.h) while
// neither side uses the ring. Null rings are accepted.

#include <atomic>
#include <cstdint>

struct QVInputRing {
    std::uint32_t capacity; // frames, a power of two (1 allowed)
    std::uint32_t channels; // samples per frame, >= 1
    float* samples; // capacity x channels, frame k at slot k mod capacity
    // Total frames ever written. Stored (release) by the writer only after
    // its copies; the reader loads it with acquire before copying out.
    std::atomic<std::uint64_t> writeIndex;
    // Total frames ever read. Stored (release) by the reader only after its
    // copies; the writer loads it with acquire before deciding what fits.
    std::atomic<std::uint64_t> readIndex;
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Null for a capacity that is 0 or not a power of two, zero channels, a size
// beyond 64 bits, or exhausted memory. Main thread.
QVInputRing* QVInputRingCreate(std::uint32_t capacity, std::uint32_t channels) noexcept;
// Main thread.
void QVInputRingDestroy(QVInputRing* ring) noexcept;

// Stores up to `frames` frames, never overwriting unread ones; returns how
// many were stored. Writer thread. Real-time safe.
std::uint32_t QVInputRingWrite(QVInputRing* ring, const float* source, std::uint32_t frames) noexcept;
// Delivers up to `frames` frames into `destination`, leaving the frames
// beyond the returned count untouched. Reader thread. Real-time safe.
std::uint32_t QVInputRingRead(QVInputRing* ring, float* destination, std::uint32_t frames) noexcept;
