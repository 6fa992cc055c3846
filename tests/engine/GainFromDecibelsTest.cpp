/*
 * Checks the conversion from decibels to linear gain: finite input is held between 0.001 (-60 dB)
 * and 10 (+20 dB), and non-finite input gives an empty optional.
 */
#include "engine/GainFromDecibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovelith {
namespace {

TEST(GainFromDecibelsTest, MapsWithFloorAndCeiling)
{
    struct Case {
        double decibels;
        float gain;
    };
    // The gain is 10^(dB/20), so 6 dB gives 10^0.3, about 1.995.
    const Case cases[] = {
        {0.0, 1.0f},
        {6.0, 1.9952623f},
        {-12.0, 0.25118864f},
        {-60.0, 0.001f},
        {-60.000001, 0.001f},
        {-80.0, 0.001f},
        {20.0, 10.0f},
        {30.0, 10.0f},
        {-std::numeric_limits<double>::max(), 0.001f},
    };
    for (const Case& c : cases) {
        const std::optional<float> gain = gainFromDecibels(c.decibels);
        // Stops here on an empty optional, which must not be dereferenced below.
        ASSERT_TRUE(gain.has_value()) << c.decibels;
        EXPECT_EQ(*gain, c.gain) << c.decibels;
    }
}

TEST(GainFromDecibelsTest, NonFiniteDecibelsGiveNoGain)
{
    for (double decibels :
        {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(gainFromDecibels(decibels).has_value()) << decibels;
}

} // namespace
} // namespace ovelith
