/*
 * Simulates the audio object system in memory. Property calls are answered from a DeviceTable,
 * while IO procedures are run by one VirtualDevice per device. Calls lock the state's mutex and
 * first look for a planned fault, so a test can make a chosen call fail. A device's settings live
 * in its definition, its table entry and its runtime, and the setters keep these in step, so that
 * a reconnect can rebuild the device from the definition. Under the manual clock, runCycles() and
 * advance() drive the cycles from the main thread, with the mutex released while a cycle runs.
 */
#include "platform/virtual/VirtualAudioSystem.h"

#include "platform/DeviceTable.h"
#include "platform/MainExecutor.h"
#include "platform/PropertyListeners.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"
#include "platform/virtual/VirtualDevice.h"
#include "platform/virtual/WavFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace hal {

namespace {
constexpr AudioObjectPropertyAddress deviceListAddress{
    kAudioHardwarePropertyDevices,
    kAudioObjectPropertyScopeGlobal,
    kAudioObjectPropertyElementMain,
};

// Keeps one count per stream instead of a total: two stereo streams give {2, 2}, not {4}.
std::vector<std::uint32_t> channelLayout(const std::vector<VirtualStreamDefinition>& streams)
{
    std::vector<std::uint32_t> channels;
    for (const auto& stream : streams)
        channels.push_back(stream.channels);
    return channels;
}

// A planned failure, matched by takeFault() on operation, object and selector.
struct Fault {
    VirtualOperation operation;
    AudioObjectID object;
    AudioObjectPropertySelector selector; // 0: any
    OSStatus status;
    // At least 1 while the fault is in the list: failNextCalls() drops a count of 0, and
    // takeFault() erases the fault on reaching 0. A stored 0 would wrap around on the decrement.
    std::uint32_t remaining;
};
} // namespace

// Everything behind the public methods. `table` and `devices` hold the same device IDs; add() and
// remove() change both together. The helpers below do not lock, except onDevice(), so their
// callers must hold the mutex; the constructor needs no lock, as nobody else can reach the state
// yet.
struct VirtualAudioSystem::State {
    struct Device {
        VirtualDeviceDefinition definition; // kept current, so that a reconnect restores the device as it was
        std::unique_ptr<VirtualDevice> runtime;
        // When the next cycle is due, on the scale of manualTime. Infinity marks a running device
        // that has no cycle length at the moment.
        double nextCycleTime = 0; // manual clock, seconds
        // Set by setBufferFrameSizeAtNextRegistration() and used up by the next successful
        // createIOProcID().
        std::optional<std::uint32_t> framesAtNextRegistration{};
    };

    VirtualClock clock;
    // Not recursive: code that holds it must not call back into a public method. That is why
    // cycles run and permission answers are delivered outside it.
    mutable std::mutex mutex;
    DeviceTable table;
    std::map<AudioObjectID, Device> devices;
    PropertyListeners listeners;
    // Shared by devices and streams and never counted back, so an ID is not reused after a
    // removal. A first device with one input and one output stream gets 100, 101 and 102; the next
    // device is 103.
    AudioObjectID nextObjectID = 100;
    std::uint64_t nextIOProcID = 1;
    std::vector<Fault> faults;
    // Devices to remove after the next successful read of the device list; see getPropertyData().
    std::vector<AudioObjectID> vanishAfterListRead;
    PermissionAnswer permission = PermissionAnswer::grant;
    std::vector<std::function<void(bool)>> waitingPermission;
    // Seconds, starting at 0; advance() alone moves it.
    double manualTime = 0;

    // A fault planned for this call, consumed; 0 when none.
    OSStatus takeFault(VirtualOperation operation, AudioObjectID object, AudioObjectPropertySelector selector = 0)
    {
        // The earliest planned match wins, so faults for the same call are used up in planning
        // order. IO operations pass selector 0 and therefore match only faults planned with
        // selector 0.
        auto found = std::find_if(faults.begin(), faults.end(), [&](const Fault& fault) {
            return fault.operation == operation && fault.object == object
                && (fault.selector == 0 || fault.selector == selector);
        });
        if (found == faults.end())
            return kAudio_NoError;
        // Copied before the erase below invalidates `found`. A fault with status 0 is used up but
        // lets the call through: two such calls planned ahead of a failing one make the third call
        // fail.
        const auto status = found->status;
        if (--found->remaining == 0)
            faults.erase(found);
        return status;
    }

