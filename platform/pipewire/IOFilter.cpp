/*
 * Runs one IO procedure inside a PipeWire filter node. The constructor sizes every buffer up
 * front, adds the ports and connects; from then on PipeWire's data thread calls onProcess, which
 * brackets process with two increments of a sequence counter. process gathers the mono port
 * buffers into interleaved scratch buffers, calls the attached procedure slice by slice and
 * spreads its output back over the ports. The loop side and the data thread share only atomics:
 * the binding pointer, the sequence counter and the cycle length, from which detach works out when
 * the old binding is out of use.
 */
#include "platform/pipewire/IOFilter.h"

#include "platform/AudioThread.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace hal::pipewire {

namespace {

// Channels count from 0 and port names from 1: channel 0 with "input_" gives "input_1". Links find
// ports by these names, so both sides must use this function.
std::string portName(const char* prefix, std::uint32_t channel)
{
    return prefix + std::to_string(channel + 1);
}

void* addPort(pw_filter* filter, pw_direction direction, const std::string& name)
{
    auto* properties = pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME, name.c_str(),
        static_cast<const char*>(nullptr));
    auto* port = pw_filter_add_port(filter, direction, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0, properties, nullptr, 0);
    if (port == nullptr)
        throw std::runtime_error("PipeWire refused a port of " + name);
    return port;
}

} // namespace

