#pragma once
// The main thread as the platform layer sees it: somewhere to post work and
// a way to tell whether the caller is on it. The application installs one
// on its event loop; programs without one (tests, tools) install a
// QueueExecutor and drain it.
//
// Threads: installation on the main thread before any use. postToMain,
// isMainThread and the last reference of a main-thread shared object from
// any thread but an audio thread: posting allocates and the executor lookup
// locks, so an audio thread never holds the last reference of anything
// (whoever registers an IO procedure keeps what it uses alive until the
// procedure is destroyed). Installing, posting and isMainThread are checked
// in debug builds (ThreadChecks.h).

#include <functional>
#include <memory>
#include <utility>

namespace hal {

class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    // Runs `task` later on the main thread, in posting order.
    virtual void post(std::function<void()> task) = 0;
    virtual bool isMainThread() const = 0;
};

// Installs `executor` (null uninstalls) and returns the previous one.
std::shared_ptr<MainExecutor> installMainExecutor(std::shared_ptr<MainExecutor> executor);

// Posts to the installed executor. Without one, the task is dropped and
// false is returned.
bool postToMain(std::function<void()> task);

// False when no executor is installed.
bool isMainThread();

// Whether an executor is installed.
bool hasMainExecutor();

// Destroys `object` now on the main thread, else hands the deletion to it.
template <typename T> void deleteOnMainThread(T* object)
{
    if (isMainThread() || !postToMain([object] { delete object; }))
        delete object;
}

// A shared object whose last reference may be dropped on any thread but an
// audio thread, and that is always destroyed on the main thread: objects that
// hold platform units or are shared with callbacks.
template <typename T, typename... Arguments> std::shared_ptr<T> makeMainThreadShared(Arguments&&... arguments)
{
    return std::shared_ptr<T>(
        new T(std::forward<Arguments>(arguments)...), [](T* object) { deleteOnMainThread(object); });
}

} // namespace hal