    Device* device(AudioObjectID id)
    {
        auto found = devices.find(id);
        return found == devices.end() ? nullptr : &found->second;
    }

    // An IO operation on a device: locked, with its planned fault, '!obj'
    // for a device that does not exist.
    template <typename Operation> OSStatus onDevice(VirtualOperation operation, AudioObjectID id, const Operation& run)
    {
        // The fault is looked up before the device, so a planned failure is reported even for an
        // ID that does not exist or has been removed.
        std::lock_guard lock(mutex);
        if (auto status = takeFault(operation, id))
            return status;
        auto* entry = device(id);
        return entry == nullptr ? kAudioHardwareBadObjectError : run(*entry);
    }

    AudioObjectID add(VirtualDeviceDefinition definition)
    {
        // Clamped before anything is copied from it, so that definition, table entry and runtime
        // start with the same size, within the maximum the runtime is built for.
        definition.bufferFrames = std::min(definition.bufferFrames, maxBufferFrames);
        DeviceDescription description;
        description.id = nextObjectID++;
        description.uid = definition.uid;
        description.name = definition.name;
        description.nominalSampleRate = definition.sampleRate;
        description.bufferFrameSize = definition.bufferFrames;
        // Inputs come before outputs, and streams keep their definition order. setStreamFormat()
        // relies on this to match a table stream to its definition by index.
        for (auto [streams, descriptions] : {std::pair{&definition.inputStreams, &description.inputStreams},
                 std::pair{&definition.outputStreams, &description.outputStreams}}) {
            for (const auto& stream : *streams) {
                // A format given in the definition is taken as it is, even if its rate differs
                // from the device's; otherwise it is float at the device's rate.
                descriptions->push_back({nextObjectID++,
                    stream.format.value_or(interleavedFloatFormat(definition.sampleRate, stream.channels))});
            }
        }
        description.inputChannelNames = definition.inputChannelNames;
        description.outputChannelNames = definition.outputChannelNames;

        // The last argument is true only for the real-time clock. Under the manual clock, cycles
        // come from runCycles() and advance() instead.
        auto runtime = std::make_unique<VirtualDevice>(description.id, channelLayout(definition.inputStreams),
            channelLayout(definition.outputStreams), maxBufferFrames, clock == VirtualClock::realTime);
        runtime->setSampleRate(definition.sampleRate);
        runtime->setBufferFrames(definition.bufferFrames);
        runtime->setDrift(definition.driftPPM);
        runtime->setInput(definition.input);

        // Saved now because the description is moved away on the next line.
        const auto id = description.id;
        table.devices.push_back(std::move(description));
        devices.emplace(id, Device{std::move(definition), std::move(runtime)});
        // Notified last, when both the table and the map hold the device.
        listeners.notify(kAudioObjectSystemObject, deviceListAddress);
        return id;
    }

    void remove(AudioObjectID id)
    {
        // An unknown ID is ignored without a notification, so a device may be removed twice, for
        // example once directly and once through vanishAfterListRead.
        auto found = devices.find(id);
        if (found == devices.end())
            return;
        // Destroying the runtime stops its clock: no procedure runs after this.
        devices.erase(found);
        std::erase_if(table.devices, [id](const DeviceDescription& description) { return description.id == id; });
        listeners.notify(kAudioObjectSystemObject, deviceListAddress);
    }
};

VirtualAudioSystem::VirtualAudioSystem(VirtualClock clock, std::vector<VirtualDeviceDefinition> devices)
    : state(std::make_unique<State>())
{
    // Must precede the loop: add() reads the clock when it builds each runtime.
    state->clock = clock;
    for (auto& definition : devices)
        state->add(std::move(definition));
}

VirtualAudioSystem::~VirtualAudioSystem() = default;

OSStatus VirtualAudioSystem::getPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& dataSize)
{
    std::lock_guard lock(state->mutex);
    if (auto status = state->takeFault(VirtualOperation::getPropertyDataSize, object, address.mSelector))
        return status;
    return state->table.dataSize(object, address, qualifier, dataSize);
}

