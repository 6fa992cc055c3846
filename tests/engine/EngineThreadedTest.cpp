// The whole engine on the virtual system's real clock threads for ten
// seconds per case: every device on its own thread, the monitoring output's
// clock 0.1 % fast and then 0.1 % slow. Every strip reaches the mix and the
// monitor, the threads meet without a race, and no audio thread allocates or
// locks.

#include "tests/engine/EngineRig.h"
#include "tests/support/AudioThreadCounters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;
using namespace std::chrono_literals;

class EngineThreads : public ::testing::TestWithParam<double> {};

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
    EXPECT_EQ(counts.systemCalls, 0u);

    // Real threads on a loaded machine meet irregularly, so a reader may come
    // up short now and then (levels are the manual-clock run's business):
    // here every strip must reach the mix and the monitor on its own side.
    constexpr double reached = 40;
    expectMixHoldsTheStrips(rig.system->recording(rig.mixer), 2, EngineRig::mixerRate, reached);
    const auto monitor = rig.system->recording(headphones);
    ASSERT_GE(monitor.size(), 2u * 44100 * 2) << "the monitoring device hardly ran";
    expectMixHoldsTheStrips(monitor, 2, 44100 * (1 + driftPPM / 1e6), reached);
}

INSTANTIATE_TEST_SUITE_P(FastAndSlowMonitor, EngineThreads, ::testing::Values(1000.0, -1000.0));

} // namespace
