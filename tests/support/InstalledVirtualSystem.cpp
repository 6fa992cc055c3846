#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

namespace ovelith::test {

InstalledVirtualSystem::InstalledVirtualSystem(hal::VirtualClock clock, std::vector<hal::VirtualDeviceSpec> devices)
    : mainQueue(std::make_shared<hal::QueueExecutor>()),
      system(std::make_shared<hal::VirtualAudioSystem>(clock, std::move(devices)))
{
    hal::installMainExecutor(mainQueue);
    hal::installBackend(system);
}

InstalledVirtualSystem::~InstalledVirtualSystem()
{
    hal::installBackend(nullptr);
    hal::installMainExecutor(nullptr);
}

hal::AudioObjectID InstalledVirtualSystem::device(std::string_view uid) const
{
    auto id = system->deviceWithUID(uid);
    EXPECT_TRUE(id.has_value()) << "no device " << uid;
    return id.value_or(hal::kAudioObjectUnknown);
}

hal::VirtualDeviceSpec deviceSpec(std::string uid, double sampleRate, std::uint32_t bufferFrames,
    std::uint32_t inputChannels, std::uint32_t outputChannels)
{
    hal::VirtualDeviceSpec spec;
    spec.name = uid;
    spec.uid = std::move(uid);
    spec.sampleRate = sampleRate;
    spec.bufferFrames = bufferFrames;
    if (inputChannels > 0)
        spec.inputStreams.push_back({inputChannels, std::nullopt});
    if (outputChannels > 0)
        spec.outputStreams.push_back({outputChannels, std::nullopt});
    return spec;
}

} // namespace ovelith::test
