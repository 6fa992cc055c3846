#pragma once
// The engine assembled the way the routing engine assembles it, on the
// virtual audio system: System Audio at 48 kHz, a 44.1 kHz mono microphone
// through its converter, two channels of a 96 kHz four-channel interface,
// mixed on the internal mixer device and monitored on a 44.1 kHz stereo
// output whose clock drifts.

#include "devices/DeviceQueries.h"
#include "engine/HardwareInputCapture.h"
#include "engine/InputSampleRateConverter.h"
#include "engine/MixerIOProc.h"
#include "engine/MonitoringOutput.h"
#include "platform/MainExecutor.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace ovelith::test {

class EngineRig {
public:
    static constexpr double mixerRate = 48000;
    static constexpr std::uint32_t mixerFrames = 512;
    static constexpr float amplitude = 0.2f;
    // What each strip plays: System Audio on both sides, the microphone on
    // both sides, the interface's third channel on the left, its fourth on
    // the right.
    static constexpr double systemAudioHz = 1000;
    static constexpr double microphoneHz = 440;
    static constexpr double interfaceLeftHz = 550;
    static constexpr double interfaceRightHz = 660;

    // The input devices' clocks: the microphone's rate, and how far each
    // device's clock is off its nominal rate.
    struct InputClocks {
        double microphoneRate = 44100;
        double microphoneDriftPPM = 0;
        double interfaceDriftPPM = 0;
    };

    static std::vector<hal::VirtualDeviceDefinition> devices(double monitorDriftPPM, const InputClocks& inputs)
    {
        auto internal = deviceDefinition("QuorvaneInternalDevice_UID", mixerRate, mixerFrames, 2, 2);
        internal.input = hal::SignalSource::sine(systemAudioHz, amplitude);
        auto microphone = deviceDefinition(
            "microphone", inputs.microphoneRate, static_cast<std::uint32_t>(inputs.microphoneRate / 100), 1, 0);
        microphone.input = hal::SignalSource::sine(microphoneHz, amplitude);
        microphone.driftPPM = inputs.microphoneDriftPPM;
        auto interface = deviceDefinition("interface", 96000, 1024, 0, 0);
        interface.driftPPM = inputs.interfaceDriftPPM;
        interface.inputStreams = {{2, std::nullopt}, {2, std::nullopt}};
        interface.input = hal::SignalSource::tones(
            {{220, amplitude}, {330, amplitude}, {interfaceLeftHz, amplitude}, {interfaceRightHz, amplitude}});
        auto headphones = deviceDefinition("headphones", 44100, 512, 0, 2);
        headphones.driftPPM = monitorDriftPPM;
        return {internal, microphone, interface, headphones};
    }

    EngineRig(hal::VirtualClock clock, double monitorDriftPPM, const InputClocks& inputs)
        : system(clock, devices(monitorDriftPPM, inputs))
    {
    }
    EngineRig(hal::VirtualClock clock, double monitorDriftPPM) : EngineRig(clock, monitorDriftPPM, InputClocks{}) {}

    ~EngineRig() { stop(); }

