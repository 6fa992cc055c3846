#pragma once
// Marks the stretches of a thread that run audio callbacks (IO procedures,
// unit callbacks), so that test instrumentation can hold them to the
// real-time rules: no allocation, no lock.
//
// "Real-time safe." in a header marks each routine that runs on an audio
// thread: it allocates, locks, blocks and throws nothing, and is noexcept.
//
// Threads: any.

namespace hal {

// While one exists on a thread, that thread counts as an audio thread.
// Backends and units open one around every callback they make.
class AudioThreadScope {
public:
    // Real-time safe.
    AudioThreadScope() noexcept;
    // Real-time safe.
    ~AudioThreadScope() noexcept;
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

// Real-time safe.
bool isAudioThread() noexcept;

} // namespace hal
