// The PipeWire backend against a private daemon: device lists and the
// companion devices, the device-list listener on nodes that come and go, IO
// procedures on the internal mixer device, capture and playback through the
// HAL unit, and a daemon that is killed and comes back.

#include "platform/pipewire/PipeWireBackend.h"
#include "devices/DeviceQueries.h"
#include "devices/InternalMixerDevice.h"
#include "platform/MainExecutor.h"
#include "platform/ObjectModel.h"
#include "platform/QueueExecutor.h"
#include "platform/Status.h"
#include "platform/units/AudioUnit.h"
#include "platform/virtual/SignalSource.h"
#include "platform/virtual/WavFile.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using namespace hal;
using namespace ovelith;
using namespace ovelith::test;

// Both the level of the test signals and the reference of measuredLevelDb(), so a path that
// changes nothing measures 0 dB.
constexpr float amplitude = 0.25f;

const AudioObjectPropertyAddress deviceListAddress{
    kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// A WAV of `seconds` at `rate`, stereo: a sine on the left, white noise on
// the right (whose shape finds the offset between two recordings of it).
std::filesystem::path writeTestSignal(const std::filesystem::path& path, double rate, double frequency, double seconds)
{
    WavData data{.sampleRate = rate, .channels = 2, .samples = {}};
    const auto frames = static_cast<std::uint32_t>(rate * seconds);
    std::vector<float> sine(frames);
    std::vector<float> noise(frames);
    SignalSource::sine(frequency, amplitude).render(sine.data(), 1, frames, 0, rate);
    SignalSource::noise(amplitude, 7).render(noise.data(), 1, frames, 0, rate);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // Interleaves the channels, left before right: 3 seconds at 48000 give 144000 frames and
        // 288000 samples.
        data.samples.push_back(sine[frame]);
        data.samples.push_back(noise[frame]);
    }
    writeWavFile(path, data);
    return path;
}

// The frames of a recording's channel from the first to the last sound.
std::pair<std::size_t, std::size_t> soundingFrames(const WavData& recording, std::uint32_t channel)
{
    const std::size_t frames = recording.samples.size() / recording.channels;
    // With no sound on the channel the result stays {frames, 0}. Callers notice this because last
    // is then not greater than first plus the length they need.
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t frame = 0; frame < frames; ++frame)
        if (std::abs(recording.samples[frame * recording.channels + channel]) > 1e-4f) {
            first = std::min(first, frame);
            last = frame;
        }
    return {first, last};
}

// The middle second of what sounded on `channel`, from its fit at `frequency`.
double measuredLevelDb(const WavData& recording, std::uint32_t channel, double frequency)
{
    const auto [first, last] = soundingFrames(recording, channel);
    const auto frames = static_cast<std::size_t>(recording.sampleRate);
    EXPECT_GT(last, first + frames) << "less than a second sounded on channel " << channel;
    // EXPECT_GT does not leave the function, so a short recording has to be turned away here,
    // before a window is taken that does not fit between the first and last sound.
    if (last <= first + frames)
        return -std::numeric_limits<double>::infinity();
    // Centres a window of one second between the ends, away from the start and stop of the sound.
    // With first 1000, last 145000 and 48000 frames, it starts at 49000 and ends at 97000.
    const std::size_t start = (first + last - frames) / 2;
    const auto samples = channelSamples(recording.samples, recording.channels, channel, start, frames);
    // A fitted amplitude of 0.25 gives the ratio 1 and so 0 dB. The tolerance of 0.1 dB in the
    // tests allows roughly 0.247 to 0.253.
    return decibels(fitSine(samples, frequency, recording.sampleRate, 0).amplitude / amplitude);
}

// An IO procedure that copies its input stream to its output stream and
// counts its cycles.
struct CopyProcedure {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> frames{0};

    static OSStatus proc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
        AudioBufferList* output, const AudioTimeStamp*, void* clientData) noexcept
    {
        auto& self = *static_cast<CopyProcedure*>(clientData);
        // With any other buffer layout nothing is copied, but the cycle still counts in `calls`.
        if (input->mNumberBuffers == 1 && output->mNumberBuffers == 1) {
            const auto bytes = std::min(input->mBuffers[0].mDataByteSize, output->mBuffers[0].mDataByteSize);
            std::memcpy(output->mBuffers[0].mData, input->mBuffers[0].mData, bytes);
            // Eight bytes are one frame of two 32-bit floats, so 8192 bytes count as 1024 frames.
            self.frames.fetch_add(bytes / 8, std::memory_order_relaxed);
        }
        self.calls.fetch_add(1, std::memory_order_release);
        return kAudio_NoError;
    }
};

