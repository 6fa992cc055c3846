#pragma once
// SIGINT, SIGTERM and SIGHUP end the console through its orderly quit: the
// handler only writes a byte into a pipe, and the event loop reads it and
// emits quitRequested().
//
// Threads: construct once, on the main thread; the signal handler runs on
// whichever thread the signal hits and only writes to the pipe.

#include <QObject>

class QSocketNotifier;

namespace ovelith {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signal);

private:
    QSocketNotifier* notifier;
};

} // namespace ovelith
