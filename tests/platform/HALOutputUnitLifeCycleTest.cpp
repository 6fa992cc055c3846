// Initialise, start, stop and dispose: their order, their failures and a
// device that goes away.
#include "platform/units/HALOutputUnit.h"

#include "tests/platform/HALOutputUnitFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace hal {
namespace {

// The same eight settings are tried in each state. The first six are refused from initialise until
// uninitialise, whether or not the unit runs; the two callbacks are refused only while it runs.
TEST_F(HALOutputUnitTest, SettingsWaitForUninitialiseAndCallbacksForStop)
{
    AudioUnit unit = unitOn("stereo-out", false, true);
    const AudioObjectID id = device("stereo-out");
    const AudioStreamBasicDescription stereo = interleavedFloatFormat(48000, 2);
    PlaySource play;
    const auto setEverything = [&]() {
        // Elements of a braced list are evaluated from left to right, so the statuses come in the
        // order of the calls. The values are those the unit already has or can do without, so
        // repeating the list leaves it able to initialise and start.
        return std::vector<OSStatus>{
            setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Output, 0, 1),
            setUInt32(unit, kAudioOutputUnitProperty_EnableIO, kAudioUnitScope_Input, 1, 0),
            AudioUnitSetProperty(
                unit, kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &id, sizeof(id)),
            setFormat(unit, kAudioUnitScope_Input, 0, stereo),
            setFormat(unit, kAudioUnitScope_Output, 1, stereo),
            setUInt32(unit, kAudioUnitProperty_MaximumFramesPerSlice, 0, 0, 512),
            setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play),
            setCallback(unit, kAudioOutputUnitProperty_SetInputCallback, nullptr, nullptr),
        };
    };
    constexpr OSStatus initialized = kAudioUnitErr_Initialized;
    constexpr OSStatus busy = kAudioUnitErr_CannotDoInCurrentContext;
    using Statuses = std::vector<OSStatus>;
    EXPECT_EQ(setEverything(), Statuses(8, 0));
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, 0, 0}));
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, busy, busy}));
    ASSERT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(setEverything(),
        (Statuses{initialized, initialized, initialized, initialized, initialized, initialized, 0, 0}));
    ASSERT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_EQ(setEverything(), Statuses(8, 0));
    EXPECT_EQ(getCallback(unit, kAudioUnitProperty_SetRenderCallback).inputProcRefCon, &play);
}

TEST_F(HALOutputUnitTest, InitializeNeedsADeviceThatMatchesTheClient)
{
    struct Case {
        const char* name;
        const char* device; // null: none
        bool capture;
        bool play;
        // A client format to set on the enabled side, if any.
        std::optional<AudioStreamBasicDescription> format;
        OSStatus expected;
    };
    // The two directions differ in channel count: capture has to take all of the device's
    // channels, while play may use fewer but not more. The sample rate has to match in both.
    const Case cases[] = {
        {"no device", nullptr, false, true, std::nullopt, kAudioUnitErr_FailedInitialization},
        {"nothing enabled", "duplex", false, false, std::nullopt, kAudioUnitErr_FailedInitialization},
        {"capture without inputs", "mono-out", true, false, std::nullopt, kAudioUnitErr_FormatNotSupported},
        {"play without outputs", "stereo-in", false, true, std::nullopt, kAudioUnitErr_FormatNotSupported},
        {"capture at another rate", "stereo-in", true, false, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"capture of fewer channels", "split-in", true, false, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play at another rate", "stereo-out", false, true, interleavedFloatFormat(44100, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play of more channels", "mono-out", false, true, interleavedFloatFormat(48000, 2),
            kAudioUnitErr_FormatNotSupported},
        {"play of fewer channels", "six-out", false, true, interleavedFloatFormat(48000, 2), kAudio_NoError},
        {"capture", "split-in", true, false, std::nullopt, kAudio_NoError},
        {"duplex", "duplex", true, true, std::nullopt, kAudio_NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a device does not use its capture and play columns: a plain new unit
        // keeps its default directions.
        AudioUnit unit = c.device != nullptr ? unitOn(c.device, c.capture, c.play) : newUnit();
        if (c.format) {
            // The client side of capture is the output scope of element 1, and that of play is the
            // input scope of element 0. Setting a format the device cannot match succeeds here;
            // only initialising refuses it.
            EXPECT_EQ(setFormat(unit, c.capture ? kAudioUnitScope_Output : kAudioUnitScope_Input, c.capture ? 1 : 0,
                          *c.format),
                0);
        }
        EXPECT_EQ(AudioUnitInitialize(unit), c.expected);
        EXPECT_EQ(isInitialized(unit), c.expected == kAudio_NoError);
        // Asking again gives the same answer: a failed unit has not become half initialised, and
        // an initialised one accepts the call as already done.
        EXPECT_EQ(AudioUnitInitialize(unit), c.expected);
    }
}

TEST_F(HALOutputUnitTest, LifeCycleCallsOutOfOrder)
{
    AudioUnit unit = unitOn("stereo-in", true, false);
    AudioUnitRenderActionFlags flags = 0;
    const AudioTimeStamp time;
    std::array<float, 32> samples{};
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // The request itself is valid: 16 stereo frames are 32 floats, the size of the array. The
    // refusals below can therefore only come from calling outside the input callback.
    list.mBuffers[0] = {2, sizeof(samples), samples.data()};

    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
    // Stopping or uninitialising a unit that is already in that state succeeds, so cleanup code
    // need not track how far it got.
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    EXPECT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioUnitInitialize(unit), 0);
    EXPECT_EQ(AudioOutputUnitStop(unit), 0);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    EXPECT_EQ(AudioOutputUnitStart(unit), 0);
    // A running unit is not enough: the call has to come from inside its input callback.
    EXPECT_EQ(AudioUnitRender(unit, &flags, &time, 1, 16, &list), kAudioUnitErr_CannotDoInCurrentContext);
    // Uninitialising a running unit stops it.
    EXPECT_EQ(AudioUnitUninitialize(unit), 0);
    EXPECT_FALSE(isInitialized(unit));
    EXPECT_FALSE(isRunning(unit));
    // The unit was running a moment ago, but uninitialising took it back to the beginning, so it
    // needs AudioUnitInitialize before it can start again.
    EXPECT_EQ(AudioOutputUnitStart(unit), kAudioUnitErr_Uninitialized);
}

