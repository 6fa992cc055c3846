#include "app/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace ovelith {

namespace {
constexpr int handOverTimeoutMs = 2000;
const QByteArray showCommand = "show\n";
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), server(new QLocalServer(this))
{
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (auto* connection = server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
                if (!connection->canReadLine())
                    return;
                if (connection->readLine() == showCommand)
                    emit showRequested();
                connection->write("ok\n");
                connection->flush();
                connection->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::socketPath()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/ovelith.socket");
    return QDir::tempPath() + QStringLiteral("/ovelith-%1.socket").arg(getuid());
}

bool SingleInstance::showRunningInstance(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(handOverTimeoutMs))
        return false;
    socket.write(showCommand);
    if (!socket.waitForBytesWritten(handOverTimeoutMs))
        return false;
    // The answer says the running console took it.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(handOverTimeoutMs))
            return false;
    }
    return socket.readLine() == "ok\n";
}

bool SingleInstance::listen(const QString& path)
{
    // No socket options: with them Qt binds elsewhere and renames the socket
    // over `path`, silently taking it from a console that listens there.
    if (server->listen(path))
        return true;
    // A console that started at the same moment listens: leave it its socket.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(handOverTimeoutMs))
        return false;
    // Nobody answers on it: a crashed run left it.
    QLocalServer::removeServer(path);
    return server->listen(path);
}

} // namespace ovelith
