#include "platform/QueueExecutor.h"

namespace hal {

QueueExecutor::QueueExecutor() : mainThread(std::this_thread::get_id())
{
}

void QueueExecutor::post(std::function<void()> task)
{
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
        task();
        ++ran;
    }
}

bool QueueExecutor::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock lock(mutex);
        if (!posted.wait_until(lock, deadline, [this] { return !tasks.empty(); }))
            return done();
    }
}

} // namespace hal
