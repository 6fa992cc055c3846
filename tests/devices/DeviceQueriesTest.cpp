// The device lists on the virtual system: what is listed, in which order,
// and how vanished devices and failing reads are handled.

#include "devices/DeviceQueries.h"

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "tests/support/InstalledVirtualSystem.h"

#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ovelith;
using hal::VirtualOperation;
using ovelith::test::deviceDefinition;
using ovelith::test::InstalledVirtualSystem;
using ovelith::test::thrownStatus;

// Keeps the list order, so one comparison against the result checks both which devices are listed
// and where. It needs only a `name` member, which the input and output device types share.
template <typename Device> std::vector<std::string> names(const std::vector<Device>& devices)
{
    std::vector<std::string> result;
    for (const auto& device : devices)
        result.push_back(device.name);
    return result;
}

// A device with both inputs and outputs, named `name`.
hal::VirtualDeviceDefinition named(const std::string& uid, const std::string& name)
{
    // Two channels in each direction put the device in the input list and the output list, so one
    // set of definitions can show both orders.
    auto definition = deviceDefinition(uid, 48000, 256, 2, 2);
    definition.name = name;
    return definition;
}

TEST(DeviceQueries, DefaultSystemListsInputsAndOutputsWithoutCompanionOutputs)
{
    InstalledVirtualSystem system;
    const auto inputs = fetchAudioInputDevices();
    EXPECT_EQ(names(inputs),
        (std::vector<std::string>{
            "Quorvane Device", "Quorvane Internal Device", "Virtuelles Interface", "Virtuelles Mikrofon"}));
    const auto interface = std::find_if(
        inputs.begin(), inputs.end(), [](const AudioInputDevice& device) { return device.uid == "virtual-interface"; });
    ASSERT_NE(interface, inputs.end());
    EXPECT_EQ(interface->id, system.device("virtual-interface"));
    EXPECT_EQ(interface->channelNames, (std::vector<std::string>{"Mic 1", "Mic 2", "Line 3", ""}));
    // The microphone sorts last in the list checked above, so back() is that device. A channel
    // without a name still gets an entry, an empty string.
    EXPECT_EQ(inputs.back().channelNames, (std::vector<std::string>{""})) << "an unnamed mono channel";

    EXPECT_EQ(names(fetchAudioOutputDevices()),
        (std::vector<std::string>{"Virtueller Kopfhörer", "Virtueller Lautsprecher", "Virtuelles Interface"}));
    EXPECT_EQ(fetchChannelCount(system.device("virtual-interface"), hal::kAudioObjectPropertyScopeInput), 4)
        << "summed over two streams";
    EXPECT_EQ(fetchChannelCount(system.device("virtual-headphones"), hal::kAudioObjectPropertyScopeInput), 0);
}

TEST(DeviceQueries, AnEmptySystemHasEmptyLists)
{
    InstalledVirtualSystem system(hal::VirtualClock::manual, {});
    EXPECT_TRUE(fetchAudioDeviceIDs().empty());
    EXPECT_TRUE(fetchAudioInputDevices().empty());
    EXPECT_TRUE(fetchAudioOutputDevices().empty());
}

TEST(DeviceQueries, NamesSortByCodePointsForInputsAndLikeAFileBrowserForOutputs)
{
    // The definition order matters, because ties fall back on it: a stands before f with the same
    // name, b before c differing only in case, and d before e, the composed and decomposed
    // spelling of one name.
    InstalledVirtualSystem system(hal::VirtualClock::manual,
        {named("a", "Device 9"), named("b", "device 10"), named("c", "Device 10"), named("d", "Caf\u00e9"),
            named("e", "Cafe\u0301"), named("f", "Device 9")});

    const auto inputs = fetchAudioInputDevices();
    // By code points 'C' (0x43) comes before 'D' (0x44) and 'd' (0x64), which puts "device 10"
    // last. "Device 10" precedes "Device 9" because '1' is less than '9' at the first difference.
    EXPECT_EQ(names(inputs),
        (std::vector<std::string>{"Caf\u00e9", "Cafe\u0301", "Device 10", "Device 9", "Device 9", "device 10"}));
    // Equal names keep the platform's order.
    EXPECT_EQ(inputs[3].uid, "a");
    EXPECT_EQ(inputs[4].uid, "f");

    const auto outputs = fetchAudioOutputDevices();
    // Here digit runs compare as numbers, so 9 comes before 10, and case is ignored, so both
    // spellings of device 10 tie.
    EXPECT_EQ(names(outputs),
        (std::vector<std::string>{"Caf\u00e9", "Cafe\u0301", "Device 9", "Device 9", "device 10", "Device 10"}));
    EXPECT_EQ(outputs[2].uid, "a");
    EXPECT_EQ(outputs[4].uid, "b") << "names differing in case only keep the platform's order";
}