// Brings up a running daemon, the main queue and the backend for each test. Listener calls arrive
// only while the test runs the queue through eventually(), so listener state needs no lock;
// counters written on audio threads are atomic and can be polled with waitUntil() alone.
class PipeWireBackendTest : public ::testing::Test {
protected:
    PipeWireBackendTest()
    {
        // The executor goes in before the backend and comes out after it, so the backend is never
        // installed without a main executor.
        installMainExecutor(mainQueue);
        installBackend(backend);
    }

    ~PipeWireBackendTest() override
    {
        installBackend(nullptr);
        installMainExecutor(nullptr);
    }

    // Waits for `done`, running the main thread's tasks (listener calls).
    bool eventually(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(20))
    {
        return waitUntil(
            [&] {
                // Runs the queued listener calls before each check, on the test's own thread, so
                // `done` sees their effect at once.
                mainQueue->runPending();
                return done();
            },
            deadline);
    }

    static std::optional<AudioInputDevice> inputDevice(std::string_view uid)
    {
        for (auto& device : fetchAudioInputDevices())
            if (device.uid == uid)
                return device;
        return std::nullopt;
    }

    // Looks the device up on every call. A missing device is recorded as a failure but does not
    // end the test; the caller goes on with kAudioObjectUnknown.
    AudioObjectID mixerDevice() const
    {
        const auto device = findInternalMixerDevice();
        EXPECT_TRUE(device.has_value());
        return device.value_or(kAudioObjectUnknown);
    }

    static PipeWireDaemon& runningDaemon()
    {
        auto& daemon = pipeWireDaemon();
        daemon.start();
        return daemon;
    }

    // Members are initialised in the order of their declaration, so this must stay above
    // `backend`: the daemon has to be started before the backend is constructed.
    PipeWireDaemon& daemon = runningDaemon();
    // Registers and starts `copy` on the internal mixer device.
    AudioDeviceIOProcID startOnMixer(CopyProcedure& copy) const
    {
        AudioDeviceIOProcID id{};
        // The procedure gets the address of `copy` as its client data, so `copy` must live, and
        // stay in place, until the procedure is destroyed.
        EXPECT_EQ(AudioDeviceCreateIOProcID(mixerDevice(), &CopyProcedure::proc, &copy, &id), 0);
        EXPECT_EQ(AudioDeviceStart(mixerDevice(), id), 0);
        return id;
    }

    const std::shared_ptr<QueueExecutor> mainQueue = std::make_shared<QueueExecutor>();
    const std::shared_ptr<PipeWireBackend> backend = std::make_shared<PipeWireBackend>();
    TemporaryDirectory files;
};

TEST_F(PipeWireBackendTest, ListsTheNodesAsDevices)
{
    const auto inputs = fetchAudioInputDevices();
    struct Expected {
        const char* uid;
        const char* name;
        std::vector<std::string> channelNames;
    } expected[] = {
        {kFakeMicrophone, "Fake Microphone", {"FL", "FR"}},
        {kFakeMonoMicrophone, "Fake Mono Microphone", {"MONO"}},
        {kQuorvaneInternalDevice, "Quorvane Internal Device", {"FL", "FR"}},
    };
    for (const auto& device : expected) {
        const auto found = inputDevice(device.uid);
        ASSERT_TRUE(found.has_value()) << device.uid;
        EXPECT_EQ(found->name, device.name);
        EXPECT_EQ(found->channelNames, device.channelNames) << device.uid;
    }
    for (const auto* uid : {kFakeSpeaker, kFakeMonoSpeaker, kQuorvaneDevice})
        EXPECT_FALSE(inputDevice(uid).has_value()) << uid << ": a sink's monitor is no input";

    std::vector<std::string> outputs;
    for (const auto& device : fetchAudioOutputDevices())
        outputs.push_back(device.uid);
    EXPECT_EQ(outputs, (std::vector<std::string>{kFakeMonoSpeaker, kFakeSpeaker}))
        << "sorted by name, without the companion devices";

    // Each device reports its own rate, not one rate for the whole graph. The optionals can be
    // dereferenced because the loop above asserted that both microphones exist.
    EXPECT_EQ(fetchNominalSampleRate(inputDevice(kFakeMicrophone)->id), 44100);
    EXPECT_EQ(fetchNominalSampleRate(inputDevice(kFakeMonoMicrophone)->id), 48000);
}

