// One console per user: a second start hands over to the running one and
// exits 0, a socket left by a crashed run does not block a start, the
// running console reopens its closed window for a second start, and the
// quit signals end the process through the orderly quit.

#include "app/SingleInstance.h"
#include "app/OvelithApplication.h"
#include "tests/ui/UiFixture.h"
#include "ui/ConsoleLook.h"

#include <QLocalSocket>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ovelith;
using namespace ovelith::test;

namespace {

constexpr int processTimeoutMs = 60000;

// The console program in its own runtime directory, offscreen, on the
// virtual system.
class ConsoleProcess : public QProcess {
public:
    explicit ConsoleProcess(const QString& runtimeDirectory)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("OVELITH_AUDIO"), QStringLiteral("virtual"));
        setProcessEnvironment(environment);
        setProgram(QStringLiteral(OVELITH_PROGRAM));
        setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~ConsoleProcess() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(processTimeoutMs);
        }
    }

    // Ended within the timeout, by itself, with status 0.
    bool endedWithZero()
    {
        if (state() != QProcess::NotRunning && !waitForFinished(processTimeoutMs))
            return false;
        return exitStatus() == QProcess::NormalExit && exitCode() == 0;
    }
};

// Waits until a console listens on `path`.
bool listening(const QString& path)
{
    return QTest::qWaitFor(
        [&] {
            QLocalSocket probe;
            probe.connectToServer(path);
            return probe.waitForConnected(200);
        },
        processTimeoutMs);
}

// A socket file nobody listens on, as a crashed run leaves it.
void leaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto bytes = path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), std::min<std::size_t>(bytes.size(), sizeof address.sun_path - 1));
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    ::close(fd);
    QVERIFY(QFile::exists(path));
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyConsoleLook(); }

    void aSecondStartHandsOverPastAStaleSocket()
    {
        QTemporaryDir runtime;
        const QString path = runtime.filePath(QStringLiteral("ovelith.socket"));
        leaveStaleSocket(path);
        ConsoleProcess first(runtime.path());
        first.start();
        QVERIFY(listening(path));

        ConsoleProcess second(runtime.path());
        second.start();
        QVERIFY(second.endedWithZero());
        QCOMPARE(first.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.endedWithZero());
    }

    void aConsoleStartingAtTheSameMomentKeepsItsSocket()
    {
        QTemporaryDir runtime;
        const QString path = runtime.filePath(QStringLiteral("ovelith.socket"));
        SingleInstance first;
        QVERIFY(first.listen(path));
        SingleInstance second;
        QVERIFY(!second.listen(path));
        bool shown = false;
        connect(&first, &SingleInstance::showRequested, this, [&] { shown = true; });
        ConsoleProcess third(runtime.path()); // hands over to the first
        third.start();
        QVERIFY(QTest::qWaitFor([&] { return third.state() == QProcess::NotRunning; }, processTimeoutMs));
        QVERIFY(third.endedWithZero());
        QVERIFY(shown);
    }

    void everyQuitSignalEndsThroughTheOrderlyQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void everyQuitSignalEndsThroughTheOrderlyQuit()
    {
        QFETCH(int, signal);
        QTemporaryDir runtime;
        ConsoleProcess console(runtime.path());
        console.start();
        QVERIFY(listening(runtime.filePath(QStringLiteral("ovelith.socket"))));
        ::kill(static_cast<pid_t>(console.processId()), signal);
        QVERIFY(console.endedWithZero());
    }

    void aSecondStartReopensTheClosedWindow()
    {
        UiFixture fixture;
        QTemporaryDir runtime;
        OvelithApplication application;
        SingleInstance instance;
        QVERIFY(instance.listen(runtime.filePath(QStringLiteral("ovelith.socket"))));
        connect(&instance, &SingleInstance::showRequested, &application, &OvelithApplication::showWindow);
        application.showWindow();
        UiFixture::settle();
        application.window().close();
        UiFixture::settle();
        QVERIFY(!application.routing().isRunning());

        ConsoleProcess second(runtime.path());
        second.start();
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, processTimeoutMs));
        QVERIFY(second.endedWithZero());
        UiFixture::settle();
        QVERIFY(application.window().isVisible());
        QVERIFY(application.routing().isRunning());
    }

    // A snapshot whose files cannot be written says so and still ends in
    // order: no uncaught error from writing the recording.
    void aSnapshotIntoAMissingDirectoryEndsInOrder()
    {
        QTemporaryDir runtime;
        ConsoleProcess snapshot(runtime.path());
        snapshot.setProcessChannelMode(QProcess::SeparateChannels);
        snapshot.setArguments(
            {QStringLiteral("--snapshot"), runtime.filePath(QStringLiteral("missing")), QStringLiteral("0.5")});
        snapshot.start();
        QVERIFY(snapshot.endedWithZero());
        const QString errors = QString::fromUtf8(snapshot.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("ovelith-screenshot.png")), qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("ovelith-mix.wav")), qPrintable(errors));
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
