/*
 * Drives blocks of interleaved samples through the mixer controls and compares the output and the
 * record's fields with values worked out by hand. The setters only store a switch and a target
 * gain; the next mix call takes them up, at once on the first call and over a five-millisecond
 * ramp later. Mixing adds the scaled source to a stereo destination, and both mixing and measuring
 * feed a smoothed mean square and a clip flag. All of this state carries over between calls, so
 * the order of calls within a test matters, and many tests make a warm-up call first to use up the
 * initial jump.
 */
#include "engine/QVMixerControls.h"
#include "engine/QVRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

using ControlsPtr = ovelith::QVRecord<QVMixerControls, QVMixerControlsDestroy>;

// Enabled by default, so tests that are not about the switch start with a current gain of 1.
ControlsPtr makeControls(bool enabled = true)
{
    return ControlsPtr(QVMixerControlsCreate(enabled));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Mixes a stereo source of `frames` frames of `value` into a zeroed
// destination and returns the destination.
std::vector<float> mixConstant(QVMixerControls* c, float value, std::uint32_t frames, double rate = 48000)
{
    // At least one frame of storage: an empty call still passes real buffers.
    const std::vector<float> source(2 * std::max<std::size_t>(frames, 1), value);
    // Mixing adds to what is there, so zeros make the result the scaled source alone.
    std::vector<float> destination(source.size(), 0.0f);
    QVMixerControlsMix(c, source.data(), destination.data(), frames, 2, rate);
    return destination;
}

TEST(QVMixerControlsTest, CreationSetsGainsFromTheSwitch)
{
    for (bool enabled : {true, false}) {
        ControlsPtr c = makeControls(enabled);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->enabled.load(), enabled ? 1u : 0u);
        // The switch leaves the target gain alone: a record created off still holds 1 here, and
        // only its current gain starts at 0.
        EXPECT_EQ(c->targetGain.load(), 1.0f);
        EXPECT_EQ(c->currentGain, enabled ? 1.0f : 0.0f);
        EXPECT_EQ(c->rampStarted, 0);
        EXPECT_EQ(c->rms.load(), 0.0f);
        EXPECT_EQ(c->clip.load(), 0);
    }
}

TEST(QVMixerControlsTest, FirstCallJumpsToTheTarget)
{
    ControlsPtr c = makeControls();
    for (float sample : mixConstant(c.get(), 0.5f, 64))
        ASSERT_EQ(sample, 0.5f);

    // Created off, then switched on before the first call: no ramp either.
    ControlsPtr off = makeControls(false);
    QVMixerControlsSetSystemPlaybackEnabled(off.get(), true);
    QVMixerControlsSetGain(off.get(), 0.5f);
    // 0.5 x 0.5 = 0.25 from the first sample, although the current gain was created at 0.
    for (float sample : mixConstant(off.get(), 0.5f, 64))
        ASSERT_EQ(sample, 0.25f);
}

TEST(QVMixerControlsTest, GainChangeRampsOverFiveMilliseconds)
{
    struct Case {
        double rate;
        std::uint32_t rampFrames;
    };
    // Five milliseconds at 44100 Hz are 220.5 frames, cut to 220. At 100 Hz they are half a frame,
    // raised to 1, so a ramp has at least one frame.
    for (const Case& rc : {Case{48000, 240}, Case{44100, 220}, Case{96000, 480}, Case{100, 1}}) {
        ControlsPtr c = makeControls();
        // Uses up the first-call jump at gain 1. Without it the gain of 0 below would apply at
        // once and there would be no ramp to check.
        mixConstant(c.get(), 1.0f, 16, rc.rate);
        QVMixerControlsSetGain(c.get(), 0.0f);
        const std::vector<float> out = mixConstant(c.get(), 1.0f, rc.rampFrames + 16, rc.rate);
        const float step = -1.0f / float(rc.rampFrames);
        // With a one-frame ramp, rampFrames - 2 would wrap around in unsigned arithmetic and index
        // far outside the vector.
        if (rc.rampFrames > 1) {
            // The step is applied before the first frame, so that frame is already at 239/240 for
            // a 240-frame ramp. The last but one is still one step above zero.
            EXPECT_EQ(out[0], 1.0f + step) << rc.rate;
            EXPECT_NEAR(out[2 * (rc.rampFrames - 2)], 1.0f / float(rc.rampFrames), 1e-5) << rc.rate;
            EXPECT_GT(out[2 * (rc.rampFrames - 2) + 1], 0.0f) << rc.rate;
        }
        // The last ramp frame must be exactly 0. Adding up rounded steps could miss that by a
        // little, so the ramp has to end on the target itself.
        for (std::uint32_t i = rc.rampFrames - 1; i < rc.rampFrames + 16; ++i) {
            ASSERT_EQ(out[2 * i], 0.0f) << rc.rate << " frame " << i;
            ASSERT_EQ(out[2 * i + 1], 0.0f) << rc.rate << " frame " << i;
        }
    }
}

