// What every backend must do alike, written once and run against each (see
// ConformanceBackend.h): the device list and its listener as devices come,
// go and come back; '!obj' for a device that is gone; the IO procedure life
// cycle and its statuses; a stop that returns only when the procedure is no
// longer called; what a cycle hands the procedure; several procedures on one
// device; rate, layout and format reports.

#include "tests/platform/conformance/ConformanceBackend.h"

#include "platform/MainExecutor.h"
#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "platform/StringRef.h"
#include "tests/support/AudioThreadCounters.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace ovelith::test {

// Installs the executor before the backend, and the destructor takes them out the other way round,
// so that this backend is not left installed without a main executor. The queue stays a member
// because eventually() runs it by hand.
ConformanceBackend::ConformanceBackend(std::shared_ptr<hal::Backend> backend)
{
    hal::installMainExecutor(mainQueue);
    hal::installBackend(std::move(backend));
}

ConformanceBackend::~ConformanceBackend()
{
    hal::installBackend(nullptr);
    hal::installMainExecutor(nullptr);
}

// Polls until the condition holds or the patience of the backend runs out. Each round first runs
// the work queued for the main thread, here on the calling thread, so that its effects are visible
// to the condition. The condition comes before the deadline check, so it is tried at least once,
// and again after the last sleep. It may run many times and may store what it found.
bool ConformanceBackend::eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + patience();
    for (;;) {
        mainQueue->runPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace ovelith::test

namespace {

using namespace hal;
using namespace ovelith::test;

constexpr AudioObjectPropertyAddress address(
    AudioObjectPropertySelector selector, AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal)
{
    return {selector, scope, kAudioObjectPropertyElementMain};
}

constexpr AudioObjectPropertyAddress deviceList = address(kAudioHardwarePropertyDevices);

// Asks for the size, then for the data. An empty list returns before the second call, as an empty
// vector may hand out a null pointer. The final resize keeps just the ids delivered, should the
// list have become shorter in between.
std::vector<AudioObjectID> readIDs(AudioObjectID object, const AudioObjectPropertyAddress& where)
{
    std::uint32_t size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(object, &where, 0, nullptr, &size), kAudio_NoError);
    std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
    if (ids.empty())
        return ids;
    EXPECT_EQ(AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, ids.data()), kAudio_NoError);
    ids.resize(size / sizeof(AudioObjectID));
    return ids;
}

// For values of fixed size: a successful read has to fill the whole value. A failure is returned
// and not reported here, because some tests ask for devices that are gone.
template <typename T> OSStatus readValue(AudioObjectID object, const AudioObjectPropertyAddress& where, T& value)
{
    std::uint32_t size = sizeof value;
    const OSStatus status = AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &value);
    if (status == kAudio_NoError) {
        EXPECT_EQ(size, sizeof value);
    }
    return status;
}

OSStatus readString(AudioObjectID object, AudioObjectPropertySelector selector, std::string& text)
{
    StringRef string = nullptr;
    const OSStatus status = readValue(object, address(selector), string);
    // Owns the handle from here on whatever the status, so it is released on return.
    const OwnedString owned(string);
    if (status == kAudio_NoError)
        text = std::string(stringText(string));
    return status;
}

// The listed device with `uid`; devices that vanish while they are asked
// ('!obj') are passed over, as the layers above do.
std::optional<AudioObjectID> listedDevice(const std::string& uid)
{
    for (const AudioObjectID device : readIDs(kAudioObjectSystemObject, deviceList)) {
        std::string text;
        // A read that fails, with whatever status, skips the device. The UID is compared only
        // after success, when the text has been filled.
        if (readString(device, kAudioDevicePropertyDeviceUID, text) == kAudio_NoError && text == uid)
            return device;
    }
    return std::nullopt;
}

// Expects success for an unknown UID too: the answer is then kAudioObjectUnknown and not an error
// status. The owned string has to outlive the call, because the qualifier is its handle.
AudioObjectID translatedUID(const std::string& uid)
{
    const OwnedString string(createString(uid));
    const StringRef qualifier = string.get();
    const auto where = address(kAudioHardwarePropertyTranslateUIDToDevice);
    AudioObjectID device = kAudioObjectUnknown;
    std::uint32_t size = sizeof device;
    EXPECT_EQ(
        AudioObjectGetPropertyData(kAudioObjectSystemObject, &where, sizeof qualifier, &qualifier, &size, &device),
        kAudio_NoError);
    return device;
}

