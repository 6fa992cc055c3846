// A console session on a private PipeWire daemon, measured: a 997 Hz sine
// through each path at the quantum given on the command line (1024 unless
// set), and the figures a user of an audio tool judges it by.
//
//   pipewire_session_bench [quantum] [seconds per path]
//
// Paths: a hardware strip from the 44.1 kHz stereo source and from the 48 kHz
// mono source (each a null sink on its own clock, fed by pw-cat), and System
// Audio. Each is recorded from the mix source for the given time (60 s unless
// set) and reported as: glitches (50 ms blocks whose residual after a sine fit
// peaks above 1 % of full scale), runs of exact zeros, THD+N, frames dropped on
// the way (capture ring full, reads the ring could not serve, frames cut from
// an overfull backlog), xruns (cycles whose clock position skipped), and the
// CPU the process spent. Then: the zero samples in the mix across ten mixer
// restarts, the monitoring latency of a click (mix source against the 48 kHz
// speaker it is monitored on, 2 s after monitoring starts, beside the same
// click played straight into the speaker: the speaker's own share), and how
// long after a kill -9 and restart of the daemon the mix carries System Audio
// again. Last, the console at rest beside pw-loopback, twice: four hardware
// strips one per device (44.1 kHz stereo, 48 kHz mono, a second 44.1 kHz
// stereo, a 48 kHz stereo), then four strips on the inputs of one 4-channel
// 48 kHz interface (one capture); transpose 0, monitoring on the 48 kHz
// speaker, for the given time, with the CPU of this process, of pw-loopback
// (from a 44.1 kHz source into a 48 kHz sink, both its streams at the source's
// rate) and of the daemon, as % of one core, and the load average; with a
// stereo tone into the console's first device and through pw-loopback, each
// path's glitches and runs of zeros.
//
// Not a test: nothing here fails; the figures are for the closing notes.

#include "devices/DeviceQueries.h"
#include "devices/InternalMixerDevice.h"
#include "engine/HardwareInputCapture.h"
#include "engine/InputSampleRateConverter.h"
#include "engine/MixerIOProc.h"
#include "engine/MonitoringOutput.h"
#include "platform/MainExecutor.h"
#include "platform/QueueExecutor.h"
#include "platform/pipewire/PipeWireBackend.h"
#include "platform/virtual/SignalSource.h"
#include "platform/virtual/WavFile.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"
#include "tests/support/SignalAnalysis.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace ovelith;
using namespace ovelith::test;
using Clock = std::chrono::steady_clock;

constexpr float amplitude = 0.2f;
constexpr double toneHz = 997;

// utime + stime of another process, in seconds; 0 once it is gone.
double cpuSecondsOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is field 3,
    // utime and stime fields 14 and 15.
    const auto end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

std::filesystem::path writeTone(const std::filesystem::path& path, double rate, std::uint32_t channels, double seconds)
{
    hal::WavData data{.sampleRate = rate, .channels = channels, .samples = {}};
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    data.samples.resize(std::size_t(frames) * channels);
    hal::SignalSource::sine(toneHz, amplitude).render(data.samples.data(), channels, frames, 0, rate);
    hal::writeWavFile(path, data);
    return path;
}

std::filesystem::path writeClick(const std::filesystem::path& path)
{
    hal::WavData data{.sampleRate = 48000, .channels = 2, .samples = std::vector<float>(48000 * 2 * 2, 0.0f)};
    for (std::size_t frame = 48000; frame < 48000 + 8; ++frame)
        data.samples[2 * frame] = data.samples[2 * frame + 1] = 0.8f;
    hal::writeWavFile(path, data);
    return path;
}

struct Quality {
    std::size_t glitches = 0;
    std::size_t zeroRuns = 0;
    double thdPlusNoiseDb = 0;
};

// The sounding part of channel 0, less its first and last second.
Quality analyse(const hal::WavData& recording)
{
    const auto samples
        = channelSamples(recording.samples, recording.channels, 0, 0, recording.samples.size() / recording.channels);
    std::size_t first = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 1e-3) {
            first = first == 0 ? i : first;
            last = i;
        }
    Quality quality;
    const auto rate = recording.sampleRate;
    first += std::size_t(rate);
    if (last < first + std::size_t(2 * rate))
        return {SIZE_MAX, SIZE_MAX, 0};
    last -= std::size_t(rate);
    for (std::size_t run = 0, i = first; i < last; ++i) {
        run = samples[i] == 0.0 ? run + 1 : 0;
        quality.zeroRuns += run == 2;
    }
    const auto block = std::size_t(0.05 * rate);
    for (std::size_t start = first; start + block <= last; start += block) {
        const std::vector<double> part(
            samples.begin() + std::ptrdiff_t(start), samples.begin() + std::ptrdiff_t(start + block));
        quality.glitches += fitSine(part, toneHz, rate, start).largestResidual > 0.01;
    }
    const std::vector<double> steady(samples.begin() + std::ptrdiff_t(first), samples.begin() + std::ptrdiff_t(last));
    quality.thdPlusNoiseDb = fitSine(steady, toneHz, rate, first).thdPlusNoiseDb();
    return quality;
}