OSStatus VirtualAudioSystem::getPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
    std::span<const std::byte> qualifier, std::uint32_t& dataSize, void* data)
{
    std::lock_guard lock(state->mutex);
    if (auto status = state->takeFault(VirtualOperation::getPropertyData, object, address.mSelector))
        return status;
    const auto status = state->table.data(object, address, qualifier, dataSize, data);
    // Only a successful read of the data counts; asking for its size does not. The caller's list
    // still names the devices removed here, so its next call on one of them meets an ID that is
    // gone.
    if (status == kAudio_NoError && object == kAudioObjectSystemObject
        && address.mSelector == kAudioHardwarePropertyDevices) {
        // The exchange empties the list first, so each planned removal is carried out once.
        for (auto id : std::exchange(state->vanishAfterListRead, {}))
            state->remove(id);
    }
    return status;
}

OSStatus VirtualAudioSystem::addPropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerBlock listener)
{
    std::lock_guard lock(state->mutex);
    if (auto status = state->takeFault(VirtualOperation::addPropertyListener, object, address.mSelector))
        return status;
    // The system object is not a device in the table, so it is let through separately.
    if (object != kAudioObjectSystemObject && state->table.device(object) == nullptr)
        return kAudioHardwareBadObjectError;
    return state->listeners.add(object, address, std::move(listener));
}

OSStatus VirtualAudioSystem::removePropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress& address, const AudioObjectPropertyListenerBlock& listener)
{
    std::lock_guard lock(state->mutex);
    if (auto status = state->takeFault(VirtualOperation::removePropertyListener, object, address.mSelector))
        return status;
    // The object is not checked here, unlike when adding, so a listener can still be taken off
    // after its device has disappeared.
    return state->listeners.remove(object, address, listener);
}

OSStatus VirtualAudioSystem::createIOProcID(
    AudioObjectID device, AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID& id)
{
    return state->onDevice(VirtualOperation::createIOProc, device, [&](State::Device& entry) {
        // The number is spent even if the registration fails, so no two registrations share an ID.
        // The caller's `id` is written only on success.
        const AudioDeviceIOProcID newID{state->nextIOProcID++};
        if (auto status = entry.runtime->registerIOProc(proc, clientData, newID); status != kAudio_NoError)
            return status;
        id = newID;
        // The size changes after the registration has succeeded, so a client that read the buffer
        // size beforehand now holds an outdated value. The exchange makes this happen once; a
        // failed registration leaves it pending.
        if (auto frames = std::exchange(entry.framesAtNextRegistration, std::nullopt)) {
            entry.definition.bufferFrames = *frames;
            state->table.device(device)->bufferFrameSize = *frames;
            entry.runtime->setBufferFrames(*frames);
        }
        return kAudio_NoError;
    });
}

OSStatus VirtualAudioSystem::startIOProc(AudioObjectID device, AudioDeviceIOProcID id)
{
    return state->onDevice(VirtualOperation::startIO, device, [&](State::Device& entry) {
        // Read before start(), which changes it. Only the start that sets the device going
        // schedules a cycle; a further procedure joins the running schedule without shifting it.
        const bool wasRunning = entry.runtime->isRunning();
        const auto status = entry.runtime->start(id);
        if (status == kAudio_NoError && !wasRunning) {
            const double seconds = entry.runtime->cycleSeconds();
            // The first cycle is due one cycle length after the start: a start at 2 s with a cycle
            // of 0.25 s gives 2.25 s. Without a cycle length the time is infinity, which advance()
            // never reaches.
            entry.nextCycleTime = seconds > 0 ? state->manualTime + seconds : std::numeric_limits<double>::infinity();
        }
        return status;
    });
}

OSStatus VirtualAudioSystem::stopIOProc(AudioObjectID device, AudioDeviceIOProcID id)
{
    return state->onDevice(
        VirtualOperation::stopIO, device, [&](State::Device& entry) { return entry.runtime->stop(id); });
}

OSStatus VirtualAudioSystem::destroyIOProcID(AudioObjectID device, AudioDeviceIOProcID id)
{
    return state->onDevice(
        VirtualOperation::destroyIOProc, device, [&](State::Device& entry) { return entry.runtime->destroy(id); });
}

void VirtualAudioSystem::requestCaptureAccess(std::function<void(bool granted)> answer)
{
    std::lock_guard lock(state->mutex);
    switch (state->permission) {
    case PermissionAnswer::grant:
    case PermissionAnswer::deny:
        // Handed to postToMain() instead of being called here, where the mutex is held. `granted`
        // is fixed now, so a later setPermissionAnswer() does not alter it.
        postToMain(
            [answer = std::move(answer), granted = state->permission == PermissionAnswer::grant] { answer(granted); });
        return;
    case PermissionAnswer::wait:
        // Kept until releasePermission(); changing the permission answer does not release it.
        state->waitingPermission.push_back(std::move(answer));
        return;
    }
}

