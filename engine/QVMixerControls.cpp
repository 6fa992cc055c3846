/*
 * Mixes audio into a stereo destination through a gain that can move frame by frame, and turns the
 * energy and peak of what was added into a smoothed level and a clip flag. A mixing call reads the
 * switch and gain once, arms a ramp if the effective target changed, handles the ramp's frames
 * singly and gives the remainder to the stereo kernel at a constant gain. Measuring skips the gain
 * and joins at the same publishing step, so both paths feed one running mean square.
 */
#include "engine/QVMixerControls.h"

#include "engine/StereoScan.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace {

using namespace ovelith;

// Enough for these atomics: none of them announces other memory, so no ordering between them is
// needed.
constexpr auto relaxed = std::memory_order_relaxed;

// What a block added, for the meter.
using BlockLevel = stereo::Level;

// Once per call, before any frame: the first call jumps to the target, every
// later change of the effective target starts a 5 ms linear ramp from where
// the gain stands.
void armRamp(QVMixerControls& c, float target, double sampleRate)
{
    if (c.rampStarted == 0) {
        c.currentGain = target;
        c.rampTarget = target;
        c.rampStarted = 1;
        return;
    }
    // Compared with the ramp's end, not with currentGain; otherwise a ramp still running would be
    // restarted at each call and stretch out.
    if (target == c.rampTarget)
        return;
    // At least one frame, so the division below is defined, and at most 2^31 - 1, so the cast
    // fits. At 48000 Hz the ramp has 240 frames, and going from 0 to 1 adds 1/240 per frame. A new
    // target in mid-ramp gets the full length again.
    const double length = std::clamp(0.005 * sampleRate, 1.0, 2147483647.0);
    const auto frames = static_cast<std::uint32_t>(length);
    c.rampTarget = target;
    c.rampStep = (target - c.currentGain) / static_cast<float>(frames);
    c.rampRemaining = frames;
}

// Taken before a frame is scaled, so the first frame after a change moves.
inline void stepRamp(QVMixerControls& c)
{
    c.currentGain += c.rampStep;
    // Landing exactly on the target drops the rounding error of the repeated additions. The caller
    // must check that rampRemaining is not 0, or the decrement would wrap.
    if (--c.rampRemaining == 0)
        c.currentGain = c.rampTarget;
}

inline float scaled(float sample, float gain)
{
    // Tested before the multiplication, because NaN or infinity times a gain of 0 is still NaN.
    return stereo::isFiniteSample(sample) ? sample * gain : 0.0f;
}

inline void addFrame(float* destination, float lo, float ro, BlockLevel& level)
{
    destination[0] += lo;
    destination[1] += ro;
    // Metered from the added values, not from the destination, which may already hold other audio.
    // Squares are taken in double, where the square of a finite float cannot overflow.
    level.peak = std::max({level.peak, std::fabs(lo), std::fabs(ro)});
    level.sum += static_cast<double>(lo) * static_cast<double>(lo) + static_cast<double>(ro) * static_cast<double>(ro);
}

void publish(QVMixerControls& c, std::uint32_t frames, double sum, float peak, double sampleRate)
{
    // QVMixerControlsMeasure relies on this check for its rate. With zero frames the smoother
    // would compute 0 / 0, and the NaN would stay in meanSquare.
    if (frames == 0 || !(std::isfinite(sampleRate) && sampleRate > 0.0))
        return;
    // A finite sample can still overflow through the gain: such a block is a
    // clip, and the meter holds rather than keep an infinity for good.
    if (!std::isfinite(sum)) {
        c.clip.store(1, relaxed);
        return;
    }
    // One-pole smoother, 0.3 s time constant whatever the block length.
    const double a = std::exp(static_cast<double>(frames) / (sampleRate * -0.3));
    // The sum covers two channels, hence 2 x frames. For 480 frames at 48000 Hz, a = exp(-1/30),
    // about 0.967. Starting from 0, a block of constant 0.5 on both sides (mean square 0.25) gives
    // about 0.0082, an RMS of about 0.09.
    c.meanSquare = a * c.meanSquare + sum * (1.0 - a) / (2.0 * frames);
    c.rms.store(static_cast<float>(std::sqrt(c.meanSquare)), relaxed);
    if (peak >= 1.0f)
        c.clip.store(1, relaxed);
}

} // namespace

QVMixerControls* QVMixerControlsCreate(bool enabled) noexcept
{
    hal::expectMainThread("QVMixerControlsCreate");
    auto* c = new (std::nothrow) QVMixerControls{};
    if (c == nullptr)
        return nullptr;
    c->enabled.store(enabled ? 1u : 0u, relaxed);
    c->targetGain.store(1.0f, relaxed);
    c->currentGain = enabled ? 1.0f : 0.0f;
    return c;
}

void QVMixerControlsDestroy(QVMixerControls* controls) noexcept
{
    hal::expectMainThread("QVMixerControlsDestroy");
    delete controls;
}

void QVMixerControlsSetSystemPlaybackEnabled(QVMixerControls* controls, bool enabled) noexcept
{
    hal::expectMainThread("QVMixerControlsSetSystemPlaybackEnabled");
    if (controls != nullptr)
        controls->enabled.store(enabled ? 1u : 0u, relaxed);
}