std::shared_ptr<MixerControls> newControls()
{
    return hal::makeMainThreadShared<MixerControls>(QVMixerControlsCreate(true));
}

class Session {
public:
    explicit Session(std::uint32_t quantum_) : quantum(quantum_)
    {
        runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(quantum)});
        hal::installMainExecutor(mainQueue);
        backend = std::make_shared<hal::PipeWireBackend>();
        hal::installBackend(backend);
    }

    ~Session()
    {
        stopMixer();
        for (auto& capture : captures)
            capture->close();
        captures.clear();
        mainQueue->runPending();
        hal::installBackend(nullptr);
        backend.reset();
        hal::installMainExecutor(nullptr);
    }

    // A capture of `uid` with a strip per channel in `channels`, each mixed
    // on both sides.
    std::shared_ptr<HardwareMixReader> reader(std::string_view uid, const std::vector<std::uint32_t>& channels = {0})
    {
        const auto inputs = fetchAudioInputDevices();
        const auto device = std::find_if(
            inputs.begin(), inputs.end(), [&](const AudioInputDevice& entry) { return entry.uid == uid; });
        auto capture = HardwareInputCapture::create(*device);
        capture->start();
        captures.push_back(capture);
        const auto& captured = *capture->context();
        const double rate = mixer().sampleRate;
        const auto frames = fetchMixerBufferFrameSize(mixer().id);
        auto converter = captured.format.mSampleRate == rate
            ? nullptr
            : hal::makeMainThreadShared<InputSampleRateConverter>(captured.format, rate, frames);
        std::vector<HardwareChannelRoute> routes;
        for (const std::uint32_t channel : channels)
            routes.push_back({newControls(), channel, channel});
        return hal::makeMainThreadShared<HardwareMixReader>(captured.mixSource(), frames, converter, std::move(routes));
    }

    void startMixer(std::vector<std::shared_ptr<HardwareMixReader>> readers, std::shared_ptr<MonitorTap> tap = nullptr)
    {
        auto next = hal::makeMainThreadShared<MixerRenderContext>(
            mixer().sampleRate, std::move(readers), systemAudio, outputMeter, nullptr, std::move(tap));
        stopMixer();
        context = std::move(next);
        proc = createMixerIOProc(mixer().id, *context);
        hal::AudioDeviceStart(mixer().id, proc);
    }

    void stopMixer()
    {
        if (!context)
            return;
        hal::AudioDeviceStop(mixer().id, proc);
        hal::AudioDeviceDestroyIOProcID(mixer().id, proc);
        context.reset();
    }

    InternalMixerDevice mixer() const { return *fetchInternalMixerDevice(); }

    PipeWireDaemon daemon; // started by its constructor
    const std::uint32_t quantum;
    const std::shared_ptr<hal::QueueExecutor> mainQueue = std::make_shared<hal::QueueExecutor>();
    std::shared_ptr<hal::PipeWireBackend> backend;
    std::shared_ptr<MixerControls> systemAudio = newControls();
    std::shared_ptr<MixerControls> outputMeter = newControls();
    std::vector<std::shared_ptr<HardwareInputCapture>> captures;
    std::shared_ptr<MixerRenderContext> context;
    hal::AudioDeviceIOProcID proc{};
    // Removed with the daemon's runtime directory.
    const std::filesystem::path files = daemon.runtimeDirectory();
};

const std::vector<std::string> mixPorts
    = {std::string(kQuorvaneInternalDevice) + ":capture_FL", std::string(kQuorvaneInternalDevice) + ":capture_FR"};

