/*
 * Posted tasks go into a mutex-guarded deque and are started in posting order on the creating
 * thread. runUntil alternates between draining the deque through runPending and sleeping on the
 * condition variable that post signals.
 */
#include "platform/QueueExecutor.h"

#include "platform/ThreadChecks.h"

namespace hal {

namespace {

// The run functions belong to the thread that created the executor, whether
// or not it is the installed one.
void expectCreatingThread(const QueueExecutor& executor, const char* routine) noexcept
{
    expectNotAudioThread(routine);
    if (threadChecksEnabled && !executor.isMainThread())
        threadContractBroken(routine, "called off the main thread");
}

} // namespace

QueueExecutor::QueueExecutor() : mainThread(std::this_thread::get_id())
{
}

void QueueExecutor::post(std::function<void()> task)
{
    expectNotAudioThread("QueueExecutor::post");
    {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    posted.notify_one();
}

bool QueueExecutor::isMainThread() const
{
    return std::this_thread::get_id() == mainThread;
}

std::size_t QueueExecutor::runPending()
{
    expectCreatingThread(*this, "QueueExecutor::runPending");
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (tasks.empty())
                return ran;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        // Runs with the mutex released, because the task may post again and post takes the same
        // mutex.
        task();
        ++ran;
    }
}

bool QueueExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    expectCreatingThread(*this, "QueueExecutor::runUntil");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock lock(mutex);
        // The predicate catches a task posted between the drain and this wait, whose signal found
        // no waiter. A change that done() would see but that comes without a post is noticed only
        // at the next post or the deadline.
        if (!posted.wait_until(lock, deadline, [this] { return !tasks.empty(); }))
            return done();
    }
}

} // namespace hal
