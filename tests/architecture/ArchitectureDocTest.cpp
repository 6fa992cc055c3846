// docs/architecture.md stays true: every file or folder it names in an
// inline code span exists, and every routine named after a file
// (`folder/File.cpp: name, other`) is still in that file.

#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using ovelith::test::TemporaryDirectory;

// A file that cannot be opened gives an empty string and no error, so callers have to notice
// missing content themselves.
std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `checked` counts every path span found, broken or not, so a caller can tell a page without
// faults from a page without any pointers.
struct Pointers {
    std::size_t checked = 0;
    std::vector<std::string> broken;
};

// Inline code spans outside fenced blocks that name a path (they hold a
// '/'), with an optional ": name, name" list.
Pointers checkPointers(const std::string& markdown, const fs::path& root)
{
    // Group 1 is the path and group 3 the list of names: `engine/Mixer.cpp: mix, read` gives
    // "engine/Mixer.cpp" and "mix, read". The path needs a '/', which is why `isRunning` is not
    // taken for one.
    static const std::regex span(R"(`([A-Za-z0-9_.][A-Za-z0-9_./-]*/[A-Za-z0-9_./-]*)(: ([^`]+))?`)");
    static const std::regex name(R"([A-Za-z_][A-Za-z0-9_]*)");
    Pointers pointers;
    std::istringstream lines(markdown);
    std::string prose;
    bool fenced = false;
    for (std::string line; std::getline(lines, line);) {
        // The fence line itself is never added to the prose, so its backticks cannot pair up with
        // those of a later span.
        if (line.starts_with("```"))
            fenced = !fenced;
        else if (!fenced)
            prose += line + "\n";
    }
    // Spans may wrap: join each paragraph's lines with spaces.
    prose = std::regex_replace(prose, std::regex(R"(([^\n])\n(?=[^\n]))"), "$1 ");
    for (auto match = std::sregex_iterator(prose.begin(), prose.end(), span); match != std::sregex_iterator();
         ++match) {
        const std::string path = (*match)[1];
        ++pointers.checked;
        // A folder such as `engine/` passes by existing. For a missing path the names are skipped,
        // so it is reported once and not again for each routine.
        if (!fs::exists(root / path)) {
            pointers.broken.push_back(path + " does not exist");
            continue;
        }
        if (!(*match)[3].matched)
            continue;
        const std::string text = readText(root / path);
        const std::string names = (*match)[3];
        // The word boundaries require the whole name: "mi" is not found in a file that only has
        // "mix".
        for (auto each = std::sregex_iterator(names.begin(), names.end(), name); each != std::sregex_iterator(); ++each)
            if (!std::regex_search(text, std::regex("\\b" + each->str() + "\\b")))
                pointers.broken.push_back(path + " has no " + each->str());
    }
    return pointers;
}

// Each row gives a piece of markdown and the exact messages expected, in order; an empty list
// means that nothing may be reported.
TEST(ArchitectureDoc, ReportsFilesAndRoutinesThatAreGone)
{
    TemporaryDirectory files;
    fs::create_directories(files / "engine");
    std::ofstream(files / "engine/Mixer.cpp") << "void mix() {}\nvoid read() {}\n";
    const struct {
        const char* markdown;
        std::vector<std::string> broken;
    } cases[] = {
        {"`engine/Mixer.cpp: mix, read` and `engine/`", {}},
        {"`engine/Mixer.cpp: mix,\nread` wraps", {}},
        {"`engine/Gone.cpp`", {"engine/Gone.cpp does not exist"}},
        {"`engine/Mixer.cpp: mix, render`", {"engine/Mixer.cpp has no render"}},
        {"`engine/Mixer.cpp: mi`", {"engine/Mixer.cpp has no mi"}},
        {"```\n`engine/Gone.cpp`\n```\n`isRunning` is no path", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.markdown);
        EXPECT_EQ(checkPointers(row.markdown, files.path).broken, row.broken);
    }
}

// Needs the count as well as the empty list, because an unreadable page yields no pointers and
// therefore no broken ones. Each broken pointer is its own failure, so one run shows them all.
TEST(ArchitectureDoc, NamesOnlyWhatExists)
{
    const fs::path root = OVELITH_SOURCE_DIR;
    const auto pointers = checkPointers(readText(root / "docs/architecture.md"), root);
    EXPECT_GT(pointers.checked, 40u) << "the page was not read";
    for (const auto& broken : pointers.broken)
        ADD_FAILURE() << "docs/architecture.md: " << broken;
    EXPECT_NE(readText(root / "README.md").find("docs/architecture.md"), std::string::npos)
        << "the README links the page";
}

} // namespace