void measurePath(
    Session& session, const char* name, const char* source, double sourceRate, std::uint32_t channels, double seconds)
{
    std::vector<std::shared_ptr<HardwareMixReader>> readers;
    if (source != nullptr)
        readers.push_back(session.reader(source));
    session.startMixer(readers);
    auto recorder = recordFrom(session.files / "path.wav", mixPorts, 48000);
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = Clock::now();
    auto player = playInto(writeTone(session.files / "tone.wav", sourceRate, channels, seconds),
        source != nullptr ? source : kQuorvaneDevice);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto xrunsBefore = session.backend->discontinuityCount();
    player.wait(std::chrono::seconds(int(seconds) + 30));
    const auto xruns = session.backend->discontinuityCount() - xrunsBefore;
    const double cpu = (cpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - wallBefore).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.terminate();
    session.stopMixer();

    std::uint64_t dropped = 0;
    for (const auto& reader : readers)
        dropped += reader->missingFrames + reader->driftResampler->discardedFrames;
    for (const auto& capture : session.captures) {
        dropped += capture->context()->droppedFrames;
        capture->close();
    }
    session.captures.clear();
    const auto quality = analyse(hal::readWavFile(session.files / "path.wav"));
    std::printf("quantum %4u  %-26s glitches %3zu  zero runs %3zu  THD+N %7.1f dB  dropped %6llu  xruns %3llu  "
                "CPU %.2f %%\n",
        session.quantum, name, quality.glitches, quality.zeroRuns, quality.thdPlusNoiseDb,
        static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(xruns), 100 * cpu);
    std::fflush(stdout);
}

void measureRestarts(Session& session)
{
    session.startMixer({});
    auto recorder = recordFrom(session.files / "restarts.wav", mixPorts, 48000);
    auto player = playInto(writeTone(session.files / "system.wav", 48000, 2, 6), kQuorvaneDevice);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (int restart = 0; restart < 10; ++restart) {
        session.startMixer({});
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    player.wait();
    recorder.terminate();
    const auto recording = hal::readWavFile(session.files / "restarts.wav");
    std::size_t first = recording.samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < recording.samples.size(); i += 2)
        if (std::abs(recording.samples[i]) > 1e-3f) {
            first = std::min(first, i);
            last = i;
        }
    // A sine has single exact zeros of its own; a gap is two or more.
    std::size_t zeros = 0;
    for (std::size_t run = 0, i = first; i < last; i += 2) {
        run = recording.samples[i] == 0.0f ? run + 1 : 0;
        zeros += run == 2 ? 2 : run > 2;
    }
    std::printf("quantum %4u  zero samples (in runs) in the mix across 10 restarts: %zu\n", session.quantum, zeros);
}

// The first frame of `channel` above half the tone's amplitude.
std::size_t onset(const hal::WavData& recording, std::uint32_t channel)
{
    const std::size_t frames = recording.samples.size() / recording.channels;
    for (std::size_t frame = 0; frame < frames; ++frame)
        if (std::abs(recording.samples[frame * recording.channels + channel]) > amplitude / 2)
            return frame;
    return frames;
}

// The mix monitored on the 48 kHz speaker, at 0 dB.
std::shared_ptr<MonitoringOutput> startMonitoringOnTheSpeaker(Session& session)
{
    const auto outputs = fetchAudioOutputDevices();
    const auto speaker = std::find_if(
        outputs.begin(), outputs.end(), [](const AudioOutputDevice& device) { return device.uid == kFakeMonoSpeaker; });
    const auto frames = fetchMixerBufferFrameSize(session.mixer().id);
    auto monitoring = hal::makeMainThreadShared<MonitoringOutput>(*speaker, session.mixer().sampleRate, frames, 0.0);
    hal::AudioOutputUnitStart(monitoring->unit);
    monitoring->running = true;
    return monitoring;
}

// How far the click's onset on the speaker lies behind the mix source's in
// the recording `file` of both, in samples.
long long speakerDelay(const std::filesystem::path& file)
{
    const auto recording = hal::readWavFile(file);
    return static_cast<long long>(onset(recording, 1)) - static_cast<long long>(onset(recording, 0));
}

void measureMonitoringLatency(Session& session)
{
    const std::vector<std::string> ports{mixPorts[0], std::string(kFakeMonoSpeaker) + ":monitor_MONO"};
    const auto click = writeClick(session.files / "click.wav");
    // Recorded from before monitoring starts (the recorder joins the two
    // graphs), with the click 2 s after the start.
    auto recorder = recordFrom(session.files / "latency.wav", ports, 48000);
    const auto monitoring = startMonitoringOnTheSpeaker(session);
    session.startMixer({}, monitoring->tap);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    playInto(click, kQuorvaneDevice).wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    recorder.terminate();
    monitoring->close();
    // PipeWire's own share: the click played straight into the speaker in
    // the cycle it enters System Audio.
    auto reference = recordFrom(session.files / "latency-reference.wav", ports, 48000);
    playInto(click, kQuorvaneDevice, kFakeMonoSpeaker).wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    reference.terminate();
    session.stopMixer();
    std::printf("quantum %4u  monitoring latency (48 kHz speaker), 2 s after the start: %lld samples beyond the mix "
                "source; a click played straight into the speaker: %lld\n",
        session.quantum, speakerDelay(session.files / "latency.wav"),
        speakerDelay(session.files / "latency-reference.wav"));
}

