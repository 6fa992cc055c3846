/*
 * Ties posting and the thread test to one context object, fetched once at construction.
 */
#include "ui/EventLoopExecutor.h"

#include <QCoreApplication>
#include <QThread>

namespace ovelith {

EventLoopExecutor::EventLoopExecutor() : context(QCoreApplication::instance())
{
}

void EventLoopExecutor::post(std::function<void()> task)
{
    // Queued even from the main thread, so the task never runs inside post().
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool EventLoopExecutor::isMainThread() const
{
    return QThread::currentThread() == context->thread();
}

} // namespace ovelith
