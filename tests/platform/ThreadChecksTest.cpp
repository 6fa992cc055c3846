// The thread-contract checks (platform/ThreadChecks.h), in the builds that
// have them: a main-thread routine called from another thread or from an
// audio thread, and a routine that posts or allocates called from an audio
// thread, stop the program with the routine's name.

#include "platform/ThreadChecks.h"
#include "platform/Backend.h"
#include "platform/ObjectModel.h"
#include "platform/PropertyListeners.h"
#include "platform/QueueExecutor.h"
#include "platform/Status.h"
#include "platform/units/AudioUnit.h"
#include "platform/virtual/VirtualAudioSystem.h"
#include "tests/support/ThreadContracts.h"

#include <gtest/gtest.h>

namespace {

using namespace hal;
using ovelith::test::onAnAudioThread;
using ovelith::test::onAnotherThread;

// At namespace scope, so the lambdas below can use it without capturing it.
constexpr AudioObjectPropertyAddress deviceList{
    kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};

// Drops the status on purpose: the tests use this as a plain main-thread call, and what matters is
// whether it returns or stops the program.
void readDeviceListSize()
{
    std::uint32_t size = 0;
    AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &deviceList, 0, nullptr, &size);
}

using ThreadChecks = ovelith::test::MainThreadTest;

TEST_F(ThreadChecks, BrokenContractsStopTheProgramWithTheRoutinesName)
{
    // Without the checks the calls below would simply run on the wrong threads, so there is
    // nothing to expect.
    if (!threadChecksEnabled)
        GTEST_SKIP() << "no thread checks in this build";
    const std::uint32_t enable = 1;
    // Each entry holds a description, the call that breaks the contract and the message expected
    // from it. The message starts with the routine's name, so renaming a routine means changing
    // its entry here.
    ovelith::test::expectEachStopsTheProgram({
        {"a property read off the main thread", [] { onAnotherThread(readDeviceListSize); },
            "AudioObjectGetPropertyDataSize: called off the main thread"},
        {"a property read on an audio thread", [] { onAnAudioThread(readDeviceListSize); },
            "AudioObjectGetPropertyDataSize: called on an audio thread"},
        {"a device start off the main thread",
            [] { onAnotherThread([] { AudioDeviceStart(2, AudioDeviceIOProcID{1}); }); },
            "AudioDeviceStart: called off the main thread"},
        {"a listener registration on an audio thread",
            [] {
                // The listener is made on the test's own thread, which leaves the registration as
                // the one call under test on the audio thread.
                const auto listener
                    = makePropertyListenerBlock([](std::uint32_t, const AudioObjectPropertyAddress*) {});
                onAnAudioThread(
                    [&] { AudioObjectAddPropertyListenerBlock(kAudioObjectSystemObject, &deviceList, listener); });
            },
            "AudioObjectAddPropertyListenerBlock: called on an audio thread"},
        {"a unit property off the main thread",
            [&] {
                onAnotherThread([&] {
                    // The unit is null, yet the thread message is expected, so the thread check
                    // has to come before the unit is looked at.
                    AudioUnitSetProperty(
                        nullptr, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, &enable, sizeof enable);
                });
            },
            "AudioUnitSetProperty: called off the main thread"},
        {"posting on an audio thread", [] { onAnAudioThread([] { postToMain([] {}); }); },
            "postToMain: called on an audio thread"},
        {"a listener notification on an audio thread",
            [] {
                // Nothing is registered in this object. The check must stop the program even when
                // there is no listener to call.
                PropertyListeners listeners;
                onAnAudioThread([&] { listeners.notify(kAudioObjectSystemObject, deviceList); });
            },
            "PropertyListeners::notify: called on an audio thread"},
        {"a virtual device change off the main thread",
            [] {
                VirtualAudioSystem system(VirtualClock::manual);
                // Looked up on the test's thread, so that `setDrift` is the first call made off
                // it. The lookup must find the device, since its result is dereferenced unchecked.
                const AudioObjectID device = *system.deviceWithUID("QuorvaneDevice_UID");
                onAnotherThread([&] { system.setDrift(device, 10); });
            },
            "VirtualAudioSystem::setDrift: called off the main thread"},
        {"draining the main queue off its thread", [&] { onAnotherThread([&] { mainQueue->runPending(); }); },
            "QueueExecutor::runPending: called off the main thread"},
        {"a backend installation off the main thread", [] { onAnotherThread([] { installBackend(nullptr); }); },
            "installBackend: called off the main thread"},
        {"a buffer list made on an audio thread", [] { onAnAudioThread([] { allocateAudioBufferList(1); }); },
            "allocateAudioBufferList: called on an audio thread"},
    });
}

TEST_F(ThreadChecks, KeptContractsPass)
{
    // On the main thread, and anywhere before an executor is installed.
    readDeviceListSize();
    // Without an executor no thread is the main one, so the read that stopped the program in the
    // test above must now pass from another thread.
    installMainExecutor(nullptr);
    onAnotherThread(readDeviceListSize);
    // Put back before going on, because the remaining steps are meant to pass with the checks in
    // force.
    installMainExecutor(mainQueue);
    // Rendering is for audio threads.
    onAnAudioThread([] {
        AudioUnitRenderActionFlags flags = 0;
        // The null unit is refused through the returned status. Reaching that status shows that
        // the thread check let the call through.
        EXPECT_EQ(AudioUnitRender(nullptr, &flags, nullptr, 1, 0, nullptr), kAudio_ParamError);
    });
    // A listener notification from a backend's own (non-audio) thread.
    PropertyListeners listeners;
    // `notify` is barred from audio threads, not bound to the main thread, so an ordinary second
    // thread may call it.
    onAnotherThread([&] { listeners.notify(kAudioObjectSystemObject, deviceList); });
    // A queue of its own belongs to the thread that made it, installed or not.
    onAnotherThread([] {
        // Built, filled and drained on the same thread while `mainQueue` stays installed for
        // another. A check against the installed executor's thread instead of the queue's own
        // would stop the program here.
        QueueExecutor own;
        own.post([] {});
        EXPECT_EQ(own.runPending(), 1u);
    });
}

} // namespace
