#pragma once
// The filter node behind one started IO procedure: an input port per input
// channel of the device and an output port per output channel, and a
// real-time process callback that hands each PipeWire cycle to the
// procedure as interleaved buffer lists (one buffer per scope). A cycle
// longer than the device's buffer size is handed over in several slices, so
// the procedure never sees more frames than the device reports.
//
// Threads: construction and destruction with the backend's loop locked. The
// process callback runs on PipeWire's data thread: it allocates, locks and
// throws nothing.

#include "platform/ObjectModel.h"
#include "platform/pipewire/Graph.h"
#include "platform/pipewire/NodeIdentity.h"
#include "platform/pipewire/PipeWire.h"

#include <atomic>
#include <string>
#include <vector>

namespace hal::pipewire {

struct IOLayout {
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    // The most frames one call of the procedure gets.
    std::uint32_t sliceFrames = 0;
    double sampleRate = 0;
};

class IOFilter {
public:
    // Creates the node `nodeName`, presented as `identity`, and connects it;
    // its ports still have to be linked. `discontinuities` counts the cycles whose clock position did
    // not follow on from the previous one (an xrun somewhere in the graph).
    // Throws std::runtime_error when PipeWire refuses the filter.
    IOFilter(pw_core* core, std::string nodeName, const NodeIdentity& identity, const IOLayout& layout,
        AudioObjectID device, AudioDeviceIOProc proc, void* clientData, std::atomic<std::uint64_t>& discontinuities);
    // Returns when the procedure is no longer running and is never called again.
    ~IOFilter();
    IOFilter(const IOFilter&) = delete;
    IOFilter& operator=(const IOFilter&) = delete;

    PortName inputPort(std::uint32_t channel) const;
    PortName outputPort(std::uint32_t channel) const;

private:
    static void onProcess(void* data, spa_io_position* position);
    void process(const spa_io_position& position);

    const std::string nodeName;
    const IOLayout layout;
    const AudioObjectID device;
    const AudioDeviceIOProc proc;
    void* const clientData;
    std::atomic<std::uint64_t>& discontinuities;

    pw_filter* filter = nullptr;
    spa_hook listener{};
    std::vector<void*> inputPorts;
    std::vector<void*> outputPorts;

    // Cleared before destruction; the callback reads it after marking itself
    // running (both seq_cst), so either it sees the flag or the destructor
    // sees it running and waits.
    std::atomic<bool> enabled{true};
    // Odd while the callback runs.
    std::atomic<std::uint64_t> sequence{0};

    // Data thread only.
    std::vector<float*> inputData;
    std::vector<float*> outputData;
    std::vector<float> inputFrames;
    std::vector<float> outputFrames;
    AudioBufferListPtr inputList;
    AudioBufferListPtr outputList;
    double sampleTime = 0;
    std::uint64_t nextPosition = 0;
    bool positionKnown = false;
};

} // namespace hal::pipewire