AudioObjectID VirtualAudioSystem::addDevice(VirtualDeviceDefinition definition)
{
    expectMainThread("VirtualAudioSystem::addDevice");
    std::lock_guard lock(state->mutex);
    return state->add(std::move(definition));
}

void VirtualAudioSystem::removeDevice(AudioObjectID device)
{
    expectMainThread("VirtualAudioSystem::removeDevice");
    std::lock_guard lock(state->mutex);
    state->remove(device);
}

// Acts like unplugging and plugging in again: same UID and current settings, but new device and
// stream IDs. Anything tied to the old ID, such as planned faults, a pending buffer size or
// registered procedures, does not carry over.
AudioObjectID VirtualAudioSystem::reconnectDevice(AudioObjectID device)
{
    expectMainThread("VirtualAudioSystem::reconnectDevice");
    std::lock_guard lock(state->mutex);
    auto* entry = state->device(device);
    if (entry == nullptr)
        return kAudioObjectUnknown;
    // Copied, because remove() destroys the entry it belongs to.
    auto definition = entry->definition;
    state->remove(device);
    return state->add(std::move(definition));
}

std::optional<AudioObjectID> VirtualAudioSystem::deviceWithUID(std::string_view uid) const
{
    expectMainThread("VirtualAudioSystem::deviceWithUID");
    std::lock_guard lock(state->mutex);
    // Table order is the order of adding, so the oldest device wins if several share a UID.
    for (const auto& description : state->table.devices) {
        if (description.uid == uid)
            return description.id;
    }
    return std::nullopt;
}

std::vector<AudioObjectID> VirtualAudioSystem::streamIDs(AudioObjectID device, AudioObjectPropertyScope scope) const
{
    expectMainThread("VirtualAudioSystem::streamIDs");
    std::lock_guard lock(state->mutex);
    // Stays empty for an unknown device as well as for a scope without streams.
    std::vector<AudioObjectID> ids;
    if (const auto* description = state->table.device(device)) {
        for (const auto& stream : description->streams(scope))
            ids.push_back(stream.id);
    }
    return ids;
}

void VirtualAudioSystem::setNominalSampleRate(AudioObjectID device, double sampleRate)
{
    expectMainThread("VirtualAudioSystem::setNominalSampleRate");
    std::lock_guard lock(state->mutex);
    auto* entry = state->device(device);
    if (entry == nullptr)
        return;
    auto* description = state->table.device(device);
    description->nominalSampleRate = sampleRate;
    // The table always holds a concrete format per stream, so the new rate has to be written into
    // each one.
    for (auto* streams : {&description->inputStreams, &description->outputStreams}) {
        for (auto& stream : *streams)
            stream.format.mSampleRate = sampleRate;
    }
    entry->definition.sampleRate = sampleRate;
    for (auto* streams : {&entry->definition.inputStreams, &entry->definition.outputStreams}) {
        for (auto& stream : *streams) {
            // Streams without a format of their own are left that way; add() will derive theirs
            // from the definition's new rate.
            if (stream.format)
                stream.format->mSampleRate = sampleRate;
        }
    }
    entry->runtime->setSampleRate(sampleRate);
}

void VirtualAudioSystem::setBufferFrameSize(AudioObjectID device, std::uint32_t frames)
{
    expectMainThread("VirtualAudioSystem::setBufferFrameSize");
    std::lock_guard lock(state->mutex);
    auto* entry = state->device(device);
    if (entry == nullptr)
        return;
    // The limit is applied before the three copies below, so they agree. A size of 0 passes and
    // leaves the device without a cycle length.
    frames = std::min(frames, maxBufferFrames);
    entry->definition.bufferFrames = frames;
    state->table.device(device)->bufferFrameSize = frames;
    entry->runtime->setBufferFrames(frames);
}

void VirtualAudioSystem::setBufferFrameSizeAtNextRegistration(AudioObjectID device, std::uint32_t frames)
{
    expectMainThread("VirtualAudioSystem::setBufferFrameSizeAtNextRegistration");
    std::lock_guard lock(state->mutex);
    if (auto* entry = state->device(device))
        entry->framesAtNextRegistration = std::min(frames, maxBufferFrames);
}

