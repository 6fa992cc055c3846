// Devices that come and go or change while the system runs: device-list
// listeners on the main executor, reconnects under new ids, rate, buffer
// size and format changes.

#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/StreamFormats.h"

#include <gtest/gtest.h>

namespace {

using namespace hal;
using ovelith::test::deviceDefinition;
using ovelith::test::InstalledVirtualSystem;

// The one address used to register, to remove and to compare with what a listener receives.
constexpr AudioObjectPropertyAddress deviceList{
    kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// Reads a property in the global scope. T must be exactly the property's type, since its size is
// what the call is given as room for the answer. A failed read fails the test but does not end it,
// and the caller then goes on with whatever value holds, zero if nothing was written.
template <typename T> T readValue(AudioObjectID object, AudioObjectPropertySelector selector)
{
    const AudioObjectPropertyAddress where{selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    T value{};
    std::uint32_t size = sizeof value;
    EXPECT_EQ(AudioObjectGetPropertyData(object, &where, 0, nullptr, &size, &value), kAudio_NoError);
    return value;
}

// The count is a plain int, so cycles must not run at the same time as the test reads it. The
// client data has to be an int that outlives the registration.
OSStatus countCycles(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
    AudioBufferList* output, const AudioTimeStamp*, void* clientData) noexcept
{
    ++*static_cast<int*>(clientData);
    // Remember the cycle's size in the calls' place of the output.
    static_cast<void>(output);
    return kAudio_NoError;
}

// The test framework builds a new fixture for each test, so devices, listeners and settings
// changed in one test do not reach the next.
class VirtualDeviceChanges : public ::testing::Test {
protected:
    // Registers a listener that counts its calls and checks it runs on the
    // main thread with the device-list address.
    AudioObjectPropertyListenerBlock countingListener(int& calls)
    {
        // The counter is captured by reference and must live for as long as the listener can still
        // be called, queued notifications included.
        auto listener
            = makePropertyListenerBlock([&calls](std::uint32_t count, const AudioObjectPropertyAddress* addresses) {
                  EXPECT_TRUE(isMainThread());
                  // A failed ASSERT leaves only this lambda, before the address is read and the
                  // call counted. A wrong count therefore also shows up as a missing call in the
                  // test.
                  ASSERT_EQ(count, 1u);
                  EXPECT_EQ(addresses[0], deviceList);
                  ++calls;
              });
        // The handle that is registered here is also the one returned, because removal works by
        // handle and a newly made listener would not match.
        EXPECT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
        return listener;
    }

    InstalledVirtualSystem system;
};

TEST_F(VirtualDeviceChanges, ListenersHearOfAddedAndRemovedDevicesOnTheMainExecutor)
{
    int calls = 0;
    auto listener = countingListener(calls);

    const auto added = system->addDevice(deviceDefinition("usb-mic", 48000, 256, 1, 0));
    EXPECT_EQ(calls, 0) << "delivered through the executor, not from inside the change";
    // Runs what the change has queued. Until this call the listener has heard nothing, however
    // many changes were made.
    system.mainQueue->runPending();
    EXPECT_EQ(calls, 1);

    // Two removals of the same id give one notification, so the count goes from 1 to 2 and not to
    // 3.
    system->removeDevice(added);
    system->removeDevice(added); // already gone: no change, no notification
    system.mainQueue->runPending();
    EXPECT_EQ(calls, 2);

    // A change that is still queued when the listener is removed is not delivered.
    system->addDevice(deviceDefinition("usb-mic", 48000, 256, 1, 0));
    // The order matters: the change is queued first, then the listener is removed, and only then
    // does the queue run. Delivery therefore has to look at whether the listener is still
    // registered at that moment.
    ASSERT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    system.mainQueue->runPending();
    EXPECT_EQ(calls, 2);
}

TEST_F(VirtualDeviceChanges, ListenerRegistrationStatuses)
{
    int calls = 0;
    auto listener = makePropertyListenerBlock([&calls](std::uint32_t, const AudioObjectPropertyAddress*) { ++calls; });
    // Removing a listener that was never added is an error, not a silent success.
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener),
        kAudioHardwareIllegalOperationError);
    // No object has the id 9999. An unknown object and a null listener are told apart by their
    // statuses.
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(9999, &deviceList, listener), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, nullptr), kAudio_ParamError);

    // Identity is the handle: an equal-looking listener is a different one.
    ASSERT_EQ(AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener), kAudio_NoError);
    auto other = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
    // The failed removal must leave the real listener in place, which the single call at the end
    // of the test confirms.
    EXPECT_EQ(AudioObjectRemovePropertyListenerBlock(kAudioObjectSystemObject, &deviceList, other),
        kAudioHardwareIllegalOperationError);
    system->addDevice(deviceDefinition("usb-mic", 48000, 256, 1, 0));
    system.mainQueue->runPending();
    EXPECT_EQ(calls, 1);
}

