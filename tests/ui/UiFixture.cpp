/*
 * Puts a routing engine on the virtual audio system and gives tests a way to drain Qt's event loop
 * by hand.
 */
#include "tests/ui/UiFixture.h"

#include "ui/EventLoopExecutor.h"

#include <QCoreApplication>

namespace ovelith::test {

UiFixture::UiFixture(hal::VirtualClock clock) : installed(clock), routing(std::make_unique<MixerRouting>())
{
    hal::installMainExecutor(std::make_shared<EventLoopExecutor>());
}

UiFixture::~UiFixture()
{
    routing->stopAndReportError();
    settle();
    routing.reset();
}

void UiFixture::settle()
{
    for (int round = 0; round < 20; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Outside a running event loop, processEvents() leaves deleteLater() objects alive, so
        // their deletion is delivered here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

hal::AudioObjectID UiFixture::device(std::string_view uid) const
{
    return installed->deviceWithUID(uid).value_or(hal::kAudioObjectUnknown);
}

} // namespace ovelith::test