// Channels per stream of a scope, from the stream configuration.
std::vector<std::uint32_t> streamChannels(AudioObjectID device, AudioObjectPropertyScope scope)
{
    const auto where = address(kAudioDevicePropertyStreamConfiguration, scope);
    std::uint32_t size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(device, &where, 0, nullptr, &size), kAudio_NoError);
    // The size includes the list header, which the integer division drops: with 64-bit pointers
    // two streams take 8 + 2 * 16 = 40 bytes, and 40 / 16 = 2. A scope without streams gives 0,
    // raised to 1 for the one buffer that AudioBufferList has built in.
    const auto capacity = std::max<std::uint32_t>(1, size / sizeof(AudioBuffer));
    const AudioBufferListPtr list = allocateAudioBufferList(capacity);
    size = static_cast<std::uint32_t>(audioBufferListSize(capacity));
    EXPECT_EQ(AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, list.get()), kAudio_NoError);
    std::vector<std::uint32_t> channels;
    // Bounded by the capacity as well, so that a wrong buffer count cannot lead the loop past the
    // allocated list.
    for (std::uint32_t i = 0; i < std::min(list->mNumberBuffers, capacity); ++i)
        channels.push_back(list->mBuffers[i].mNumberChannels);
    return channels;
}

// The layout expected of a scope: its channels together in one stream, or no stream at all. So 2
// becomes {2}, while 0 becomes an empty list and not {0}.
std::vector<std::uint32_t> shapeStreams(std::uint32_t channels)
{
    return channels == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{channels};
}

// What one call of an IO procedure was handed.
struct Call {
    AudioObjectID device = kAudioObjectUnknown;
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    // Buffers and channels are added up over the call. Frames come from the last buffer of a
    // direction and stay 0 if it has none.
    std::uint32_t inputBuffers = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t inputFrames = 0;
    std::uint32_t outputBuffers = 0;
    std::uint32_t outputChannels = 0;
    std::uint32_t outputFrames = 0;
    // Starts true and can only turn false, so a call without output buffers counts as silent.
    bool outputWasSilent = true;
};

// An IO procedure that notes its calls into storage sized up front, and can
// stay a while in each call so that a stop or another procedure is likely to
// meet it running.
struct Probe {
    std::chrono::microseconds stay{0};
    // Shared by the procedures of one device: how many run at this moment.
    std::atomic<int>* running = nullptr;
    // Allocated when the probe is made, because the procedure must not allocate. Calls past 2048
    // are counted but not recorded, so readers stop at the smaller of count and calls.size().
    std::vector<Call> calls = std::vector<Call>(2048);
    // Finished calls, added up over all starts. The procedure stores it last and with release
    // order, so a thread that reads n here also sees the first n records complete.
    std::atomic<std::size_t> count{0};
    std::atomic<bool> inside{false};
    // Set by a procedure that enters while another is running, and not cleared again, so a single
    // overlap in a whole run is enough to be seen.
    std::atomic<bool> overlapped{false};

    // Frames of interleaved float samples: 4096 bytes in 2 channels are 4096 / (2 * 4) = 512
    // frames. A buffer of 0 channels gives 0 instead of a division by zero.
    static std::uint32_t frames(const AudioBuffer& buffer)
    {
        return buffer.mNumberChannels == 0 ? 0 : buffer.mDataByteSize / (buffer.mNumberChannels * sizeof(float));
    }

