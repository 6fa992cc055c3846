// Half an hour of audio through the whole engine on the manual clock, with
// the monitoring output's clock 0.1 % fast and then 0.1 % slow: the mix
// holds every strip, and once the monitor ring has settled it never runs dry
// and never jumps. And a minute with the input devices' clocks 0.5 % off the
// mixer's: every frame they capture reaches the mix.

#include "tests/engine/EngineRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace {

using namespace ovelith;
using namespace ovelith::test;

class EngineDrift : public ::testing::TestWithParam<double> {};

TEST_P(EngineDrift, MonitorRingHoldsItsBacklogForHalfAnHour)
{
    const double driftPPM = GetParam();
    EngineRig rig(hal::VirtualClock::manual, driftPPM);
    rig.start();
    const auto headphones = rig.device("headphones");
    const QVMonitorRing& ring = *rig.monitoring->tap->ring;

    constexpr double step = 0.01; // seconds of device time between looks at the ring
    constexpr double settle = 60;
    constexpr double duration = 30 * 60;
    constexpr double recorded = 2;
    const double setPoint = ring.latencyFrames - 24.0;
    std::uint64_t underruns = 0;
    std::uint64_t jumps = 0;
    double lowest = INFINITY;
    double highest = -INFINITY;
    double backlogSum = 0;
    std::uint64_t looks = 0;
    std::vector<std::uint64_t> readerUnderruns;

    for (double time = 0; time < duration; time += step) {
        if (time < settle && time + step >= settle) {
            for (const auto& reader : rig.context->readers)
                readerUnderruns.push_back(reader->underrunCalls);
        }
        if (time < duration - recorded && time + step >= duration - recorded) {
            rig.system->startRecording(rig.mixer, static_cast<std::uint64_t>(EngineRig::mixerRate * recorded) + 1024);
            rig.system->startRecording(headphones, static_cast<std::uint64_t>(44100 * recorded) + 1024);
        }
        const double position = ring.readPosition;
        const auto cycles = rig.system->cycleCount(headphones);
        rig.system->advance(step);
        if (time < settle)
            continue;
        // Each monitoring cycle moves the read position by its frames times
        // the ratio, corrected by at most 0.3 %; a resync moves it by far more.
        const double expected = double(rig.system->cycleCount(headphones) - cycles) * 512 * ring.ratio;
        if (std::abs(ring.readPosition - position - expected) > 0.004 * expected + 1)
            ++jumps;
        if (ring.started == 0)
            ++underruns;
        const double backlog = double(ring.writeIndex.load()) - ring.readPosition;
        lowest = std::min(lowest, backlog);
        highest = std::max(highest, backlog);
        backlogSum += backlog;
        ++looks;
    }

    EXPECT_EQ(underruns, 0u);
    EXPECT_EQ(jumps, 0u);
    for (const auto& capture : rig.captures)
        EXPECT_EQ(capture->context()->droppedFrames, 0u) << capture->device.name;
    std::cout << "[ drift " << driftPPM << " ppm ] settled backlog " << lowest << " … " << highest << " (mean "
              << backlogSum / looks << ") frames, set point " << setPoint << ", latency " << ring.latencyFrames
              << "; drift correction " << ring.drift << "; short reads after settling:";
    // Input rings run without a pre-roll, so a reader may come up short
    // where two device clocks' cycles meet badly; it is counted, not an error.
    for (std::size_t i = 0; i < readerUnderruns.size(); ++i)
        std::cout << " " << rig.captures[i]->device.name << " "
                  << rig.context->readers[i]->underrunCalls - readerUnderruns[i];
    std::cout << "\n";

    expectMixHoldsTheStrips(rig.system->recording(rig.mixer), 2, EngineRig::mixerRate, 0.1);
    // The monitoring device plays the same mix at its own, drifting clock.
    expectMixHoldsTheStrips(rig.system->recording(headphones), 2, 44100 * (1 + driftPPM / 1e6), 0.1);
}

INSTANTIATE_TEST_SUITE_P(FastAndSlowMonitor, EngineDrift, ::testing::Values(1000.0, -1000.0));

class InputClockDrift : public ::testing::TestWithParam<EngineRig::InputClocks> {};

TEST_P(InputClockDrift, EveryCapturedFrameReachesTheMix)
{
    const auto clocks = GetParam();
    EngineRig rig(hal::VirtualClock::manual, 0, clocks);
    rig.start();
    constexpr double duration = 60;
    constexpr double recorded = 2;
    for (double time = 0; time < duration; time += 0.1) {
        if (time < duration - recorded && time + 0.1 >= duration - recorded)
            rig.system->startRecording(rig.mixer, static_cast<std::uint64_t>(EngineRig::mixerRate * recorded));
        rig.system->advance(0.1);
    }

    for (const auto& capture : rig.captures)
        EXPECT_EQ(capture->context()->droppedFrames, 0u) << capture->device.name << ": frames the ring had no room for";
    for (std::size_t i = 0; i < rig.context->readers.size(); ++i) {
        const auto& reader = *rig.context->readers[i];
        const auto& name = rig.captures[i]->device.name;
        EXPECT_EQ(reader.underrunCalls, 0u) << name << ": reads the ring could not serve";
        EXPECT_EQ(reader.driftResampler->discardedFrames, 0u) << name << ": frames cut from a full ring";
        EXPECT_GT(reader.readFrames, (duration - 1) * reader.source.format.mSampleRate) << name;
    }

    // Each strip at its level, at the frequency its device's clock gives it.
    const auto& mix = rig.system->recording(rig.mixer);
    const auto frames = static_cast<std::size_t>(EngineRig::mixerRate);
    ASSERT_GE(mix.size(), 2 * frames);
    const std::size_t first = mix.size() / 2 - frames;
    const double microphone = EngineRig::microphoneHz * (1 + clocks.microphoneDriftPPM / 1e6);
    const double interface = 1 + clocks.interfaceDriftPPM / 1e6;
    const struct {
        std::uint32_t channel;
        double frequency;
    } strips[] = {
        {0, EngineRig::systemAudioHz},
        {0, microphone},
        {1, microphone},
        {0, EngineRig::interfaceLeftHz * interface},
        {1, EngineRig::interfaceRightHz * interface},
    };
    for (const auto& strip : strips) {
        const auto samples = channelSamples(mix, 2, strip.channel, first, frames);
        const double level
            = decibels(fitSine(samples, strip.frequency, EngineRig::mixerRate, first).amplitude / EngineRig::amplitude);
        EXPECT_NEAR(level, 0, 0.1) << strip.frequency << " Hz on channel " << strip.channel;
    }
}

INSTANTIATE_TEST_SUITE_P(HalfAPercentOff, InputClockDrift,
    ::testing::Values(EngineRig::InputClocks{44100, 5000, -5000}, EngineRig::InputClocks{44100, -5000, 5000},
        EngineRig::InputClocks{48000, 5000, -5000}, EngineRig::InputClocks{48000, -5000, 5000}));

} // namespace
