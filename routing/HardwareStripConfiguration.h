#pragma once
// One hardware strip as the window configures it: a channel pair of one input
// device (the same channel twice for a mono strip), with gain and mute.

#include <cstdint>
#include <string>

namespace ovelith {

struct HardwareStripConfiguration {
    std::string id; // stable for the strip's life; keys its control record
    std::string deviceUID;
    std::uint32_t left = 0; // zero-based channels of the captured frames
    std::uint32_t right = 0;
    double gainDB = 0;
    bool muted = false;

    friend bool operator==(const HardwareStripConfiguration&, const HardwareStripConfiguration&) = default;
};

// What makes a strip part of the mix's structure ("id|deviceUID|left|right"):
// two lists with the same texts in the same order need no restart; gain and
// mute never do.
std::string structureText(const HardwareStripConfiguration& strip);

} // namespace ovelith
