#pragma once
// The platform layer's main thread on Qt's event loop: posted work runs as a
// queued call on the thread of the application object.
//
// Threads: post from any thread but audio threads (posting allocates);
// construct on the main thread after the application object exists.

#include "platform/MainExecutor.h"

class QObject;

namespace ovelith {

class EventLoopExecutor final : public hal::MainExecutor {
public:
    EventLoopExecutor();

    void post(std::function<void()> task) override;
    bool isMainThread() const override;

private:
    QObject* const context; // the application object
};

} // namespace ovelith