TEST_F(PipeWireBackendTest, InternalMixerDeviceHasTheMixerLayout)
{
    const auto mixer = fetchInternalMixerDevice();
    ASSERT_TRUE(mixer.has_value());
    EXPECT_EQ(mixer->sampleRate, 48000);
    // These two are fatal because the checks below index the first stream of each list.
    ASSERT_EQ(mixer->inputStreams.size(), 1u);
    ASSERT_EQ(mixer->outputStreams.size(), 1u);
    EXPECT_EQ(mixer->inputStreams[0].format.mChannelsPerFrame, 2u);
    EXPECT_NE(mixer->inputStreams[0].id, mixer->outputStreams[0].id);
    EXPECT_TRUE(mixer->hasSupportedStreamFormats());
    EXPECT_EQ(fetchMixerBufferFrameSize(mixer->id), 1024u) << "the graph's quantum";
}

TEST_F(PipeWireBackendTest, ListenerFollowsNodesThatComeGoAndComeBack)
{
    int notifications = 0;
    const auto listener
        = makePropertyListenerBlock([&](std::uint32_t, const AudioObjectPropertyAddress*) { ++notifications; });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceListAddress, listener), 0);
    constexpr const char* uid = "HotPlugMic_UID";
    // Compares the object id with the id createNode() returned, so the backend must use the
    // daemon's node id as the AudioObjectID. The channel count is part of the condition so that a
    // device listed without its channel does not yet satisfy it.
    const auto listedAs = [&](std::uint32_t id) {
        const auto device = inputDevice(uid);
        return device && device->id == id && device->channelNames.size() == 1;
    };

    const auto first = createNode(uid, "Hot-Plugged Microphone", "Audio/Source", 1, 48000);
    EXPECT_TRUE(eventually([&] { return notifications > 0 && listedAs(first); }));
    EXPECT_EQ(inputDevice(uid)->name, "Hot-Plugged Microphone");

    // Set back before the change that is to be noticed. The listener runs only inside
    // eventually(), so no call can slip in between these statements.
    notifications = 0;
    destroyNode(first);
    EXPECT_TRUE(eventually([&] { return notifications > 0 && !inputDevice(uid); }));

    // Plugged in again while another device took the old id: the same UID
    // under a new id, and the old id is gone.
    const auto other = createNode("OtherMic_UID", "Other Microphone", "Audio/Source", 1, 48000);
    notifications = 0;
    const auto second = createNode(uid, "Hot-Plugged Microphone", "Audio/Source", 1, 48000);
    EXPECT_TRUE(eventually([&] { return notifications > 0 && listedAs(second); }));
    // If the node got its old id back there is nothing to check. Otherwise the old id is either
    // the other device's or nobody's: with first 50, other 50 and second 51 the query succeeds,
    // with first 50, other 51 and second 52 it must report a bad object.
    if (second != first) {
        std::uint32_t size = 0;
        const AudioObjectPropertyAddress name{
            kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        EXPECT_EQ(AudioObjectGetPropertyDataSize(first, &name, 0, nullptr, &size),
            first == other ? kAudio_NoError : kAudioHardwareBadObjectError);
    }
    destroyNode(second);
    destroyNode(other);
    // Removal takes the same object, address and block as the registration. It has to happen
    // before `notifications` goes out of scope, since the block refers to it.
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceListAddress, listener), 0);
}

