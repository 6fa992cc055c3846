// The device store on the virtual system: monitoring on and off, the three
// scans behind every refresh, the message of each failing step, change
// notification, the weak reference of the device-list listener, and the
// main-thread check of every operation.

#include "devices/DeviceManager.h"

#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/SignalCount.h"
#include "tests/support/ThreadContracts.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace {

using namespace ovelith;
using hal::VirtualOperation;
using test::deviceDefinition;
using test::InstalledVirtualSystem;

// Change signals heard, per property.
struct Notifications {
    // The counters start at zero, so an expected value names just the signals that should have
    // been heard and leaves the others at zero.
    int outputDevices = 0;
    int outputErrorMessage = 0;
    int inputDevices = 0;
    int errorMessage = 0;
    int internalMixerDevice = 0;
    int internalMixerErrorMessage = 0;

    // Compares all the counters, so a signal that a test did not expect fails it as well.
    friend bool operator==(const Notifications&, const Notifications&) = default;
    // GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a
    // failed comparison.
    friend void PrintTo(const Notifications& n, std::ostream* out)
    {
        *out << "{outputs " << n.outputDevices << ", output message " << n.outputErrorMessage << ", inputs "
             << n.inputDevices << ", message " << n.errorMessage << ", mixer device " << n.internalMixerDevice
             << ", mixer message " << n.internalMixerErrorMessage << "}";
    }
};

// Keeps the order of the list, so the tests that compare the result check the order of the devices
// too.
std::vector<std::string> uids(const auto& devices)
{
    std::vector<std::string> result;
    for (const auto& device : devices)
        result.push_back(device.uid);
    return result;
}

// The virtual system is declared before the manager: it is in place when the manager is
// constructed and still there when the manager's destructor takes its listener away. A test that
// needs another lifetime makes its own DeviceManager.
class DeviceManagerTest : public ::testing::Test {
protected:
    DeviceManagerTest()
    {
        // The counters are tied to the members of `heard`, so a test can write `heard = {}` to
        // start counting afresh without connecting again.
        test::countEmissions(&manager, &DeviceManager::outputDevicesChanged, heard.outputDevices);
        test::countEmissions(&manager, &DeviceManager::outputErrorMessageChanged, heard.outputErrorMessage);
        test::countEmissions(&manager, &DeviceManager::inputDevicesChanged, heard.inputDevices);
        test::countEmissions(&manager, &DeviceManager::errorMessageChanged, heard.errorMessage);
        test::countEmissions(&manager, &DeviceManager::internalMixerDeviceChanged, heard.internalMixerDevice);
        test::countEmissions(
            &manager, &DeviceManager::internalMixerErrorMessageChanged, heard.internalMixerErrorMessage);
    }

    // The last two numbers are the input and output channels: 2 and 0 make a device that changes
    // the input list and leaves the outputs alone.
    hal::AudioObjectID addInputDevice(std::string uid)
    {
        return system->addDevice(deviceDefinition(std::move(uid), 48000, 256, 2, 0));
    }

    InstalledVirtualSystem system;
    DeviceManager manager;
    Notifications heard;
};

// Proves that something did not happen by two traces: a planned failure that nobody used up, and a
// device change that queued no work.
TEST_F(DeviceManagerTest, ConstructionCallsNothingOnThePlatform)
{
    constexpr hal::AudioObjectPropertyAddress deviceList{
        hal::kAudioHardwarePropertyDevices, hal::kAudioObjectPropertyScopeGlobal, hal::kAudioObjectPropertyElementMain};
    // A device-list read during construction would meet this failure and use it up.
    system->failNextCalls(VirtualOperation::getPropertyDataSize, hal::kAudioObjectSystemObject, hal::kAudio_ParamError);

    const DeviceManager fresh;

    std::uint32_t size = 0;
    // The test makes the call itself. It still gets the planned error, so the constructor cannot
    // have made it before.
    EXPECT_EQ(hal::AudioObjectGetPropertyDataSize(hal::kAudioObjectSystemObject, &deviceList, 0, nullptr, &size),
        hal::kAudio_ParamError)
        << "the planned failure is still armed: nothing was read";
    addInputDevice("usb-mic");
    EXPECT_EQ(system.mainQueue->runPending(), 0u) << "no listener was registered";

    // Before the first refresh the lists are empty and no message is set; only the device UID
    // below is known without a scan.
    EXPECT_FALSE(fresh.isMonitoring());
    EXPECT_TRUE(fresh.outputDevices().empty());
    EXPECT_TRUE(fresh.inputDevices().empty());
    EXPECT_FALSE(fresh.internalMixerDevice());
    EXPECT_FALSE(fresh.outputErrorMessage());
    EXPECT_FALSE(fresh.errorMessage());
    EXPECT_FALSE(fresh.internalMixerErrorMessage());
    EXPECT_EQ(fresh.quorvaneDeviceUID(), "QuorvaneDevice_UID");
}

