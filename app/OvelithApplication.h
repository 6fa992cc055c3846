#pragma once
// The application: the one routing engine for the life of the process, the
// one window ("main") with its command menu, the tray icon where the
// desktop offers one, and the orderly quit, which stops the audio first when
// the window ever appeared. Closing the window stops the mixer (the window
// model does that) but leaves the process running; the tray, a second start
// or a signal-free reopen bring the window back.
//
// Threads: main thread only, with the QApplication, the main executor and
// the audio backend installed before construction.

#include "routing/MixerRouting.h"
#include "ui/ContentView.h"

#include <QObject>
#include <QSize>

#include <memory>

class QAction;
class QMainWindow;
class QSystemTrayIcon;

namespace ovelith {

class ConsoleWindow;

class OvelithApplication : public QObject {
    Q_OBJECT
public:
    static constexpr QSize defaultWindowSize{1250, 724};

    OvelithApplication();
    ~OvelithApplication() override;

    MixerRouting& routing() { return routing_; }
    ContentView& view() { return *view_; }
    QMainWindow& window() { return *window_; }
    ConsoleWindow& console() { return *console_; }
    QAction& quitAction() { return *quitAction_; }
    bool windowEverAppeared() const { return everAppeared; }

    // Shows the window, reopening it when it was closed (which switches the
    // mixer on again) and raising it.
    void showWindow();
    // Ends the process through the event loop, as the menu item does.
    void requestQuit();

private:
    void stopAudio();

    MixerRouting routing_;
    std::unique_ptr<ContentView> view_;
    std::unique_ptr<QMainWindow> window_;
    ConsoleWindow* console_;
    QAction* quitAction_;
    QSystemTrayIcon* tray = nullptr;
    bool everAppeared = false;
};

} // namespace ovelith