TEST_F(PipeWireBackendTest, MixerDeviceCopiesSystemAudioIntoTheMixInTheSameCycle)
{
    CopyProcedure copy;
    const auto mixer = mixerDevice();
    // Created before the procedure starts, so the counts read after it is destroyed cover its
    // whole run, the first cycle included.
    const AudioThreadCounter counter;
    const auto id = startOnMixer(copy);
    ASSERT_TRUE(waitUntil([&] { return copy.calls.load() > 0; })) << "the procedure never ran";

    // System Audio and the mix in one recording, so both share one clock.
    auto recorder = recordFrom(files / "mix.wav",
        {std::string(kQuorvaneDevice) + ":monitor_FL", std::string(kQuorvaneDevice) + ":monitor_FR",
            std::string(kQuorvaneInternalDevice) + ":capture_FL", std::string(kQuorvaneInternalDevice) + ":capture_FR"},
        48000);
    // Started after the recorder and three seconds long. Its sine is used for the level, its noise
    // for the offset.
    auto player = playInto(writeTestSignal(files / "system.wav", 48000, 1000, 3), kQuorvaneDevice);
    EXPECT_EQ(player.wait(), 0);
    recorder.terminate();
    EXPECT_EQ(AudioDeviceStop(mixer, id), 0);
    // Read once the device is stopped and compared again after the procedure is destroyed: a cycle
    // that still ran in between would raise the count.
    const auto calls = copy.calls.load();
    EXPECT_EQ(AudioDeviceDestroyIOProcID(mixer, id), 0);
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().locks, 0u);
    EXPECT_EQ(counter.counts().systemCalls, 0u);
    EXPECT_EQ(copy.calls.load(), calls) << "called after it was stopped";

    const auto recording = readWavFile(files / "mix.wav");
    // The channels follow the port list given to the recorder: 0 and 1 are System Audio left and
    // right, 2 and 3 the mix left and right. The indices below rely on all four.
    ASSERT_EQ(recording.channels, 4u);
    EXPECT_NEAR(measuredLevelDb(recording, 0, 1000), 0, 0.1) << "System Audio itself";
    EXPECT_NEAR(measuredLevelDb(recording, 2, 1000), 0, 0.1) << "the mix";

    // The offset of the mix's noise against System Audio's: 0 samples, and
    // the same samples.
    const auto [first, last] = soundingFrames(recording, 1);
    ASSERT_GT(last, first + 24000);
    // Centres 9600 frames on the sound. More than 24000 sounding frames were asserted, so the
    // window begins at least 7200 frames after the first and stays inside the sound even when
    // shifted by 2048 either way.
    const std::size_t start = (first + last) / 2 - 4800;
    const auto reference = channelSamples(recording.samples, 4, 1, start, 9600);
    int bestLag = 0;
    double bestDifference = std::numeric_limits<double>::infinity();
    // Tries shifts of up to two quanta of 1024 frames in both directions. A positive lag means the
    // mix is late: a path that adds one quantum would match best at 1024.
    for (int lag = -2048; lag <= 2048; ++lag) {
        const auto mix = channelSamples(recording.samples, 4, 3, start + lag, 9600);
        double difference = 0;
        for (std::size_t i = 0; i < reference.size(); ++i)
            difference += (mix[i] - reference[i]) * (mix[i] - reference[i]);
        // Noise matches itself at one shift only, so the smallest sum of squares marks the offset;
        // a sine would match again after every period.
        if (difference < bestDifference) {
            bestDifference = difference;
            bestLag = lag;
        }
    }
    RecordProperty("addedLatencySamples", bestLag);
    EXPECT_EQ(bestLag, 0) << "samples of latency the mixer path adds";
    // This is the sum over all 9600 samples, so no single sample may differ by more than about
    // 0.00003.
    EXPECT_LT(bestDifference, 1e-9);
}

