/*
 * Runs one virtual device: each cycle renders the input signal, calls the started IO procedures
 * one after another, adds up what they wrote and appends the sum to the current recorder, if there
 * is one. Cycles come from a clock thread that lives from the first start to the last stop, or
 * from runCycle() on the caller's thread. The main thread changes settings, source, recorder and
 * started flags through atomics, so a cycle takes no lock. A procedure is registered before it is
 * started, and destroying it stops it first.
 */
#include "platform/virtual/VirtualDevice.h"

#include "platform/AudioThread.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace hal {

namespace {
std::uint32_t sum(const std::vector<std::uint32_t>& values)
{
    return std::accumulate(values.begin(), values.end(), std::uint32_t{0});
}

// One interleaved, zero-filled buffer per stream: a stream of 2 channels with 8192 frames gets
// 16384 floats.
std::vector<std::vector<float>> streamBuffers(const std::vector<std::uint32_t>& channels, std::uint32_t frames)
{
    std::vector<std::vector<float>> buffers;
    for (auto count : channels)
        buffers.emplace_back(std::size_t{count} * frames);
    return buffers;
}

// Points `list` at `buffers` with `frames` frames each.
void prepareList(AudioBufferList& list, const std::vector<std::uint32_t>& channels,
    std::vector<std::vector<float>>& buffers, std::uint32_t frames)
{
    // The list must have been allocated with room for this many buffers. The storage may be larger
    // than what is announced here: 512 frames of 2 channels give 4096 bytes, whatever the
    // capacity.
    list.mNumberBuffers = static_cast<std::uint32_t>(buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        auto& buffer = list.mBuffers[i];
        buffer.mNumberChannels = channels[i];
        buffer.mDataByteSize = frames * channels[i] * sizeof(float);
        buffer.mData = buffers[i].data();
    }
}

std::uint64_t steadyNanoseconds(std::chrono::steady_clock::time_point time)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}
} // namespace

VirtualDevice::Recorder::Recorder(std::uint64_t capacitySamples) : samples(capacitySamples)
{
}

// Every buffer is sized for framesLimit up front, so a later change of the buffer size needs no
// allocation in a cycle. The totals are computed from members that were just moved into, which
// relies on the channel lists being declared before the totals.
VirtualDevice::VirtualDevice(AudioObjectID deviceID, std::vector<std::uint32_t> inputStreamChannels,
    std::vector<std::uint32_t> outputStreamChannels, std::uint32_t framesLimit, bool realTime)
    : id(deviceID),
      inputChannels(std::move(inputStreamChannels)),
      outputChannels(std::move(outputStreamChannels)),
      totalInputChannels(sum(inputChannels)),
      totalOutputChannels(sum(outputChannels)),
      maxFrames(framesLimit),
      realTimeClock(realTime),
      sourceFrames(std::size_t{totalInputChannels} * framesLimit),
      inputBuffers(streamBuffers(inputChannels, framesLimit)),
      outputBuffers(streamBuffers(outputChannels, framesLimit)),
      outputSums(streamBuffers(outputChannels, framesLimit)),
      inputList(allocateAudioBufferList(static_cast<std::uint32_t>(inputChannels.size()))),
      outputList(allocateAudioBufferList(static_cast<std::uint32_t>(outputChannels.size())))
{
    if (!inputList || !outputList)
        throw std::bad_alloc();
    // Installs a default source so that cycle() can dereference the input pointer without a null
    // check.
    setInput(SignalSource());
}

VirtualDevice::~VirtualDevice()
{
    // Flags first, then the join: the clock thread uses this object's members, so it must have
    // ended before they are destroyed.
    for (auto& entry : slots)
        entry.started.store(false);
    stopClock();
}

VirtualDevice::Slot* VirtualDevice::slot(AudioDeviceIOProcID procID)
{
    // The zero id marks a free slot, so looking it up would otherwise return an unused entry.
    if (procID == AudioDeviceIOProcID{})
        return nullptr;
    auto found = std::find_if(slots.begin(), slots.end(), [procID](const Slot& entry) { return entry.id == procID; });
    return found == slots.end() ? nullptr : &*found;
}

OSStatus VirtualDevice::registerIOProc(AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID procID)
{
    expectMainThread("VirtualDevice::registerIOProc");
    auto free
        = std::find_if(slots.begin(), slots.end(), [](const Slot& entry) { return entry.id == AudioDeviceIOProcID{}; });
    if (free == slots.end())
        return kAudioHardwareIllegalOperationError;
    // Not started yet, so no cycle reads these.
    free->id = procID;
    free->proc = proc;
    free->clientData = clientData;
    return kAudio_NoError;
}

