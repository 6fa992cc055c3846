#pragma once
// The marker of real-time code kept honest: a comment that says
// "Real-time safe." speaks for the declaration right below it, which must be
// noexcept, and keeps the two words on one line, so that a search for them
// finds every such routine. A quoted mention is prose, not a marker.
//
// Threads: any; it only reads files.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ovelith::test {

struct MarkerProblem {
    std::string file; // relative to the root
    int line = 0; // of the comment line that holds the marker
    std::string problem;
};

struct MarkerCheck {
    std::size_t markers = 0; // declarations marked
    std::vector<MarkerProblem> problems;
};

// The markers of one file's text; `file` names it in the problems.
MarkerCheck checkMarkers(const std::string& file, std::string_view text);

// Every .h and .cpp under `root` (but build*/ and hidden folders).
MarkerCheck checkMarkers(const std::filesystem::path& root);

} // namespace ovelith::test
