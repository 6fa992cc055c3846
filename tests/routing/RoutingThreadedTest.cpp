// The routing engine driving the whole engine on the virtual system's real
// clock threads: a permission-gated start, two strips on devices at 44.1 and
// 96 kHz, monitoring on a 44.1 kHz output, transpose +3, gains and mutes
// changed live, a device unplugged and plugged in again, and a stop. No
// audio thread allocates or locks, the threads meet without a race, and the
// mix output carries what the settings say at the end.

#include "devices/DeviceQueries.h"
#include "platform/CompanionDeviceUIDs.h"
#include "routing/MixerRouting.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;
using namespace std::chrono_literals;

constexpr float amplitude = 0.2f;
constexpr double systemAudioHz = 1000;
constexpr double microphoneHz = 440;
constexpr double interfaceLeftHz = 550;
constexpr double interfaceRightHz = 660;

std::vector<hal::VirtualDeviceDefinition> devices()
{
    auto internal = deviceDefinition(std::string(hal::kInternalMixerDeviceUID), 48000, 512, 2, 2);
    internal.input = hal::SignalSource::sine(systemAudioHz, amplitude);
    auto microphone = deviceDefinition("microphone", 44100, 441, 1, 0);
    microphone.input = hal::SignalSource::sine(microphoneHz, amplitude);
    auto interface = deviceDefinition("interface", 96000, 1024, 4, 0);
    interface.input = hal::SignalSource::tones(
        {{220, amplitude}, {330, amplitude}, {interfaceLeftHz, amplitude}, {interfaceRightHz, amplitude}});
    auto headphones = deviceDefinition("headphones", 44100, 512, 0, 2);
    return {internal, microphone, interface, headphones};
}

// Waits on the main thread, running its tasks as the window's event loop
// would.
void runMainThread(InstalledVirtualSystem& system, std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        system.mainQueue->runPending();
        std::this_thread::sleep_for(5ms);
    }
}

AudioInputDevice input(std::string_view uid)
{
    const auto inputs = fetchAudioInputDevices();
    return *std::find_if(
        inputs.begin(), inputs.end(), [uid](const AudioInputDevice& device) { return device.uid == uid; });
}

// The level of `frequency` in dB relative to the strips' amplitude over the
// last second of `channel`.
double levelDb(const std::vector<float>& recording, double sampleRate, std::uint32_t channel, double frequency)
{
    const auto frames = static_cast<std::size_t>(sampleRate);
    const std::size_t first = recording.size() / 2 - frames;
    const auto samples = channelSamples(recording, 2, channel, first, frames);
    return decibels(fitSine(samples, frequency, sampleRate, first).amplitude / amplitude);
}

// As levelDb, for a tone that may arrive a little off its frequency: a
// hardware strip follows its device's clock at a speed corrected by up to
// 1 %, and over a whole second even a tenth of that detunes the fit. The
// strongest fit within that range.
double followedLevelDb(const std::vector<float>& recording, double sampleRate, std::uint32_t channel, double frequency)
{
    double strongest = -std::numeric_limits<double>::infinity();
    for (int step = -40; step <= 40; ++step)
        strongest = std::max(strongest, levelDb(recording, sampleRate, channel, frequency * (1 + step * 0.00025)));
    return strongest;
}

TEST(RoutingThreads, AConsoleSessionOnRealClocks)
{
    InstalledVirtualSystem system(hal::VirtualClock::realTime, devices());
    MixerRouting routing;
    const auto mixer = system.device(hal::kInternalMixerDeviceUID);
    const AudioThreadCounter counter;

    routing.startWithPermission();
    runMainThread(system, 100ms);
    ASSERT_TRUE(routing.isRunning()) << routing.errorMessage().value_or("");

    // What the window hands over once the mixer runs.
    std::vector<HardwareStripConfiguration> strips{
        {.id = "mic", .deviceUID = "microphone", .left = 0, .right = 0, .gainDB = 0, .muted = false},
        {.id = "line", .deviceUID = "interface", .left = 2, .right = 3, .gainDB = 0, .muted = false},
    };
    routing.configureHardwareStrips(strips);
    routing.updateHardwareInputs({input("microphone"), input("interface")});
    routing.updateMonitoringOutput(fetchAudioOutputDevices().at(0), false);
    routing.setTranspose(3);
    EXPECT_EQ(routing.hardwareInputErrorMessage(), std::nullopt);
    EXPECT_EQ(routing.monitoringErrorMessage(), std::nullopt);
    EXPECT_EQ(routing.transposeErrorMessage(), std::nullopt);
    runMainThread(system, 1s);

    // Live changes: no restart.
    const auto* context = routing.registration()->context.get();
    strips[0].gainDB = -6;
    strips[1].muted = true;
    routing.configureHardwareStrips(strips);
    runMainThread(system, 500ms);
    strips[1].muted = false;
    routing.configureHardwareStrips(strips);
    routing.setSystemGainDB(-3);
    EXPECT_EQ(routing.registration()->context.get(), context);

    // The interface is unplugged and comes back under a new id; the window
    // passes the fresh device list on.
    system->reconnectDevice(system.device("interface"));
    routing.updateHardwareInputs({input("microphone"), input("interface")});
    EXPECT_EQ(routing.hardwareInputErrorMessage(), std::nullopt);
    runMainThread(system, 2s);
    for (int check = 0; check < 3; ++check) {
        routing.checkOutputConfiguration();
        (void)routing.readMeters();
        runMainThread(system, 300ms);
    }
    system->startRecording(mixer, 48000 * 2);
    runMainThread(system, 2500ms);
    const auto meters = routing.readMeters();
    routing.stopAndReportError();
    EXPECT_EQ(routing.errorMessage(), std::nullopt);
    EXPECT_FALSE(routing.isRunning());

    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.systemCalls, 0u);
    EXPECT_GT(meters.outputRMS, 0.1f);

    // Real threads on a loaded machine meet irregularly, so a reader may come
    // up short now and then: the tones must be there, on their sides, at
    // about their levels, and System Audio only transposed.
    if (kUnderThreadSanitizer)
        return; // the session ran for its races; its audio is judged in the other builds
    const auto recording = system->recording(mixer);
    ASSERT_GE(recording.size(), 2u * 48000 * 2 * 9 / 10) << "the mixer hardly ran";
    const double transposedHz = systemAudioHz * std::pow(2.0, 3.0 / 12);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const double interfaceHz = channel == 0 ? interfaceLeftHz : interfaceRightHz;
        const double otherInterfaceHz = channel == 0 ? interfaceRightHz : interfaceLeftHz;
        EXPECT_NEAR(followedLevelDb(recording, 48000, channel, microphoneHz), -6, 3) << "channel " << channel;
        EXPECT_NEAR(followedLevelDb(recording, 48000, channel, interfaceHz), 0, 3) << "channel " << channel;
        EXPECT_NEAR(levelDb(recording, 48000, channel, transposedHz), -3, 3) << "channel " << channel;
        EXPECT_LT(levelDb(recording, 48000, channel, systemAudioHz), -40) << "untransposed, channel " << channel;
        EXPECT_LT(levelDb(recording, 48000, channel, otherInterfaceHz), -40) << "other side, channel " << channel;
    }
}

} // namespace