    // Works with atomics and storage made beforehand, without a lock or an allocation, because a
    // test expects both counts to be 0 while it runs. The client data is the Probe itself, which
    // therefore has to outlive the registration.
    static OSStatus proc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* input,
        const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*, void* clientData) noexcept
    {
        auto& probe = *static_cast<Probe*>(clientData);
        probe.inside.store(true);
        // fetch_add returns the value before this entry: 0 means the procedure is alone, 1 means
        // that another one is still in its call.
        if (probe.running != nullptr && probe.running->fetch_add(1) != 0)
            probe.overlapped.store(true);
        // Relaxed order is enough, since the count is written only here and the calls of one probe
        // are expected to follow each other.
        const std::size_t index = probe.count.load(std::memory_order_relaxed);
        Call call{.device = device, .sampleTime = now->mSampleTime, .hostTime = now->mHostTime};
        for (std::uint32_t i = 0; i < input->mNumberBuffers; ++i) {
            ++call.inputBuffers;
            call.inputChannels += input->mBuffers[i].mNumberChannels;
            call.inputFrames = frames(input->mBuffers[i]);
        }
        for (std::uint32_t i = 0; i < output->mNumberBuffers; ++i) {
            AudioBuffer& buffer = output->mBuffers[i];
            ++call.outputBuffers;
            call.outputChannels += buffer.mNumberChannels;
            call.outputFrames = frames(buffer);
            auto* samples = static_cast<float*>(buffer.mData);
            for (std::uint32_t s = 0; s < buffer.mDataByteSize / sizeof(float); ++s) {
                // Looks at each sample before writing it. The 0.125 left behind shows up in the
                // next call if the backend hands out the same memory without zeroing it.
                call.outputWasSilent = call.outputWasSilent && samples[s] == 0.0f;
                samples[s] = 0.125f;
            }
        }
        if (index < probe.calls.size())
            probe.calls[index] = call;
        const auto until = std::chrono::steady_clock::now() + probe.stay;
        // Spins instead of sleeping, so that the procedure keeps its thread busy for the time
        // asked. With a stay of 0 the loop ends at once.
        while (std::chrono::steady_clock::now() < until) {}
        if (probe.running != nullptr)
            probe.running->fetch_sub(1);
        probe.inside.store(false);
        probe.count.store(index + 1, std::memory_order_release);
        return kAudio_NoError;
    }
};