void VirtualAudioSystem::setDrift(AudioObjectID device, double driftPPM)
{
    expectMainThread("VirtualAudioSystem::setDrift");
    std::lock_guard lock(state->mutex);
    if (auto* entry = state->device(device)) {
        entry->definition.driftPPM = driftPPM;
        entry->runtime->setDrift(driftPPM);
    }
}

void VirtualAudioSystem::setStreamFormat(AudioObjectID stream, const AudioStreamBasicDescription& format)
{
    expectMainThread("VirtualAudioSystem::setStreamFormat");
    std::lock_guard lock(state->mutex);
    // The ID is that of a stream, not of a device. The new format goes to the table and the
    // definition; the runtime is not told and keeps the channel layout it was built with.
    auto* description = state->table.stream(stream);
    if (description == nullptr)
        return;
    description->format = format;
    for (auto& [id, entry] : state->devices) {
        const auto* device = state->table.device(id);
        for (auto [streams, definitions] : {std::pair{&device->inputStreams, &entry.definition.inputStreams},
                 std::pair{&device->outputStreams, &entry.definition.outputStreams}}) {
            // Definitions carry no stream IDs, so the index links the two lists.
            for (std::size_t i = 0; i < streams->size(); ++i) {
                if ((*streams)[i].id == stream)
                    (*definitions)[i].format = format;
            }
        }
    }
}

void VirtualAudioSystem::setInput(AudioObjectID device, SignalSource input)
{
    expectMainThread("VirtualAudioSystem::setInput");
    std::lock_guard lock(state->mutex);
    if (auto* entry = state->device(device)) {
        // Copied for a later reconnect, then moved into the runtime. Both copies share one
        // immutable signal, so even a long audio file is not duplicated.
        entry->definition.input = input;
        entry->runtime->setInput(std::move(input));
    }
}

void VirtualAudioSystem::failNextCalls(VirtualOperation operation, AudioObjectID object, OSStatus status,
    AudioObjectPropertySelector selector, std::uint32_t count)
{
    expectMainThread("VirtualAudioSystem::failNextCalls");
    std::lock_guard lock(state->mutex);
    // A count of 0 plans nothing. The object is not checked, so a failure can be planned for an ID
    // that does not exist yet.
    if (count > 0)
        state->faults.push_back({operation, object, selector, status, count});
}

void VirtualAudioSystem::vanishAfterNextDeviceListRead(AudioObjectID device)
{
    expectMainThread("VirtualAudioSystem::vanishAfterNextDeviceListRead");
    std::lock_guard lock(state->mutex);
    state->vanishAfterListRead.push_back(device);
}

void VirtualAudioSystem::runCycles(AudioObjectID device, std::uint32_t count)
{
    expectMainThread("VirtualAudioSystem::runCycles");
    VirtualDevice* runtime = nullptr;
    std::uint64_t hostTime = 0;
    {
        std::lock_guard lock(state->mutex);
        auto* entry = state->device(device);
        // Does nothing under the real-time clock, for an unknown device or while no procedure is
        // started.
        if (state->clock != VirtualClock::manual || entry == nullptr || !entry->runtime->isRunning())
            return;
        runtime = entry->runtime.get();
        // Seconds to nanoseconds: 1.5 s becomes 1500000000. Manual time does not move here, so all
        // `count` cycles get the same host time.
        hostTime = static_cast<std::uint64_t>(state->manualTime * 1e9);
    }
    // Cycles run unlocked: an IO procedure may read properties.
    for (std::uint32_t i = 0; i < count; ++i)
        runtime->runCycle(hostTime);
}