TEST_F(DeviceManagerTest, StartingTwiceRegistersOneListenerAndLoadsOnce)
{
    manager.startMonitoring();
    manager.startMonitoring();

    EXPECT_TRUE(manager.isMonitoring());
    // The first load changes both lists and finds the mixer device, one signal each. The message
    // counters are left at zero, since the messages were absent before and stay so.
    EXPECT_EQ(heard, (Notifications{.outputDevices = 1, .inputDevices = 1, .internalMixerDevice = 1}));
    EXPECT_EQ(uids(manager.outputDevices()),
        (std::vector<std::string>{"virtual-headphones", "virtual-speaker", "virtual-interface"}));
    // The companion devices show up among the inputs but not in the output list above.
    EXPECT_EQ(uids(manager.inputDevices()),
        (std::vector<std::string>{
            "QuorvaneDevice_UID", "QuorvaneInternalDevice_UID", "virtual-interface", "virtual-microphone"}));
    ASSERT_TRUE(manager.internalMixerDevice());
    EXPECT_EQ(manager.internalMixerDevice()->id, system.device(kInternalMixerDeviceUID));

    // Adding a device only queues the notification; nothing is refreshed until runPending() works
    // through the main queue.
    addInputDevice("usb-mic");
    system.mainQueue->runPending();
    // The mixer device signal comes with each refresh, changed or not, so it serves as the count
    // of refreshes: 1 from the start and 1 from the listener. A second listener would make it 3.
    EXPECT_EQ(heard.internalMixerDevice, 2) << "one listener, one refresh";
    EXPECT_EQ(manager.inputDevices().back().uid, "usb-mic");
}

TEST_F(DeviceManagerTest, StoppingRemovesTheListenerOnce)
{
    manager.startMonitoring();
    manager.stopMonitoring();
    EXPECT_FALSE(manager.isMonitoring());

    addInputDevice("usb-mic");
    // runPending() returns the number of tasks it ran; 0 means that the new device notified
    // nobody.
    EXPECT_EQ(system.mainQueue->runPending(), 0u);

    // With no listener there is nothing to remove: the planned failure is never met.
    system->failNextCalls(
        VirtualOperation::removePropertyListener, hal::kAudioObjectSystemObject, hal::kAudio_ParamError);
    manager.stopMonitoring();
    EXPECT_FALSE(manager.errorMessage());
}

struct FailingStep {
    const char* name;
    VirtualOperation operation;
    // Names the device whose read is to fail; the test turns it into an object ID at run time,
    // since IDs belong to the running virtual system.
    std::string_view deviceUID; // empty: the system object
    hal::AudioObjectPropertySelector selector;
    hal::OSStatus status;
    // Points to the getter of the message that this step must set. The test compares it with the
    // three getters to tell the expected message from those that must stay absent.
    const std::optional<std::string>& (DeviceManager::*message)() const;
    const char* text;
    // True for the failed removal alone: the listener is still registered, so the manager goes on
    // counting as monitoring.
    bool monitoringAfterwards;
    // One for each step: a failure neither prevents the load at the start nor causes a second one.
    int refreshes;
};