// Lets several cycles of any device pass (a quantum of a few tens of
// milliseconds at most).
void severalCycles()
{
    // A fixed wait for tests that must show that nothing happens, where there is no condition to
    // poll. It does not run the main queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// The count goes on across restarts, so a caller that starts a procedure again has to pass the
// earlier count plus the calls it wants.
bool hasCalls(ConformanceBackend& backend, const Probe& probe, std::size_t calls)
{
    return backend.eventually([&] { return probe.count.load() >= calls; });
}

TEST_P(BackendConformance, PresentDevicesReportTheirNameRateLayoutAndFormats)
{
    for (const DeviceShape& shape : backend->presentDevices()) {
        SCOPED_TRACE(shape.uid);
        const auto device = listedDevice(shape.uid);
        ASSERT_TRUE(device.has_value());
        EXPECT_EQ(translatedUID(shape.uid), *device);
        std::string name;
        EXPECT_EQ(readString(*device, kAudioObjectPropertyName, name), kAudio_NoError);
        EXPECT_EQ(name, shape.name);
        double rate = 0;
        EXPECT_EQ(readValue(*device, address(kAudioDevicePropertyNominalSampleRate), rate), kAudio_NoError);
        EXPECT_EQ(rate, shape.sampleRate);
        std::uint32_t bufferFrames = 0;
        EXPECT_EQ(readValue(*device, address(kAudioDevicePropertyBufferFrameSize), bufferFrames), kAudio_NoError);
        EXPECT_GE(bufferFrames, 1u);
        EXPECT_LE(bufferFrames, 8192u);

        // Both directions go through the same three views, which have to agree: the stream
        // configuration, the stream ids and the format of each stream.
        for (const auto& [scope, channels] : {std::pair{kAudioObjectPropertyScopeInput, shape.inputChannels},
                 std::pair{kAudioObjectPropertyScopeOutput, shape.outputChannels}}) {
            const auto perStream = streamChannels(*device, scope);
            EXPECT_EQ(perStream, shapeStreams(channels));
            const auto streams = readIDs(*device, address(kAudioDevicePropertyStreams, scope));
            // Fatal, because the loop below uses one index for both lists.
            ASSERT_EQ(streams.size(), perStream.size());
            for (std::size_t i = 0; i < streams.size(); ++i) {
                AudioStreamBasicDescription format;
                EXPECT_EQ(readValue(streams[i], address(kAudioStreamPropertyVirtualFormat), format), kAudio_NoError);
                EXPECT_EQ(format, interleavedFloatFormat(rate, perStream[i]));
            }
        }
    }
    EXPECT_EQ(translatedUID("NoSuchDevice_UID"), kAudioObjectUnknown);
}

TEST_P(BackendConformance, DeviceListListenerHearsADeviceArriveLeaveAndComeBack)
{
    // A plain int will do as long as the block runs on the main thread, which the first
    // expectation inside it checks.
    int calls = 0;
    const auto listener = makePropertyListenerBlock([&](std::uint32_t count, const AudioObjectPropertyAddress* where) {
        EXPECT_TRUE(isMainThread());
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(where[0], deviceList);
        ++calls;
    });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    const std::string uid = "ConformanceMic_UID";

    backend->plugIn(uid, "Conformance Microphone", 1, 44100);
    std::optional<AudioObjectID> first;
    // Both must hold in the same round: a notification was heard and the device is listed. The
    // assignment keeps the id found in that round for the reads below.
    ASSERT_TRUE(backend->eventually([&] { return calls > 0 && (first = listedDevice(uid)); }));
    std::string name;
    EXPECT_EQ(readString(*first, kAudioObjectPropertyName, name), kAudio_NoError);
    EXPECT_EQ(name, "Conformance Microphone");
    double rate = 0;
    EXPECT_EQ(readValue(*first, address(kAudioDevicePropertyNominalSampleRate), rate), kAudio_NoError);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(streamChannels(*first, kAudioObjectPropertyScopeInput), shapeStreams(1));
    EXPECT_EQ(streamChannels(*first, kAudioObjectPropertyScopeOutput), shapeStreams(0));

    // Reset before the change, so that the wait below needs a new notification and cannot pass on
    // the one for the arrival.
    calls = 0;
    backend->unplug(uid);
    ASSERT_TRUE(backend->eventually([&] { return calls > 0 && !listedDevice(uid); }));
    // Whatever a layer above still holds of it answers '!obj'.
    std::uint32_t size = 0;
    const auto nameAddress = address(kAudioObjectPropertyName);
    EXPECT_EQ(AudioObjectGetPropertyDataSize(*first, &nameAddress, 0, nullptr, &size), kAudioHardwareBadObjectError);
    EXPECT_EQ(readString(*first, kAudioObjectPropertyName, name), kAudioHardwareBadObjectError);
    EXPECT_EQ(readValue(*first, address(kAudioDevicePropertyNominalSampleRate), rate), kAudioHardwareBadObjectError);
    EXPECT_EQ(translatedUID(uid), kAudioObjectUnknown);
    Probe probe;
    AudioDeviceIOProcID id{};
    // New registrations must be refused as well as reads, so that neither a procedure nor a
    // listener is attached to an id that is gone.
    EXPECT_EQ(AudioDeviceCreateIOProcID(*first, &Probe::proc, &probe, &id), kAudioHardwareBadObjectError);
    const auto other = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(*first, &nameAddress, other), kAudioHardwareBadObjectError);

    // Plugged in again: listed and readable again (under whatever id).
    calls = 0;
    backend->plugIn(uid, "Conformance Microphone", 1, 44100);
    std::optional<AudioObjectID> again;
    ASSERT_TRUE(backend->eventually([&] { return calls > 0 && (again = listedDevice(uid)); }));
    EXPECT_EQ(readString(*again, kAudioObjectPropertyName, name), kAudio_NoError);
    EXPECT_EQ(translatedUID(uid), *again);

    // A removed listener hears nothing more.
    ASSERT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    calls = 0;
    backend->unplug(uid);
    ASSERT_TRUE(backend->eventually([&] { return !listedDevice(uid); }));
    // The device leaving the list does not prove that the listener stays quiet. This wait lets a
    // late notification reach the queue, and runPending() would then deliver it before the count
    // is checked.
    severalCycles();
    backend->mainQueue->runPending();
    EXPECT_EQ(calls, 0);
}

TEST_P(BackendConformance, ListenerRegistrationStatuses)
{
    const auto listener = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener),
        kAudioHardwareIllegalOperationError)
        << "never added";
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(9999, &deviceList, listener), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, nullptr), kAudio_ParamError);

    // Identity is the handle: an equal-looking listener is another one.
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    const auto lookalike = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    // The refusal has to leave the real registration alone: removing it with the right handle
    // still succeeds on the next line, and a second time it does not.
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, lookalike),
        kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener),
        kAudioHardwareIllegalOperationError)
        << "removed twice";
}

