#pragma once
// A virtual audio system and a queue executor installed for one test's
// lifetime, the set-up of every test that runs on the virtual backend.

#include "platform/Backend.h"
#include "platform/QueueExecutor.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include <memory>

namespace ovelith::test {

class InstalledVirtualSystem {
public:
    explicit InstalledVirtualSystem(hal::VirtualClock clock = hal::VirtualClock::manual,
        std::vector<hal::VirtualDeviceDefinition> devices = hal::VirtualAudioSystem::defaultDevices());
    // Uninstalls both; the system stops its devices.
    ~InstalledVirtualSystem();

    InstalledVirtualSystem(const InstalledVirtualSystem&) = delete;
    InstalledVirtualSystem& operator=(const InstalledVirtualSystem&) = delete;

    hal::VirtualAudioSystem& operator*() const { return *system; }
    hal::VirtualAudioSystem* operator->() const { return system.get(); }

    // The device with `uid`; fails the test when there is none.
    hal::AudioObjectID device(std::string_view uid) const;

    const std::shared_ptr<hal::QueueExecutor> mainQueue;
    const std::shared_ptr<hal::VirtualAudioSystem> system;
};

// A device of one stream per scope: `inputChannels` and `outputChannels`
// (0: none) at `sampleRate` with `bufferFrames` per cycle.
hal::VirtualDeviceDefinition deviceDefinition(std::string uid, double sampleRate, std::uint32_t bufferFrames,
    std::uint32_t inputChannels, std::uint32_t outputChannels);

} // namespace ovelith::test