TEST(DeviceQueries, DevicesThatVanishMidScanAreLeftOut)
{
    InstalledVirtualSystem system;
    const auto microphone = system.device("virtual-microphone");
    const auto interface = system.device("virtual-interface");
    // Two ways to vanish: the microphone is still in the ID list but gone afterwards, while the
    // interface stays and only its name read answers with the bad-object status. Both are set up
    // before the fetch that meets them.
    system->vanishAfterNextDeviceListRead(microphone);
    system->failNextCalls(
        VirtualOperation::getPropertyData, interface, hal::kAudioHardwareBadObjectError, hal::kAudioObjectPropertyName);

    const auto inputs = fetchAudioInputDevices();
    EXPECT_EQ(names(inputs), (std::vector<std::string>{"Quorvane Device", "Quorvane Internal Device"}));

    // The same status from a size query drops the speaker as well. The interface is back in this
    // list, so its failure above was used up by the input scan.
    system->failNextCalls(VirtualOperation::getPropertyDataSize, system.device("virtual-speaker"),
        hal::kAudioHardwareBadObjectError, hal::kAudioDevicePropertyStreamConfiguration);
    EXPECT_EQ(
        names(fetchAudioOutputDevices()), (std::vector<std::string>{"Virtueller Kopfhörer", "Virtuelles Interface"}));
}

TEST(DeviceQueries, OtherFailuresEndTheScanButChannelNamesNever)
{
    InstalledVirtualSystem system;
    const auto interface = system.device("virtual-interface");
    // Unlike the bad-object status, which drops just the device concerned, this status must reach
    // the caller when a scan meets it.
    constexpr hal::OSStatus failure = hal::kAudioHardwareUnspecifiedError;

    // Only the next name read fails, so the first channel turns from "Mic 1" into an empty string
    // and the other three keep their entries.
    system->failNextCalls(VirtualOperation::getPropertyData, interface, failure, hal::kAudioObjectPropertyElementName);
    const auto inputs = fetchAudioInputDevices();
    const auto found = std::find_if(
        inputs.begin(), inputs.end(), [](const AudioInputDevice& device) { return device.uid == "virtual-interface"; });
    ASSERT_NE(found, inputs.end());
    EXPECT_EQ(found->channelNames, (std::vector<std::string>{"", "Mic 2", "Line 3", ""}));

    struct Case {
        VirtualOperation operation;
        hal::AudioObjectID object;
        hal::AudioObjectPropertySelector selector;
        bool inputs;
    } cases[] = {
        {VirtualOperation::getPropertyDataSize, hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyDevices,
            true},
        {VirtualOperation::getPropertyData, hal::kAudioObjectSystemObject, hal::kAudioHardwarePropertyDevices, false},
        {VirtualOperation::getPropertyData, interface, hal::kAudioDevicePropertyDeviceUID, true},
        {VirtualOperation::getPropertyData, interface, hal::kAudioObjectPropertyName, false},
        {VirtualOperation::getPropertyData, interface, hal::kAudioDevicePropertyStreamConfiguration, true},
    };
    for (const auto& c : cases) {
        system->failNextCalls(c.operation, c.object, failure, c.selector);
        // Both branches are cast to void because the two functions return vectors of different
        // types, which ?: could not combine.
        EXPECT_EQ(
            thrownStatus([&] { c.inputs ? (void)fetchAudioInputDevices() : (void)fetchAudioOutputDevices(); }), failure)
            << c.selector;
    }
}

} // namespace