void VirtualAudioSystem::advance(double seconds)
{
    expectMainThread("VirtualAudioSystem::advance");
    // The negated comparison also turns away NaN, which `seconds <= 0` would let through.
    if (state->clock != VirtualClock::manual || !(seconds > 0))
        return;
    const double target = [&] {
        std::lock_guard lock(state->mutex);
        return state->manualTime + seconds;
    }();
    // Runs one cycle per pass, the earliest due on any device, until none is due by `target`. With
    // cycles of 0.25 s and 0.5 s both started at 0, advance(0.5) runs the first device at 0.25,
    // then both at 0.5. Searching afresh each time takes in what the previous cycle started,
    // stopped or resized.
    for (;;) {
        VirtualDevice* due = nullptr;
        {
            std::lock_guard lock(state->mutex);
            State::Device* earliest = nullptr;
            for (auto& [id, entry] : state->devices) {
                // A device that stood still (no rate or frames) runs again once it has them.
                if (!std::isfinite(entry.nextCycleTime) && entry.runtime->cycleSeconds() > 0)
                    entry.nextCycleTime = state->manualTime + entry.runtime->cycleSeconds();
                // A cycle due exactly at `target` still runs. On equal times the strict comparison
                // keeps the device found first, which is the one with the lower ID.
                if (entry.runtime->isRunning() && entry.nextCycleTime <= target
                    && (earliest == nullptr || entry.nextCycleTime < earliest->nextCycleTime))
                    earliest = &entry;
            }
            if (earliest == nullptr)
                break;
            // Time moves to the cycle before it runs, so a device started from within the cycle is
            // scheduled from that moment.
            state->manualTime = earliest->nextCycleTime;
            const double cycle = earliest->runtime->cycleSeconds();
            // Added to the due time rather than to `target`, so cycles keep their spacing however
            // the calls to advance() are divided. A device that has lost its rate or frames goes
            // to infinity.
            earliest->nextCycleTime += cycle > 0 ? cycle : std::numeric_limits<double>::infinity();
            due = earliest->runtime.get();
        }
        // Runs unlocked, as in runCycles(), because the procedure may read properties.
        due->runCycle(static_cast<std::uint64_t>(state->manualTime * 1e9));
    }
    std::lock_guard lock(state->mutex);
    // Covers the rest after the last cycle, so time moves by the full amount even if no cycle was
    // due.
    state->manualTime = target;
}

std::uint64_t VirtualAudioSystem::cycleCount(AudioObjectID device) const
{
    expectMainThread("VirtualAudioSystem::cycleCount");
    std::lock_guard lock(state->mutex);
    auto* entry = state->device(device);
    return entry == nullptr ? 0 : entry->runtime->cycleCount();
}

void VirtualAudioSystem::startRecording(AudioObjectID device, std::uint64_t maxFrames)
{
    expectMainThread("VirtualAudioSystem::startRecording");
    std::lock_guard lock(state->mutex);
    if (auto* entry = state->device(device))
        entry->runtime->startRecording(maxFrames);
}

std::vector<float> VirtualAudioSystem::recording(AudioObjectID device) const
{
    expectMainThread("VirtualAudioSystem::recording");
    std::lock_guard lock(state->mutex);
    auto* entry = state->device(device);
    return entry == nullptr ? std::vector<float>() : entry->runtime->recording();
}

void VirtualAudioSystem::writeRecording(AudioObjectID device, const std::filesystem::path& path) const
{
    expectMainThread("VirtualAudioSystem::writeRecording");
    // Filled under the lock but written after it is released, so that slow file access does not
    // hold up other calls. An unknown device produces no file.
    WavData data;
    {
        std::lock_guard lock(state->mutex);
        auto* entry = state->device(device);
        if (entry == nullptr)
            return;
        // The rate at the time of writing: a recording made at 48000 Hz and written after a change
        // to 44100 Hz is labelled 44100.
        data.sampleRate = state->table.device(device)->nominalSampleRate;
        data.channels = entry->runtime->outputChannelCount();
        data.samples = entry->runtime->recording();
    }
    writeWavFile(path, data);
}

void VirtualAudioSystem::setPermissionAnswer(PermissionAnswer answer)
{
    expectMainThread("VirtualAudioSystem::setPermissionAnswer");
    std::lock_guard lock(state->mutex);
    // Applies to later requests; those already waiting need releasePermission().
    state->permission = answer;
}

void VirtualAudioSystem::releasePermission(bool granted)
{
    expectMainThread("VirtualAudioSystem::releasePermission");
    std::lock_guard lock(state->mutex);
    // Gives all waiting requests the same answer and empties the list. The permission setting
    // stays as it was, so under `wait` new requests queue up again.
    for (auto& answer : std::exchange(state->waitingPermission, {}))
        postToMain([answer = std::move(answer), granted] { answer(granted); });
}

std::size_t VirtualAudioSystem::waitingPermissionRequests() const
{
    expectMainThread("VirtualAudioSystem::waitingPermissionRequests");
    std::lock_guard lock(state->mutex);
    return state->waitingPermission.size();
}

} // namespace hal
