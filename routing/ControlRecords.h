#pragma once
// The control records the routing engine makes for its strips, and how a
// setting reaches one.
//
// Threads: main thread, as MixerRouting.

#include "engine/MixerControls.h"
#include "routing/HardwareStripConfiguration.h"

#include <memory>

namespace ovelith::routing {

// A new record, switched on or off; throws AudioDeviceError when it cannot
// be made.
std::shared_ptr<MixerControls> newControls(bool enabled);

// A non-finite gain leaves the record's gain as it is.
void applyGain(const MixerControls& controls, double db);

// The strip's gain and mute.
void applyStrip(const MixerControls& controls, const HardwareStripConfiguration& strip);

} // namespace ovelith::routing
