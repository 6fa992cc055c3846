/*
 * Keeps the current executor behind a mutex and forwards posts and thread queries to it, or
 * reports false when there is none.
 */
#include "platform/MainExecutor.h"

#include "platform/ThreadChecks.h"

#include <mutex>

namespace hal {

namespace {
std::mutex executorMutex;
std::shared_ptr<MainExecutor> currentExecutor;

// Returns a counted copy, so the executor survives being replaced during a call and runs without
// the mutex held.
std::shared_ptr<MainExecutor> installedExecutor()
{
    std::lock_guard lock(executorMutex);
    return currentExecutor;
}
} // namespace

std::shared_ptr<MainExecutor> installMainExecutor(std::shared_ptr<MainExecutor> executor)
{
    expectNotAudioThread("installMainExecutor");
    std::lock_guard lock(executorMutex);
    // After the swap the parameter holds the previous executor, which is therefore not destroyed
    // under the lock.
    currentExecutor.swap(executor);
    return executor;
}

bool postToMain(std::function<void()> task)
{
    expectNotAudioThread("postToMain");
    auto executor = installedExecutor();
    if (!executor)
        return false;
    executor->post(std::move(task));
    return true;
}

bool isMainThread()
{
    expectNotAudioThread("isMainThread");
    auto executor = installedExecutor();
    return executor && executor->isMainThread();
}

bool hasMainExecutor()
{
    return installedExecutor() != nullptr;
}

} // namespace hal