// The scratch buffers hold one slice of interleaved samples, so process never has to allocate: 2
// input channels with 512-frame slices take 1024 floats.
IOFilter::IOFilter(pw_core* core, std::string name, const NodeIdentity& identity, const IOLayout& layout_,
    std::atomic<std::uint64_t>& discontinuities_)
    : nodeName(std::move(name)),
      layout(layout_),
      discontinuities(discontinuities_),
      inputData(layout.inputChannels),
      outputData(layout.outputChannels),
      inputFrames(std::size_t(layout.sliceFrames) * layout.inputChannels),
      outputFrames(std::size_t(layout.sliceFrames) * layout.outputChannels),
      inputList(allocateAudioBufferList(layout.inputChannels > 0 ? 1 : 0)),
      outputList(allocateAudioBufferList(layout.outputChannels > 0 ? 1 : 0))
{
    expectNotAudioThread("IOFilter::IOFilter");
    if (!inputList || !outputList)
        throw std::bad_alloc();
    // process advances by sliceFrames, so zero would keep its slice loop from ever ending.
    if (layout.sliceFrames == 0)
        throw std::invalid_argument("an IO filter needs a buffer size");

    // Static because the listener keeps a pointer to this table for as long as it is registered.
    static const pw_filter_events events = {
        .version = PW_VERSION_FILTER_EVENTS,
        .destroy = nullptr,
        .state_changed = nullptr,
        .io_changed = nullptr,
        .param_changed = nullptr,
        .add_buffer = nullptr,
        .remove_buffer = nullptr,
        .process = onProcess,
        .drained = nullptr,
        .command = nullptr,
    };
    filter = pw_filter_new(core, nodeName.c_str(), ioNodeProperties(nodeName, identity));
    if (filter == nullptr)
        throw std::runtime_error("PipeWire refused the filter " + nodeName);
    pw_filter_add_listener(filter, &listener, &events, this);
    try {
        for (std::uint32_t channel = 0; channel < layout.inputChannels; ++channel)
            inputPorts.push_back(addPort(filter, PW_DIRECTION_INPUT, inputPort(channel).port));
        for (std::uint32_t channel = 0; channel < layout.outputChannels; ++channel)
            outputPorts.push_back(addPort(filter, PW_DIRECTION_OUTPUT, outputPort(channel).port));
        if (pw_filter_connect(filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
            throw std::runtime_error("PipeWire refused to connect the filter " + nodeName);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the hook and the filter have to be
        // released here.
        spa_hook_remove(&listener);
        pw_filter_destroy(filter);
        throw;
    }
}

IOFilter::~IOFilter()
{
    detach(false);
    spa_hook_remove(&listener);
    pw_filter_destroy(filter);
}

// Only swaps the pointer and waits for nothing: a cycle that has already loaded the previous
// binding finishes with it. Call detach first when that binding is about to go away.
void IOFilter::attach(const IOBinding* next)
{
    binding.store(next);
}

void IOFilter::detach(bool forSuccessor)
{
    expectNotAudioThread("IOFilter::detach");
    if (binding.load() == nullptr)
        return;
    // Wait for a cycle to end, so that the next one is as far away as it can
    // be: time for a successor to be attached. A node that is not scheduled
    // (its graph stopped, the daemon gone) is not waited for long.
    const auto cycle = std::chrono::nanoseconds(cycleNanoseconds.load());
    if (forSuccessor && cycle.count() > 0) {
        // With 1024 frames at 48000 Hz a cycle lasts about 21.3 ms, so the wait ends after roughly
        // 43.7 ms at the latest. The old procedure keeps running meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + 2 * cycle + std::chrono::milliseconds(1);
        auto seen = sequence.load();
        // The end of the running cycle, or else of the next one.
        while (std::chrono::steady_clock::now() < deadline) {
            const auto now = sequence.load();
            // A changed, even count means a cycle ended since the last look. From 7 (running) to 8
            // stops at once; from 8 to 9 keeps waiting until 10.
            if (now != seen && now % 2 == 0)
                break;
            seen = now;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    // The pointer must be cleared before the counter is read. If the count is then even, the next
    // callback loads null; if it is odd, the running one may still hold the old binding, and any
    // change of the count shows that it has finished.
    binding.store(nullptr);
    const auto seen = sequence.load();
    if (seen % 2 != 0)
        while (sequence.load() == seen)
            std::this_thread::yield();
}

PortName IOFilter::inputPort(std::uint32_t channel) const
{
    return {nodeName, portName("input_", channel)};
}

PortName IOFilter::outputPort(std::uint32_t channel) const
{
    return {nodeName, portName("output_", channel)};
}

void IOFilter::onProcess(void* data, spa_io_position* position) noexcept
{
    auto& self = *static_cast<IOFilter*>(data);
    AudioThreadScope scope;
    // Must come before the binding is loaded; the other way round, detach could see an even count
    // while this cycle already holds the old pointer.
    self.sequence.fetch_add(1);
    if (position != nullptr)
        self.process(*position, self.binding.load());
    self.sequence.fetch_add(1);
}

void IOFilter::process(const spa_io_position& position, const IOBinding* attached) noexcept
{
    const auto frames = static_cast<std::uint32_t>(position.clock.duration);
    // The first cycle has nothing to compare with. The expected position is then reset from the
    // current clock, so one jump counts once and not on every later cycle.
    if (positionKnown && position.clock.position != nextPosition)
        discontinuities.fetch_add(1, std::memory_order_relaxed);
    nextPosition = position.clock.position + position.clock.duration;
    positionKnown = true;

    for (std::size_t channel = 0; channel < inputPorts.size(); ++channel)
        inputData[channel] = static_cast<float*>(pw_filter_get_dsp_buffer(inputPorts[channel], frames));
    for (std::size_t channel = 0; channel < outputPorts.size(); ++channel)
        outputData[channel] = static_cast<float*>(pw_filter_get_dsp_buffer(outputPorts[channel], frames));

    const std::uint32_t inputs = layout.inputChannels;
    const std::uint32_t outputs = layout.outputChannels;
    // The clock rate is a fraction of a second per frame, so 1/48000 gives 48000. Without a
    // denominator the layout's rate stands in.
    const double rate = position.clock.rate.denom > 0
        ? double(position.clock.rate.denom) / std::max<std::uint32_t>(position.clock.rate.num, 1)
        : layout.sampleRate;
    // Stored before the check for a binding, so the length is also known from cycles that ran
    // without a procedure.
    if (rate > 0)
        cycleNanoseconds.store(static_cast<std::int64_t>(double(frames) * 1e9 / rate), std::memory_order_relaxed);
    if (attached == nullptr) {
        for (float* target : outputData)
            if (target != nullptr)
                std::fill_n(target, frames, 0.0f);
        return;
    }
    // A cycle of 1024 frames with slices of 480 calls the procedure with 480, 480 and 64 frames.
    for (std::uint32_t offset = 0; offset < frames; offset += layout.sliceFrames) {
        const std::uint32_t slice = std::min(layout.sliceFrames, frames - offset);
        // A channel at a time: each loop is a plain strided copy.
        for (std::uint32_t channel = 0; channel < inputs; ++channel) {
            float* target = inputFrames.data() + channel;
            // A port without a buffer this cycle reads as silence; skipping it would leave the
            // previous slice's samples in the scratch buffer.
            if (const float* source = inputData[channel])
                for (std::uint32_t frame = 0; frame < slice; ++frame)
                    target[std::size_t(frame) * inputs] = source[offset + frame];
            else
                for (std::uint32_t frame = 0; frame < slice; ++frame)
                    target[std::size_t(frame) * inputs] = 0.0f;
        }
        // A procedure that leaves its output untouched is thus heard as silence, not as a repeat
        // of the slice before.
        std::fill_n(outputFrames.begin(), std::size_t(slice) * outputs, 0.0f);
        // Set afresh for every call: the procedure may have changed them.
        inputList->mBuffers[0]
            = {inputs, static_cast<std::uint32_t>(slice * inputs * sizeof(float)), inputFrames.data()};
        outputList->mBuffers[0]
            = {outputs, static_cast<std::uint32_t>(slice * outputs * sizeof(float)), outputFrames.data()};

        AudioTimeStamp time;
        time.mSampleTime = sampleTime;
        // Later slices of a cycle get a host time moved on by their offset, since all of them
        // share the one clock reading.
        time.mHostTime = hostTimeAfter(position.clock.nsec, offset, rate);
        time.mRateScalar = 1;
        time.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
        attached->proc(attached->device, &time, inputList.get(), &time, outputList.get(), &time, attached->clientData);

        // Copies from the scratch buffer itself, so a data pointer or size the procedure changed
        // in the list has no effect here.
        for (std::uint32_t channel = 0; channel < outputs; ++channel)
            if (float* target = outputData[channel]) {
                const float* source = outputFrames.data() + channel;
                for (std::uint32_t frame = 0; frame < slice; ++frame)
                    target[offset + frame] = source[std::size_t(frame) * outputs];
            }
        // Counts the frames handed to procedures: it stands still while none is attached, carries
        // on for a successor and ignores jumps of the graph clock.
        sampleTime += slice;
    }
}

} // namespace hal::pipewire