TEST_P(BackendConformance, IOProcedureLifeCycleStatuses)
{
    const auto shapes = backend->presentDevices();
    const auto device = listedDevice(shapes.at(0).uid);
    // Needs at least two present devices, as at() throws when there are fewer. The second one
    // receives calls with an id that belongs to the first.
    const auto other = listedDevice(shapes.at(1).uid);
    ASSERT_TRUE(device && other);
    Probe probe;
    AudioDeviceIOProcID id{};
    EXPECT_EQ(AudioDeviceCreateIOProcID(9999, &Probe::proc, &probe, &id), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioDeviceCreateIOProcID(*device, nullptr, &probe, &id), kAudio_ParamError);
    EXPECT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &probe, nullptr), kAudio_ParamError);
    ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &probe, &id), kAudio_NoError);
    EXPECT_NE(id, AudioDeviceIOProcID{});

    // The rows are calls in sequence, not mere data: the initialisers of a braced list are
    // evaluated in order while the array is built. Rows before "destroy" therefore meet a
    // registered id and rows after it a dead one, so moving a row can change the status it gets.
    // The loop below only compares.
    const struct {
        const char* call;
        OSStatus status;
        OSStatus expected;
    } registered[] = {
        {"stop while stopped", AudioDeviceStop(*device, id), kAudio_NoError},
        {"start on another device", AudioDeviceStart(*other, id), kAudioHardwareIllegalOperationError},
        {"stop on another device", AudioDeviceStop(*other, id), kAudioHardwareIllegalOperationError},
        {"destroy on another device", AudioDeviceDestroyIOProcID(*other, id), kAudioHardwareIllegalOperationError},
        {"start the null id", AudioDeviceStart(*device, AudioDeviceIOProcID{}), kAudioHardwareIllegalOperationError},
        {"start an unknown id", AudioDeviceStart(*device, AudioDeviceIOProcID{987654}),
            kAudioHardwareIllegalOperationError},
        {"destroy", AudioDeviceDestroyIOProcID(*device, id), kAudio_NoError},
        {"start after destroy", AudioDeviceStart(*device, id), kAudioHardwareIllegalOperationError},
        {"stop after destroy", AudioDeviceStop(*device, id), kAudioHardwareIllegalOperationError},
        {"destroy twice", AudioDeviceDestroyIOProcID(*device, id), kAudioHardwareIllegalOperationError},
    };
    for (const auto& row : registered)
        EXPECT_EQ(row.status, row.expected) << row.call;
    // None of the starts above is expected to succeed, so no call may arrive during this wait.
    severalCycles();
    EXPECT_EQ(probe.count.load(), 0u) << "never started";
}