void QVMixerControlsSetGain(QVMixerControls* controls, float gain) noexcept
{
    hal::expectMainThread("QVMixerControlsSetGain");
    if (controls == nullptr || !std::isfinite(gain))
        return;
    // Written out rather than std::max: -0.0 must become +0.0.
    controls->targetGain.store(gain > 0.0f ? std::min(gain, 10.0f) : 0.0f, relaxed);
}

void QVMixerControlsMixChannels(QVMixerControls* controls, const float* source, float* destination,
    std::uint32_t frames, std::uint32_t sourceChannels, std::uint32_t leftChannel, std::uint32_t rightChannel,
    double sampleRate) noexcept
{
    if (controls == nullptr || source == nullptr || destination == nullptr || leftChannel >= sourceChannels
        || rightChannel >= sourceChannels || !(std::isfinite(sampleRate) && sampleRate > 0.0))
        return;
    QVMixerControls& c = *controls;
    // Switching off is a target of 0, so it fades like a gain change, while targetGain keeps its
    // value for when the stage is switched on again.
    const float target = c.enabled.load(relaxed) != 0 ? c.targetGain.load(relaxed) : 0.0f;
    armRamp(c, target, sampleRate);

    BlockLevel level;
    std::uint32_t i = 0;
    // A block shorter than the ramp leaves the rest to the next call: of 240 ramp frames, a
    // 128-frame block uses 128 and 112 remain. A 512-frame block finishes the ramp and leaves 272
    // frames for the steady path.
    for (; i < frames && c.rampRemaining != 0; ++i) {
        stepRamp(c);
        const float* frame = source + std::size_t(i) * sourceChannels;
        addFrame(destination + 2 * std::size_t(i), scaled(frame[leftChannel], c.currentGain),
            scaled(frame[rightChannel], c.currentGain), level);
    }
    if (i < frames) {
        const float gain = c.currentGain;
        BlockLevel steady;
        // This layout already matches the destination's, so the kernel can read the source without
        // a gathering copy.
        if (sourceChannels == 2 && leftChannel == 0 && rightChannel == 1) {
            steady = stereo::mix(
                source + 2 * std::size_t(i), destination + 2 * std::size_t(i), 2 * std::size_t(frames - i), gain);
        } else {
            // Any other pair (a mono input on both sides, a pair of a larger
            // device) through the same kernel, gathered into stereo frames a
            // chunk at a time.
            constexpr std::uint32_t kChunk = 256;
            // A fixed stack array keeps the audio thread from allocating for any block size: 600
            // frames pass as 256, 256 and 88.
            float pairs[2 * kChunk];
            while (i < frames) {
                const std::uint32_t n = std::min(kChunk, frames - i);
                for (std::uint32_t k = 0; k < n; ++k) {
                    const float* frame = source + std::size_t(i + k) * sourceChannels;
                    pairs[2 * k] = frame[leftChannel];
                    pairs[2 * k + 1] = frame[rightChannel];
                }
                const BlockLevel part = stereo::mix(pairs, destination + 2 * std::size_t(i), 2 * std::size_t(n), gain);
                // Sums add and peaks take the maximum, so the meter sees one block however it was
                // split into chunks.
                steady.sum += part.sum;
                steady.peak = std::max(steady.peak, part.peak);
                i += n;
            }
        }
        level.sum += steady.sum;
        level.peak = std::max(level.peak, steady.peak);
    }
    publish(c, frames, level.sum, level.peak, sampleRate);
}

void QVMixerControlsMix(QVMixerControls* controls, const float* source, float* destination, std::uint32_t frames,
    std::uint32_t sourceChannels, double sampleRate) noexcept
{
    // A source count of 0 also gets index 1 here and is then turned away by the channel check in
    // QVMixerControlsMixChannels.
    const std::uint32_t right = sourceChannels == 1 ? 0 : 1;
    QVMixerControlsMixChannels(controls, source, destination, frames, sourceChannels, 0, right, sampleRate);
}

void QVMixerControlsMeasure(
    QVMixerControls* controls, const float* buffer, std::uint32_t frames, double sampleRate) noexcept
{
    if (controls == nullptr || buffer == nullptr)
        return;
    // The kernel counts samples, not frames, hence the factor 2. The ramp fields are not touched
    // on this path.
    const BlockLevel level = stereo::measure(buffer, 2 * std::size_t(frames));
    publish(*controls, frames, level.sum, level.peak, sampleRate);
}

float QVMixerControlsReadRMS(const QVMixerControls* controls) noexcept
{
    hal::expectMainThread("QVMixerControlsReadRMS");
    return controls != nullptr ? controls->rms.load(relaxed) : 0.0f;
}

bool QVMixerControlsTakeClip(QVMixerControls* controls) noexcept
{
    hal::expectMainThread("QVMixerControlsTakeClip");
    // Reading and clearing in one atomic step matters: with a separate load and store, a clip set
    // between the two would be erased unreported.
    return controls != nullptr && controls->clip.exchange(0, relaxed) != 0;
}
