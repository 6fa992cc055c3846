/*
 * Finds the marker in // comments and checks that the declaration below it says noexcept. The
 * folder walk hands the text of each source file to the text scan, which cuts it into lines, joins
 * neighbouring comment lines into blocks and lets the helpers find the marker, a marker broken
 * over two lines and the declaration that follows. The scan works on characters and lines and does
 * not parse C++. Lines are views into the caller's text, while the results own their strings and
 * may outlive it.
 */
#include "tests/architecture/RealTimeMarkers.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace ovelith::test {

namespace {

namespace fs = std::filesystem;

// A comment that names these words has to quote them, in this file too, since the scan of the
// source tree reads it. This line itself does not count, because it starts with code.
constexpr std::string_view marker = "Real-time safe.";
// Lines a declaration may take before the scan gives up on it.
constexpr std::size_t longestDeclaration = 12;

// The carriage return is cut at the end of the text, so that ends_with() also works on lines that
// end in CR LF.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Only a line that starts with the slashes counts. A comment behind code neither opens nor extends
// a block.
bool isCommentLine(std::string_view line)
{
    return trimmed(line).starts_with("//");
}

// Markers in one comment line that are not quoted.
std::size_t markersIn(std::string_view comment)
{
    // The test for position 0 comes first because there is no character before it to look at. One
    // quote directly before the words is enough to make them prose.
    std::size_t count = 0;
    for (auto at = comment.find(marker); at != std::string_view::npos; at = comment.find(marker, at + 1))
        if (at == 0 || comment[at - 1] != '"')
            ++count;
    return count;
}

// A marker broken after "Real-time" between this comment line and the next.
bool splitMarker(std::string_view comment, std::string_view next)
{
    // Both lines must contain "//", which the caller makes sure of with isCommentLine(). For "//
    // Renders. Real-time" and "// safe." the head ends and the tail starts as asked, so the pair
    // counts as split.
    const std::string_view head = trimmed(comment.substr(comment.find("//") + 2));
    const std::string_view tail = trimmed(next.substr(next.find("//") + 2));
    return head.ends_with("Real-time") && !head.ends_with("\"Real-time") && tail.starts_with("safe.");
}

// The declaration from line `first` on: its text up to the first ';' or '{'
// outside parentheses (trailing comments left out), or nothing when no
// declaration starts there.
std::string declarationAt(const std::vector<std::string_view>& lines, std::size_t first)
{
    std::string text;
    // Inside parentheses neither ';' nor '{' ends the text, so a default such as `Options options
    // = {}` does not cut off a noexcept behind the parameter list.
    int depth = 0;
    for (std::size_t i = first; i < lines.size() && i < first + longestDeclaration; ++i) {
        std::string_view line = lines[i];
        if (const auto comment = line.find("//"); comment != std::string_view::npos)
            line = line.substr(0, comment);
        // Applies to the first line alone: the declaration has to start right below the comment,
        // but may have blank or comment lines further down.
        if (i == first && (trimmed(line).empty() || trimmed(line).starts_with('#')))
            return {};
        for (const char c : line) {
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (depth == 0 && (c == ';' || c == '{'))
                return text;
            text += c;
        }
        // Stands for the line break, so that the last word of one line and the first of the next
        // stay two words for the noexcept search.
        text += ' ';
    }
    return {};
}

} // namespace

MarkerCheck checkMarkers(const std::string& file, std::string_view text)
{
    std::vector<std::string_view> lines;
    // The bound includes text.size(), so a last line without a newline is kept; "a\nb" gives "a"
    // and "b". Text that ends in a newline gives one empty line more.
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // noexcept(false) promises nothing.
    static const std::regex noexceptWord(R"(\bnoexcept\b(?!\s*\(\s*false))");
    MarkerCheck check;
    for (std::size_t i = 0; i < lines.size();) {
        if (!isCommentLine(lines[i])) {
            ++i;
            continue;
        }
        // One comment block: its marker speaks for what follows the block.
        int markedLine = 0;
        std::size_t end = i;
        for (; end < lines.size() && isCommentLine(lines[end]); ++end) {
            // The first marker of the block gives the line for later problems; line numbers count
            // from 1, the index from 0.
            if (markedLine == 0 && markersIn(lines[end]) > 0)
                markedLine = static_cast<int>(end) + 1;
            if (end + 1 < lines.size() && isCommentLine(lines[end + 1]) && splitMarker(lines[end], lines[end + 1])) {
                check.problems.push_back({file, static_cast<int>(end) + 1, "the marker is split over two lines"});
                if (markedLine == 0)
                    markedLine = static_cast<int>(end) + 1;
            }
        }
        // Counts blocks, not mentions: two markers in one block speak for the same declaration and
        // add one.
        if (markedLine != 0) {
            ++check.markers;
            const std::string declaration = declarationAt(lines, end);
            if (declaration.empty())
                check.problems.push_back({file, markedLine, "no declaration right below the marker"});
            else if (!std::regex_search(declaration, noexceptWord))
                check.problems.push_back({file, markedLine, "marked real-time safe but not noexcept"});
        }
        // The block has at least one line, so `end` is past `i` and the loop moves on.
        i = end;
    }
    return check;
}

MarkerCheck checkMarkers(const fs::path& root)
{
    MarkerCheck all;
    // An explicit iterator, because skipping a folder needs its disable_recursion_pending().
    // Hidden folders are skipped at any depth, build* only directly under the root.
    for (auto entry = fs::recursive_directory_iterator(root); entry != fs::recursive_directory_iterator(); ++entry) {
        const auto name = entry->path().filename().string();
        if (entry->is_directory() && (name.starts_with('.') || (entry.depth() == 0 && name.starts_with("build")))) {
            entry.disable_recursion_pending();
            continue;
        }
        const auto extension = entry->path().extension();
        if (!entry->is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        std::ifstream in(entry->path());
        std::stringstream text;
        text << in.rdbuf();
        // The path is relative and uses forward slashes, as MarkerProblem promises. The temporary
        // from str() lives until the call returns, which is long enough for the views into it.
        MarkerCheck file = checkMarkers(fs::relative(entry->path(), root).generic_string(), text.str());
        all.markers += file.markers;
        all.problems.insert(all.problems.end(), file.problems.begin(), file.problems.end());
    }
    return all;
}

} // namespace ovelith::test
