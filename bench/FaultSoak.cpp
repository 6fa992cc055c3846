// The fault soak: the console (System Audio, three hardware strips,
// monitoring) on the virtual system's running clocks while a seeded random
// sequence unplugs and replugs devices, changes their rates and buffer
// sizes, stalls and drifts their clocks, and mutes, gains and transposes.
// Every few steps a check holds the console to what it must still do: the
// mix carries System Audio at its gain, the audio threads allocated, locked
// and wrote nothing, and the memory in use has not grown.
//
//   fault_soak [--seconds N] [--seed S] [--mixer-faults] [--verbose]
//
// --mixer-faults also unplugs and replugs the internal mixer device and
// changes its buffer size; --verbose prints a line per check on standard
// error. Prints one summary line; exits 1 when a check failed.

#include "devices/AudioInputDevice.h"
#include "devices/DeviceQueries.h"
#include "platform/CompanionDeviceUIDs.h"
#include "routing/MixerRouting.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace ovelith;
using namespace ovelith::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr float kAmplitude = 0.2f;
constexpr double kSystemAudioHz = 1000;
constexpr double kMixerRate = 48000;
// A level check passes within this many dB of the System Audio gain.
constexpr double kToleranceDb = 1.5;
constexpr int kStepsPerCheck = 12;

const std::array<double, 13> kRates{
    8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
const std::array<std::uint32_t, 10> kBufferSizes{1, 16, 64, 256, 441, 512, 1024, 2048, 4096, 8192};
const std::array<std::string_view, 3> kHardware{"microphone", "interface", "headphones"};

struct Options {
    double seconds = 600;
    unsigned seed = 1;
    bool mixerFaults = false;
    bool verbose = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--seconds" && i + 1 < argc)
            options.seconds = std::atof(argv[++i]);
        else if (argument == "--seed" && i + 1 < argc)
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (argument == "--mixer-faults")
            options.mixerFaults = true;
        else if (argument == "--verbose")
            options.verbose = true;
        else {
            std::fprintf(stderr, "usage: fault_soak [--seconds N] [--seed S] [--mixer-faults] [--verbose]\n");
            std::exit(2);
        }
    }
    return options;
}

