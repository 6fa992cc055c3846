#pragma once

#include "devices/AudioInputDevice.h"
#include "engine/InputCaptureContext.h"
#include "platform/units/AudioUnit.h"

#include <cstdint>
#include <memory>

namespace ovelith {

// What reads the ring: the mixer's rate (Hz) and its largest cycle (frames
// at that rate). The ring holds four of the larger of the unit's slice and
// that cycle at the device's rate, so that neither side's buffer can run it
// full or dry; none (0 frames) sizes it for the slice alone.
struct CaptureReader {
    double sampleRate = 0;
    std::uint32_t cycleFrames = 0;
};

// Captures one hardware input device: an input-only HAL unit on the device
// delivers its frames as interleaved 32-bit float at the device's own rate,
// and the unit's input callback (InputCaptureContext) pushes them into an
// input ring that the mixer reads. Closing prints the callback's statistics.
//
// States: closed (no unit) → start(): prepared (unit configured, context and
// callback installed) → initialised → running; close() walks back and ends
// closed. The flags record how far a start got, so that close() after a
// failed start undoes exactly that, and a failed close() leaves what it
// could not take down for a later close() to resume.
//
// Threads: main thread only, construction and destruction included
// (checked in debug builds, see platform/ThreadChecks.h). The
// context is shared with the device's IO thread, so shared owners create
// captures with create(), which hands a last release elsewhere to the main
// thread.
class HardwareInputCapture {
public:
    explicit HardwareInputCapture(AudioInputDevice inputDevice, CaptureReader ringReader = {});
    static std::shared_ptr<HardwareInputCapture> create(AudioInputDevice inputDevice, CaptureReader ringReader = {});

    // A capture that is still open is closed here, going on past failures,
    // and prints its statistics; owners normally close() first. Should the
    // unit refuse to be disposed, the unit and the context it may still
    // call are left alive.
    ~HardwareInputCapture();

    HardwareInputCapture(const HardwareInputCapture&) = delete;
    HardwareInputCapture& operator=(const HardwareInputCapture&) = delete;

    // Opens, initialises and starts the unit; nothing when already running.
    // Each start after a close builds a new unit, buffer, ring and context,
    // so consumers take the ring from context() after every start. Throws
    // AudioDeviceError coreAudio(status): the platform's status, -10868 for
    // an input format without channels or rate, -50 for an unusable maximum
    // slice, -10875 when no ring could be made, -10867 for a capture that
    // lost its unit or context. A failed start leaves the capture partly
    // set up; close() undoes it.
    void start();

    // Stops the unit, removes the callback, uninitialises and disposes the
    // unit, then prints the statistics line; nothing for a closed capture.
    // Throws AudioDeviceError coreAudio(status) at the first failing step,
    // leaving the later steps for the next close().
    void close();

    const AudioInputDevice device;
    const CaptureReader reader;

    // Whether the running ring holds two cycles of `other` (false while
    // closed): a mixer whose buffer grew past that needs a capture started
    // anew.
    bool ringHolds(const CaptureReader& other) const noexcept;

    hal::AudioUnit unit() const noexcept { return unit_; }
    // The current context; null while closed.
    const std::shared_ptr<InputCaptureContext>& context() const noexcept { return context_; }
    bool isInitialized() const noexcept { return isInitialized_; }
    bool callbackInstalled() const noexcept { return callbackInstalled_; }
    bool isRunning() const noexcept { return isRunning_; }

private:
    void prepare();
    void initialize();
    void installCallback(const std::shared_ptr<InputCaptureContext>& newContext);
    // close()'s steps after the check for a unit. With `throwOnFailure` the
    // first failing step throws; without, the later steps are tried anyway.
    // Returns whether the unit was disposed.
    bool tearDown(bool throwOnFailure);
    void printStatistics() const;

    hal::AudioUnit unit_ = nullptr;
    std::shared_ptr<InputCaptureContext> context_;
    bool isInitialized_ = false;
    bool callbackInstalled_ = false;
    bool isRunning_ = false;
};

} // namespace ovelith
