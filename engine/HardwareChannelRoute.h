#pragma once

#include "engine/MixerControls.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// One strip's view of a hardware input device: the source channels it takes
// as its left and right (0-based) and the control record it mixes them
// through.
//
// Threads: a plain value, built on the main thread; the reader it is copied
// into keeps the control record alive.
struct HardwareChannelRoute {
    std::shared_ptr<MixerControls> controls;
    std::uint32_t left = 0;
    std::uint32_t right = 0;

    friend bool operator==(const HardwareChannelRoute&, const HardwareChannelRoute&) = default;
};

} // namespace ovelith