OSStatus VirtualDevice::start(AudioDeviceIOProcID procID)
{
    expectMainThread("VirtualDevice::start");
    Slot* entry = slot(procID);
    if (entry == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (entry->started.load())
        return kAudio_NoError;
    // Read before this entry's flag is set; afterwards isRunning() would be true in any case and
    // the clock would not be started for the first procedure.
    const bool wasRunning = isRunning();
    // Publishes proc and clientData, written at registration, to the cycle that reads this flag.
    entry->started.store(true);
    if (!wasRunning && realTimeClock)
        startClock();
    return kAudio_NoError;
}

OSStatus VirtualDevice::stop(AudioDeviceIOProcID procID)
{
    expectMainThread("VirtualDevice::stop");
    Slot* entry = slot(procID);
    if (entry == nullptr)
        return kAudioHardwareIllegalOperationError;
    if (!entry->started.load())
        return kAudio_NoError;
    // The flag is cleared before looking at cycleSequence, while a cycle raises cycleSequence
    // before reading the flags. So either the cycle sees the procedure stopped, or the wait below
    // sees the cycle running.
    entry->started.store(false);
    // While other procedures keep the clock going, waiting for the current cycle is enough; after
    // the last one the thread itself is ended and joined.
    if (isRunning())
        waitForRunningCycle();
    else
        stopClock();
    return kAudio_NoError;
}

OSStatus VirtualDevice::destroy(AudioDeviceIOProcID procID)
{
    expectMainThread("VirtualDevice::destroy");
    // Once stop() has returned, no cycle on the clock thread still uses the slot, so its fields
    // can be cleared and the slot reused. An unknown id fails here, which is why the lookup below
    // needs no null check.
    if (auto status = stop(procID); status != kAudio_NoError)
        return status;
    Slot* entry = slot(procID);
    entry->id = AudioDeviceIOProcID{};
    entry->proc = nullptr;
    entry->clientData = nullptr;
    return kAudio_NoError;
}

bool VirtualDevice::isRunning() const
{
    return std::any_of(slots.begin(), slots.end(), [](const Slot& entry) { return entry.started.load(); });
}

void VirtualDevice::waitForRunningCycle() const
{
    // cycleSequence is odd while a cycle runs and even between cycles. Waiting for any change, not
    // for an even value, keeps a following cycle from prolonging the wait.
    const auto seen = cycleSequence.load();
    if ((seen & 1) == 0)
        return;
    // A cycle that may have read `started` before the stop is running: wait
    // for it to end. Cycles are short, so a yield loop is enough.
    while (cycleSequence.load() == seen)
        std::this_thread::yield();
}

void VirtualDevice::setSampleRate(double rate)
{
    expectMainThread("VirtualDevice::setSampleRate");
    sampleRate.store(rate);
}

void VirtualDevice::setBufferFrames(std::uint32_t frames)
{
    expectMainThread("VirtualDevice::setBufferFrames");
    bufferFrames.store(std::min(frames, maxFrames));
}

void VirtualDevice::setDrift(double ppm)
{
    expectMainThread("VirtualDevice::setDrift");
    driftPPM.store(ppm);
}

void VirtualDevice::setInput(SignalSource source)
{
    expectMainThread("VirtualDevice::setInput");
    // Earlier sources stay in the list because a running cycle may still be rendering from the one
    // it loaded.
    inputs.push_back(std::make_unique<const SignalSource>(std::move(source)));
    input.store(inputs.back().get(), std::memory_order_release);
}

double VirtualDevice::cycleSeconds() const
{
    // For example, 512 frames at 48000 Hz last about 10.667 ms; a drift of +100 ppm makes the rate
    // 48004.8 and the cycle slightly shorter. The result 0 means the clock stands still.
    const double rate = sampleRate.load() * (1.0 + driftPPM.load() / 1e6);
    const auto frames = bufferFrames.load();
    if (!(rate > 0) || !std::isfinite(rate) || frames == 0)
        return 0;
    return frames / rate;
}

std::uint64_t VirtualDevice::cycleCount() const
{
    return cycles.load(std::memory_order_acquire);
}

void VirtualDevice::startRecording(std::uint64_t maxRecordedFrames)
{
    expectMainThread("VirtualDevice::startRecording");
    // The replaced recorder is kept, since a running cycle may still write to it.
    recorders.push_back(std::make_unique<Recorder>(maxRecordedFrames * totalOutputChannels));
    recorder.store(recorders.back().get(), std::memory_order_release);
}

std::vector<float> VirtualDevice::recording() const
{
    const Recorder* current = recorder.load(std::memory_order_acquire);
    if (current == nullptr)
        return {};
    // Pairs with the release store in cycle(): samples below this count are complete and not
    // written again, so they can be copied while the device runs.
    const auto frames = current->frames.load(std::memory_order_acquire);
    return std::vector<float>(
        current->samples.begin(), current->samples.begin() + static_cast<std::ptrdiff_t>(frames * totalOutputChannels));
}

std::uint32_t VirtualDevice::outputChannelCount() const
{
    return totalOutputChannels;
}

void VirtualDevice::runCycle(std::uint64_t hostTime)
{
    expectMainThread("VirtualDevice::runCycle");
    cycle(hostTime);
}

// Must not run on two threads at once, since sampleTime and the buffers have no lock.
void VirtualDevice::cycle(std::uint64_t hostTime) noexcept
{
    // Read once, so a change made during the cycle counts from the next one. The buffers hold
    // maxFrames frames, so a larger value would overrun them.
    const auto frames = std::min(bufferFrames.load(), maxFrames);
    const double rate = sampleRate.load();
    if (frames == 0 || !(rate > 0))
        return;
    // The whole cycle counts as audio-thread work, not just the procedures.
    AudioThreadScope audioThread;
    const auto sequence = cycleSequence.load(std::memory_order_relaxed);
    cycleSequence.store(sequence + 1);

    // The source renders every input channel; the streams take their share.
    input.load(std::memory_order_acquire)
        ->render(sourceFrames.data(), totalInputChannels, frames, static_cast<std::uint64_t>(sampleTime), rate);
    // With input streams of 2 and 4 channels, the second stream starts at channel 2 of the 6
    // interleaved ones.
    std::uint32_t firstChannel = 0;
    for (std::size_t s = 0; s < inputBuffers.size(); ++s) {
        copyInterleavedChannels(sourceFrames.data() + firstChannel, totalInputChannels, inputBuffers[s].data(),
            inputChannels[s], inputChannels[s], frames);
        firstChannel += inputChannels[s];
    }
    // size / maxFrames gives back the stream's channel count, so only the part used by this cycle
    // is cleared.
    for (auto& buffer : outputSums)
        std::fill_n(buffer.begin(), std::size_t{frames} * (buffer.size() / maxFrames), 0.0f);

    AudioTimeStamp time;
    time.mSampleTime = sampleTime;
    time.mHostTime = hostTime;
    time.mRateScalar = 1.0;
    time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;

    for (auto& entry : slots) {
        if (!entry.started.load())
            continue;
        // Fresh headers and silent outputs for every procedure: one must not
        // see what another wrote or re-pointed.
        prepareList(*inputList, inputChannels, inputBuffers, frames);
        prepareList(*outputList, outputChannels, outputBuffers, frames);
        for (auto& buffer : outputBuffers)
            std::fill_n(buffer.begin(), std::size_t{frames} * (buffer.size() / maxFrames), 0.0f);
        entry.proc(id, &time, inputList.get(), &time, outputList.get(), &time, entry.clientData);
        for (std::size_t s = 0; s < outputBuffers.size(); ++s) {
            const auto samples = std::size_t{frames} * outputChannels[s];
            for (std::size_t i = 0; i < samples; ++i)
                outputSums[s][i] += outputBuffers[s][i];
        }
    }

    if (Recorder* current = recorder.load(std::memory_order_acquire)) {
        const auto recorded = current->frames.load(std::memory_order_relaxed);
        const auto capacity = totalOutputChannels == 0 ? 0 : current->samples.size() / totalOutputChannels;
        // A full recorder takes nothing more: with room for 1000 frames and cycles of 512, the
        // counts are 512, 488, then 0.
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, capacity - recorded));
        float* destination = current->samples.data() + recorded * totalOutputChannels;
        for (std::size_t s = 0; s < outputSums.size(); ++s) {
            copyInterleavedChannels(
                outputSums[s].data(), outputChannels[s], destination, totalOutputChannels, outputChannels[s], count);
            destination += outputChannels[s];
        }
        current->frames.store(recorded + count, std::memory_order_release);
    }

    // Advances only with cycles run, so the sample time continues where it left off after a stop
    // and restart.
    sampleTime += frames;
    cycles.store(cycles.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    cycleSequence.store(sequence + 2, std::memory_order_release);
}