void measureRecovery(Session& session)
{
    session.startMixer({});
    session.daemon.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.daemon.start();
    const auto back = Clock::now();
    runTool({"pw-metadata", "-n", "settings", "0", "clock.force-quantum", std::to_string(session.quantum)});
    auto recorder = recordFrom(session.files / "recovery.wav", mixPorts, 48000);
    const auto recordingFrom = Clock::now();
    auto player = playInto(writeTone(session.files / "system.wav", 48000, 2, 3), kQuorvaneDevice);
    player.wait();
    recorder.terminate();
    const auto recording = hal::readWavFile(session.files / "recovery.wav");
    const double sound = double(onset(recording, 0) < recording.samples.size() / 2 ? onset(recording, 0) : 0) / 48000;
    const double recordingLag = std::chrono::duration<double>(recordingFrom - back).count();
    std::printf("quantum %4u  after kill -9: the mix carries System Audio %.2f s after the daemon is back%s\n",
        session.quantum, recordingLag + sound, onset(recording, 0) < recording.samples.size() / 2 ? "" : " (never)");
    session.stopMixer();
}

void printQuality(const char* name, const hal::WavData& recording)
{
    const auto quality = analyse(recording);
    std::printf("  %-34s glitches %3zu  zero runs %3zu  THD+N %7.1f dB\n", name, quality.glitches, quality.zeroRuns,
        quality.thdPlusNoiseDb);
}

// A console at rest: the devices created for it (beside the configured
// ones), its strips, and the device and rate of the tone it is judged by.
struct RestDevice {
    const char* uid;
    const char* description;
    int channels;
    int rate;
};
struct RestStrip {
    const char* uid;
    std::uint32_t channel;
};
struct RestConsole {
    const char* name;
    std::vector<RestDevice> devices;
    std::vector<RestStrip> strips;
    const char* toned;
    double toneRate;
    const char* tonedPath;
};

// Four strips, one per device, so that every strip has its own capture,
// reader and drift follower.
const RestConsole fourDevices{"4 strips on 4 devices",
    {{"RestMic_UID", "Rest Microphone", 2, 44100}, {"RestInterface_UID", "Rest Interface", 2, 48000}},
    {{kFakeMicrophone, 0}, {kFakeMonoMicrophone, 0}, {"RestMic_UID", 0}, {"RestInterface_UID", 0}}, kFakeMicrophone,
    44100, "console, strip from 44.1 kHz"};
// Four strips on the inputs of one audio interface: one capture, one reader.
const RestConsole oneInterface{"4 strips on one 4-channel interface",
    {{"RestQuadInterface_UID", "Rest 4-Channel Interface", 4, 48000}},
    {{"RestQuadInterface_UID", 0}, {"RestQuadInterface_UID", 1}, {"RestQuadInterface_UID", 2},
        {"RestQuadInterface_UID", 3}},
    "RestQuadInterface_UID", 48000, "console, strip from the interface"};

