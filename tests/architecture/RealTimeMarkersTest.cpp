// The real-time marker check (RealTimeMarkers.h): the scanner on small
// texts, then the real source tree.

#include "tests/architecture/RealTimeMarkers.h"

#include <gtest/gtest.h>

namespace {

using namespace ovelith::test;

// Joins line and text, as in "1: no declaration right below the marker", so that one vector
// comparison checks position, wording and order, and a failure prints them readably.
std::vector<std::string> problemsOf(const MarkerCheck& check)
{
    std::vector<std::string> problems;
    for (const auto& problem : check.problems)
        problems.push_back(std::to_string(problem.line) + ": " + problem.problem);
    return problems;
}

// Each row is a whole file text in one literal. These literals start with a quote or a brace in
// the source, not with slashes, so the scan of the real tree does not take them for markers of
// this file.
TEST(RealTimeMarkers, HoldEachMarkedDeclarationToNoexcept)
{
    using Problems = std::vector<std::string>;
    const struct {
        const char* what;
        const char* text;
        // Says how many blocks must count as marked, apart from the problems: a split marker still
        // counts as 1 and is reported, while a quoted mention counts as 0 and is not.
        std::size_t markers;
        Problems problems;
    } cases[] = {
        {"a noexcept declaration", "// Renders.\n// Real-time safe.\nvoid render() noexcept;\n", 1, {}},
        {"one without noexcept", "// Renders. Real-time safe.\nvoid render();\n", 1,
            {"1: marked real-time safe but not noexcept"}},
        {"noexcept(false)", "// Real-time safe.\nvoid render() noexcept(false);\n", 1,
            {"1: marked real-time safe but not noexcept"}},
        {"noexcept only in the body", "// Real-time safe.\nvoid render()\n{\n    static_assert(noexcept(f()));\n}\n", 1,
            {"1: marked real-time safe but not noexcept"}},
        {"the marker above more comment", "    // Real-time safe.\n    // Audio thread.\n    int f() noexcept;\n", 1,
            {}},
        {"a signature over lines with braced defaults",
            "// Real-time safe.\nvoid render(Options options = {},\n    int frames = 0) noexcept;\n", 1, {}},
        {"an inline body", "    // Real-time safe.\n    bool done() const noexcept { return true; }\n", 1, {}},
        {"a function pointer type", "// Real-time safe.\nusing Proc = int (*)(void* data) noexcept;\n", 1, {}},
        {"a class", "// render() is fine. Real-time safe.\nclass Source {\n", 1,
            {"1: marked real-time safe but not noexcept"}},
        {"a blank line below", "// Real-time safe.\n\nvoid render() noexcept;\n", 1,
            {"1: no declaration right below the marker"}},
        {"the end of the file", "void render() noexcept;\n// Real-time safe.", 1,
            {"2: no declaration right below the marker"}},
        {"a split marker", "// Renders. Real-time\n// safe.\nvoid render() noexcept;\n", 1,
            {"1: the marker is split over two lines"}},
        {"a quoted mention", "// \"Real-time safe.\" marks audio-thread routines.\nnamespace hal {\n", 0, {}},
        {"no marker", "// Main thread.\nvoid start();\n", 0, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // The scan never opens "A.h"; the name only goes into the problems, which problemsOf()
        // leaves out.
        const MarkerCheck check = checkMarkers("A.h", row.text);
        EXPECT_EQ(check.markers, row.markers);
        EXPECT_EQ(problemsOf(check), row.problems);
    }
}

// Reads the same tree as the include rules test. Each problem becomes its own failure with file
// and line, so that one run shows them together.
TEST(SourceTree, MarksOnlyNoexceptDeclarationsRealTimeSafe)
{
    const MarkerCheck check = checkMarkers(std::filesystem::path(OVELITH_SOURCE_DIR));
    for (const auto& problem : check.problems)
        ADD_FAILURE() << problem.file << ":" << problem.line << ": " << problem.problem;
    // The tree marks dozens of routines: a scan that finds only a few read
    // the wrong folder.
    EXPECT_GT(check.markers, 30u);
}

} // namespace
