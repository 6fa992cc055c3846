#pragma once
// A MixerRouting on the virtual audio system with its manual clock (the
// default devices: the companion devices at 48 kHz / 512 frames, a 44.1 kHz
// mono microphone, a 96 kHz four-channel interface, 44.1 kHz stereo
// headphones, a 48 kHz mono speaker), the set-up of the routing tests.
// Permission answers and listener calls arrive through the main queue:
// settle() runs it.

#include "devices/DeviceQueries.h"
#include "platform/CompanionDeviceUIDs.h"
#include "platform/Status.h"
#include "routing/MixerRouting.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace ovelith::test {

inline constexpr std::string_view kMicrophone = "virtual-microphone";
inline constexpr std::string_view kInterface = "virtual-interface";
inline constexpr std::string_view kHeadphones = "virtual-headphones";
inline constexpr std::string_view kSpeaker = "virtual-speaker";

// Statuses for injected faults that no step produces on its own, distinct so
// that a message or a thrown error shows which fault it comes from.
inline constexpr hal::OSStatus faultA = hal::kAudioHardwareIllegalOperationError;
inline constexpr hal::OSStatus faultB = hal::kAudio_ParamError;
inline constexpr hal::OSStatus faultC = hal::kAudioUnitErr_InvalidPropertyValue;

// How an AudioDeviceError with `status` describes itself.
inline std::string coreAudioText(hal::OSStatus status)
{
    return "Core-Audio-Fehler: " + std::to_string(status);
}

// A device as the virtual system defines it by default, to add it back.
inline hal::VirtualDeviceDefinition defaultDeviceDefinition(std::string_view uid)
{
    for (auto definition : hal::VirtualAudioSystem::defaultDevices())
        if (definition.uid == uid)
            return definition;
    ADD_FAILURE() << "no default device " << uid;
    return {};
}

class RoutingFixture : public ::testing::Test {
protected:
    ~RoutingFixture() override
    {
        // Every test leaves the engine stopped, as the application does. The
        // derived fixtures' listeners are gone by now: hear nothing more.
        routing.disconnect();
        routing.stopAndReportError();
        system.mainQueue->runPending();
    }

    // Runs the main thread's pending tasks (permission answers, listeners).
    void settle() { system.mainQueue->runPending(); }

    // Starts the mixer directly and expects it to run.
    void startMixer()
    {
        routing.startAndReportError();
        ASSERT_TRUE(routing.isRunning()) << routing.errorMessage().value_or("");
    }

    static AudioInputDevice input(std::string_view uid)
    {
        const auto devices = fetchAudioInputDevices();
        const auto found = std::find_if(
            devices.begin(), devices.end(), [&](const AudioInputDevice& device) { return device.uid == uid; });
        EXPECT_NE(found, devices.end()) << uid;
        return found != devices.end() ? *found : AudioInputDevice{};
    }

    static AudioOutputDevice output(std::string_view uid)
    {
        const auto devices = fetchAudioOutputDevices();
        const auto found = std::find_if(
            devices.begin(), devices.end(), [&](const AudioOutputDevice& device) { return device.uid == uid; });
        EXPECT_NE(found, devices.end()) << uid;
        return found != devices.end() ? *found : AudioOutputDevice{};
    }

    // Restarts the running mixer for a change that no strip hears: a capture
    // of the interface, which no strip of these tests uses, comes or goes.
    void restartForAnotherReason()
    {
        if (routing.hardwareInputs().contains(std::string(kInterface)))
            routing.updateHardwareInputs({});
        else
            routing.updateHardwareInputs({input(kInterface)});
    }

    // The render context the mixer runs on now; null when none is registered.
    // A different pointer after a call means the mixer was restarted.
    const MixerRenderContext* context() const
    {
        return routing.registration() ? routing.registration()->context.get() : nullptr;
    }

    hal::AudioObjectID mixerDevice() const { return system.device(hal::kInternalMixerDeviceUID); }

    InstalledVirtualSystem system{hal::VirtualClock::manual};
    MixerRouting routing;
};

} // namespace ovelith::test