TEST(QVMixerControlsTest, SwitchingRampsFromWhereTheGainStands)
{
    ControlsPtr c = makeControls();
    mixConstant(c.get(), 1.0f, 8);
    QVMixerControlsSetSystemPlaybackEnabled(c.get(), false);
    // 120 of the ramp's 240 frames take the gain from 1 to about 0.5.
    mixConstant(c.get(), 1.0f, 120); // half-way down
    const float halfway = c->currentGain;
    EXPECT_NEAR(halfway, 0.5f, 1e-5);
    QVMixerControlsSetSystemPlaybackEnabled(c.get(), true);
    const std::vector<float> out = mixConstant(c.get(), 1.0f, 240);
    // Turning round starts a full ramp of 240 frames over the remaining distance, so each step is
    // about 0.5 / 240, half the size of the steps down. The gain does not jump back to 1 first.
    EXPECT_EQ(out[0], halfway + (1.0f - halfway) / 240.0f);
    EXPECT_EQ(out[2 * 239], 1.0f);
}

TEST(QVMixerControlsTest, EmptyCallStillArmsTheRamp)
{
    ControlsPtr c = makeControls();
    mixConstant(c.get(), 1.0f, 8);
    QVMixerControlsSetGain(c.get(), 0.0f);
    mixConstant(c.get(), 1.0f, 0);
    // The empty call noticed the new target and set up the ramp but used none of its frames. The
    // single frame mixed next therefore gets the first step.
    EXPECT_EQ(c->rampRemaining, 240u);
    const std::vector<float> out = mixConstant(c.get(), 1.0f, 1);
    EXPECT_EQ(out[0], 1.0f - 1.0f / 240.0f);
}

TEST(QVMixerControlsTest, InvalidCallsChangeNothing)
{
    struct Case {
        const char* what;
        std::uint32_t channels;
        std::uint32_t left;
        std::uint32_t right;
        double rate;
        bool nullSource;
    };
    const Case cases[] = {
        {"rate 0", 2, 0, 1, 0.0, false},
        {"negative rate", 2, 0, 1, -48000.0, false},
        {"infinite rate", 2, 0, 1, std::numeric_limits<double>::infinity(), false},
        {"NaN rate", 2, 0, 1, std::nan(""), false},
        {"left out of range", 2, 2, 1, 48000.0, false},
        {"right out of range", 2, 0, 2, 48000.0, false},
        {"no channels", 0, 0, 0, 48000.0, false},
        {"null source", 2, 0, 1, 48000.0, true},
    };
    for (const Case& c : cases) {
        ControlsPtr controls = makeControls();
        // Leaves a change pending, so that a call wrongly let through would show: it would jump to
        // 0.5, and 2.0 x 0.5 = 1.0 would alter the destination, the level and the clip flag.
        QVMixerControlsSetGain(controls.get(), 0.5f);
        const std::vector<float> source(8, 2.0f);
        // A nonzero fill also reveals a call that clears the destination instead of leaving it.
        std::vector<float> destination(8, 0.25f);
        QVMixerControlsMixChannels(controls.get(), c.nullSource ? nullptr : source.data(), destination.data(), 4,
            c.channels, c.left, c.right, c.rate);
        EXPECT_EQ(destination, std::vector<float>(8, 0.25f)) << c.what;
        EXPECT_EQ(controls->rampStarted, 0) << c.what;
        EXPECT_EQ(controls->currentGain, 1.0f) << c.what;
        EXPECT_EQ(controls->meanSquare, 0.0) << c.what;
        EXPECT_EQ(controls->clip.load(), 0) << c.what;
    }
}

