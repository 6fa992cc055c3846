/*
 * Joins the structural fields: strip "a" on device "d" with channels 0 and 1 gives "a|d|0|1".
 */
#include "routing/HardwareStripConfiguration.h"

namespace ovelith {

std::string structureText(const HardwareStripConfiguration& strip)
{
    return strip.id + "|" + strip.deviceUID + "|" + std::to_string(strip.left) + "|" + std::to_string(strip.right);
}

} // namespace ovelith
