/*
 * Converts decibels to a linear gain limited at both ends: 0 dB gives 1, 20 dB and above give 10.
 */
#include "engine/GainFromDecibels.h"

#include <algorithm>
#include <cmath>

namespace ovelith {

std::optional<float> gainFromDecibels(double decibels) noexcept
{
    if (!std::isfinite(decibels))
        return std::nullopt;
    // The floor meets the curve without a jump, as 10^(-60 / 20) is 0.001 as well.
    if (decibels < -60.0)
        return 0.001f;
    return static_cast<float>(std::pow(10.0, std::min(decibels, 20.0) / 20.0));
}

} // namespace ovelith