TEST_P(BackendConformance, AStartedProcedureGetsEveryCycleInTheDeviceLayout)
{
    for (const DeviceShape& shape : backend->presentDevices()) {
        SCOPED_TRACE(shape.uid);
        const auto device = listedDevice(shape.uid);
        ASSERT_TRUE(device.has_value());
        std::uint32_t bufferFrames = 0;
        ASSERT_EQ(readValue(*device, address(kAudioDevicePropertyBufferFrameSize), bufferFrames), kAudio_NoError);
        Probe probe;
        AudioDeviceIOProcID id{};
        ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &probe, &id), kAudio_NoError);
        // Made before the start and read after the destroy, so that the counts take in the whole
        // run.
        const AudioThreadCounter counter;
        ASSERT_EQ(AudioDeviceStart(*device, id), kAudio_NoError);
        EXPECT_EQ(AudioDeviceStart(*device, id), kAudio_NoError) << "starting a started procedure does nothing";
        // An expectation, not an assertion: after a timeout the test still goes on to stop and
        // destroy the procedure. Returning here would end the life of the probe while the device
        // may still call it.
        EXPECT_TRUE(hasCalls(*backend, probe, 20));
        ASSERT_EQ(AudioDeviceStop(*device, id), kAudio_NoError);
        ASSERT_EQ(AudioDeviceDestroyIOProcID(*device, id), kAudio_NoError);
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().locks, 0u);

        const std::size_t count = std::min(probe.count.load(), probe.calls.size());
        ASSERT_GE(count, 20u);
        for (std::size_t i = 0; i < count; ++i) {
            const Call& call = probe.calls[i];
            SCOPED_TRACE(i);
            ASSERT_EQ(call.device, *device);
            ASSERT_EQ(call.inputBuffers, shapeStreams(shape.inputChannels).size());
            ASSERT_EQ(call.inputChannels, shape.inputChannels);
            ASSERT_EQ(call.outputBuffers, shapeStreams(shape.outputChannels).size());
            ASSERT_EQ(call.outputChannels, shape.outputChannels);
            // A direction without buffers reports 0 frames, so the larger of the two is the length
            // of the cycle.
            const std::uint32_t frames = std::max(call.inputFrames, call.outputFrames);
            ASSERT_GE(frames, 1u);
            ASSERT_LE(frames, bufferFrames) << "never more than the device's buffer size";
            if (call.inputBuffers > 0 && call.outputBuffers > 0) {
                ASSERT_EQ(call.inputFrames, call.outputFrames);
            }
            ASSERT_TRUE(call.outputWasSilent) << "outputs are zeroed before each call";
            // Once per cycle: every frame once, in order (a second start
            // registered nothing twice).
            if (i > 0) {
                const Call& previous = probe.calls[i - 1];
                // Compared exactly: a call at sample time 1024 with 512 frames has to be followed
                // by one at 1536. A second call at 1024 would mean a cycle delivered twice, one at
                // 2048 a cycle left out.
                ASSERT_EQ(call.sampleTime, previous.sampleTime + std::max(previous.inputFrames, previous.outputFrames));
            }
        }
    }
}

TEST_P(BackendConformance, StopReturnsOnlyWhenTheProcedureIsNoLongerCalled)
{
    const auto device = listedDevice(backend->presentDevices().at(0).uid);
    ASSERT_TRUE(device.has_value());
    Probe probe{.stay = std::chrono::microseconds(500)};
    AudioDeviceIOProcID id{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &probe, &id), kAudio_NoError);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = probe.count.load();
        ASSERT_EQ(AudioDeviceStart(*device, id), kAudio_NoError);
        ASSERT_TRUE(hasCalls(*backend, probe, before + 3)) << "runs again after a stop";
        ASSERT_EQ(AudioDeviceStop(*device, id), kAudio_NoError);
        // Checked right after the stop and before the wait, because the wait would let a call
        // still in progress finish unseen.
        EXPECT_FALSE(probe.inside.load()) << "still running when the stop returned";
        const std::size_t stopped = probe.count.load();
        severalCycles();
        EXPECT_EQ(probe.count.load(), stopped) << "called after the stop returned";
    }
    ASSERT_EQ(AudioDeviceStart(*device, id), kAudio_NoError);
    // The argument is read once, before the wait begins, so this asks for three calls more than
    // there are now and not for a moving target.
    ASSERT_TRUE(hasCalls(*backend, probe, probe.count.load() + 3));
    // Destroying a running procedure stops it first, with the same promise.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(*device, id), kAudio_NoError);
    EXPECT_FALSE(probe.inside.load());
    const std::size_t destroyed = probe.count.load();
    severalCycles();
    EXPECT_EQ(probe.count.load(), destroyed);
}

