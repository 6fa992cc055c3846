// Ovelith: start-up. Answers --help and --version before anything needs a
// display; otherwise hands over to a console that runs already, or starts
// the one console of this user.

#include "app/CommandLine.h"
#include "app/OvelithApplication.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/Snapshot.h"
#include "app/Translation.h"
#include "platform/ApplicationIdentity.h"
#include "platform/Backend.h"
#include "platform/BackendSelection.h"
#include "platform/Localization.h"
#include "ui/ConsoleLook.h"
#include "ui/EventLoopExecutor.h"

#include <QApplication>

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    using namespace ovelith;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            // No display for the help, but the user's language.
            QCoreApplication core(argc, argv);
            installTranslation();
            std::fputs(helpText().toStdString().c_str(), stdout);
            return 0;
        }
        if (argument == "--version") {
            std::fputs(versionText().toStdString().c_str(), stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ovelith"));
    QApplication::setApplicationVersion(QStringLiteral(OVELITH_VERSION));
    hal::installMainExecutor(std::make_shared<EventLoopExecutor>());
    // Wayland compositors and docks match the window to its desktop entry by this.
    QGuiApplication::setDesktopFileName(QString::fromUtf8(kApplicationID.data(), kApplicationID.size()));
    installTranslation();

    const auto line = parseCommandLine(QApplication::arguments().mid(1));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", line.error.toStdString().c_str());
        return 2;
    }
    // A snapshot run is a one-off of its own, never the user's console.
    if (!line.snapshot && SingleInstance::showRunningInstance())
        return 0;
    try {
        hal::installBackendFromEnvironment();
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    applyConsoleLook();

    int status = 0;
    {
        // Before anyone can find this console: a signal from now on quits it
        // in order (the pipe is read once the event loop runs).
        QuitSignals quitSignals;
        SingleInstance instance;
        // Two starts at the same moment: the one that got the socket stays.
        if (!line.snapshot && !instance.listen() && SingleInstance::showRunningInstance())
            return 0;
        OvelithApplication application;
        QObject::connect(&quitSignals, &QuitSignals::quitRequested, &application, &OvelithApplication::requestQuit);
        QObject::connect(&instance, &SingleInstance::showRequested, &application, &OvelithApplication::showWindow);
        application.showWindow();
        if (line.snapshot)
            startSnapshot(application, *line.snapshot);
        status = QApplication::exec();
    }
    hal::installBackend(nullptr);
    hal::installMainExecutor(nullptr);
    return status;
}
