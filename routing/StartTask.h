#pragma once
// The window's handle on one permission-gated start: it cancels the start
// when the window goes away before the answer comes.
//
// Threads: main thread.

namespace ovelith {

class StartTask {
public:
    void cancel() noexcept { cancelled = true; }
    bool isCancelled() const noexcept { return cancelled; }
    // The start happened, or was given up.
    bool isFinished() const noexcept { return finished; }

private:
    friend class MixerRouting;
    bool cancelled = false;
    bool finished = false;
};

} // namespace ovelith