// The longest run of exact zeros in `channel` between its first and last
// sound.
std::size_t longestSilence(const WavData& recording, std::uint32_t channel)
{
    const auto [first, last] = soundingFrames(recording, channel);
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t frame = first; frame <= last; ++frame) {
        // Any sample other than zero ends the run: 0.1, 0, 0, 0.2, 0, 0.1 gives 2. A channel
        // without sound never enters the loop and also gives 0, so callers must check first that
        // something was recorded.
        run = recording.samples[frame * recording.channels + channel] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(PipeWireBackendTest, AProcedureReplacedOnItsDeviceKeepsTheNodeAndLeavesNoGap)
{
    const auto mixer = mixerDevice();
    // The ids of the nodes whose names mark them as made for IO procedures, read from the daemon's
    // graph rather than from the backend.
    const auto filterNodes = [] {
        std::vector<std::uint32_t> ids;
        for (const auto& node : graphSnapshot().nodes)
            if (node.name.starts_with("ovelith.io."))
                ids.push_back(node.id);
        return ids;
    };
    // The two take turns, so a new procedure never shares its counter with the one just destroyed:
    // copies[0] runs first, copies[1] after restart 1, copies[0] again after restart 2.
    CopyProcedure copies[2];
    auto id = startOnMixer(copies[0]);
    ASSERT_TRUE(waitUntil([&] { return copies[0].calls.load() > 0 && filterNodes().size() == 1; }));
    const auto node = filterNodes();

    auto recorder = recordFrom(files / "mix.wav",
        {std::string(kQuorvaneInternalDevice) + ":capture_FL", std::string(kQuorvaneInternalDevice) + ":capture_FR"},
        48000);
    // Four seconds of sound outlast the eight pauses of 300 ms, 2.4 seconds together, and leave
    // time for the restarts themselves.
    auto player = playInto(writeTestSignal(files / "system.wav", 48000, 1000, 4), kQuorvaneDevice);
    // Restarts as the routing engine makes them: stop, destroy, then a new
    // procedure on the same device.
    constexpr int restarts = 8;
    for (int restart = 1; restart <= restarts; ++restart) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto& next = copies[restart % 2];
        // From the second restart on, the counter still holds the cycles of an earlier turn, so
        // only an increase shows that the new procedure runs.
        const auto before = next.calls.load();
        EXPECT_EQ(AudioDeviceStop(mixer, id), 0);
        EXPECT_EQ(AudioDeviceDestroyIOProcID(mixer, id), 0);
        id = startOnMixer(next);
        EXPECT_TRUE(waitUntil([&] { return next.calls.load() > before; })) << "restart " << restart;
    }
    EXPECT_EQ(player.wait(), 0);
    recorder.terminate();
    // Compares ids, not just the number of nodes: a node that was removed and made again would
    // normally show up under another id.
    EXPECT_EQ(filterNodes(), node) << "one node all along";
    // Destroyed without a stop before it, so destroying must also end a procedure that is still
    // running.
    EXPECT_EQ(AudioDeviceDestroyIOProcID(mixer, id), 0);
    EXPECT_TRUE(waitUntil([&] { return filterNodes().empty(); })) << "the node goes soon after its last procedure";

    const auto recording = readWavFile(files / "mix.wav");
    const auto [first, last] = soundingFrames(recording, 1);
    // Has to come before the check for zeros, which a recording without sound would pass.
    ASSERT_GT(last, first + 3 * 48000) << "the restarts fell inside the recording";
    // Uses the noise channel, because a sine can hit exact zero by itself.
    EXPECT_EQ(longestSilence(recording, 1), 0u) << "zeros in the mix at a restart";
}

// The input port that `outputPort` feeds, as `pw-link -l` lists it; empty
// when it feeds none.
std::string linkedInput(const std::string& outputPort)
{
    // The tool prints each port at the start of a line and its links indented below it, with "|->
    // " before a port it feeds.
    std::istringstream lines(runTool({"pw-link", "-l"}));
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            // An unindented line opens a new port's block, so the links that follow count only if
            // this is the port asked for.
            inBlock = line == outputPort;
            continue;
        }
        // Returns the first link in the block, without the four characters of the arrow; further
        // links of the same port are ignored.
        if (const auto arrow = line.find("|-> "); inBlock && arrow != std::string::npos)
            return line.substr(arrow + 4);
    }
    return {};
}

TEST_F(PipeWireBackendTest, MakesAgainAFilterLinkThatWasRemoved)
{
    CopyProcedure copy;
    const auto mixer = mixerDevice();
    const auto id = startOnMixer(copy);
    const auto monitor = std::string(kQuorvaneDevice) + ":monitor_FL";
    std::string filterInput;
    // Assigns inside the condition, so the name of the linked port is kept for the steps below
    // once the link appears.
    ASSERT_TRUE(waitUntil([&] { return !(filterInput = linkedInput(monitor)).empty(); }));

    runTool({"pw-link", "-d", monitor, filterInput});
    EXPECT_TRUE(waitUntil([&] { return linkedInput(monitor) == filterInput; }))
        << "the link is back while the procedure runs";
    EXPECT_EQ(AudioDeviceDestroyIOProcID(mixer, id), 0);
    EXPECT_TRUE(waitUntil([&] { return linkedInput(monitor).empty(); })) << "and gone with the procedure";
}