void measureAtRest(Session& session, const RestConsole& console, double seconds)
{
    std::fflush(stdout);
    // The console's devices, and the pair pw-loopback runs between.
    std::vector<std::uint32_t> nodes;
    for (const RestDevice& device : console.devices)
        nodes.push_back(createNode(device.uid, device.description, "Audio/Source", device.channels, device.rate));
    nodes.push_back(createNode("LoopbackMic_UID", "Loopback Microphone", "Audio/Source", 2, 44100));
    nodes.push_back(createNode("LoopbackSink_UID", "Loopback Sink", "Audio/Sink", 2, 48000));
    const std::string portConfig = "adapter.auto-port-config = { mode = dsp monitor = false position = preserve }";
    // Its streams show ports only at a fixed rate, and it copies from one to
    // the other unconverted: both at the source's.
    ToolProcess loopback({"pw-loopback", "--latency", "21", "--capture-props",
        "{ node.name = ovelith-bench-loopback-in audio.rate = 44100 " + portConfig + " }", "--playback-props",
        "{ node.name = ovelith-bench-loopback-out audio.rate = 44100 " + portConfig + " }"});
    waitUntil([] {
        const auto graph = graphSnapshot();
        return graph.inputPorts("ovelith-bench-loopback-in").size() == 2
            && graph.outputPorts("ovelith-bench-loopback-out").size() == 2;
    });
    {
        const auto graph = graphSnapshot();
        const auto from = graph.outputPorts("LoopbackMic_UID");
        const auto into = graph.inputPorts("ovelith-bench-loopback-in");
        const auto out = graph.outputPorts("ovelith-bench-loopback-out");
        const auto sink = graph.inputPorts("LoopbackSink_UID");
        for (std::size_t channel = 0; channel < 2; ++channel) {
            linkPorts(from.at(channel), into.at(channel));
            linkPorts(out.at(channel), sink.at(channel));
        }
    }

    waitUntil([&] {
        const auto inputs = fetchAudioInputDevices();
        return std::all_of(console.strips.begin(), console.strips.end(), [&](const RestStrip& strip) {
            return std::any_of(
                inputs.begin(), inputs.end(), [&](const AudioInputDevice& device) { return device.uid == strip.uid; });
        });
    });
    // A reader per device, with the strips on it in order.
    std::vector<std::shared_ptr<HardwareMixReader>> readers;
    for (auto strip = console.strips.begin(); strip != console.strips.end();) {
        std::vector<std::uint32_t> channels;
        const std::string_view uid = strip->uid;
        for (; strip != console.strips.end() && strip->uid == uid; ++strip)
            channels.push_back(strip->channel);
        readers.push_back(session.reader(uid, channels));
    }
    const auto monitoring = startMonitoringOnTheSpeaker(session);
    session.startMixer(readers, monitoring->tap);

    auto ours = recordFrom(session.files / "rest-mix.wav", mixPorts, 48000);
    const auto sinkPorts = graphSnapshot().outputPorts("LoopbackSink_UID");
    auto theirs = recordFrom(session.files / "rest-loopback.wav", sinkPorts, 48000);
    auto ourPlayer
        = playInto(writeTone(session.files / "rest-tone.wav", console.toneRate, 2, seconds + 2), console.toned);
    auto theirPlayer
        = playInto(writeTone(session.files / "loopback-tone.wav", 44100, 2, seconds + 2), "LoopbackMic_UID");
    // The start behind every part (the drift followers' first half second).
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t daemon = session.daemon.processId();
    const double before[] = {cpuSeconds(), cpuSecondsOf(loopback.processId()), cpuSecondsOf(daemon)};
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double after[] = {cpuSeconds(), cpuSecondsOf(loopback.processId()), cpuSecondsOf(daemon)};
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const auto load = loadAverage();
    ourPlayer.wait(std::chrono::seconds(30));
    theirPlayer.wait(std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ours.terminate();
    theirs.terminate();
    session.stopMixer();
    monitoring->close();
    for (auto& capture : session.captures)
        capture->close();
    session.captures.clear();
    loopback.terminate();
    for (const auto node : nodes)
        destroyNode(node);

    std::uint64_t jumps = 0;
    for (const auto& reader : readers)
        jumps += reader->driftResampler->acceptedJumps;
    const auto percent = [&](int which) { return 100 * (after[which] - before[which]) / wall; };
    std::printf("quantum %4u  at rest, %s, monitoring on, %.0f s (load average %s):\n"
                "  CPU: console %.2f %%, pw-loopback %.2f %%, daemon %.2f %% of one core; "
                "fill jumps glided back: %llu\n",
        session.quantum, console.name, wall, load.c_str(), percent(0), percent(1), percent(2),
        static_cast<unsigned long long>(jumps));
    printQuality(console.tonedPath, hal::readWavFile(session.files / "rest-mix.wav"));
    printQuality("pw-loopback, 44.1 kHz -> 48 kHz", hal::readWavFile(session.files / "rest-loopback.wav"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const auto quantum = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 1024u;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    Session session(quantum);
    measurePath(session, "System Audio", nullptr, 48000, 2, seconds);
    measurePath(session, "strip, 44.1 kHz source", kFakeMicrophone, 44100, 2, seconds);
    measurePath(session, "strip, 48 kHz source", kFakeMonoMicrophone, 48000, 1, seconds);
    measureRestarts(session);
    measureMonitoringLatency(session);
    measureRecovery(session);
    measureAtRest(session, fourDevices, seconds);
    measureAtRest(session, oneInterface, seconds);
    return 0;
}
