#pragma once
// What one meter read finds: the output level and the clips raised since the
// previous read.

#include <set>
#include <string>

namespace ovelith {

struct MeterSnapshot {
    bool systemClipped = false;
    float outputRMS = 0; // linear, both channels together
    bool outputClipped = false;
    std::set<std::string> clippedStripIDs;

    friend bool operator==(const MeterSnapshot&, const MeterSnapshot&) = default;
};

} // namespace ovelith