// A fault in the device's IO procedure calls leaves the unit as it was,
// and the same call succeeds afterwards.
TEST_F(HALOutputUnitTest, FailingDeviceCallsAreReturnedAndChangeNothing)
{
    enum class Step { initialize, start, stop, uninitialize };
    struct Case {
        VirtualOperation operation;
        Step step;
        bool initializedAfterFault;
        bool runningAfterFault;
    };
    // The state after the fault is the one before the call. A failed stop leaves the unit running,
    // and a failed uninitialise leaves it initialised with its procedure still in place.
    const Case cases[] = {
        {VirtualOperation::createIOProc, Step::initialize, false, false},
        {VirtualOperation::startIO, Step::start, true, false},
        {VirtualOperation::stopIO, Step::stop, true, true},
        {VirtualOperation::destroyIOProc, Step::uninitialize, true, false},
    };
    const OSStatus fault = kAudioHardwareIllegalOperationError;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        const AudioObjectID id = device("stereo-out");
        AudioUnit unit = unitOn("stereo-out", false, true);
        PlaySource play;
        ASSERT_EQ(setCallback(unit, kAudioUnitProperty_SetRenderCallback, &PlaySource::callback, &play), 0);
        // Brings the unit to the state just before the tested step. For uninitialise it is left
        // stopped, so that destroying the procedure is what fails.
        if (c.step != Step::initialize) {
            ASSERT_EQ(AudioUnitInitialize(unit), 0);
        }
        if (c.step == Step::stop) {
            ASSERT_EQ(AudioOutputUnitStart(unit), 0);
        }
        const auto call = [&] {
            switch (c.step) {
            case Step::initialize:
                return AudioUnitInitialize(unit);
            case Step::start:
                return AudioOutputUnitStart(unit);
            case Step::stop:
                return AudioOutputUnitStop(unit);
            case Step::uninitialize:
                return AudioUnitUninitialize(unit);
            }
            return kAudio_NoError;
        };
        // Armed after the setup calls and right before the tested one, so the fault hits that
        // call. It is used up there, which is why the retry below succeeds.
        system->failNextCalls(c.operation, id, fault);
        EXPECT_EQ(call(), fault);
        // Both probes try to set a property, so they ask the unit itself what it believes its
        // state is; the cycle run below then checks the device's side.
        EXPECT_EQ(isInitialized(unit), c.initializedAfterFault);
        EXPECT_EQ(isRunning(unit), c.runningAfterFault);
        // The device runs the unit's procedure exactly while it is running.
        system->runCycles(id, 1);
        // After a failed stop the cycle still delivers its one slice. In the other rows the
        // procedure does not run, so the play side sees none.
        EXPECT_EQ(play.sliceFrames.size(), c.runningAfterFault ? 1u : 0u);
        // For the start row this leaves the unit running, so the dispose that follows also has to
        // stop it.
        EXPECT_EQ(call(), kAudio_NoError);
        dispose(unit);
    }
}

TEST_F(HALOutputUnitTest, DisposingARunningUnitStopsItsProcedure)
{
    const AudioObjectID id = device("stereo-in");
    CaptureSink sink;
    AudioUnit unit = runningCapture("stereo-in", sink);
    system->runCycles(id, 1);
    ASSERT_EQ(sink.sliceFrames.size(), 1u);

    // A unit that cannot be stopped is not freed: it keeps running and a
    // later dispose succeeds.
    system->failNextCalls(VirtualOperation::stopIO, id, kAudioHardwareIllegalOperationError);
    // Called directly and not through the fixture's dispose, which would expect success and drop
    // the unit from the list that TearDown frees.
    EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudioHardwareIllegalOperationError);
    EXPECT_TRUE(isRunning(unit));
    system->runCycles(id, 1);
    // The second slice shows that the procedure is still attached and its unit still valid after
    // the failed dispose.
    EXPECT_EQ(sink.sliceFrames.size(), 2u);
    dispose(unit);
    const std::uint64_t cycles = system->cycleCount(id);
    system->runCycles(id, 2);
    // With the unit gone nothing drives the device, so running two more cycles leaves its count
    // where it was.
    EXPECT_EQ(system->cycleCount(id), cycles);
}

TEST_F(HALOutputUnitTest, AUnitWhoseDeviceWasUnpluggedStopsAndDisposes)
{
    const AudioObjectID id = device("stereo-in");
    CaptureSink sink;
    AudioUnit unit = runningCapture("stereo-in", sink);
    // The unit is still running at this point, so the stop below meets a device that no longer
    // exists.
    system->removeDevice(id);

    // The device took the unit's procedure with it: the unit is stopped and
    // can go, so that the device can be opened again once it is back.
    EXPECT_EQ(AudioOutputUnitStop(unit), kAudio_NoError);
    EXPECT_FALSE(isRunning(unit));
    // There is no procedure left to destroy on the device, yet this has to succeed. An error would
    // leave the unit initialised, as the destroyIOProc fault does.
    EXPECT_EQ(AudioUnitUninitialize(unit), kAudio_NoError);
    EXPECT_FALSE(isInitialized(unit));
    dispose(unit);
}

} // namespace
} // namespace hal
