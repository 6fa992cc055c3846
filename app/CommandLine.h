#pragma once
// The options the program answers itself: --help, --version and
// --snapshot DIR SECONDS. Qt's own options (-platform, ...) are taken by
// the application object before these are read.
//
// Threads: main thread, at start-up.

#include <QString>
#include <QStringList>

#include <optional>

namespace ovelith {

struct SnapshotRequest {
    QString directory;
    double seconds = 0;
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::optional<SnapshotRequest> snapshot;
    QString error; // not empty: the arguments are wrong, and why
};

// `arguments` without the program name.
CommandLine parseCommandLine(const QStringList& arguments);

QString helpText();
QString versionText();

} // namespace ovelith
