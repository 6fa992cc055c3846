#pragma once
// One device of the virtual audio system at run time: its IO procedures, its
// clock and its cycle. A cycle renders the input source into the input
// stream buffers, calls every started IO procedure once (each with zeroed
// output buffers, whose contents are summed), and records the sum.
//
// Threads: the management calls (register, start, stop, destroy, settings,
// recording control, runCycle) on the main thread (checked in debug builds,
// see ThreadChecks.h). Cycles run on the device's clock
// thread (real-time clock) or on the caller's thread (runCycle, manual
// clock), never two at once; a cycle is real-time safe.
// stop() and destroy() return only when the procedure can no longer run;
// IO procedures must not call them for their own device.

#include "platform/ObjectModel.h"
#include "platform/virtual/SignalSource.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hal {

class VirtualDevice {
public:
    static constexpr std::size_t maxIOProcs = 16;

    // `inputChannels` / `outputChannels`: the channels of each stream of the
    // scope (the IO buffer layout, fixed for the device's life).
    VirtualDevice(AudioObjectID id, std::vector<std::uint32_t> inputChannels, std::vector<std::uint32_t> outputChannels,
        std::uint32_t maxFrames, bool realTimeClock);
    // Stops the clock; registered procedures are never called again.
    ~VirtualDevice();

    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // 'nope' when all slots are taken.
    OSStatus registerIOProc(AudioDeviceIOProc proc, void* clientData, AudioDeviceIOProcID id);
    // 'nope' for an id that is not registered here.
    OSStatus start(AudioDeviceIOProcID id);
    OSStatus stop(AudioDeviceIOProcID id);
    OSStatus destroy(AudioDeviceIOProcID id);
    bool isRunning() const;

    void setSampleRate(double sampleRate);
    void setBufferFrames(std::uint32_t frames);
    void setDrift(double driftPPM);
    void setInput(SignalSource input);

    // Manual clock: one cycle now on the caller's thread.
    void runCycle(std::uint64_t hostTime);
    // Seconds one cycle takes at the current rate, size and drift; 0 when
    // the device cannot run (no rate or no frames).
    double cycleSeconds() const;
    std::uint64_t cycleCount() const;

    void startRecording(std::uint64_t maxFrames);
    std::vector<float> recording() const;
    std::uint32_t outputChannelCount() const;

private:
    struct Slot {
        AudioDeviceIOProcID id{}; // main thread only
        AudioDeviceIOProc proc = nullptr; // set before `started`, read by cycles after it
        void* clientData = nullptr;
        std::atomic<bool> started{false};
    };
    struct Recorder {
        explicit Recorder(std::uint64_t capacitySamples);
        std::vector<float> samples;
        // Written by cycles only (release after the samples); read with acquire.
        std::atomic<std::uint64_t> frames{0};
    };

    Slot* slot(AudioDeviceIOProcID id);
    // Returns when no cycle that began before the call is still running.
    void waitForRunningCycle() const;
    void startClock();
    void stopClock();
    void clockLoop();
    // Renders the input, runs the started procedures and records their sum,
    // inside an audio-thread scope. Real-time safe.
    void cycle(std::uint64_t hostTime) noexcept;

    const AudioObjectID id;
    const std::vector<std::uint32_t> inputChannels;
    const std::vector<std::uint32_t> outputChannels;
    const std::uint32_t totalInputChannels;
    const std::uint32_t totalOutputChannels;
    const std::uint32_t maxFrames;
    const bool realTimeClock;

    // Settings: written by the main thread, read by each cycle.
    std::atomic<double> sampleRate{0};
    std::atomic<std::uint32_t> bufferFrames{0};
    std::atomic<double> driftPPM{0};
    // Sources and recorders are never freed while the device lives, so a
    // cycle may keep using the one it loaded.
    std::atomic<const SignalSource*> input{nullptr};
    std::vector<std::unique_ptr<const SignalSource>> inputs;
    std::atomic<Recorder*> recorder{nullptr};
    std::vector<std::unique_ptr<Recorder>> recorders;

    std::array<Slot, maxIOProcs> slots;
    // Odd while a cycle runs. The cycle stores it (seq_cst) before it reads
    // the slots' `started`; stop() clears `started` (seq_cst) before it reads
    // this, so either the cycle sees the stop or stop() sees the cycle.
    std::atomic<std::uint64_t> cycleSequence{0};
    std::atomic<std::uint64_t> cycles{0};
    double sampleTime = 0; // cycles only

    // Cycle buffers, sized for maxFrames at construction.
    std::vector<float> sourceFrames;
    std::vector<std::vector<float>> inputBuffers;
    std::vector<std::vector<float>> outputBuffers;
    std::vector<std::vector<float>> outputSums;
    AudioBufferListPtr inputList;
    AudioBufferListPtr outputList;

    std::mutex clockMutex;
    std::condition_variable clockWake;
    bool clockQuit = false; // guarded by clockMutex
    std::thread clockThread;
};

} // namespace hal