// Each step fails on a read that only it makes: the output scan skips the
// names of the companion devices, the input scan skips devices without
// inputs, and only the mixer device's read asks for a sample rate.
const FailingStep failingSteps[] = {
    {"registration", VirtualOperation::addPropertyListener, {}, 0, hal::kAudioHardwareIllegalOperationError,
        &DeviceManager::errorMessage, "Geräteüberwachung konnte nicht starten: 1852797029", false, 1},
    {"removal", VirtualOperation::removePropertyListener, {}, 0, hal::kAudioHardwareUnspecifiedError,
        &DeviceManager::errorMessage, "Geräteüberwachung konnte nicht beendet werden: 2003329396", true, 1},
    {"output scan", VirtualOperation::getPropertyData, "virtual-headphones", hal::kAudioObjectPropertyName,
        hal::kAudio_ParamError, &DeviceManager::outputErrorMessage,
        "Audioausgänge konnten nicht geladen werden: Core-Audio-Fehler: -50", false, 1},
    {"input scan", VirtualOperation::getPropertyData, kSystemAudioDeviceUID, hal::kAudioObjectPropertyName,
        hal::kAudio_ParamError, &DeviceManager::errorMessage,
        "Audiogeräte konnten nicht geladen werden: coreAudio(-50)", false, 1},
    {"mixer device read", VirtualOperation::getPropertyData, kInternalMixerDeviceUID,
        hal::kAudioDevicePropertyNominalSampleRate, hal::kAudio_ParamError, &DeviceManager::internalMixerErrorMessage,
        "Internes Mixer-Gerät konnte nicht geladen werden: coreAudio(-50)", false, 1},
};

TEST_F(DeviceManagerTest, EachFailingStepLeavesItsMessageUntilItsAreaSucceeds)
{
    for (const auto& step : failingSteps) {
        SCOPED_TRACE(step.name);
        // A new manager for each step, so that no message or list from the step before can satisfy
        // the checks.
        DeviceManager tried;
        int refreshes = 0;
        test::countEmissions(&tried, &DeviceManager::internalMixerDeviceChanged, refreshes);
        const auto object = step.deviceUID.empty() ? hal::kAudioObjectSystemObject : system.device(step.deviceUID);
        // Armed before the start, but met where the step makes its call: the removal failure waits
        // until stopMonitoring().
        system->failNextCalls(step.operation, object, step.status, step.selector);

        tried.startMonitoring();
        tried.stopMonitoring();

        EXPECT_EQ(tried.isMonitoring(), step.monitoringAfterwards);
        EXPECT_EQ(refreshes, step.refreshes);
        // Checks the three messages together, so that a failure that spills over into the message
        // of another area is caught.
        for (auto message : {&DeviceManager::outputErrorMessage, &DeviceManager::errorMessage,
                 &DeviceManager::internalMixerErrorMessage}) {
            if (message == step.message)
                EXPECT_EQ((tried.*message)(), step.text);
            else
                EXPECT_FALSE((tried.*message)());
        }

        // The planned failure is used up by now, so this refresh succeeds throughout and has to
        // clear what the step left behind.
        tried.refresh();
        EXPECT_FALSE(tried.outputErrorMessage());
        EXPECT_FALSE(tried.errorMessage()) << "a successful input scan clears every message it shares";
        EXPECT_FALSE(tried.internalMixerErrorMessage());
    }
}

// The planned failure covers one call. The first start meets it, the second registers normally.
TEST_F(DeviceManagerTest, AFailedRegistrationStillLoadsTheListsOnceAndTheNextStartTriesAgain)
{
    system->failNextCalls(
        VirtualOperation::addPropertyListener, hal::kAudioObjectSystemObject, hal::kAudioHardwareIllegalOperationError);

    manager.startMonitoring();

    EXPECT_FALSE(manager.isMonitoring());
    // The load in the same call succeeds, and a good input scan clears errorMessage. The message
    // of the failed registration must therefore outlast that load.
    EXPECT_EQ(manager.errorMessage(), "Geräteüberwachung konnte nicht starten: 1852797029");
    EXPECT_EQ(uids(manager.outputDevices()),
        (std::vector<std::string>{"virtual-headphones", "virtual-speaker", "virtual-interface"}));
    EXPECT_EQ(manager.inputDevices().size(), 4u);
    EXPECT_TRUE(manager.internalMixerDevice());
    EXPECT_EQ(heard.internalMixerDevice, 1) << "loaded once";

    // A failed start must leave the manager stopped; if it counted as monitoring, this call would
    // return early and never register the listener.
    manager.startMonitoring();
    EXPECT_TRUE(manager.isMonitoring());
    EXPECT_FALSE(manager.errorMessage());
}

