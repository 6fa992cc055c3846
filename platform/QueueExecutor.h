#pragma once
// A main executor without an event loop: posted tasks wait in a queue until
// the main thread (the thread that created the executor) drains it.
//
// Threads: post from any thread but an audio thread (it allocates and
// locks); the run functions on the main thread only. Both checked in debug
// builds (ThreadChecks.h).

#include "platform/MainExecutor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace hal {

class QueueExecutor final : public MainExecutor {
public:
    QueueExecutor();

    void post(std::function<void()> task) override;
    bool isMainThread() const override;

    // Runs the tasks queued so far (and those they post) until the queue is
    // empty; returns how many ran.
    std::size_t runPending();

    // Runs tasks as they arrive until `done()` holds or `timeout` passes;
    // returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    std::thread::id mainThread;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> tasks;
};

} // namespace hal
