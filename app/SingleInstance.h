#pragma once
// One console per user: the first start listens on a local socket in
// XDG_RUNTIME_DIR; a later start connects, asks the running one to show its
// window and ends. A socket left by a crashed run answers no connection and
// is replaced.
//
// Threads: main thread only.

#include <QObject>
#include <QString>

class QLocalServer;

namespace ovelith {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);

    // The per-user socket: $XDG_RUNTIME_DIR/ovelith.socket (without the
    // variable, a per-user name in the temporary directory).
    static QString socketPath();

    // Hands over to a running console: true when one answered.
    static bool showRunningInstance(const QString& path = socketPath());

    // Listens for later starts, replacing a stale socket; false when another
    // console listens there already (it started at the same moment) or the
    // socket cannot be made.
    bool listen(const QString& path = socketPath());

signals:
    // A later start asked for the window.
    void showRequested();

private:
    QLocalServer* server;
};

} // namespace ovelith