TEST_F(DeviceManagerTest, FailedScansEmptyOutputsKeepInputsAndDropTheMixerDevice)
{
    manager.refresh();
    // A copy, not a reference, so the later refresh cannot change what it is compared with.
    const auto inputsBefore = manager.inputDevices();
    // Outputs and mixer device must be present first, or finding them gone after the failures
    // would show nothing.
    ASSERT_FALSE(manager.outputDevices().empty());
    ASSERT_TRUE(manager.internalMixerDevice());

    // Has inputs and outputs, so a list that was read again would differ from the old one. That
    // makes the unchanged inputs below proof that the old list was kept.
    system->addDevice(deviceDefinition("usb-interface", 48000, 256, 2, 2));
    // Both scans start with the device list; the mixer device is found by its UID.
    system->failNextCalls(VirtualOperation::getPropertyDataSize, hal::kAudioObjectSystemObject, hal::kAudio_ParamError,
        hal::kAudioHardwarePropertyDevices, 2);
    // The two failures above hit the output and the input scan, one each. The mixer device needs
    // its own, because its read does not go through the device list.
    system->failNextCalls(VirtualOperation::getPropertyData, system.device(kInternalMixerDeviceUID),
        hal::kAudio_ParamError, hal::kAudioDevicePropertyNominalSampleRate);
    manager.refresh();

    // The areas differ after a failure: outputs become empty and the mixer device absent, while
    // the inputs keep their last good state. Each sets its own message.
    EXPECT_TRUE(manager.outputDevices().empty());
    EXPECT_EQ(manager.outputErrorMessage(), "Audioausgänge konnten nicht geladen werden: Core-Audio-Fehler: -50");
    EXPECT_EQ(manager.inputDevices(), inputsBefore);
    EXPECT_EQ(manager.errorMessage(), "Audiogeräte konnten nicht geladen werden: coreAudio(-50)");
    EXPECT_FALSE(manager.internalMixerDevice());
    EXPECT_EQ(manager.internalMixerErrorMessage(), "Internes Mixer-Gerät konnte nicht geladen werden: coreAudio(-50)");

    manager.refresh();
    // The three outputs from before and the new interface make 4; the inputs grow by the same
    // device.
    EXPECT_EQ(manager.outputDevices().size(), 4u);
    EXPECT_EQ(manager.inputDevices().size(), inputsBefore.size() + 1);
    EXPECT_TRUE(manager.internalMixerDevice());
}

TEST_F(DeviceManagerTest, EveryNotificationOfABurstRefreshes)
{
    constexpr int burst = 5;
    manager.startMonitoring();
    // Drops the signals of the load at the start, so that the counts below belong to the burst
    // alone.
    heard = {};

    for (int i = 0; i < burst; ++i)
        addInputDevice("usb-mic-" + std::to_string(i));
    // The devices are added before the queue runs at all, so the first of the five refreshes
    // already sees them and the other four find no change in the inputs.
    system.mainQueue->runPending();

    EXPECT_EQ(heard.internalMixerDevice, burst);
    EXPECT_EQ(heard.inputDevices, 1) << "all changes were there by the first refresh";
    // Four inputs of the virtual system and five new ones make 9.
    EXPECT_EQ(manager.inputDevices().size(), 4u + burst);
}

// The fixture's own manager is never started here, so the task counts come from `doomed` alone.
// What each block checks is that a late call finds no manager and ends quietly.
TEST_F(DeviceManagerTest, NotificationsAfterDestructionDoNothing)
{
    {
        SCOPED_TRACE("destroyed while its refresh is queued");
        auto doomed = std::make_unique<DeviceManager>();
        doomed->startMonitoring();
        addInputDevice("usb-mic");
        // The order in the queue is the point: the notification is there already, the destruction
        // comes second, and the refresh that the notification posts lands behind it. It runs when
        // the manager is gone.
        hal::postToMain([&doomed] { doomed.reset(); });
        EXPECT_EQ(system.mainQueue->runPending(), 3u) << "notification, destruction, the refresh it had posted";
    }
    {
        SCOPED_TRACE("destroyed while monitoring: the listener goes with it");
        auto doomed = std::make_unique<DeviceManager>();
        doomed->startMonitoring();
        // The destructor removes the listener itself, without a stopMonitoring() before it, so the
        // new device queues nothing.
        doomed.reset();
        addInputDevice("usb-mic-2");
        EXPECT_EQ(system.mainQueue->runPending(), 0u);
    }
    {
        SCOPED_TRACE("the listener's removal failed: the platform still calls it");
        auto doomed = std::make_unique<DeviceManager>();
        doomed->startMonitoring();
        // With the removal refused, the listener stays registered beyond the life of its manager.
        // It is still called and still posts its refresh, which makes 2 tasks, and neither may
        // touch the destroyed object.
        system->failNextCalls(
            VirtualOperation::removePropertyListener, hal::kAudioObjectSystemObject, hal::kAudio_ParamError);
        doomed.reset();
        addInputDevice("usb-mic-3");
        EXPECT_EQ(system.mainQueue->runPending(), 2u) << "notification and the refresh it posted";
    }
}