TEST_F(VirtualDeviceChanges, AReconnectedDeviceComesBackUnderANewID)
{
    int calls = 0;
    auto listener = countingListener(calls);
    const auto old = system.device("virtual-interface");
    const auto oldStreams = system->streamIDs(old, kAudioObjectPropertyScopeInput);
    int cycles = 0;
    AudioDeviceIOProcID proc{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(old, countCycles, &cycles, &proc), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(old, proc), kAudio_NoError);
    // Changed before the reconnect to see what carries over: the rate is a setting of the device
    // and survives, while the procedure started above does not.
    system->setNominalSampleRate(old, 48000);

    const auto renewed = system->reconnectDevice(old);

    EXPECT_NE(renewed, old);
    EXPECT_EQ(system.device("virtual-interface"), renewed);
    EXPECT_EQ(readValue<double>(renewed, kAudioDevicePropertyNominalSampleRate), 48000.0) << "changes survive";
    const auto newStreams = system->streamIDs(renewed, kAudioObjectPropertyScopeInput);
    ASSERT_EQ(newStreams.size(), oldStreams.size());
    // The streams get new ids as well, so a client that kept stream ids must look them up again
    // along with the device.
    EXPECT_NE(newStreams[0], oldStreams[0]);
    const AudioObjectPropertyAddress name{
        kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    std::uint32_t size = 0;
    EXPECT_EQ(AudioObjectGetPropertyDataSize(old, &name, 0, nullptr, &size), kAudioHardwareBadObjectError);
    // Once the device is gone, even stopping its procedure reports a bad object. Clean-up code has
    // to expect this status after a disconnect.
    EXPECT_EQ(AudioDeviceStop(old, proc), kAudioHardwareBadObjectError);
    // Runs a cycle on the new device, under which the old procedure would be called if its
    // registration had moved along.
    system->runCycles(renewed, 1);
    EXPECT_EQ(cycles, 0) << "a procedure of the old device never runs on the new one";

    // Both notifications have waited in the queue since the reconnect. They are delivered
    // separately, not merged into one.
    system.mainQueue->runPending();
    EXPECT_EQ(calls, 2) << "one removal, one addition";
}

TEST_F(VirtualDeviceChanges, RateAndFormatChangesAreReported)
{
    const auto device = system.device("QuorvaneInternalDevice_UID");
    // at(0) throws if the device has no such stream, where an index would read past the end.
    const auto input = system->streamIDs(device, kAudioObjectPropertyScopeInput).at(0);
    const auto output = system->streamIDs(device, kAudioObjectPropertyScopeOutput).at(0);

    // A change of the device's rate reaches the formats of its streams. The second half of the
    // test shows that the reverse does not hold: a stream's format leaves the device's rate alone.
    system->setNominalSampleRate(device, 44100);
    EXPECT_EQ(readValue<double>(device, kAudioDevicePropertyNominalSampleRate), 44100.0);
    EXPECT_EQ(readValue<AudioStreamBasicDescription>(input, kAudioStreamPropertyVirtualFormat).mSampleRate, 44100.0);

    // A stream can disagree with its device (as a driver in transition does).
    auto format = readValue<AudioStreamBasicDescription>(output, kAudioStreamPropertyVirtualFormat);
    format.mSampleRate = 48000;
    // Starts from the format just read and alters only the rate and the layout, so the comparison
    // of whole formats below also covers the fields that were left as they were.
    format = ovelith::test::markedNonInterleaved(format);
    system->setStreamFormat(output, format);
    EXPECT_EQ(readValue<AudioStreamBasicDescription>(output, kAudioStreamPropertyVirtualFormat), format);
    EXPECT_EQ(readValue<double>(device, kAudioDevicePropertyNominalSampleRate), 44100.0);
}

struct FrameProbe {
    std::vector<std::uint32_t> frames;
};

OSStatus recordFrames(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* input, const AudioTimeStamp*,
    AudioBufferList*, const AudioTimeStamp*, void* clientData) noexcept
{
    // Turns bytes into frames, assuming two interleaved channels of float in the first buffer:
    // 4096 bytes / 4 / 2 = 512 frames. On a device with another channel count the result would be
    // wrong.
    static_cast<FrameProbe*>(clientData)->frames.push_back(input->mBuffers[0].mDataByteSize / sizeof(float) / 2);
    return kAudio_NoError;
}

TEST_F(VirtualDeviceChanges, BufferSizeChangesTakeEffectAtTheNextCycle)
{
    const auto device = system.device("QuorvaneInternalDevice_UID");
    FrameProbe probe;
    AudioDeviceIOProcID proc{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, recordFrames, &probe, &proc), kAudio_NoError);
    ASSERT_EQ(AudioDeviceStart(device, proc), kAudio_NoError);
    // Runs at the size the device starts with, the 512 that opens the expected list.
    system->runCycles(device, 1);
    system->setBufferFrameSize(device, 1024);
    EXPECT_EQ(readValue<std::uint32_t>(device, kAudioDevicePropertyBufferFrameSize), 1024u);
    system->runCycles(device, 1);

    // Growing when the next procedure registers, as for a new client that
    // wants larger buffers.
    system->setBufferFrameSizeAtNextRegistration(device, 2048);
    // The planned size waits for a registration, not for a cycle, so this cycle still has 1024
    // frames.
    system->runCycles(device, 1);
    EXPECT_EQ(readValue<std::uint32_t>(device, kAudioDevicePropertyBufferFrameSize), 1024u);
    FrameProbe second;
    AudioDeviceIOProcID secondProc{};
    // Creating the procedure is enough to apply the planned size; it is not started. Its own probe
    // therefore stays empty, and the growth to 2048 is seen by the first procedure, which has been
    // running all along.
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, recordFrames, &second, &secondProc), kAudio_NoError);
    EXPECT_EQ(readValue<std::uint32_t>(device, kAudioDevicePropertyBufferFrameSize), 2048u);
    system->runCycles(device, 1);

    // A size beyond the limit is reduced to the maximum, not refused. No cycle follows, so it
    // leaves no entry in the probe.
    system->setBufferFrameSize(device, 100000);
    EXPECT_EQ(
        readValue<std::uint32_t>(device, kAudioDevicePropertyBufferFrameSize), VirtualAudioSystem::maxBufferFrames);
    // One entry per cycle: 512 at the start, 1024 after the direct change, 1024 while the larger
    // size is pending, and 2048 once the second procedure is registered.
    EXPECT_EQ(probe.frames, (std::vector<std::uint32_t>{512, 1024, 1024, 2048}));
}

} // namespace
