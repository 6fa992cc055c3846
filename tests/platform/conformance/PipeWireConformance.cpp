// The backend conformance cases on the PipeWire backend, against the private
// daemon with its fake hardware and the shipped companion devices; devices
// are plugged in and out as nodes that the daemon's own tools create.

#include "tests/platform/conformance/ConformanceBackend.h"

#include "platform/pipewire/PipeWireBackend.h"
#include "tests/platform/pipewire/PipeWireDaemon.h"

#include <map>
#include <stdexcept>

namespace {

using namespace hal;
using namespace ovelith::test;

// Runs as the argument of the base class constructor, so the daemon is started before the backend
// object exists and before the base installs it.
std::shared_ptr<PipeWireBackend> connectedBackend()
{
    pipeWireDaemon().start();
    return std::make_shared<PipeWireBackend>();
}

class PipeWireFixture final : public ConformanceBackend {
public:
    PipeWireFixture() : ConformanceBackend(connectedBackend()) {}

    // Destroys the nodes a case left plugged in. This body runs before the base destructor, so the
    // backend is still installed while they go.
    ~PipeWireFixture() override
    {
        for (const auto& [uid, node] : nodes) {
            // An exception must not leave a destructor, which would end the whole program.
            // Catching inside the loop also lets the remaining nodes be destroyed after one fails.
            try {
                destroyNode(node);
            } catch (const std::exception& error) {
                ADD_FAILURE() << uid << ": " << error.what();
            }
        }
    }

    std::vector<DeviceShape> presentDevices() const override
    {
        return {
            {kQuorvaneInternalDevice, "Quorvane Internal Device", 48000, 2, 2},
            {kFakeMicrophone, "Fake Microphone", 44100, 2, 0},
            {kFakeSpeaker, "Fake Speaker", 44100, 0, 2},
        };
    }

    void plugIn(const std::string& uid, const std::string& name, std::uint32_t channels, double sampleRate) override
    {
        // Keeps the node's id because destroyNode() takes an id, not a UID. There is one entry per
        // UID, so unplug a device before plugging in the same UID again.
        nodes[uid] = createNode(uid, name, "Audio/Source", static_cast<int>(channels), static_cast<int>(sampleRate));
    }

    void unplug(const std::string& uid) override
    {
        const auto node = nodes.find(uid);
        // A failed assertion returns here, before the end iterator could be dereferenced.
        ASSERT_NE(node, nodes.end()) << uid;
        destroyNode(node->second);
        nodes.erase(node);
    }

    std::chrono::milliseconds patience() const override { return std::chrono::seconds(20); }

private:
    std::map<std::string, std::uint32_t> nodes;
};

std::unique_ptr<ConformanceBackend> makePipeWire()
{
    return std::make_unique<PipeWireFixture>();
}

INSTANTIATE_TEST_SUITE_P(Platform, BackendConformance, ::testing::Values(BackendUnderTest{"PipeWire", &makePipeWire}));

} // namespace
