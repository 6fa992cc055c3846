// The backend conformance cases on the virtual audio system, on its real
// clock threads as the console runs it.

#include "tests/platform/conformance/ConformanceBackend.h"

#include "platform/virtual/VirtualAudioSystem.h"
#include "tests/support/InstalledVirtualSystem.h"

namespace {

using namespace hal;
using namespace ovelith::test;

class VirtualFixture final : public ConformanceBackend {
public:
    // Creates the system once and delegates, so that the base and the member below share the same
    // object.
    VirtualFixture() : VirtualFixture(std::make_shared<VirtualAudioSystem>(VirtualClock::realTime)) {}

    std::vector<DeviceShape> presentDevices() const override
    {
        return {
            {"QuorvaneInternalDevice_UID", "Quorvane Internal Device", 48000, 2, 2},
            {"virtual-microphone", "Virtuelles Mikrofon", 44100, 1, 0},
            {"virtual-speaker", "Virtueller Lautsprecher", 48000, 0, 1},
        };
    }

    void plugIn(const std::string& uid, const std::string& name, std::uint32_t channels, double sampleRate) override
    {
        // The helper takes the UID but no display name, so the name is set on the definition
        // before the device is added.
        auto definition = deviceDefinition(uid, sampleRate, 512, channels, 0);
        definition.name = name;
        system->addDevice(std::move(definition));
    }

    void unplug(const std::string& uid) override
    {
        const auto device = system->deviceWithUID(uid);
        // Returns on an unknown UID, before the empty optional would be dereferenced.
        ASSERT_TRUE(device.has_value()) << uid;
        system->removeDevice(*device);
    }

    std::chrono::milliseconds patience() const override { return std::chrono::seconds(10); }

private:
    // Bases are initialised before members, so the base gets its copy of the pointer before the
    // move empties the parameter.
    explicit VirtualFixture(std::shared_ptr<VirtualAudioSystem> system_)
        : ConformanceBackend(system_), system(std::move(system_))
    {
    }

    // Keeps the concrete type, because the base takes the pointer as hal::Backend and the fixture
    // needs addDevice(), deviceWithUID() and removeDevice().
    const std::shared_ptr<VirtualAudioSystem> system;
};

std::unique_ptr<ConformanceBackend> makeVirtual()
{
    return std::make_unique<VirtualFixture>();
}

INSTANTIATE_TEST_SUITE_P(Platform, BackendConformance, ::testing::Values(BackendUnderTest{"Virtual", &makeVirtual}));

} // namespace
