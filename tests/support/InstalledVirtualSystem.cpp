/*
 * Puts a queue executor and a virtual audio system in place as main executor and backend while one
 * object lives, and builds definitions for its devices. The executor goes in before the backend
 * and comes out after it.
 */
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

namespace ovelith::test {

InstalledVirtualSystem::InstalledVirtualSystem(
    hal::VirtualClock clock, std::vector<hal::VirtualDeviceDefinition> devices)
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
    // Records a failure without ending the test, so the caller still gets an ID: the unknown one.
    EXPECT_TRUE(id.has_value()) << "no device " << uid;
    return id.value_or(hal::kAudioObjectUnknown);
}

hal::VirtualDeviceDefinition deviceDefinition(std::string uid, double sampleRate, std::uint32_t bufferFrames,
    std::uint32_t inputChannels, std::uint32_t outputChannels)
{
    hal::VirtualDeviceDefinition definition;
    // Copied before the next line moves `uid` away.
    definition.name = uid;
    definition.uid = std::move(uid);
    definition.sampleRate = sampleRate;
    definition.bufferFrames = bufferFrames;
    // A count of 0 leaves the list empty; it adds no stream of zero channels.
    if (inputChannels > 0)
        definition.inputStreams.push_back({inputChannels, std::nullopt});
    if (outputChannels > 0)
        definition.outputStreams.push_back({outputChannels, std::nullopt});
    return definition;
}

} // namespace ovelith::test
