// Fault injection of the virtual system: planned failures of each operation,
// devices that vanish mid-scan, and the capture-permission answers.

#include "platform/CapturePermission.h"
#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "platform/StringRef.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using namespace hal;
using ovelith::test::InstalledVirtualSystem;

constexpr AudioObjectPropertyAddress globalAddress(AudioObjectPropertySelector selector)
{
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Stands in where only the statuses of the calls matter. It ignores its client data, so null can
// be registered with it.
OSStatus idleProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*, AudioBufferList*,
    const AudioTimeStamp*, void*) noexcept
{
    return kAudio_NoError;
}

class VirtualFaults : public ::testing::Test {
protected:
    InstalledVirtualSystem system;
    // Members are initialised in the order of their declaration, so the system has to stay above
    // this line: the lookup needs it installed.
    const AudioObjectID device = system.device("virtual-speaker");
};

TEST_F(VirtualFaults, EachOperationFailsOnceWithThePlannedStatus)
{
    // Differs from the status constants the tests expect elsewhere, so a match shows the planned
    // failure and not an error of the call itself.
    constexpr OSStatus planned = -4242;
    auto listener = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    const auto deviceList = globalAddress(kAudioHardwarePropertyDevices);
    const auto rate = globalAddress(kAudioDevicePropertyNominalSampleRate);
    AudioDeviceIOProcID proc{};
    // The start, stop and destroy cases below need a registered procedure, so it is created before
    // any fault is planned.
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, idleProc, nullptr, &proc), kAudio_NoError);

    // One row per operation: the operation and object for which the fault is planned, and a call
    // that triggers it. The rows depend on their order, because the second call of each really
    // takes effect: the listener is added before it is removed, and the procedure is started,
    // stopped, destroyed and then created anew.
    struct Case {
        VirtualOperation operation;
        AudioObjectID object;
        std::function<OSStatus()> call;
    } cases[] = {
        {VirtualOperation::getPropertyDataSize, device,
            [&] {
                std::uint32_t size = 0;
                return AudioObjectGetPropertyDataSize(device, &rate, 0, nullptr, &size);
            }},
        {VirtualOperation::getPropertyData, device,
            [&] {
                double value = 0;
                std::uint32_t size = sizeof value;
                return AudioObjectGetPropertyData(device, &rate, 0, nullptr, &size, &value);
            }},
        {VirtualOperation::addPropertyListener, kAudioObjectSystemObject,
            [&] { return AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener); }},
        {VirtualOperation::removePropertyListener, kAudioObjectSystemObject,
            [&] { return AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener); }},
        {VirtualOperation::startIO, device, [&] { return AudioDeviceStart(device, proc); }},
        {VirtualOperation::stopIO, device, [&] { return AudioDeviceStop(device, proc); }},
        {VirtualOperation::destroyIOProc, device, [&] { return AudioDeviceDestroyIOProcID(device, proc); }},
        {VirtualOperation::createIOProc, device,
            [&] { return AudioDeviceCreateIOProcID(device, idleProc, nullptr, &proc); }},
    };
    for (const auto& c : cases) {
        // The planned failure must leave the state untouched. If the failing destroy had already
        // forgotten the procedure, for example, the second destroy would report an error instead
        // of success.
        system->failNextCalls(c.operation, c.object, planned);
        EXPECT_EQ(c.call(), planned) << static_cast<int>(c.operation);
        EXPECT_EQ(c.call(), kAudio_NoError) << "only the next call fails: " << static_cast<int>(c.operation);
    }
}