void VirtualDevice::startClock()
{
    {
        std::lock_guard lock(clockMutex);
        clockQuit = false;
    }
    clockThread = std::thread([this] { clockLoop(); });
}

void VirtualDevice::stopClock()
{
    if (!clockThread.joinable())
        return;
    {
        std::lock_guard lock(clockMutex);
        // Set under the mutex so that the change cannot fall between the loop's check of clockQuit
        // and its going to sleep, which would lose the wake-up.
        clockQuit = true;
    }
    clockWake.notify_all();
    // Leaves clockThread no longer joinable, as startClock() needs: assigning to a joinable
    // std::thread terminates the program.
    clockThread.join();
}

void VirtualDevice::clockLoop()
{
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now();
    std::unique_lock lock(clockMutex);
    while (!clockQuit) {
        const double seconds = cycleSeconds();
        // A device without a rate or frames stands still until it gets them.
        const auto period
            = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds > 0 ? seconds : 0.01));
        // Added to the previous deadline, not to the current time, so late wake-ups do not
        // accumulate. The period is computed anew each round, which lets changes of rate, drift or
        // buffer size take hold.
        deadline += period;
        if (clockWake.wait_until(lock, deadline, [this] { return clockQuit; }))
            break;
        if (seconds > 0) {
            // Released during the cycle so that stopClock() can set clockQuit meanwhile; the loop
            // condition then sees it.
            lock.unlock();
            // The procedures get the scheduled time as host time, free of wake-up jitter.
            cycle(steadyNanoseconds(deadline));
            lock.lock();
        }
        // After a long stall start afresh instead of running the missed
        // cycles in a burst.
        if (Clock::now() - deadline > 8 * period)
            deadline = Clock::now();
    }
}

} // namespace hal