TEST_F(DeviceManagerTest, MixerSourcesAreSystemAudioAndTheOtherInputs)
{
    // Asks the manager anew on each call, so the same lambda shows the sources before and after a
    // refresh.
    auto identifiers = [this] {
        std::vector<std::string> result;
        for (const auto& source : manager.mixerSources())
            result.push_back(source.identifier());
        return result;
    };
    // System audio is offered even before the first scan, when the input list is still empty.
    EXPECT_EQ(identifiers(), std::vector<std::string>{"system-playback"});

    manager.refresh();
    // The system audio device is in the input list too, but gets no "device:" entry, since
    // "system-playback" already stands for it. Four inputs thus give four sources, not five.
    EXPECT_EQ(identifiers(),
        (std::vector<std::string>{"system-playback", "device:QuorvaneInternalDevice_UID", "device:virtual-interface",
            "device:virtual-microphone"}));
    // Index 1 matches on both sides because system audio comes first in both lists.
    EXPECT_EQ(*manager.mixerSources()[1].inputDevice(), manager.inputDevices()[1]);

    // Takes away the other inputs, so that only the system audio device is left and the sources
    // shrink back to the single entry from the start.
    for (auto uid :
        {kInternalMixerDeviceUID, std::string_view("virtual-interface"), std::string_view("virtual-microphone")})
        system->removeDevice(system.device(uid));
    manager.refresh();
    EXPECT_EQ(uids(manager.inputDevices()), std::vector<std::string>{std::string(kSystemAudioDeviceUID)});
    EXPECT_EQ(identifiers(), std::vector<std::string>{"system-playback"});
}

TEST_F(DeviceManagerTest, OnlyChangesNotifyButTheMixerDeviceAlways)
{
    manager.refresh();
    EXPECT_EQ(heard, (Notifications{.outputDevices = 1, .inputDevices = 1, .internalMixerDevice = 1}))
        << "messages stayed absent";

    heard = {};
    // Nothing has changed since the last refresh, so the lists stay silent and only the mixer
    // device signal is heard.
    manager.refresh();
    EXPECT_EQ(heard, (Notifications{.internalMixerDevice = 1}));

    heard = {};
    // No inputs and two outputs: the output list changes, the input list does not, and just one of
    // them may notify.
    system->addDevice(deviceDefinition("usb-speaker", 48000, 256, 0, 2));
    manager.refresh();
    EXPECT_EQ(heard, (Notifications{.outputDevices = 1, .internalMixerDevice = 1}));

    heard = {};
    // A planned failure serves one read, so it is armed again for each pass. The first pass takes
    // the message from absent to set, which notifies; the second sets the same text and stays
    // silent.
    for (int i = 0; i < 2; ++i) {
        system->failNextCalls(VirtualOperation::getPropertyData, system.device(kInternalMixerDeviceUID),
            hal::kAudio_ParamError, hal::kAudioDevicePropertyNominalSampleRate);
        manager.refresh();
    }
    EXPECT_EQ(heard, (Notifications{.internalMixerDevice = 2, .internalMixerErrorMessage = 1}))
        << "the same message twice notifies once";
}

TEST_F(DeviceManagerTest, AnOperationOffTheMainThreadStopsTheProgramWithItsName)
{
    // Without the checks the calls would simply run on the other thread and nothing would stop the
    // program, so the test is skipped, not failed.
    if (!hal::threadChecksEnabled)
        GTEST_SKIP() << "no thread checks in this build";
    // Each entry holds a name, the call and the text expected when the program stops. The text
    // names the operation, so a check that was copied and kept the wrong name is caught.
    // mixerSources() is listed too: reading is bound to the main thread just as refreshing is.
    test::expectEachStopsTheProgram({
        {"startMonitoring", [this] { test::onAnotherThread([this] { manager.startMonitoring(); }); },
            "DeviceManager::startMonitoring: called off the main thread"},
        {"refresh", [this] { test::onAnotherThread([this] { manager.refresh(); }); },
            "DeviceManager::refresh: called off the main thread"},
        {"mixerSources", [this] { test::onAnotherThread([this] { manager.mixerSources(); }); },
            "DeviceManager::mixerSources: called off the main thread"},
    });
}

} // namespace