    void start()
    {
        systemAudio = newControls();
        outputMeter = newControls();
        const auto inputs = fetchAudioInputDevices();
        auto input = [&](std::string_view uid) {
            return *std::find_if(
                inputs.begin(), inputs.end(), [uid](const AudioInputDevice& device) { return device.uid == uid; });
        };
        std::vector<std::shared_ptr<HardwareMixReader>> readers;
        // In UID order, as the routing engine builds them.
        for (const auto& [uid, left, right] : {std::tuple{"interface", 2u, 3u}, std::tuple{"microphone", 0u, 0u}}) {
            auto capture = HardwareInputCapture::create(input(uid));
            capture->start();
            captures.push_back(capture);
            const auto& captured = *capture->context();
            auto controls = newControls();
            std::shared_ptr<InputSampleRateConverter> converter;
            if (captured.format.mSampleRate != mixerRate)
                converter
                    = hal::makeMainThreadShared<InputSampleRateConverter>(captured.format, mixerRate, mixerFrames);
            readers.push_back(hal::makeMainThreadShared<HardwareMixReader>(captured.mixSource(), mixerFrames, converter,
                std::vector<HardwareChannelRoute>{{controls, left, right}}, controls));
        }

        const auto outputs = fetchAudioOutputDevices();
        monitoring = hal::makeMainThreadShared<MonitoringOutput>(outputs.at(0), mixerRate, mixerFrames, 0.0);
        ASSERT_EQ(hal::AudioOutputUnitStart(monitoring->unit), 0);
        monitoring->running = true;

        context = hal::makeMainThreadShared<MixerRenderContext>(
            mixerRate, std::move(readers), systemAudio, outputMeter, nullptr, monitoring->tap);
        mixer = system.device("QuorvaneInternalDevice_UID");
        mixerProc = createMixerIOProc(mixer, *context);
        ASSERT_EQ(hal::AudioDeviceStart(mixer, mixerProc), 0);
    }

    void stop()
    {
        if (context) {
            EXPECT_EQ(hal::AudioDeviceDestroyIOProcID(mixer, mixerProc), 0);
            context.reset();
        }
        for (auto& capture : captures)
            capture->close();
        captures.clear();
        if (monitoring) {
            monitoring->close();
            monitoring.reset();
        }
    }

    hal::AudioObjectID device(std::string_view uid) const { return system.device(uid); }

    InstalledVirtualSystem system;
    std::shared_ptr<MixerControls> systemAudio;
    std::shared_ptr<MixerControls> outputMeter;
    std::vector<std::shared_ptr<HardwareInputCapture>> captures;
    std::shared_ptr<MonitoringOutput> monitoring;
    std::shared_ptr<MixerRenderContext> context;
    hal::AudioObjectID mixer = 0;
    hal::AudioDeviceIOProcID mixerProc{};

private:
    static std::shared_ptr<MixerControls> newControls()
    {
        return hal::makeMainThreadShared<MixerControls>(QVMixerControlsCreate(true));
    }
};

} // namespace ovelith::test

namespace ovelith::test {

// The last second of a recording holds every strip on its side, at most
// 0.1 dB above its level and at most `shortfallDb` below it, and nothing of
// the other side's interface channel. `sampleRate` is the rate at which the
// recording's frames were produced, as the content sees it.
inline void expectMixHoldsTheStrips(
    const std::vector<float>& recording, std::uint32_t channels, double sampleRate, double shortfallDb)
{
    const auto frames = static_cast<std::size_t>(sampleRate);
    ASSERT_GE(recording.size(), frames * channels);
    const std::size_t first = recording.size() / channels - frames;
    struct Side {
        std::uint32_t channel;
        double present[3];
        double absent;
    } sides[] = {
        {0, {EngineRig::systemAudioHz, EngineRig::microphoneHz, EngineRig::interfaceLeftHz},
            EngineRig::interfaceRightHz},
        {1, {EngineRig::systemAudioHz, EngineRig::microphoneHz, EngineRig::interfaceRightHz},
            EngineRig::interfaceLeftHz},
    };
    for (const auto& side : sides) {
        const auto samples = channelSamples(recording, channels, side.channel, first, frames);
        for (double frequency : side.present) {
            const double level
                = decibels(fitSine(samples, frequency, sampleRate, first).amplitude / EngineRig::amplitude);
            EXPECT_LT(level, 0.1) << frequency << " Hz on channel " << side.channel;
            EXPECT_GT(level, -shortfallDb) << frequency << " Hz on channel " << side.channel;
        }
        EXPECT_LT(fitSine(samples, side.absent, sampleRate, first).amplitude, 2e-3)
            << side.absent << " Hz leaked onto channel " << side.channel;
    }
}

} // namespace ovelith::test
