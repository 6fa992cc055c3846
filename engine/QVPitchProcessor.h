#pragma once
// Pitch processor of the System Audio strip: transposes an interleaved
// stereo block in place by whole semitones, without changing its tempo,
// through the platform's time-pitch effect unit. The unit pulls the block,
// split into planar staging arrays, through `supply`; its output carries a
// constant latency (it starts with silence).
//
// Threads: create and destroy on the main thread (checked in debug builds,
// see platform/ThreadChecks.h), never while an IO cycle uses the record.
// QVPitchProcessorRender (and `supply` inside it) on one thread at a time:
// the mixer device's IO thread, or the main thread while no IO cycle uses
// the record (SystemAudioHistory primes a new processor so).
// QVPitchProcessorLastError on any thread. Every routine accepts a null
// record.

#include "platform/units/AudioUnit.h"

#include <atomic>
#include <cstdint>

struct QVPitchProcessor {
    hal::AudioUnit unit; // the time-pitch unit, owned
    float* inputLeft; // maxFrames each: the block being processed, planar
    float* inputRight;
    float* outputLeft; // maxFrames each: what the unit rendered
    float* outputRight;
    std::uint32_t maxFrames; // 1 … 65 536
    std::uint32_t stagedFrames; // frames staged for the current render
    std::uint32_t suppliedFrames; // of those, frames already handed to the unit
    double sampleTime; // stamped on each render; advances by every render's frames
    // Status of the latest failed render, 0 until one fails, never cleared.
    // Written by the IO thread, read by the main thread.
    std::atomic<hal::OSStatus> lastError;
};

static_assert(std::atomic<hal::OSStatus>::is_always_lock_free);

// A processor for blocks of up to `maxFrames` frames at `sampleRate`,
// transposing by `semitones`; null on failure, with the reason in `status`
// (if given): -50 unless semitones lies in -12 … 12, maxFrames in 1 … 65 536
// and sampleRate is finite within 8 000 … 384 000 Hz; -10875 when memory is
// exhausted or there is no pitch unit; otherwise the unit's status. 0 on
// success. Allocates; main thread.
QVPitchProcessor* QVPitchProcessorCreate(
    std::uint32_t maxFrames, std::int32_t semitones, hal::OSStatus* status, double sampleRate) noexcept;
// Uninitialises and disposes of the unit, frees the arrays and the record.
// Main thread.
void QVPitchProcessorDestroy(QVPitchProcessor* processor) noexcept;

// Transposes `frames` interleaved stereo frames of `buffer` in place.
// Returns -50 for a null record or buffer (nothing touched); 0 for 0
// frames. More than maxFrames, or a failing unit, zero the block, record
// the status in lastError and return it. IO thread, or the main thread
// while no IO cycle uses the record. Real-time safe.
hal::OSStatus QVPitchProcessorRender(QVPitchProcessor* processor, float* buffer, std::uint32_t frames) noexcept;
// lastError, 0 for a null record. Any thread. Real-time safe.
hal::OSStatus QVPitchProcessorLastError(const QVPitchProcessor* processor) noexcept;

// The unit's input callback; the reference constant is the record. Hands
// the unit the next `numberFrames` staged frames: a pointer into the staging
// arrays for a buffer without memory, a copy for one with. -10874 for a list
// that is not two buffers or more frames than are still staged, -50 for a
// buffer too small or a null record. Inside QVPitchProcessorRender, on its
// thread. Real-time safe.
hal::OSStatus supply(void* refCon, hal::AudioUnitRenderActionFlags* actionFlags, const hal::AudioTimeStamp* timeStamp,
    std::uint32_t busNumber, std::uint32_t numberFrames, hal::AudioBufferList* data) noexcept;
