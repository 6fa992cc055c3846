// The include rules (IncludeRules.h): each rule on a small tree made for
// it, then the real source tree.

#include "tests/architecture/IncludeRules.h"

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace ovelith::test;
namespace fs = std::filesystem;

// Missing parent folders are created first, since an output stream makes the file but not its
// folder. An existing file is replaced, and the temporary stream closes at the end of its
// statement, so the text is on disk before the next call reads it.
void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A tree with one header per layer and a Qt folder with one header per
// module, so that includes resolve as in the real tree.
class SmallTree : public ::testing::Test {
protected:
    SmallTree()
    {
        for (const char* header : {"platform/Status.h", "platform/Localization.h", "platform/pipewire/Graph.h",
                 "platform/dsp/AudioConverter.h", "devices/DeviceQueries.h", "devices/DeviceManager.h",
                 "engine/MixerIOProc.h", "routing/MixerRouting.h", "ui/ContentView.h", "ui/controls/Knob.h",
                 "app/Application.h", "tests/support/TemporaryDirectory.h"})
            writeFile(root / header, "#pragma once\n");
        // The folder in front of each name stands for the module. That is how an include such as
        // <QPainter>, which names no module, can be traced to QtGui.
        for (const char* header :
            {"QtCore/QObject", "QtGui/QPainter", "QtWidgets/QWidget", "QtTest/QTest", "QtNetwork/QLocalServer"})
            writeFile(qt / header, "");
    }

    // The rules that `file` breaks with the single line `include`.
    std::vector<std::string> broken(const std::string& file, const std::string& include)
    {
        writeFile(root / file, "// a file\n" + include + "\n");
        std::vector<std::string> rules;
        // The whole tree is checked, not just the new file. Since no other file has an include,
        // each violation must name `file`; one that names another path means the scanner blames
        // the wrong file.
        for (const auto& violation : checkIncludes(root, qt)) {
            EXPECT_EQ(violation.file, file);
            EXPECT_EQ(violation.line, 2);
            rules.push_back(violation.rule);
        }
        // The file goes away again so that the next row sees the bare tree. A row whose file is
        // also one of the constructor's headers, as devices/DeviceManager.h is, first replaces
        // that header and then removes it, so rows further down run without it.
        fs::remove(root / file);
        return rules;
    }

    // Declared before the two paths because members are initialized in this order and both paths
    // are built from it. The folders lie side by side, so the walk over `root` does not enter the
    // Qt headers.
    TemporaryDirectory files;
    const fs::path root = files / "tree";
    const fs::path qt = files / "qt";
};

