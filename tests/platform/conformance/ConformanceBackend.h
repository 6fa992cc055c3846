#pragma once
// What the backend conformance cases (BackendConformanceTest.cpp) need of a
// backend under test: the backend installed with a queue executor as the
// main thread, a few devices it has from the start, and a way to plug
// devices in and out from outside, as a user would. Every backend behaves
// the same through the object model, so every layer above can rely on it;
// each backend's test program instantiates the cases with its own fixture.
//
// Threads: everything on the test's main thread. Devices run on the
// backend's real audio threads, as in the console.

#include "platform/AudioTypes.h"
#include "platform/Backend.h"
#include "platform/QueueExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovelith::test {

// A device as the backend must report it.
struct DeviceShape {
    std::string uid;
    std::string name;
    double sampleRate = 0;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
};

class ConformanceBackend {
public:
    // Installs `backend`, and `mainQueue` as the main executor.
    explicit ConformanceBackend(std::shared_ptr<hal::Backend> backend);
    // Uninstalls both.
    virtual ~ConformanceBackend();
    ConformanceBackend(const ConformanceBackend&) = delete;
    ConformanceBackend& operator=(const ConformanceBackend&) = delete;

    // Devices present from the start, with running clocks: one with input
    // and output (the internal mixer device), one input-only, one
    // output-only, in that order.
    virtual std::vector<DeviceShape> presentDevices() const = 0;

    // Plugs in a device with one input stream of `channels` at `sampleRate`;
    // unplugs it again by its UID. Either may return before the backend has
    // told its listeners.
    virtual void plugIn(const std::string& uid, const std::string& name, std::uint32_t channels, double sampleRate) = 0;
    virtual void unplug(const std::string& uid) = 0;

    // How long a plugged device or a started procedure may take to show.
    virtual std::chrono::milliseconds patience() const = 0;

    // Runs the main thread's tasks until `done` holds or patience() passes;
    // returns done().
    bool eventually(const std::function<bool()>& done);

    const std::shared_ptr<hal::QueueExecutor> mainQueue = std::make_shared<hal::QueueExecutor>();
};

// The backend the cases run on: its name (the last part of each case's
// name) and what makes its fixture.
struct BackendUnderTest {
    const char* name;
    std::unique_ptr<ConformanceBackend> (*make)();

    friend void PrintTo(const BackendUnderTest& backend, std::ostream* out) { *out << backend.name; }
};

// The conformance cases. A backend's test program instantiates them with
// its fixture:
//   INSTANTIATE_TEST_SUITE_P(Platform, BackendConformance, ::testing::Values(BackendUnderTest{"Name", &make}));
class BackendConformance : public ::testing::TestWithParam<BackendUnderTest> {
protected:
    const std::unique_ptr<ConformanceBackend> backend = GetParam().make();
};

} // namespace ovelith::test
