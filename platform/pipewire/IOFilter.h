#pragma once
// The filter node behind a started IO procedure: an input port per input
// channel of the device and an output port per output channel, and a
// real-time process callback that hands each PipeWire cycle to the
// procedure as interleaved buffer lists (one buffer per scope). A cycle
// longer than the device's buffer size is handed over in several slices, so
// the procedure never sees more frames than the device reports.
//
// The procedure is attached and detached while the node runs: a new node
// costs downstream at least one quantum of silence, so a procedure that
// replaces another on the same device takes over the old one's node and
// links at a cycle boundary. Without a procedure the node outputs silence.
//
// Threads: construction, destruction, attach and detach with the backend's
// loop locked, never on an audio thread (construction and detach allocate
// or wait; checked in debug builds, see ThreadChecks.h). The process
// callback runs on PipeWire's data thread.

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
    bool operator==(const IOLayout&) const = default;
};

// What the node calls each cycle.
struct IOBinding {
    AudioObjectID device = kAudioObjectUnknown;
    AudioDeviceIOProc proc = nullptr;
    void* clientData = nullptr;
};

class IOFilter {
public:
    // Creates the node `nodeName` for a device with `layout`, presented as
    // `identity`, and connects it with no procedure attached; its ports still
    // have to be linked. `discontinuities` counts the cycles whose clock
    // position did not follow on from the previous one (an xrun somewhere in
    // the graph). Throws std::runtime_error when PipeWire refuses the filter.
    IOFilter(pw_core* core, std::string nodeName, const NodeIdentity& identity, const IOLayout& layout,
        std::atomic<std::uint64_t>& discontinuities);
    // Detaches first.
    ~IOFilter();
    IOFilter(const IOFilter&) = delete;
    IOFilter& operator=(const IOFilter&) = delete;

    // From the next cycle on, `binding` (which must outlive its attachment)
    // runs in the node.
    void attach(const IOBinding* binding);
    // Returns when the attached procedure is no longer running and is never
    // called again. `forSuccessor`: the node stays for a procedure attached
    // soon afterwards, so while it is scheduled this first waits for the end
    // of a cycle (at most about two cycles); the successor then takes the
    // very next cycle and nothing downstream hears the change.
    void detach(bool forSuccessor);

    const IOLayout& ioLayout() const { return layout; }
    PortName inputPort(std::uint32_t channel) const;
    PortName outputPort(std::uint32_t channel) const;

private:
    // The filter's process callback; `data` is the filter. Real-time safe.
    static void onProcess(void* data, spa_io_position* position) noexcept;
    // One cycle with the procedure attached now (null: silence).
    // Real-time safe.
    void process(const spa_io_position& position, const IOBinding* attached) noexcept;

    const std::string nodeName;
    const IOLayout layout;
    std::atomic<std::uint64_t>& discontinuities;

    pw_filter* filter = nullptr;
    spa_hook listener{};
    std::vector<void*> inputPorts;
    std::vector<void*> outputPorts;

    // Cleared by detach(); the callback reads it after marking itself
    // running (both seq_cst), so either it sees null or detach() sees it
    // running and waits.
    std::atomic<const IOBinding*> binding{nullptr};
    // Odd while the callback runs.
    std::atomic<std::uint64_t> sequence{0};
    // The length of the latest cycle, for detach()'s wait; 0 before the first.
    std::atomic<std::int64_t> cycleNanoseconds{0};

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