// Input callback target with storage allocated up front; the test reads it
// after the unit stopped.
struct CaptureStore {
    AudioUnit unit = nullptr;
    // Room for 12 seconds of stereo at 44100. It must not be resized while the unit runs, because
    // the callback renders straight into it.
    std::vector<float> samples = std::vector<float>(44100 * 2 * 12);
    std::atomic<std::uint64_t> frames{0};
    std::uint32_t gaps = 0;
    // Negative until the first slice has been seen, so the first one is not counted as a gap.
    double nextStart = -1;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
        std::uint32_t bus, std::uint32_t numberFrames, AudioBufferList*) noexcept
    {
        auto& store = *static_cast<CaptureStore*>(refCon);
        const std::uint64_t stored = store.frames.load(std::memory_order_relaxed);
        // Drops a slice that no longer fits, before anything is written past the end of the
        // storage.
        if ((stored + numberFrames) * 2 > store.samples.size())
            return kAudio_NoError;
        // Each slice must begin where the one before it ended: 512 frames at sample time 1024
        // expect the next at 1536.
        if (store.nextStart >= 0 && time->mSampleTime != store.nextStart)
            ++store.gaps;
        store.nextStart = time->mSampleTime + numberFrames;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        // One interleaved stereo buffer that points at the next unused place in the store, so no
        // copy is needed. 512 frames take 4096 bytes.
        list.mBuffers[0]
            = {2, static_cast<std::uint32_t>(numberFrames * 2 * sizeof(float)), &store.samples[stored * 2]};
        // The input callback is only told that data is there; this call fetches it with the same
        // time and bus. The count grows only on success, so a failed slice is overwritten by the
        // next.
        if (AudioUnitRender(store.unit, flags, time, bus, numberFrames, &list) == kAudio_NoError)
            store.frames.store(stored + numberFrames, std::memory_order_release);
        return kAudio_NoError;
    }
};

// Plays a sine by the slice's sample time.
struct SinePlayer {
    SignalSource source = SignalSource::sine(660, amplitude);
    std::atomic<std::uint64_t> frames{0};

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* time, std::uint32_t,
        std::uint32_t numberFrames, AudioBufferList* data) noexcept
    {
        auto& player = *static_cast<SinePlayer*>(refCon);
        // The phase follows from the sample time and not from a running count, so the sine stays
        // continuous however the device cuts its slices. The rate is fixed, so this fits only a
        // device running at 44100.
        player.source.render(static_cast<float*>(data->mBuffers[0].mData), data->mBuffers[0].mNumberChannels,
            numberFrames, static_cast<std::uint64_t>(time->mSampleTime), 44100);
        player.frames.fetch_add(numberFrames, std::memory_order_release);
        return kAudio_NoError;
    }
};

// A HAL unit on `device`, capturing (bus 1) or playing (bus 0), with its
// callback set and initialised.
AudioUnit halUnit(AudioObjectID device, bool capture, AURenderCallback callback, void* refCon)
{
    const AudioComponentDescription description{
        kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0};
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &description), &unit), 0);
    // Both directions are set explicitly, because a HAL output unit starts with playback enabled
    // and capture disabled.
    const std::uint32_t captureEnabled = capture;
    const std::uint32_t playEnabled = !capture;
    const AURenderCallbackStruct callbackStruct{callback, refCon};
    EXPECT_EQ(AudioUnitSetProperty(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &captureEnabled,
                  sizeof captureEnabled),
        0);
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, &playEnabled, sizeof playEnabled),
        0);
    // The device is chosen after the directions are enabled, and everything is set before the unit
    // is initialised.
    EXPECT_EQ(AudioUnitSetProperty(
                  unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &device, sizeof device),
        0);
    // Capture uses the input callback, which announces data; playback uses the render callback on
    // bus 0, which has to supply it. `refCon` must outlive the unit.
    EXPECT_EQ(AudioUnitSetProperty(unit,
                  capture ? kAudioOutputUnitProperty_SetInputCallback : kAudioUnitProperty_SetRenderCallback,
                  capture ? kAudioUnitScope_Global : kAudioUnitScope_Input, 0, &callbackStruct, sizeof callbackStruct),
        0);
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    return unit;
}