TEST_F(VirtualFaults, PropertyFaultsCanNameASelectorAndACount)
{
    // Limits the fault to one selector and to two calls. Reads of other selectors on the same
    // device neither fail nor use up the count.
    system->failNextCalls(
        VirtualOperation::getPropertyData, device, kAudioHardwareBadObjectError, kAudioObjectPropertyElementName, 2);
    auto read = [&](AudioObjectPropertyAddress where) {
        // Starts as null so that, when a read fails without writing a result, the release below is
        // not given an unset pointer.
        StringRef string = nullptr;
        std::uint32_t size = sizeof string;
        const auto status = AudioObjectGetPropertyData(device, &where, 0, nullptr, &size, &string);
        // The reader owns the string it gets, so it is released here; only the status leaves the
        // lambda.
        releaseString(string);
        return status;
    };
    const AudioObjectPropertyAddress channelName{kAudioObjectPropertyElementName, kAudioObjectPropertyScopeOutput, 1};
    EXPECT_EQ(read(globalAddress(kAudioObjectPropertyName)), kAudio_NoError) << "another selector";
    // First of the two planned failures. The read of the device UID after it succeeds and leaves
    // one failure, which the next read of the channel name takes; the read after that succeeds
    // again.
    EXPECT_EQ(read(channelName), kAudioHardwareBadObjectError);
    EXPECT_EQ(read(globalAddress(kAudioDevicePropertyDeviceUID)), kAudio_NoError);
    EXPECT_EQ(read(channelName), kAudioHardwareBadObjectError);
    EXPECT_EQ(read(channelName), kAudio_NoError);

    // Planned without a selector, but for the headphones, so reads of this fixture's device go on
    // unharmed.
    system->failNextCalls(VirtualOperation::getPropertyData, system.device("virtual-headphones"), -1);
    EXPECT_EQ(read(channelName), kAudio_NoError) << "another object";
}

TEST_F(VirtualFaults, ADeviceVanishesBetweenTheScanAndItsQueries)
{
    int notifications = 0;
    const auto deviceList = globalAddress(kAudioHardwarePropertyDevices);
    auto listener
        = makePropertyListenerBlock([&](std::uint32_t, const AudioObjectPropertyAddress*) { ++notifications; });
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    // Ties the removal to the next read of the list, which reproduces the gap between a client's
    // scan and its queries without any threads.
    system->vanishAfterNextDeviceListRead(device);

    auto scan = [&] {
        // The size goes in as the room available, 32 ids of 4 bytes or 128 bytes, and comes out as
        // the bytes written. With five devices it would be 20, and the list shrinks to five ids,
        // so the search does not run over unused entries.
        std::vector<AudioObjectID> ids(32);
        std::uint32_t size = static_cast<std::uint32_t>(ids.size() * sizeof(AudioObjectID));
        EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &deviceList, 0, nullptr, &size, ids.data()),
            kAudio_NoError);
        ids.resize(size / sizeof(AudioObjectID));
        return std::find(ids.begin(), ids.end(), device) != ids.end();
    };
    // The read that makes the device vanish still lists it. Its id is already dead when the rate
    // is queried next.
    EXPECT_TRUE(scan());
    double rate = 0;
    std::uint32_t size = sizeof rate;
    const auto rateAddress = globalAddress(kAudioDevicePropertyNominalSampleRate);
    EXPECT_EQ(AudioObjectGetPropertyData(device, &rateAddress, 0, nullptr, &size, &rate), kAudioHardwareBadObjectError);
    EXPECT_FALSE(scan());
    system.mainQueue->runPending();
    // The disappearance is announced once; the second scan adds nothing.
    EXPECT_EQ(notifications, 1);
}

TEST_F(VirtualFaults, PermissionIsGrantedDeniedOrHeldBack)
{
    std::vector<bool> answers;
    // Answers are appended in the order in which they arrive, and the callback also checks its
    // thread. Asking alone adds nothing: an answer appears only when the main queue runs.
    auto ask = [&] {
        requestCaptureAccess([&](bool granted) {
            EXPECT_TRUE(isMainThread());
            answers.push_back(granted);
        });
    };

    ask();
    EXPECT_TRUE(answers.empty()) << "answered later, on the main thread";
    system.mainQueue->runPending();
    // Set after the first answer has been delivered, so the first request gets the initial answer,
    // a grant, and the second is denied.
    system->setPermissionAnswer(PermissionAnswer::deny);
    ask();
    system.mainQueue->runPending();
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    system->setPermissionAnswer(PermissionAnswer::wait);
    ask();
    ask();
    // Running the queue does not answer requests that are held back, so the two earlier answers
    // remain the only ones.
    system.mainQueue->runPending();
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(system->waitingPermissionRequests(), 2u);
    // Gives the same answer to both waiting requests. They still arrive through the main queue, so
    // it has to run once more before they can be seen.
    system->releasePermission(true);
    system.mainQueue->runPending();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(system->waitingPermissionRequests(), 0u);
}

} // namespace
