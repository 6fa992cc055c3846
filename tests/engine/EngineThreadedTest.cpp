// The whole engine on the virtual system's real clock threads for ten
// seconds per case: every device on its own thread, the monitoring output's
// clock 0.1 % fast and then 0.1 % slow. The mix and the monitor hold every
// strip, the monitor never goes silent once running, and no audio thread
// allocates or locks.

#include "tests/engine/EngineRig.h"
#include "tests/support/AudioThreadCounters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;
using namespace std::chrono_literals;

class EngineThreads : public ::testing::TestWithParam<double> {};

// The quietest 10 ms of a stereo recording, as RMS over both channels.
double quietestStretch(const std::vector<float>& recording, std::size_t stretchFrames)
{
    double quietest = INFINITY;
    for (std::size_t start = 0; start + stretchFrames * 2 <= recording.size(); start += stretchFrames * 2) {
        double squares = 0;
        for (std::size_t i = start; i < start + stretchFrames * 2; ++i)
            squares += double(recording[i]) * recording[i];
        quietest = std::min(quietest, std::sqrt(squares / double(stretchFrames * 2)));
    }
    return quietest;
}

TEST_P(EngineThreads, TenSecondsOnRealClocks)
{
    const double driftPPM = GetParam();
    EngineRig rig(hal::VirtualClock::realTime, driftPPM);
    const auto headphones = rig.device("headphones");
    AudioThreadCounter counter;
    rig.start();
    std::this_thread::sleep_for(7s);
    rig.system->startRecording(rig.mixer, 48000 * 3);
    rig.system->startRecording(headphones, 44100 * 3);
    std::this_thread::sleep_for(3s);
    rig.stop();

    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);

    const auto mix = rig.system->recording(rig.mixer);
    expectMixHoldsTheStrips(mix, 2, EngineRig::mixerRate);
    const auto monitor = rig.system->recording(headphones);
    ASSERT_GE(monitor.size(), 2u * 44100 * 2) << "the monitoring device hardly ran";
    // Three tones of 0.2 give an RMS near 0.245; a gap would be silence.
    EXPECT_GT(quietestStretch(monitor, 441), 0.1);
    expectMixHoldsTheStrips(monitor, 2, 44100 * (1 + driftPPM / 1e6));
}

INSTANTIATE_TEST_SUITE_P(FastAndSlowMonitor, EngineThreads, ::testing::Values(1000.0, -1000.0));

} // namespace
