#pragma once
// The include rules of the source tree, read from the sources themselves:
//   - layers include only downwards: platform < devices < engine < routing
//     < ui < app; devices/DeviceManager, the window's device store, only
//     from ui and app; ui/controls/ only its own headers and
//     platform/Localization.h;
//   - PipeWire and SPA headers only under platform/pipewire/, Rubber Band
//     and soxr only under platform/dsp/ (anywhere in the tree, tests too);
//   - Qt: none in platform/, devices/ (but DeviceManager) and engine/;
//     QtCore in DeviceManager and routing/; QtCore, QtGui and QtWidgets in
//     ui/ (controls too) and app/, which also has QtNetwork (its
//     single-instance channel);
//   - product folders name project headers from the root ("engine/X.h"),
//     so that no "../" path slips past the layer order.
// tests/ and bench/ may include any project header, by any path.
//
// Threads: any; it only reads files.

#include <filesystem>
#include <string>
#include <vector>

namespace ovelith::test {

struct IncludeViolation {
    std::string file; // relative to the root
    int line = 0;
    std::string header; // as written
    std::string rule; // what it breaks
};

// Checks every .h and .cpp under `root` (but build*/ and hidden folders).
// `qtHeaders` is the folder that holds Qt's module folders (QtCore/, ...),
// where headers such as <QObject> are looked up to find their module.
std::vector<IncludeViolation> checkIncludes(const std::filesystem::path& root, const std::filesystem::path& qtHeaders);

} // namespace ovelith::test
