// The whole engine on a private PipeWire daemon: System Audio played into
// the companion sink and a 44.1 kHz microphone fed by a player, mixed on the
// internal mixer device and monitored on a 44.1 kHz speaker. Both strips
// reach the mix source that recording applications read and the speaker,
// and no audio thread allocates. The run lasts OVELITH_PIPEWIRE_RUN_SECONDS
// (8 unless set; a minute measures xruns), and reports the xruns (cycles
// whose clock position skipped) and the reader's short reads it saw.

#include "devices/DeviceQueries.h"
#include "devices/InternalMixerDevice.h"
#include "engine/HardwareInputCapture.h"
#include "engine/InputSampleRateConverter.h"
#include "engine/MixerIOProc.h"
#include "engine/MonitoringOutput.h"
#include "platform/MainExecutor.h"
#include "platform/QueueExecutor.h"
#include "platform/pipewire/PipeWireBackend.h"
#include "platform/virtual/WavFile.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;

constexpr float amplitude = 0.2f;
constexpr double systemAudioHz = 1000;
constexpr double microphoneHz = 440;

double runSeconds()
{
    const char* setting = std::getenv("OVELITH_PIPEWIRE_RUN_SECONDS");
    return setting != nullptr ? std::max(4.0, std::atof(setting)) : 8.0;
}

std::filesystem::path writeSine(const std::filesystem::path& path, double rate, double frequency, double seconds)
{
    return writeSineWav(path, rate, frequency, amplitude, seconds);
}

// The level of `frequency` on each channel over the last full second before
// the signals ended (the recording runs on a little after the players).
void expectBothStrips(const std::filesystem::path& path, double shortfallDb)
{
    const auto recording = hal::readWavFile(path);
    const auto rate = recording.sampleRate;
    const std::size_t frames = recording.samples.size() / recording.channels;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame < frames; ++frame)
        if (std::abs(recording.samples[frame * recording.channels]) > 1e-3f)
            last = frame;
    ASSERT_GT(last, std::size_t(2 * rate)) << path << " hardly sounded";
    const std::size_t first = last - std::size_t(1.5 * rate);
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const auto samples = channelSamples(recording.samples, recording.channels, channel, first, std::size_t(rate));
        for (double frequency : {systemAudioHz, microphoneHz}) {
            const double level = decibels(fitSine(samples, frequency, rate, 0).amplitude / amplitude);
            EXPECT_LT(level, 0.1) << frequency << " Hz on channel " << channel << " of " << path;
            EXPECT_GT(level, -shortfallDb) << frequency << " Hz on channel " << channel << " of " << path;
        }
    }
}

std::shared_ptr<MixerControls> newControls()
{
    return hal::makeMainThreadShared<MixerControls>(QVMixerControlsCreate(true));
}

TEST(EnginePipeWire, MixesSystemAudioAndAMicrophoneIntoTheMixSourceAndTheSpeaker)
{
    auto& daemon = pipeWireDaemon();
    daemon.start();
    const auto mainQueue = std::make_shared<hal::QueueExecutor>();
    hal::installMainExecutor(mainQueue);
    const auto backend = std::make_shared<hal::PipeWireBackend>();
    hal::installBackend(backend);
    TemporaryDirectory files;
    const double seconds = runSeconds();

    const auto mixer = fetchInternalMixerDevice();
    ASSERT_TRUE(mixer && mixer->hasSupportedStreamFormats());
    const double mixerRate = mixer->sampleRate;
    const auto mixerFrames = fetchMixerBufferFrameSize(mixer->id);
    const auto inputs = fetchAudioInputDevices();
    const auto microphone = std::find_if(
        inputs.begin(), inputs.end(), [](const AudioInputDevice& device) { return device.uid == kFakeMicrophone; });
    ASSERT_NE(microphone, inputs.end());
    const auto outputs = fetchAudioOutputDevices();
    const auto speaker = std::find_if(
        outputs.begin(), outputs.end(), [](const AudioOutputDevice& device) { return device.uid == kFakeSpeaker; });
    ASSERT_NE(speaker, outputs.end());

    const AudioThreadCounter counter;
    auto capture = HardwareInputCapture::create(*microphone);
    capture->start();
    const auto& captured = *capture->context();
    auto microphoneControls = newControls();
    auto converter = hal::makeMainThreadShared<InputSampleRateConverter>(captured.format, mixerRate, mixerFrames);
    auto reader = hal::makeMainThreadShared<HardwareMixReader>(captured.mixSource(), mixerFrames, converter,
        std::vector<HardwareChannelRoute>{{microphoneControls, 0, 1}}, microphoneControls);
    auto monitoring = hal::makeMainThreadShared<MonitoringOutput>(*speaker, mixerRate, mixerFrames, 0.0);
    ASSERT_EQ(hal::AudioOutputUnitStart(monitoring->unit), 0);
    monitoring->running = true;
    auto context = hal::makeMainThreadShared<MixerRenderContext>(
        mixerRate, std::vector{reader}, newControls(), newControls(), nullptr, monitoring->tap);
    const auto mixerProc = createMixerIOProc(mixer->id, *context);
    ASSERT_EQ(hal::AudioDeviceStart(mixer->id, mixerProc), 0);

    auto mixRecorder = recordFrom(files / "mix.wav",
        {std::string(kQuorvaneInternalDevice) + ":capture_FL", std::string(kQuorvaneInternalDevice) + ":capture_FR"},
        mixerRate);
    auto speakerRecorder = recordFrom(files / "speaker.wav",
        {std::string(kFakeSpeaker) + ":monitor_FL", std::string(kFakeSpeaker) + ":monitor_FR"}, 44100);
    auto systemAudio = playInto(writeSine(files / "system.wav", 48000, systemAudioHz, seconds), kQuorvaneDevice);
    auto voice = playInto(writeSine(files / "voice.wav", 44100, microphoneHz, seconds), kFakeMicrophone);
    // Xruns are counted while the graph stands: joining and leaving players
    // re-form it, which restarts its clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t discontinuitiesBefore = backend->discontinuityCount();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds - 1.5));
    const auto xruns = backend->discontinuityCount() - discontinuitiesBefore;
    EXPECT_EQ(systemAudio.wait(), 0);
    EXPECT_EQ(voice.wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mixRecorder.terminate();
    speakerRecorder.terminate();

    EXPECT_EQ(hal::AudioDeviceDestroyIOProcID(mixer->id, mixerProc), 0);
    capture->close();
    monitoring->close();
    const auto counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.systemCalls, 0u);
    RecordProperty("xruns", static_cast<int>(xruns));
    RecordProperty("readerShortReads", static_cast<int>(reader->underrunCalls));
    RecordProperty("readerMissingFrames", static_cast<int>(reader->missingFrames));
    std::printf("%.0f s: %llu xruns, %llu short microphone reads (%llu frames missing)\n", seconds,
        static_cast<unsigned long long>(xruns), static_cast<unsigned long long>(reader->underrunCalls),
        static_cast<unsigned long long>(reader->missingFrames));

    // Clocks and scheduling on a loaded machine may make a read come up short
    // now and then (levels are the virtual system's business): here both
    // strips must reach both destinations.
    constexpr double reached = 40;
    expectBothStrips(files / "mix.wav", reached);
    expectBothStrips(files / "speaker.wav", reached);

    context.reset();
    reader.reset();
    converter.reset();
    capture.reset();
    monitoring.reset();
    mainQueue->runPending();
    hal::installBackend(nullptr);
    hal::installMainExecutor(nullptr);
}

} // namespace
