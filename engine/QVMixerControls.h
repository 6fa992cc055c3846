#pragma once
// Control record of one gain stage and the kernels that mix through it.
//
// The main thread sets a switch and a target gain; the audio thread ramps the
// gain it applies towards that target over 5 ms, so no change ever clicks,
// and publishes the stage's smoothed RMS level and a sticky clip flag.
//
// Threads: exactly one audio callback runs a record's kernels at a time. The
// setters and readers run on the main thread (checked in debug builds, see
// platform/ThreadChecks.h), at any moment relative to a kernel call; a
// change lands at the next call's ramp set-up. Every routine accepts a null
// record and then does nothing (readers return 0 / false). Audio-thread
// routines allocate nothing, take no lock, make no system call.

#include <atomic>
#include <cstdint>

struct QVMixerControls {
    // Shared with the main thread, each a whole 32-bit value:
    // written by the main thread, loaded relaxed once per kernel call.
    std::atomic<std::uint32_t> enabled;
    std::atomic<float> targetGain; // linear, within [0, 10]
    // Written by the audio thread, loaded relaxed by the main thread.
    std::atomic<float> rms;
    // Set (store 1) by the audio thread on a block at or above full scale,
    // cleared only by the main thread's exchange in QVMixerControlsTakeClip,
    // so a clip between two takes is reported exactly once.
    std::atomic<std::int32_t> clip;

    // The audio thread's alone.
    float currentGain; // applied to the next frame
    float rampTarget; // end of the running ramp; last effective target seen
    float rampStep; // added to currentGain per frame while ramping
    std::uint32_t rampRemaining;
    std::uint8_t rampStarted; // 0 until the first mixing call, which jumps to the target
    double meanSquare; // exponentially smoothed, 0.3 s time constant
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// A new record (null when memory is exhausted): target gain 1.0, applied
// gain 1.0 if enabled else 0.0. Main thread.
QVMixerControls* QVMixerControlsCreate(bool enabled) noexcept;
// Main thread.
void QVMixerControlsDestroy(QVMixerControls* controls) noexcept;

// The stage's switch (for a hardware strip: not muted). Main thread.
void QVMixerControlsSetSystemPlaybackEnabled(QVMixerControls* controls, bool enabled) noexcept;
// Stores `gain` limited to [0, 10] (negatives and -0 become 0); a NaN or
// infinite gain is ignored. Main thread.
void QVMixerControlsSetGain(QVMixerControls* controls, float gain) noexcept;

// Adds source channels leftChannel/rightChannel of `frames` interleaved frames
// (stride sourceChannels) through the stage's gain into an interleaved stereo
// destination, and meters the result. Non-finite samples contribute nothing;
// a block whose level overflows (a huge finite sample through a gain above 1)
// counts as a clip and leaves the meter's level where it was.
// Does nothing at all for a null pointer, a channel index >= sourceChannels
// or a sample rate that is not finite and positive. Audio thread.
// Real-time safe.
void QVMixerControlsMixChannels(QVMixerControls* controls, const float* source, float* destination,
    std::uint32_t frames, std::uint32_t sourceChannels, std::uint32_t leftChannel, std::uint32_t rightChannel,
    double sampleRate) noexcept;
// MixChannels with channels 0/1, or 0/0 for a mono source. Audio thread.
// Real-time safe.
void QVMixerControlsMix(QVMixerControls* controls, const float* source, float* destination, std::uint32_t frames,
    std::uint32_t sourceChannels, double sampleRate) noexcept;
// Meters an already mixed interleaved stereo buffer without changing it; a
// non-finite sample counts as a clip. Audio thread. Real-time safe.
void QVMixerControlsMeasure(
    QVMixerControls* controls, const float* buffer, std::uint32_t frames, double sampleRate) noexcept;

// The last published RMS level. Main thread.
float QVMixerControlsReadRMS(const QVMixerControls* controls) noexcept;
// Whether the stage clipped since the last take; clears the flag. Main thread.
bool QVMixerControlsTakeClip(QVMixerControls* controls) noexcept;