TEST(QVMixerControlsTest, SetGainClampsAndIgnoresNonFinite)
{
    struct Case {
        float gain;
        float stored;
    };
    const Case cases[] = {
        {kNaN, 0.75f},
        {kInf, 0.75f},
        {-kInf, 0.75f},
        {-3.0f, 0.0f},
        {-0.0f, 0.0f},
        {12.0f, 10.0f},
        {10.0f, 10.0f},
        {0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        ControlsPtr controls = makeControls();
        // 0.75 differs from the creation value and from both limits, so an ignored gain can be
        // told from a reset or a clamped one. Infinity is ignored, not clamped to 10.
        QVMixerControlsSetGain(controls.get(), 0.75f);
        QVMixerControlsSetGain(controls.get(), c.gain);
        const float stored = controls->targetGain.load();
        EXPECT_EQ(stored, c.stored) << c.gain;
        // -0.0 compares equal to 0.0, so the check above cannot see a stored negative zero; the
        // sign bit can.
        EXPECT_FALSE(std::signbit(stored)) << c.gain;
    }
}

TEST(QVMixerControlsTest, NonFiniteSamplesContributeNothing)
{
    ControlsPtr c = makeControls();
    // Frame 0: NaN left; frame 1: +inf right; frame 2: -inf left; frame 3 clean.
    const std::vector<float> source = {kNaN, 0.5f, 0.25f, kInf, -kInf, -0.5f, 0.125f, 0.125f};
    std::vector<float> destination(8, 0.0f);
    QVMixerControlsMix(c.get(), source.data(), destination.data(), 4, 2, 48000);
    // Only the bad sample is dropped. The other channel of the same frame still arrives.
    EXPECT_EQ(destination, (std::vector<float>{0.0f, 0.5f, 0.25f, 0.0f, 0.0f, -0.5f, 0.125f, 0.125f}));
    // Mixing does not count a non-finite source sample as a clip, whereas measuring does.
    EXPECT_FALSE(QVMixerControlsTakeClip(c.get()));
    // The meter saw only the finite samples.
    const double sum = 0.25 + 0.0625 + 0.25 + 2 * 0.015625;
    const double a = std::exp(4.0 / (48000 * -0.3));
    // The five finite squares add up to 0.59375, but the divisor stays at 8, so dropped samples
    // count as silence. The level started at 0, which leaves just the new block's share, 1 - a.
    EXPECT_DOUBLE_EQ(c->meanSquare, sum * (1 - a) / 8.0);
}

TEST(QVMixerControlsTest, MixPicksChannelsByStride)
{
    ControlsPtr c = makeControls();
    QVMixerControlsSetGain(c.get(), 2.0f);
    const std::vector<float> mono = {0.1f, 0.2f, 0.3f};
    // Starting from ones shows that mixing adds. The mono sample goes to both output channels.
    std::vector<float> destination(6, 1.0f);
    QVMixerControlsMix(c.get(), mono.data(), destination.data(), 3, 1, 48000);
    // Doubling a float is exact, so 2 x 0.1f equals 0.2f and equality is a fair test.
    EXPECT_EQ(destination,
        (std::vector<float>{1.0f + 0.2f, 1.0f + 0.2f, 1.0f + 0.4f, 1.0f + 0.4f, 1.0f + 0.6f, 1.0f + 0.6f}));

    // Four channels: 0 and 1 through Mix, any pair through MixChannels.
    const std::vector<float> quad = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<float> front(4, 0.0f);
    std::vector<float> rear(4, 0.0f);
    QVMixerControlsMix(c.get(), quad.data(), front.data(), 2, 4, 48000);
    // Left is channel 3 and right channel 2, so the pair comes out swapped: frame 0 gives 4 x 2
    // and 3 x 2.
    QVMixerControlsMixChannels(c.get(), quad.data(), rear.data(), 2, 4, 3, 2, 48000);
    EXPECT_EQ(front, (std::vector<float>{2, 4, 10, 12}));
    EXPECT_EQ(rear, (std::vector<float>{8, 6, 16, 14}));
}

// The stereo path runs vectorised; every other channel layout takes the
// frame-by-frame path. Both must give the same samples and levels for the
// same input, across ramps that end inside a block and odd block lengths.
TEST(QVMixerControlsTest, StereoPathMatchesFrameByFramePath)
{
    std::minstd_rand random(7);
    // Reaches beyond full scale so that some samples can clip.
    std::uniform_real_distribution<float> sample(-1.2f, 1.2f);
    ControlsPtr fast = makeControls();
    ControlsPtr reference = makeControls();
    // A ramp takes 220 frames at 44100 Hz. The one to 0.3 uses 7 frames in the second block and
    // ends after 213 of the third; the one to 2.5 ends inside the 513-frame block. The one to 0 is
    // cut short after 3 frames by a new target.
    const float gains[] = {1.0f, 0.3f, 0.3f, 2.5f, 0.0f, 1.0f};
    const std::uint32_t lengths[] = {1, 7, 250, 513, 3, 64};
    for (int block = 0; block < 6; ++block) {
        const std::uint32_t n = lengths[block];
        std::vector<float> stereo(2 * std::size_t(n));
        std::vector<float> padded(3 * std::size_t(n)); // same pair with a third channel between frames
        for (std::uint32_t i = 0; i < n; ++i) {
            stereo[2 * i] = padded[3 * i] = sample(random);
            stereo[2 * i + 1] = padded[3 * i + 1] = sample(random);
            // So far above full scale that reading this channel by mistake would upset the
            // samples, the level and the clip flag.
            padded[3 * i + 2] = 99.0f;
        }
        // Both indices are the right channel of frame 2: 2 x 2 + 1 and 3 x 2 + 1.
        if (block == 2)
            stereo[5] = padded[7] = kNaN;
        std::vector<float> fastOut(2 * std::size_t(n), 0.5f);
        std::vector<float> referenceOut(2 * std::size_t(n), 0.5f);
        QVMixerControlsSetGain(fast.get(), gains[block]);
        QVMixerControlsSetGain(reference.get(), gains[block]);
        QVMixerControlsMix(fast.get(), stereo.data(), fastOut.data(), n, 2, 44100);
        QVMixerControlsMixChannels(reference.get(), padded.data(), referenceOut.data(), n, 3, 0, 1, 44100);
        ASSERT_EQ(fastOut, referenceOut) << "block " << block;
        // Output samples must match exactly, but the level may differ by rounding, since the two
        // paths may add the squares in a different order.
        ASSERT_NEAR(fast->meanSquare, reference->meanSquare, 1e-12 * reference->meanSquare) << "block " << block;
        // Taking the flag also clears it, so each block is compared on its own clips.
        ASSERT_EQ(QVMixerControlsTakeClip(fast.get()), QVMixerControlsTakeClip(reference.get())) << "block " << block;
    }
}

TEST(QVMixerControlsTest, ClipAtFullScaleIsTakenOnce)
{
    struct Case {
        float peak;
        bool clips;
    };
    // 0.99999994f is the largest float below 1, which puts the limit at exactly 1.0, with either
    // sign.
    for (const Case& c : {Case{1.0f, true}, Case{-1.0f, true}, Case{0.99999994f, false}, Case{1.5f, true}})
        for (std::size_t position : {std::size_t(13), std::size_t(17)}) { // inside a 4-sample group, and in the tail
            // Nine stereo frames are 18 samples: four groups of four and a tail of two. Index 13
            // falls in the last group, 17 in the tail.
            std::vector<float> buffer(2 * 9, 0.25f);
            buffer[position] = c.peak;
            ControlsPtr mixed = makeControls();
            std::vector<float> destination(buffer.size(), 0.0f);
            QVMixerControlsMix(mixed.get(), buffer.data(), destination.data(), 9, 2, 48000);
            // A second record keeps the flag raised by measuring apart from the one raised by
            // mixing.
            ControlsPtr measured = makeControls();
            QVMixerControlsMeasure(measured.get(), buffer.data(), 9, 48000);
            for (QVMixerControls* controls : {mixed.get(), measured.get()}) {
                EXPECT_EQ(QVMixerControlsTakeClip(controls), c.clips) << c.peak;
                EXPECT_FALSE(QVMixerControlsTakeClip(controls)) << c.peak;
            }
        }
}

TEST(QVMixerControlsTest, MeasureCountsNonFiniteAsClipButNotInTheLevel)
{
    // One position each in the first group of four, the second group and the tail.
    for (std::size_t position : {std::size_t(0), std::size_t(5), std::size_t(17)}) {
        std::vector<float> buffer(18, 0.5f);
        buffer[position] = kNaN;
        ControlsPtr c = makeControls();
        QVMixerControlsMeasure(c.get(), buffer.data(), 9, 48000);
        EXPECT_TRUE(QVMixerControlsTakeClip(c.get())) << position;
        // 17 squares of 0.5 over a divisor of all 18 samples.
        const double a = std::exp(9.0 / (48000 * -0.3));
        EXPECT_DOUBLE_EQ(c->meanSquare, 17 * 0.25 * (1 - a) / 18.0) << position;
    }
}

TEST(QVMixerControlsTest, OverflowThroughTheGainClipsAndTheMeterRecovers)
{
    // The largest finite sample through gain 10 is an infinity in the mix: on
    // the ramp, in the steady stereo kernel and in the frame-by-frame path.
    struct Case {
        const char* path;
        std::uint32_t channels;
        std::uint32_t right;
        bool ramping;
    };
    for (const Case& path : {Case{"ramp", 2, 1, true}, Case{"stereo", 2, 1, false}, Case{"strided", 3, 2, false}}) {
        ControlsPtr c = makeControls();
        QVMixerControlsSetGain(c.get(), 10.0f);
        std::vector<float> source(path.channels * 512, 0.05f);
        std::vector<float> destination(2 * 512, 0.0f);
        if (path.ramping)
            QVMixerControlsSetGain(c.get(), 1.0f); // the first call jumps there; the next ramps back to 10
        QVMixerControlsMixChannels(
            c.get(), source.data(), destination.data(), 512, path.channels, 0, path.right, 48000);
        // Starts the ramp in the first case. In the other two the gain is already 10, so nothing
        // changes and the steady path runs.
        QVMixerControlsSetGain(c.get(), 10.0f);
        // Discards any earlier clip, so the check below answers for the overflowing block alone.
        QVMixerControlsTakeClip(c.get());
        // Frame 3 lies inside the ramp, where the gain is already 1 + 4 x 9 / 240 = 1.15, enough
        // to push the largest float to infinity.
        source[path.channels * 3] = std::numeric_limits<float>::max();
        QVMixerControlsMixChannels(
            c.get(), source.data(), destination.data(), 512, path.channels, 0, path.right, 48000);
        EXPECT_TRUE(QVMixerControlsTakeClip(c.get())) << path.path;
        source[path.channels * 3] = 0.05f;
        for (int n = 0; n < 100; ++n) // about 1 s: the level settles at 0.5
            QVMixerControlsMixChannels(
                c.get(), source.data(), destination.data(), 512, path.channels, 0, path.right, 48000);
        // Had the infinity entered the mean square, smoothing could never bring it down again. The
        // destination keeps adding up over these calls while the level stays at 0.05 x 10, so the
        // meter reads the scaled source, not the accumulated mix.
        EXPECT_NEAR(QVMixerControlsReadRMS(c.get()), 0.5f, 0.02f) << path.path;
    }
}

TEST(QVMixerControlsTest, MeterSmoothsWithAFixedTimeConstant)
{
    ControlsPtr c = makeControls();
    mixConstant(c.get(), 0.5f, 0);
    EXPECT_EQ(c->meanSquare, 0.0);
    EXPECT_EQ(QVMixerControlsReadRMS(c.get()), 0.0f);

    mixConstant(c.get(), 0.5f, 512);
    // The weight of the old level depends on the block's duration: exp(-512 / 14400), or 0.965.
    // Two blocks of 256 frames would fade it just as much as one of 512. Smoothing works on
    // squares and the root comes last, giving about 0.093 here.
    const double a = std::exp(512.0 / (48000 * -0.3));
    EXPECT_NEAR(a, 0.96507, 1e-5);
    EXPECT_DOUBLE_EQ(c->meanSquare, 0.25 * (1 - a));
    EXPECT_EQ(QVMixerControlsReadRMS(c.get()), float(std::sqrt(0.25 * (1 - a))));

    // A steady full-scale sine on both channels settles at 1/sqrt(2).
    ControlsPtr sine = makeControls();
    std::vector<float> block(2 * 512);
    // Runs on across blocks, so the sine has no break at their edges.
    std::uint64_t t = 0;
    for (int n = 0; n < 200; ++n) { // about 2.1 s
        for (std::size_t i = 0; i < 512; ++i, ++t)
            block[2 * i] = block[2 * i + 1] = float(std::sin(2 * std::numbers::pi * 1000.0 * double(t) / 48000.0));
        QVMixerControlsMeasure(sine.get(), block.data(), 512, 48000);
    }
    // 200 blocks are about seven time constants, which leaves less than 0.1 % of the starting
    // error in the mean square.
    EXPECT_NEAR(QVMixerControlsReadRMS(sine.get()), 0.70711f, 1e-3);
}

TEST(QVMixerControlsTest, NullRecordIsHarmless)
{
    float buffer[4] = {};
    QVMixerControlsSetSystemPlaybackEnabled(nullptr, true);
    QVMixerControlsSetGain(nullptr, 1.0f);
    QVMixerControlsMix(nullptr, buffer, buffer, 2, 2, 48000);
    QVMixerControlsMeasure(nullptr, buffer, 2, 48000);
    // Without a record, the two readers answer as a new one would: no level and no clip.
    EXPECT_EQ(QVMixerControlsReadRMS(nullptr), 0.0f);
    EXPECT_FALSE(QVMixerControlsTakeClip(nullptr));
    QVMixerControlsDestroy(nullptr);
}

} // namespace