TEST_F(PipeWireBackendTest, CapturesTheMicrophoneThroughTheHALUnit)
{
    CaptureStore capture;
    // The callback renders through `capture.unit`, so it has to be assigned before the unit is
    // started.
    capture.unit = halUnit(inputDevice(kFakeMicrophone)->id, true, &CaptureStore::callback, &capture);
    const AudioThreadCounter counter;
    ASSERT_EQ(AudioOutputUnitStart(capture.unit), 0);
    // Written at the microphone's own rate of 44100, which is also the rate the recording is
    // measured at.
    auto player = playInto(writeTestSignal(files / "mic.wav", 44100, 440, 3), kFakeMicrophone);
    EXPECT_EQ(player.wait(), 0);
    EXPECT_EQ(AudioOutputUnitStop(capture.unit), 0);
    EXPECT_EQ(AudioComponentInstanceDispose(capture.unit), 0);
    EXPECT_EQ(counter.counts().allocations, 0u);

    EXPECT_EQ(capture.gaps, 0u) << "every frame once, in order";
    // Done after the unit is disposed of, when no callback can write any more. It cuts the storage
    // down to the frames actually captured, two samples each.
    capture.samples.resize(capture.frames.load() * 2);
    const WavData recording{.sampleRate = 44100, .channels = 2, .samples = capture.samples};
    EXPECT_NEAR(measuredLevelDb(recording, 0, 440), 0, 0.1);
}

TEST_F(PipeWireBackendTest, PlaysToTheSpeakerThroughTheHALUnit)
{
    SinePlayer sine;
    const auto speaker = fetchAudioOutputDevices();
    const auto found = std::find_if(
        speaker.begin(), speaker.end(), [](const AudioOutputDevice& device) { return device.uid == kFakeSpeaker; });
    ASSERT_NE(found, speaker.end());
    AudioUnit unit = halUnit(found->id, false, &SinePlayer::callback, &sine);
    // Recording starts before the unit does, so it holds the playback from its beginning; the
    // silence before it is skipped by soundingFrames().
    auto recorder = recordFrom(files / "speaker.wav",
        {std::string(kFakeSpeaker) + ":monitor_FL", std::string(kFakeSpeaker) + ":monitor_FR"}, 44100);
    const AudioThreadCounter counter;
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    // Three seconds of the speaker's own clock.
    EXPECT_TRUE(waitUntil([&] { return sine.frames.load() > 3 * 44100; }));
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    recorder.terminate();
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
    EXPECT_EQ(counter.counts().allocations, 0u);

    const auto recording = readWavFile(files / "speaker.wav");
    // Measures both channels, since the callback fills the whole interleaved buffer with the same
    // sine.
    EXPECT_NEAR(measuredLevelDb(recording, 0, 660), 0, 0.1);
    EXPECT_NEAR(measuredLevelDb(recording, 1, 660), 0, 0.1);
}

TEST_F(PipeWireBackendTest, SurvivesAKilledDaemonAndRunsAgainWhenItIsBack)
{
    CopyProcedure copy;
    const auto mixer = mixerDevice();
    const auto id = startOnMixer(copy);
    // Makes sure the procedure was really running before the daemon goes, or its return below
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return copy.calls.load() > 0; }));
    int notifications = 0;
    const auto listener
        = makePropertyListenerBlock([&](std::uint32_t, const AudioObjectPropertyAddress*) { ++notifications; });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceListAddress, listener), 0);

    daemon.kill();
    // Waits for both the notification and the empty list, so listeners must be told of the loss
    // and not just find out when they ask.
    EXPECT_TRUE(eventually([&] { return notifications > 0 && fetchAudioDeviceIDs().empty(); }))
        << "the devices disappear with the daemon";
    EXPECT_FALSE(backend->isConnected());

    notifications = 0;
    daemon.start();
    EXPECT_TRUE(eventually([&] { return notifications > 0 && findInternalMixerDevice().has_value(); }));
    EXPECT_TRUE(backend->isConnected());
    // Taken once the mixer device is back, so that the count must rise by more than ten cycles on
    // the new connection. The test itself never starts the procedure again.
    const auto before = copy.calls.load();
    EXPECT_TRUE(waitUntil([&] { return copy.calls.load() > before + 10; }))
        << "the started procedure runs again on the new connection";

    // Uses the device and procedure ids from before the daemon was killed; the backend must still
    // accept them.
    EXPECT_EQ(AudioDeviceDestroyIOProcID(mixer, id), 0);
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceListAddress, listener), 0);
}

} // namespace