// Each row puts one include into one file and names the rule it must break. Allowed and forbidden
// rows stand in pairs where a rule has an edge: <QObject> passes in devices/DeviceManager.h and
// fails in devices/A.cpp.
TEST_F(SmallTree, EachRuleCatchesWhatItForbids)
{
    // The rule texts are compared whole, so a reworded message in the checker needs the same
    // change here. The spellings vary on purpose of coverage: one row has spaces after the '#',
    // another names a project header in angle brackets, and both must still be caught.
    const struct {
        const char* file;
        const char* include;
        const char* rule; // null: allowed
    } cases[] = {
        // Downwards, and beside itself.
        {"engine/A.cpp", "#include \"platform/Status.h\"", nullptr},
        {"engine/A.cpp", "#include \"devices/DeviceQueries.h\"", nullptr},
        {"routing/A.cpp", "#include \"engine/MixerIOProc.h\"", nullptr},
        {"app/A.cpp", "#include \"ui/ContentView.h\"", nullptr},
        {"ui/A.cpp", "#include \"ui/controls/Knob.h\"", nullptr},
        {"platform/A.cpp", "#include \"platform/pipewire/Graph.h\"", nullptr},
        // Upwards.
        {"platform/A.cpp", "#include \"devices/DeviceQueries.h\"", "includes a layer above its own"},
        {"devices/A.h", "#include \"engine/MixerIOProc.h\"", "includes a layer above its own"},
        {"engine/A.h", "#  include \"routing/MixerRouting.h\"", "includes a layer above its own"},
        {"routing/A.cpp", "#include <ui/ContentView.h>", "includes a layer above its own"},
        {"ui/A.cpp", "#include \"app/Application.h\"", "includes a layer above its own"},
        // The window's device store.
        {"ui/A.cpp", "#include \"devices/DeviceManager.h\"", nullptr},
        {"devices/DeviceManager.cpp", "#include \"devices/DeviceManager.h\"", nullptr},
        {"routing/A.cpp", "#include \"devices/DeviceManager.h\"",
            "DeviceManager is the window's device store: only ui/ and app/ include it"},
        {"engine/A.cpp", "#include \"devices/DeviceManager.h\"",
            "DeviceManager is the window's device store: only ui/ and app/ include it"},
        // Controls stand alone.
        {"ui/controls/A.cpp", "#include \"platform/Localization.h\"", nullptr},
        {"ui/controls/A.cpp", "#include <QWidget>", nullptr},
        {"ui/controls/A.cpp", "#include \"platform/Status.h\"",
            "ui/controls/ includes only its own headers and platform/Localization.h"},
        {"ui/controls/A.cpp", "#include \"routing/MixerRouting.h\"",
            "ui/controls/ includes only its own headers and platform/Localization.h"},
        // Tests and benchmarks stay out of the product; they may use it all.
        {"engine/A.cpp", "#include \"tests/support/TemporaryDirectory.h\"",
            "a product folder includes no test or bench header"},
        {"tests/engine/A.cpp", "#include \"app/Application.h\"", nullptr},
        {"bench/A.cpp", "#include \"devices/DeviceManager.h\"", nullptr},
        // Headers named from the root.
        {"engine/A.cpp", "#include \"MixerIOProc.h\"", "project headers are named from the root (\"folder/File.h\")"},
        {"engine/A.cpp", "#include \"../routing/MixerRouting.h\"",
            "project headers are named from the root (\"folder/File.h\")"},
        {"tests/support/A.cpp", "#include \"TemporaryDirectory.h\"", nullptr},
        // Backend and DSP libraries.
        {"platform/pipewire/A.cpp", "#include <pipewire/pipewire.h>", nullptr},
        {"platform/pipewire/A.cpp", "#include <spa/param/audio/format-utils.h>", nullptr},
        {"platform/A.cpp", "#include <pipewire/filter.h>", "PipeWire and SPA headers only under platform/pipewire/"},
        {"engine/A.h", "#include <spa/utils/result.h>", "PipeWire and SPA headers only under platform/pipewire/"},
        {"tests/platform/A.cpp", "#include <pipewire/pipewire.h>",
            "PipeWire and SPA headers only under platform/pipewire/"},
        {"platform/dsp/A.cpp", "#include <rubberband/RubberBandStretcher.h>", nullptr},
        {"platform/dsp/A.cpp", "#include <soxr.h>", nullptr},
        {"engine/A.cpp", "#include <rubberband/RubberBandStretcher.h>",
            "Rubber Band and soxr only under platform/dsp/"},
        {"bench/A.cpp", "#include <soxr.h>", "Rubber Band and soxr only under platform/dsp/"},
        // Qt where it belongs.
        {"engine/A.h", "#include <span>", nullptr},
        {"routing/A.h", "#include <QObject>", nullptr},
        {"routing/A.h", "#include <QtCore/qmetatype.h>", nullptr},
        {"devices/DeviceManager.h", "#include <QObject>", nullptr},
        {"app/A.cpp", "#include <QPainter>", nullptr},
        {"tests/ui/A.cpp", "#include <QTest>", nullptr},
        {"engine/A.h", "#include <QObject>", "no Qt in platform/, devices/ (but DeviceManager) and engine/"},
        {"platform/A.cpp", "#include <QtCore/qstring.h>",
            "no Qt in platform/, devices/ (but DeviceManager) and engine/"},
        {"devices/A.cpp", "#include <QObject>", "no Qt in platform/, devices/ (but DeviceManager) and engine/"},
        {"app/A.cpp", "#include <QLocalServer>", nullptr},
        {"routing/A.cpp", "#include <QWidget>", "QtWidgets is not for this layer (it may use QtCore)"},
        {"ui/A.cpp", "#include <QTest>", "QtTest is not for this layer (it may use QtCore, QtGui, QtWidgets)"},
        {"ui/A.cpp", "#include <QLocalServer>",
            "QtNetwork is not for this layer (it may use QtCore, QtGui, QtWidgets)"},
    };
    for (const auto& row : cases) {
        // Adds the file and the include to the failures of this pass, also to those raised inside
        // broken(), which would otherwise not tell the rows apart.
        SCOPED_TRACE(std::string(row.file) + ": " + row.include);
        const auto rules = broken(row.file, row.include);
        // An allowed row must give no violation; front() is safe to stream because GoogleTest
        // evaluates the message only when the list is not empty. A forbidden row must give exactly
        // one: "../routing/MixerRouting.h" from engine/ is reported for its path alone, not for
        // the layer as well.
        if (row.rule == nullptr)
            EXPECT_TRUE(rules.empty()) << rules.front();
        else
            EXPECT_EQ(rules, std::vector<std::string>{row.rule});
    }
}

TEST_F(SmallTree, BuildFoldersAndHiddenFoldersAreNotRead)
{
    // Both files hold an include that engine/ may not have, and both lie in a path that ends like
    // a real layer folder, one below build/ and one below a folder with a leading dot. The empty
    // result shows that neither was reported.
    writeFile(root / "build/release/engine/A.cpp", "#include \"routing/MixerRouting.h\"\n");
    writeFile(root / ".git/engine/A.cpp", "#include \"routing/MixerRouting.h\"\n");
    EXPECT_TRUE(checkIncludes(root, qt).empty());
}

// GoogleTest lets the suite name SourceTree appear in several files of one program only while they
// share a fixture class, so this stays a plain TEST like its namesake in RealTimeMarkersTest.cpp.
TEST(SourceTree, KeepsTheIncludeRules)
{
    // A wrong path could give an empty list and pass without having checked anything. These two
    // asserts end the test first if a known file is missing from the source root or from the Qt
    // headers.
    ASSERT_TRUE(fs::exists(fs::path(OVELITH_SOURCE_DIR) / "platform/ObjectModel.h"));
    ASSERT_TRUE(fs::exists(fs::path(OVELITH_QT_HEADERS) / "QtCore/QObject"));
    const auto violations = checkIncludes(OVELITH_SOURCE_DIR, OVELITH_QT_HEADERS);
    // One failure per violation, in the form file:line, so that a single run lists the whole work
    // to do.
    for (const auto& violation : violations)
        ADD_FAILURE() << violation.file << ":" << violation.line << ": " << violation.header << ": " << violation.rule;
    EXPECT_TRUE(violations.empty());
}

} // namespace
