/*
 * Checks each kernel variant the processor supports in two ways: against plain scalar loops, and
 * against the first variant that ran. Seeded random input goes through a reference loop and then
 * through the variant's mix and measure. Mixed samples and peaks must match the reference exactly;
 * sums need only come close to it, but must be equal between variants.
 */
#include "engine/StereoScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace ovelith::stereo {
namespace {

// Samples with every kind of value a kernel meets: ordinary, loud, NaN, both
// infinities and signed zeros, at odd lengths that leave tails.
std::vector<float> awkwardSamples(std::size_t count, unsigned seed)
{
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::vector<float> samples(count);
    for (float& s : samples)
        s = value(random);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), -0.0f, 3.0e38f};
    // Places one special per 37 samples, scattered by the factor 7: with 1037 samples, i = 37 puts
    // infinity at index 259. Counts 5 and 16 get only the NaN at index 0, and count 0 never
    // reaches the modulo.
    for (std::size_t i = 0; i < count; i += 37)
        samples[(i * 7) % count] = specials[(i / 37) % 5];
    return samples;
}

// The plain loops the variants must agree with: same samples exactly, same
// peak exactly, sums equal up to their order of addition.
Level referenceMix(const std::vector<float>& source, std::vector<float>& destination, float gain)
{
    Level level;
    for (std::size_t k = 0; k < source.size(); ++k) {
        // A non-finite source sample counts as silence: it adds nothing to the destination, the
        // peak or the sum.
        const float out = isFiniteSample(source[k]) ? source[k] * gain : 0.0f;
        destination[k] += out;
        level.peak = std::max(level.peak, std::fabs(out));
        level.sum += double(out) * double(out);
    }
    return level;
}

Level referenceMeasure(const std::vector<float>& source)
{
    Level level;
    for (float s : source) {
        if (!isFiniteSample(s)) {
            // Unlike the mix, metering reports a non-finite sample: the peak stays at infinity,
            // since std::max keeps it, while the sum skips the sample.
            level.peak = std::numeric_limits<float>::infinity();
            continue;
        }
        level.peak = std::max(level.peak, std::fabs(s));
        level.sum += double(s) * double(s);
    }
    return level;
}

TEST(StereoScanTest, EveryVariantGivesTheSameResults)
{
    for (std::size_t count : {std::size_t(0), std::size_t(5), std::size_t(16), std::size_t(1024), std::size_t(1037)}) {
        const std::vector<float> source = awkwardSamples(count, unsigned(count) + 1);
        const std::vector<float> start = awkwardSamples(count, unsigned(count) + 2);
        std::vector<float> expected(start.size());
        // NaN never equals itself, so one left in the destination would fail the vector comparison
        // even between identical results.
        std::transform(
            start.begin(), start.end(), expected.begin(), [](float s) { return isFiniteSample(s) ? s : 0.25f; });
        std::vector<float> referenceOut = expected;
        const Level mixReference = referenceMix(source, referenceOut, 0.7f);
        const Level measureReference = referenceMeasure(source);

        Level firstMix;
        Level firstMeasure;
        bool first = true;
        for (const Variant& variant : variants()) {
            if (!variant.supported())
                continue;
            // Mixing adds into the destination, so each variant needs a fresh copy.
            std::vector<float> out = expected;
            const Level mixed = variant.mix(source.data(), out.data(), source.size(), 0.7f);
            const Level measured = variant.measure(source.data(), source.size());
            EXPECT_EQ(out, referenceOut) << variant.name << ", " << count;
            EXPECT_EQ(mixed.peak, mixReference.peak) << variant.name << ", " << count;
            EXPECT_EQ(measured.peak, measureReference.peak) << variant.name << ", " << count;
            EXPECT_NEAR(mixed.sum, mixReference.sum, 1e-12 * mixReference.sum) << variant.name << ", " << count;
            EXPECT_NEAR(measured.sum, measureReference.sum, 1e-12 * measureReference.sum)
                << variant.name << ", " << count;
            if (first) {
                firstMix = mixed;
                firstMeasure = measured;
                first = false;
            }
            // Bit for bit the same as the first variant.
            EXPECT_EQ(mixed.sum, firstMix.sum) << variant.name << ", " << count;
            EXPECT_EQ(measured.sum, firstMeasure.sum) << variant.name << ", " << count;
        }
        // Fails if every variant was skipped, as the loop would then have checked nothing.
        EXPECT_FALSE(first) << "no variant runs on this processor";
    }
}

} // namespace
} // namespace ovelith::stereo