std::vector<hal::VirtualDeviceDefinition> devices()
{
    auto internal = deviceDefinition(std::string(hal::kInternalMixerDeviceUID), kMixerRate, 512, 2, 2);
    internal.input = hal::SignalSource::sine(kSystemAudioHz, kAmplitude);
    auto microphone = deviceDefinition("microphone", 44100, 441, 1, 0);
    microphone.input = hal::SignalSource::sine(440, kAmplitude);
    auto interface = deviceDefinition("interface", 96000, 1024, 4, 0);
    interface.input
        = hal::SignalSource::tones({{220, kAmplitude}, {330, kAmplitude}, {550, kAmplitude}, {660, kAmplitude}});
    auto headphones = deviceDefinition("headphones", 44100, 512, 0, 2);
    return {internal, microphone, interface, headphones};
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What the program holds on the heap right now: a leak shows here, where
// resident memory also counts what the allocator keeps for reuse.
double heapInUseMiB()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const double bytes = double(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    const double bytes = double(info.uordblks + info.hblkhd);
#endif
    return bytes / (1024.0 * 1024.0);
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    double size = 0, resident = 0;
    statm >> size >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

class Soak {
public:
    explicit Soak(const Options& chosen)
        : options(chosen), random(chosen.seed), system(hal::VirtualClock::realTime, devices())
    {
        for (const auto& definition : devices())
            definitions[definition.uid] = definition;
    }

    int run()
    {
        routing.startWithPermission();
        runMainThread(200ms);
        strips = {
            {.id = "mic", .deviceUID = "microphone", .left = 0, .right = 0},
            {.id = "line", .deviceUID = "interface", .left = 2, .right = 3},
            {.id = "synth", .deviceUID = "interface", .left = 0, .right = 1},
        };
        routing.configureHardwareStrips(strips);
        handOverDevices();

        const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
        while (Clock::now() < end) {
            step();
            runMainThread(std::chrono::milliseconds(100 + random() % 400));
            routing.checkOutputConfiguration();
            (void)routing.readMeters();
            if (++steps % kStepsPerCheck == 0)
                check();
        }
        check();
        routing.stopAndReportError();
        return summary();
    }

private:
    // Waits on the main thread, running its tasks as the window's event loop would.
    void runMainThread(std::chrono::milliseconds duration)
    {
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
            system.mainQueue->runPending();
            std::this_thread::sleep_for(5ms);
        }
    }

    // What the window does after a change of the device lists.
    void handOverDevices()
    {
        std::vector<AudioInputDevice> inputs;
        for (const AudioInputDevice& device : fetchAudioInputDevices())
            if (device.uid == "microphone" || device.uid == "interface")
                inputs.push_back(device);
        routing.updateHardwareInputs(inputs);
        std::optional<AudioOutputDevice> monitoring;
        for (const AudioOutputDevice& device : fetchAudioOutputDevices())
            if (device.uid == "headphones")
                monitoring = device;
        routing.updateMonitoringOutput(monitoring, false);
        if (!routing.isRunning())
            routing.startAndReportError();
    }

    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& values) { return values[random() % N]; }

    std::optional<hal::AudioObjectID> present(std::string_view uid) const { return system->deviceWithUID(uid); }

    void step()
    {
        const std::string_view uid = pick(kHardware);
        switch (random() % 10) {
        case 0: // unplug and plug in again at once, or after a while
            if (options.mixerFaults && random() % 4 == 0) {
                if (auto id = present(hal::kInternalMixerDeviceUID))
                    system->reconnectDevice(*id);
                ++counts["unplug-mixer"];
            } else if (auto id = present(uid)) {
                if (random() % 2 == 0)
                    system->reconnectDevice(*id);
                else
                    system->removeDevice(*id);
                ++counts["unplug"];
            }
            break;
        case 1: // whatever is unplugged comes back
            for (std::string_view name : kHardware)
                if (!present(name))
                    system->addDevice(definitions.at(std::string(name)));
            ++counts["replug"];
            break;
        case 2:
            if (auto id = present(uid))
                system->setNominalSampleRate(*id, pick(kRates));
            ++counts["rate"];
            break;
        case 3:
            if (options.mixerFaults && random() % 4 == 0) {
                if (auto id = present(hal::kInternalMixerDeviceUID))
                    system->setBufferFrameSize(*id, pick(kBufferSizes));
                ++counts["buffer-mixer"];
            } else if (auto id = present(uid)) {
                system->setBufferFrameSize(*id, pick(kBufferSizes));
                ++counts["buffer"];
            }
            break;
        case 4: // a clock that nearly stops for a moment
            if (auto id = present(uid)) {
                system->setDrift(*id, -999000);
                runMainThread(std::chrono::milliseconds(50 + random() % 300));
                system->setDrift(*id, 0);
            }
            ++counts["stall"];
            break;
        case 5:
            if (auto id = present(uid))
                system->setDrift(*id, double(int(random() % 2001) - 1000));
            ++counts["drift"];
            break;
        case 6: {
            auto& strip = strips[random() % strips.size()];
            strip.muted = !strip.muted;
            routing.configureHardwareStrips(strips);
            routing.setSystemPlaybackEnabled(random() % 4 != 0);
            ++counts["mute"];
            break;
        }
        case 7: {
            auto& strip = strips[random() % strips.size()];
            strip.gainDB = double(int(random() % 37) - 30);
            routing.configureHardwareStrips(strips);
            routing.setSystemGainDB(double(int(random() % 27) - 20));
            routing.setMonitoringGainDB(-double(random() % 61));
            ++counts["gain"];
            break;
        }
        default:
            routing.setTranspose(int(random() % 25) - 12);
            ++counts["transpose"];
            break;
        }
        handOverDevices();
    }

    // Every device back at its own settings, System Audio on at a random
    // gain, no transpose: the mix must carry the 1 kHz tone at that gain.
    // The console's buffers are sized by the devices' rates and buffer
    // sizes, so only with every device at its own settings is the heap of
    // one check comparable with that of another.
    void check()
    {
        for (const auto& [uid, definition] : definitions) {
            if (auto id = present(uid)) {
                system->setDrift(*id, 0);
                system->setNominalSampleRate(*id, definition.sampleRate);
                system->setBufferFrameSize(*id, definition.bufferFrames);
            } else {
                system->addDevice(definition);
            }
        }
        const double gainDb = double(int(random() % 27) - 20);
        routing.setSystemPlaybackEnabled(true);
        routing.setSystemGainDB(gainDb);
        routing.setTranspose(0);
        handOverDevices();
        runMainThread(1500ms);
        ++checks;

        const auto mixer = present(hal::kInternalMixerDeviceUID);
        if (!routing.isRunning() || !mixer) {
            fail("not running: " + routing.errorMessage().value_or("no message"));
            return;
        }
        const auto frames = static_cast<std::size_t>(kMixerRate / 2);
        // An unplugged mixer device took its recorders with it.
        if (*mixer != recordedMixer) {
            recordedMixer = *mixer;
            recorderMiB = 0;
        }
        system->startRecording(*mixer, frames);
        recorderMiB += double(2 * frames * sizeof(float)) / (1024.0 * 1024.0);
        // Half a second of audio; a sanitizer build's clocks may need longer.
        std::vector<float> recording;
        for (int wait = 0; wait < 40 && recording.size() < 2 * frames; ++wait) {
            runMainThread(100ms);
            recording = system->recording(*mixer);
        }
        if (recording.size() < 2 * frames) {
            fail("the mixer ran " + std::to_string(recording.size() / 2) + " of " + std::to_string(frames) + " frames");
            return;
        }
        for (std::uint32_t channel = 0; channel < 2; ++channel) {
            const auto samples = channelSamples(recording, 2, channel, 0, frames);
            const double level = decibels(fitSine(samples, kSystemAudioHz, kMixerRate, 0).amplitude / kAmplitude);
            worstLevelError = std::max(worstLevelError, std::fabs(level - gainDb));
            if (std::fabs(level - gainDb) > kToleranceDb) {
                fail("System Audio at " + std::to_string(level) + " dB, gain " + std::to_string(gainDb) + " dB");
                return;
            }
        }
        const double resident = residentMiB();
        // The virtual system keeps each recorder as long as its device (a
        // clock thread may still be writing into it): the soak's own, not
        // the console's.
        const double heap = heapInUseMiB() - recorderMiB;
        if (checks == 3) { // after the first allocations of every kind
            firstResident = resident;
            firstHeap = heap;
        }
        lastResident = resident;
        lastHeap = heap;
        peakResident = std::max(peakResident, resident);
        if (options.verbose)
            std::fprintf(stderr,
                "check %d after %d steps: System Audio within %.2f dB, heap %.1f MiB, resident %.1f MiB\n", checks,
                steps, worstLevelError, heap, resident);
    }

    void fail(const std::string& what)
    {
        ++failures;
        if (firstFailure.empty())
            firstFailure = "check " + std::to_string(checks) + ": " + what;
    }

    int summary()
    {
        const AudioThreadCounts audio = counter.counts();
        // The heap in use must come back to where it was (a few MiB of
        // leeway for what is alive at that moment); resident memory is
        // reported, as the allocator keeps freed memory of departed threads.
        const bool memoryFlat = firstHeap == 0 || lastHeap - firstHeap < 4;
        const bool passed
            = failures == 0 && audio.allocations == 0 && audio.locks == 0 && audio.systemCalls == 0 && memoryFlat;
        std::string actions;
        for (const auto& [name, count] : counts)
            actions += (actions.empty() ? "" : " ") + name + " " + std::to_string(count);
        std::printf(
            "fault soak: seed %u, %.0f s, %d steps (%s), %d checks, %d failed%s%s; worst System Audio level "
            "error %.2f dB; audio threads: %llu allocations, %llu locks, %llu system calls; heap in use %.1f -> "
            "%.1f MiB, resident %.1f -> %.1f MiB (peak %.1f); %s\n",
            options.seed, options.seconds, steps, actions.c_str(), checks, failures,
            firstFailure.empty() ? "" : ", first: ", firstFailure.c_str(), worstLevelError,
            static_cast<unsigned long long>(audio.allocations), static_cast<unsigned long long>(audio.locks),
            static_cast<unsigned long long>(audio.systemCalls), firstHeap, lastHeap, firstResident, lastResident,
            peakResident, passed ? "PASS" : "FAIL");
        return passed ? 0 : 1;
    }

    const Options options;
    std::minstd_rand random;
    InstalledVirtualSystem system;
    MixerRouting routing;
    const AudioThreadCounter counter;
    std::map<std::string, hal::VirtualDeviceDefinition> definitions;
    std::vector<HardwareStripConfiguration> strips;
    std::map<std::string, int> counts;
    int steps = 0;
    int checks = 0;
    int failures = 0;
    std::string firstFailure;
    double worstLevelError = 0;
    double firstResident = 0;
    double lastResident = 0;
    double peakResident = 0;
    hal::AudioObjectID recordedMixer = hal::kAudioObjectUnknown;
    double recorderMiB = 0; // of the recorders on recordedMixer
    double firstHeap = 0;
    double lastHeap = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    // The console's statistics lines at every restart would bury the summary.
    std::cout.rdbuf(nullptr);
    return Soak(options).run();
}
