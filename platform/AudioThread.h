#pragma once
// Marks the stretches of a thread that run audio callbacks (IO procedures,
// unit callbacks), so that test instrumentation can hold them to the
// real-time rules: no allocation, no lock.
//
// Threads: any. The scope and the query are real-time safe.

namespace hal {

// While one exists on a thread, that thread counts as an audio thread.
// Backends and units open one around every callback they make.
class AudioThreadScope {
public:
    AudioThreadScope() noexcept;
    ~AudioThreadScope() noexcept;
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

bool isAudioThread() noexcept;

} // namespace hal
