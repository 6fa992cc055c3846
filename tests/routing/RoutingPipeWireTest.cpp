// The routing engine on a private PipeWire daemon that is killed and started
// again while a microphone strip is configured: the window's part (device
// list updates, the hand-over after a start, the once-a-second check) is
// played by a loop that polls. Once the daemon is back, the mix source
// carries System Audio and the strip again, and no message is left.

#include "devices/DeviceQueries.h"
#include "platform/MainExecutor.h"
#include "platform/QueueExecutor.h"
#include "platform/pipewire/PipeWireBackend.h"
#include "platform/virtual/WavFile.h"
#include "routing/MixerRouting.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;

constexpr float amplitude = 0.2f;
constexpr double systemAudioHz = 1000;
constexpr double microphoneHz = 440;

std::vector<AudioInputDevice> fakeMicrophones()
{
    auto devices = fetchAudioInputDevices();
    std::erase_if(devices, [](const AudioInputDevice& device) { return device.uid != kFakeMicrophone; });
    return devices;
}

// The window's observers, polled: the chosen devices on every change of the
// device list, everything on a start, the output check now and then.
class Window {
public:
    Window(MixerRouting& routing, hal::QueueExecutor& mainQueue) : routing(routing), mainQueue(mainQueue) {}

    bool runUntil(const std::function<bool()>& predicate, std::chrono::seconds deadline)
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            mainQueue.runPending();
            const auto devices = fakeMicrophones();
            if (routing.isRunning() && !wasRunning) {
                routing.configureHardwareStrips(strips);
                routing.updateHardwareInputs(devices);
            } else if (devices != seenDevices) {
                routing.updateHardwareInputs(devices);
            }
            routing.checkOutputConfiguration();
            seenDevices = devices;
            wasRunning = routing.isRunning();
            if (predicate())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    const std::vector<HardwareStripConfiguration> strips{{"mic", kFakeMicrophone, 0, 1, 0, false}};

private:
    MixerRouting& routing;
    hal::QueueExecutor& mainQueue;
    std::vector<AudioInputDevice> seenDevices;
    bool wasRunning = false;
};

TEST(RoutingPipeWire, TheMixComesBackWithItsStripAfterTheDaemonIsKilledAndStartedAgain)
{
    auto& daemon = pipeWireDaemon();
    daemon.start();
    const auto mainQueue = std::make_shared<hal::QueueExecutor>();
    hal::installMainExecutor(mainQueue);
    hal::installBackend(std::make_shared<hal::PipeWireBackend>());
    TemporaryDirectory files;
    {
        MixerRouting routing;
        Window window(routing, *mainQueue);
        routing.startAndReportError();
        ASSERT_TRUE(routing.isRunning()) << routing.errorMessage().value_or("");
        ASSERT_TRUE(window.runUntil([&] { return routing.hardwareInputs().size() == 1; }, std::chrono::seconds(10)));

        daemon.kill();
        EXPECT_TRUE(window.runUntil([&] { return fakeMicrophones().empty(); }, std::chrono::seconds(10)));
        daemon.start();
        EXPECT_TRUE(window.runUntil(
            [&] { return routing.isRunning() && routing.hardwareInputs().size() == 1; }, std::chrono::seconds(15)))
            << routing.hardwareInputErrorMessage().value_or("") << routing.errorMessage().value_or("");

        auto mixRecorder = recordFrom(files / "mix.wav",
            {std::string(kQuorvaneInternalDevice) + ":capture_FL",
                std::string(kQuorvaneInternalDevice) + ":capture_FR"},
            48000);
        auto systemAudio
            = playInto(writeSineWav(files / "system.wav", 48000, systemAudioHz, amplitude, 3), kQuorvaneDevice);
        auto voice = playInto(writeSineWav(files / "voice.wav", 44100, microphoneHz, amplitude, 3), kFakeMicrophone);
        window.runUntil([] { return false; }, std::chrono::seconds(3));
        EXPECT_EQ(systemAudio.wait(), 0);
        EXPECT_EQ(voice.wait(), 0);
        mixRecorder.terminate();

        EXPECT_FALSE(routing.hardwareInputErrorMessage()) << *routing.hardwareInputErrorMessage();
        EXPECT_FALSE(routing.errorMessage()) << *routing.errorMessage();
        routing.stopAndReportError();
        mainQueue->runPending();
    }

    // The last full second of sound, on the left channel.
    const auto recording = hal::readWavFile(files / "mix.wav");
    const auto rate = recording.sampleRate;
    const std::size_t frames = recording.samples.size() / recording.channels;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame < frames; ++frame)
        if (std::abs(recording.samples[frame * recording.channels]) > 1e-3f)
            last = frame;
    ASSERT_GT(last, std::size_t(1.5 * rate)) << "the mix hardly sounded";
    const auto samples
        = channelSamples(recording.samples, recording.channels, 0, last - std::size_t(1.2 * rate), std::size_t(rate));
    // Scheduling on a loaded machine may cost a short read now and then:
    // both must be there, not at their exact level.
    for (double frequency : {systemAudioHz, microphoneHz})
        EXPECT_GT(decibels(fitSine(samples, frequency, rate, 0).amplitude / amplitude), -40) << frequency << " Hz";

    mainQueue->runPending();
    hal::installBackend(nullptr);
    hal::installMainExecutor(nullptr);
}

} // namespace