TEST_P(BackendConformance, SeveralProceduresOnADeviceRunInEveryCycleOneAfterTheOther)
{
    const auto device = listedDevice(backend->presentDevices().at(0).uid);
    ASSERT_TRUE(device.has_value());
    std::atomic<int> running{0};
    Probe first{.stay = std::chrono::microseconds(300), .running = &running};
    Probe second{.stay = std::chrono::microseconds(300), .running = &running};
    AudioDeviceIOProcID firstID{};
    AudioDeviceIOProcID secondID{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &first, &firstID), kAudio_NoError);
    // The same function again with another client pointer: registrations are told apart by their
    // ids, not by the function.
    ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &second, &secondID), kAudio_NoError);
    EXPECT_NE(firstID, secondID);
    ASSERT_EQ(AudioDeviceStart(*device, firstID), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(*device, secondID), kAudio_NoError);
    EXPECT_TRUE(hasCalls(*backend, first, 40) && hasCalls(*backend, second, 40));
    ASSERT_EQ(AudioDeviceDestroyIOProcID(*device, firstID), kAudio_NoError);
    ASSERT_EQ(AudioDeviceDestroyIOProcID(*device, secondID), kAudio_NoError);

    EXPECT_FALSE(first.overlapped.load() || second.overlapped.load()) << "two procedures of one device ran at once";
    // While both ran, each was called in the same cycles (told apart by
    // their host time); a cycle lost under load may make them differ a little.
    const auto hostTimes = [](const Probe& probe) {
        std::vector<std::uint64_t> times;
        for (std::size_t i = 0; i < std::min(probe.count.load(), probe.calls.size()); ++i)
            times.push_back(probe.calls[i].hostTime);
        return times;
    };
    const auto firstTimes = hostTimes(first);
    const auto secondTimes = hostTimes(second);
    // front() and back() below need at least one time in each list.
    ASSERT_FALSE(firstTimes.empty() || secondTimes.empty());
    // The procedures are started and destroyed one after the other, so their calls are compared
    // only in the span that both cover. If the first has times from 10 to 50 and the second from
    // 20 to 60, that span is 20 to 50.
    const auto from = std::max(firstTimes.front(), secondTimes.front());
    const auto to = std::min(firstTimes.back(), secondTimes.back());
    const auto within = [&](const std::vector<std::uint64_t>& times) {
        return std::count_if(
            times.begin(), times.end(), [&](std::uint64_t time) { return time >= from && time <= to; });
    };
    // Without this lower bound an empty common span would pass the next check, since 0 and 0 are
    // near enough.
    EXPECT_GE(within(firstTimes), 20);
    EXPECT_NEAR(within(firstTimes), within(secondTimes), 2);
}

TEST_P(BackendConformance, AProcedureOfAnUnpluggedDeviceStopsAndIsDestroyedCleanly)
{
    const std::string uid = "ConformanceVanishing_UID";
    backend->plugIn(uid, "Conformance Vanishing", 2, 48000);
    std::optional<AudioObjectID> device;
    ASSERT_TRUE(backend->eventually([&] { return (device = listedDevice(uid)).has_value(); }));
    Probe probe;
    AudioDeviceIOProcID id{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(*device, &Probe::proc, &probe, &id), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(*device, id), kAudio_NoError);
    // The device has to vanish under a running procedure, so a few calls are awaited first.
    ASSERT_TRUE(hasCalls(*backend, probe, 3));

    backend->unplug(uid);
    ASSERT_TRUE(backend->eventually([&] { return !listedDevice(uid); }));
    // The procedure went with its device: stopping and destroying it answer
    // done or '!obj', and either way it is never called again, so the layers
    // above can let go of what it used.
    const auto doneOrGone
        = [](OSStatus status) { return status == kAudio_NoError || status == kAudioHardwareBadObjectError; };
    EXPECT_PRED1(doneOrGone, AudioDeviceStop(*device, id));
    EXPECT_FALSE(probe.inside.load());
    // Taken after the stop and compared after the destroy and the wait, so that a call finished at
    // any point in between raises the count and fails the test.
    const std::size_t stopped = probe.count.load();
    EXPECT_PRED1(doneOrGone, AudioDeviceDestroyIOProcID(*device, id));
    severalCycles();
    EXPECT_EQ(probe.count.load(), stopped);

    // Back again, it takes a new procedure.
    backend->plugIn(uid, "Conformance Vanishing", 2, 48000);
    std::optional<AudioObjectID> again;
    ASSERT_TRUE(backend->eventually([&] { return (again = listedDevice(uid)).has_value(); }));
    // A new probe counts from 0, so the three calls awaited must come from the new registration.
    // The id variable is overwritten, as its old value belonged to the device that vanished.
    Probe next;
    ASSERT_EQ(AudioDeviceCreateIOProcID(*again, &Probe::proc, &next, &id), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(*again, id), kAudio_NoError);
    EXPECT_TRUE(hasCalls(*backend, next, 3));
    // Has to happen before the new probe goes out of scope, because the procedure writes into it.
    EXPECT_EQ(AudioDeviceDestroyIOProcID(*again, id), kAudio_NoError);
    backend->unplug(uid);
}

} // namespace
