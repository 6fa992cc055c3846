/*
 * Builds the main window, its menu and, where available, a tray icon around one routing engine,
 * and stops the audio when the process ends. Quit requests from the menu, the tray or a signal go
 * through requestQuit to the event loop, whose aboutToQuit signal calls stopAudio. Whether there
 * is audio to stop depends on everAppeared, which is set when the view first appears and is not
 * cleared again.
 */
#include "app/OvelithApplication.h"

#include "platform/Localization.h"
#include "ui/ConsoleWindow.h"
#include "ui/QtText.h"
#include "ui/controls/MixerLogo.h"
#include "ui/controls/MixerStyle.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSystemTrayIcon>

namespace ovelith {

namespace {

// Draws the logo separately at each size instead of scaling one picture. The line width is a
// sixteenth of the side but at least 1.5, so 16 pixels get 1.5 and 64 pixels get 4.
QIcon logoIcon()
{
    QIcon icon;
    for (const int side : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(MixerStyle::windowBackground());
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(0, 0, side, side), side * 0.2, side * 0.2);
        const qreal inset = side * 0.14;
        painter.setPen(
            QPen(MixerStyle::lettering(), std::max(1.5, side / 16.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // The box is wider than high and centred: at 64 pixels the inset is 8.96, which leaves
        // about 46 by 35 pixels.
        painter.drawPath(mixerLogoPath(QRectF(inset, inset * 1.6, side - 2 * inset, side - 3.2 * inset)));
        // Painting has to be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

// The view takes a reference to routing_, so routing_ must stay declared before view_ in the
// class.
OvelithApplication::OvelithApplication() : view_(std::make_unique<ContentView>(routing_))
{
    // Without this, closing the window would end the process.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(logoIcon());
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OvelithApplication::stopAudio);
    connect(view_.get(), &ContentView::appeared, this, [this] { everAppeared = true; });

    window_ = std::make_unique<QMainWindow>();
    window_->setObjectName(QStringLiteral("main"));
    window_->setWindowTitle(qs(localized("Ovelith")));
    // The window owns the console widget; console_ only points to it and is invalid once window_
    // is reset.
    console_ = new ConsoleWindow(*view_, window_.get());
    window_->setCentralWidget(console_);

    quitAction_ = new QAction(qs(localized("Ovelith beenden")), window_.get());
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quitAction_, &QAction::triggered, this, &OvelithApplication::requestQuit);
    window_->menuBar()->addMenu(qs(localized("Ovelith")))->addAction(quitAction_);
    window_->resize(defaultWindowSize);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
        tray->setToolTip(qs(localized("Ovelith")));
        // The tray icon does not take ownership of its context menu, so the window is made its
        // parent.
        auto* menu = new QMenu(window_.get());
        connect(menu->addAction(qs(localized("Ovelith öffnen"))), &QAction::triggered, this,
            &OvelithApplication::showWindow);
        menu->addAction(quitAction_);
        tray->setContextMenu(menu);
        connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Only a plain click opens the window; a request for the context menu arrives here as
            // another reason.
            if (reason == QSystemTrayIcon::Trigger)
                showWindow();
        });
        tray->show();
    }
}

OvelithApplication::~OvelithApplication()
{
    // Ended without the event loop's quit (an embedding program, a test):
    // the audio still stops first. The window and its model go before the
    // routing engine they use.
    stopAudio();
    // The console widget was built on *view_, so the window goes first.
    window_.reset();
    view_.reset();
}

void OvelithApplication::showWindow()
{
    // show() alone would leave a minimized window minimized.
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
}

void OvelithApplication::requestQuit()
{
    // Queued, so the caller finishes first, and a request made before exec() waits for the loop
    // instead of being lost.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// After a normal quit this runs twice, from aboutToQuit and again from the destructor.
void OvelithApplication::stopAudio()
{
    // Only a window that appeared started anything.
    if (everAppeared)
        routing_.stopAndReportError();
}

} // namespace ovelith
