// The monitoring output, transpose and the meter readout of the routing
// engine on the virtual system's manual clock: when choosing a monitoring
// device creates, replaces, removes or leaves the output, every line of the
// monitoring message, how the periodic check follows rate and buffer changes
// of the monitoring device and an unplugged one, the pitch processor's error
// report, clamping, storing, applying and rolling back a transpose, and which
// level and clip flags readMeters reports, once, and across a restart.

#include "tests/routing/RoutingFixture.h"

#include "engine/QVMixerControls.h"
#include "engine/QVPitchProcessor.h"
#include "platform/Properties.h"
#include "platform/Status.h"
#include "tests/support/SignalCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ovelith;
using hal::VirtualOperation;
using test::coreAudioText;
using test::faultA;
using test::faultC;
using test::kHeadphones;
using test::kMicrophone;
using test::kSpeaker;

// gainFromDecibels(-12), the initial monitoring volume.
constexpr double initialMonitoringGain = 0.25118864315095796;

// Expected message text with its fixed prefix. The cases append the text of one particular status,
// so comparing the whole string also proves which of several failures was reported.
std::string monitoringFailure(const std::string& description)
{
    return "Monitoring konnte nicht gestartet/aktualisiert werden: " + description;
}

// RMS over every sample of the last `frames` frames of an interleaved recording.
double tailRMS(const std::vector<float>& interleaved, std::size_t channels, std::size_t frames)
{
    // Clamping to the recording's size keeps the unsigned start index below from wrapping; a
    // recording shorter than the requested tail is measured whole.
    const std::size_t samples = std::min(interleaved.size(), channels * frames);
    double sum = 0;
    for (std::size_t i = interleaved.size() - samples; i < interleaved.size(); ++i)
        sum += double(interleaved[i]) * interleaved[i];
    // An empty recording gives 0 instead of a division by zero.
    return samples == 0 ? 0 : std::sqrt(sum / double(samples));
}

// Counts signal emissions over the whole life of a test. The counters are not reset, so tests that
// do more than a fixed sequence take a baseline just before the call under test and compare the
// difference.
class ConsoleTest : public test::RoutingFixture {
protected:
    ConsoleTest()
    {
        // Every start and every restart turns isRunning true once.
        QObject::connect(&routing, &MixerRouting::isRunningChanged, [this] {
            // The signal also fires when the mixer stops. Counting only the change to true makes a
            // stop followed by a start count as one run.
            if (routing.isRunning())
                ++runs;
        });
        // Connected before the mixer's first start, so a count of 0 at the end of a test means the
        // value did not change even temporarily.
        test::countEmissions(&routing, &MixerRouting::monitoringErrorMessageChanged, monitoringMessages);
        test::countEmissions(&routing, &MixerRouting::transposeSemitonesChanged, transposeChanges);
        test::countEmissions(&routing, &MixerRouting::transposeErrorMessageChanged, transposeMessages);
        // System Audio stays silent unless a test plays something.
        system->setInput(mixerDevice(), hal::SignalSource());
    }

    // Starts the mixer and chooses `device` as the window does after a start.
    void monitorOn(const AudioOutputDevice& device)
    {
        // A fatal assertion returns only from this helper, not from the test, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE as well.
        ASSERT_NO_FATAL_FAILURE(startMixer());
        // Adding the output restarts the mixer, so a context pointer taken before this helper ran
        // is outdated and the run counter stands at 2 after a first start.
        routing.updateMonitoringOutput(device, false);
        ASSERT_TRUE(routing.monitoringOutput()) << routing.monitoringErrorMessage().value_or("");
    }

    // Back to a freshly started mixer, for the next row of a table.
    void restartFromScratch()
    {
        // Table tests also call this before their first start, so stopping a mixer that is not
        // running must leave no error message. The stop comes first so that a row does not inherit
        // the running state of the row before it.
        routing.stopAndReportError();
        ASSERT_FALSE(routing.errorMessage()) << *routing.errorMessage();
        ASSERT_NO_FATAL_FAILURE(startMixer());
    }

    hal::AudioObjectID id(std::string_view uid) const { return system.device(uid); }

    // A device as the window would pass it, also one the output list leaves out.
    AudioOutputDevice outputRecord(std::string_view uid, std::string name) const
    {
        return {id(uid), std::string(uid), std::move(name)};
    }

    int runs = 0;
    int monitoringMessages = 0;
    int transposeChanges = 0;
    int transposeMessages = 0;
};

// Googletest groups tests by fixture class, so these empty subclasses give the monitoring and
// transpose tests suite names of their own while sharing the counters and helpers.
class MonitoringTest : public ConsoleTest {};
class TransposeTest : public ConsoleTest {};
class MetersTest : public ConsoleTest {
protected:
    // A stereo input at the mixer's rate, so its reader needs no converter.
    static constexpr std::string_view kUsb = "virtual-usb";

    void addUsbInput(hal::SignalSource signal)
    {
        // The signal is put into the definition before the device is added, so the device delivers
        // it from its first cycle.
        auto definition = test::deviceDefinition(std::string(kUsb), 48000, 512, 2, 0);
        definition.input = std::move(signal);
        system->addDevice(std::move(definition));
    }
};

// Choosing the device.

TEST_F(MonitoringTest, ChoosingReplacingAndRemovingTheDeviceRebuildsTheContextsTap)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Context pointers kept from before a restart serve only for comparing identity afterwards.
    // They must not be dereferenced then, because the context may be gone.
    const auto* started = context();
    ASSERT_FALSE(started->monitorTap);

    routing.updateMonitoringOutput(output(kHeadphones), false);
    // A copy of the pointer, not a reference: it keeps the output's record alive after it is
    // replaced, so the test can still check that its unit was closed.
    const auto headphones = routing.monitoringOutput();
    ASSERT_TRUE(headphones) << routing.monitoringErrorMessage().value_or("");
    EXPECT_EQ(headphones->device, output(kHeadphones));
    EXPECT_NE(headphones->unit, nullptr);
    EXPECT_TRUE(headphones->running);
    // The output runs at the device's own rate while its source runs at the mixer's. 512 mixer
    // frames therefore correspond to about 470 device frames (512 * 44100 / 48000), and both rates
    // have to be known to the output.
    EXPECT_EQ(headphones->sampleRate, 44100);
    EXPECT_EQ(headphones->sourceRate, 48000);
    EXPECT_EQ(headphones->blockFrames, 512u);
    EXPECT_EQ(runs, 2) << "the start and one restart";
    EXPECT_NE(context(), started);
    // The context and the output must hold the same tap object, as it is what connects the mix to
    // the monitoring device.
    EXPECT_EQ(context()->monitorTap, headphones->tap);
    EXPECT_FALSE(routing.monitoringErrorMessage());

    routing.updateMonitoringOutput(output(kSpeaker), false);
    const auto speaker = routing.monitoringOutput();
    ASSERT_TRUE(speaker) << routing.monitoringErrorMessage().value_or("");
    EXPECT_EQ(speaker->device, output(kSpeaker));
    EXPECT_TRUE(speaker->running);
    EXPECT_EQ(headphones->unit, nullptr) << "the replaced output is closed";
    EXPECT_FALSE(headphones->running);
    // Replacing costs a single restart: the count goes from 2 to 3, not to 4 as it would with one
    // restart for removing the old output and another for adding the new one.
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(context()->monitorTap, speaker->tap);

    routing.updateMonitoringOutput(std::nullopt, false);
    EXPECT_FALSE(routing.monitoringOutput());
    EXPECT_EQ(speaker->unit, nullptr);
    // Removing the output needs a restart too, because the tap belongs to the context and leaves
    // the mix only with a new one.
    EXPECT_EQ(runs, 4);
    EXPECT_TRUE(routing.isRunning());
    EXPECT_FALSE(context()->monitorTap);
    EXPECT_EQ(monitoringMessages, 0);
}

TEST_F(MonitoringTest, TheMonitoringDevicePlaysTheMixAtTheMonitoringVolume)
{
    constexpr float amplitude = 0.5f;
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, amplitude));
    ASSERT_NO_FATAL_FAILURE(monitorOn(output(kHeadphones)));
    // Recording begins after the output is running and has room for 44100 frames, exactly the
    // second played next at the device's rate.
    system->startRecording(id(kHeadphones), 44100);
    system->advance(1.0);

    // The last quarter second, well after the ring's start-up fill.
    const double expected = amplitude * initialMonitoringGain / std::sqrt(2.0);
    // A sine's RMS is its peak divided by the root of 2: 0.5 * 0.2512 / 1.4142 is about 0.0888,
    // with 5 % (about 0.0044) allowed either way. The 11025 frames measured are a quarter of a
    // second at 44100 Hz.
    EXPECT_NEAR(tailRMS(system->recording(id(kHeadphones)), 2, 11025), expected, 0.05 * expected);
}

TEST_F(MonitoringTest, OnlyAnotherDeviceRecordOrForceRebuildsTheOutput)
{
    struct Case {
        const char* name;
        AudioOutputDevice device;
        bool force;
        bool rebuilt;
    };
    const auto headphones = output(kHeadphones);
    // The rows build on each other: each one starts from the output the previous row left. The
    // renamed record comes last, since afterwards the original record would itself count as a
    // different one.
    const Case cases[] = {
        {"same id, UID and name", headphones, false, false},
        {"same device forced", headphones, true, true},
        {"another name", {headphones.id, headphones.uid, "Kopfhörer (umbenannt)"}, false, true},
    };
    ASSERT_NO_FATAL_FAILURE(monitorOn(headphones));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = routing.monitoringOutput();
        const auto* contextBefore = context();
        const int runsBefore = runs;

        routing.updateMonitoringOutput(c.device, c.force);

        ASSERT_TRUE(routing.monitoringOutput());
        // The expectation works in both directions. Where nothing is to be rebuilt, the very same
        // output object has to remain, still open and with no restart.
        EXPECT_EQ(routing.monitoringOutput() != before, c.rebuilt);
        EXPECT_EQ(runs - runsBefore, c.rebuilt ? 1 : 0);
        EXPECT_EQ(context() != contextBefore, c.rebuilt);
        EXPECT_EQ(routing.monitoringOutput()->device, c.device);
        EXPECT_EQ(context()->monitorTap, routing.monitoringOutput()->tap);
        EXPECT_EQ(before->unit == nullptr, c.rebuilt) << "a replaced output is closed";
    }
}

TEST_F(MonitoringTest, NoDeviceWhenThereIsNoneRestartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    const auto* started = context();
    routing.updateMonitoringOutput(std::nullopt, false);
    EXPECT_EQ(context(), started);
    EXPECT_EQ(runs, 1);
}

TEST_F(MonitoringTest, TheSameDeviceAgainLeavesEvenTheMessageAlone)
{
    // An output whose start and clean-up failed stays, with its message.
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Two faults are needed to reach this state: the first keeps the output from starting, the
    // second keeps the clean-up from closing it, so its unit stays open and the output cannot be
    // dropped.
    system->failNextCalls(VirtualOperation::startIO, id(kHeadphones), faultA);
    system->failNextCalls(VirtualOperation::destroyIOProc, id(kHeadphones), faultC);
    routing.updateMonitoringOutput(output(kHeadphones), false);
    ASSERT_TRUE(routing.monitoringOutput());
    ASSERT_TRUE(routing.monitoringErrorMessage());
    const auto message = *routing.monitoringErrorMessage();
    const auto kept = routing.monitoringOutput();
    const auto* contextBefore = context();
    // Taken after the failing call, which has already emitted a change of its own.
    const int heardBefore = monitoringMessages;

    // Equality of the device record alone decides here. That the kept output failed to start does
    // not cause another attempt.
    routing.updateMonitoringOutput(output(kHeadphones), false);

    EXPECT_EQ(routing.monitoringErrorMessage(), message);
    EXPECT_EQ(monitoringMessages, heardBefore);
    EXPECT_EQ(routing.monitoringOutput(), kept);
    EXPECT_NE(kept->unit, nullptr) << "not closed";
    EXPECT_EQ(context(), contextBefore);
}

TEST_F(MonitoringTest, WhileStoppedOnlyChoosingNoDeviceDoesAnything)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Choosing this device fails with a parameter error, which leaves a monitoring message behind
    // while no output exists.
    routing.updateMonitoringOutput(outputRecord(hal::kSystemAudioDeviceUID, "Quorvane Device"), false);
    const auto message = monitoringFailure(coreAudioText(hal::kAudio_ParamError));
    ASSERT_EQ(routing.monitoringErrorMessage(), message);
    // Stopping does not clear the monitoring message. The checks below rely on it being there
    // still.
    routing.stopAndReportError();
    ASSERT_FALSE(routing.isRunning());

    // The choice is not stored: the window chooses again after the start.
    routing.updateMonitoringOutput(output(kHeadphones), false);
    EXPECT_FALSE(routing.monitoringOutput());
    EXPECT_FALSE(routing.registration());
    EXPECT_FALSE(routing.isRunning());
    EXPECT_EQ(routing.monitoringErrorMessage(), message);

    const int heardBefore = monitoringMessages;
    // Choosing no device acknowledges an old message even without a running mixer: one change is
    // signalled, and the mixer is not started for it.
    routing.updateMonitoringOutput(std::nullopt, false);
    EXPECT_FALSE(routing.monitoringErrorMessage());
    EXPECT_EQ(monitoringMessages, heardBefore + 1);
    EXPECT_FALSE(routing.isRunning());

    ASSERT_NO_FATAL_FAILURE(startMixer());
    EXPECT_FALSE(routing.monitoringOutput()) << "the start makes none";
    routing.updateMonitoringOutput(output(kHeadphones), false);
    ASSERT_TRUE(routing.monitoringOutput());
    EXPECT_EQ(context()->monitorTap, routing.monitoringOutput()->tap);
}

TEST_F(MonitoringTest, EveryFailureIsReportedAndLeavesNoClosedTapInTheMix)
{
    // One row per way a change of monitoring device can fail. A row states whether the new output
    // survives and whether the mixer still runs, because a failure may hit the output alone or the
    // mixer's own restart.
    struct Case {
        const char* name;
        std::function<void()> arm;
        AudioOutputDevice device;
        std::string message;
        bool outputStays;
        bool runningAfterwards;
    };
    const Case cases[] = {
        {"closing the previous output fails",
            [&] { system->failNextCalls(VirtualOperation::stopIO, id(kSpeaker), faultA); }, output(kHeadphones),
            monitoringFailure(coreAudioText(faultA)), false, true},
        {"a companion device cannot be opened", [] {}, outputRecord(hal::kSystemAudioDeviceUID, "Quorvane Device"),
            monitoringFailure(coreAudioText(hal::kAudio_ParamError)), false, true},
        {"a device without output channels cannot be opened", [] {}, outputRecord(kMicrophone, "Virtuelles Mikrofon"),
            monitoringFailure(coreAudioText(hal::kAudioUnitErr_FormatNotSupported)), false, true},
        {"the new output does not start",
            [&] { system->failNextCalls(VirtualOperation::startIO, id(kHeadphones), faultA); }, output(kHeadphones),
            monitoringFailure(coreAudioText(faultA)), false, true},
        {"the new output neither starts nor closes",
            [&] {
                // The two faults carry different codes, so the expected message shows which text
                // belongs to the start and which to the clean-up, and in what order they are
                // joined.
                system->failNextCalls(VirtualOperation::startIO, id(kHeadphones), faultA);
                system->failNextCalls(VirtualOperation::destroyIOProc, id(kHeadphones), faultC);
            },
            output(kHeadphones),
            monitoringFailure(coreAudioText(faultA)) + "\nStopp fehlgeschlagen: " + coreAudioText(faultC), true, true},
        {"the corrective restart fails",
            [&] { system->failNextCalls(VirtualOperation::createIOProc, mixerDevice(), faultC); },
            outputRecord(hal::kSystemAudioDeviceUID, "Quorvane Device"),
            monitoringFailure(coreAudioText(hal::kAudio_ParamError))
                + "\nMixer-Anbindung fehlgeschlagen: " + coreAudioText(faultC),
            false, false},
        // The mixer is stopped now, so there is no corrective restart.
        {"the restart with the new output leaves the mixer stopped",
            [&] { system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultA); }, output(kHeadphones),
            monitoringFailure(coreAudioText(faultA)), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartFromScratch());
        routing.updateMonitoringOutput(output(kSpeaker), false);
        const auto previous = routing.monitoringOutput();
        ASSERT_TRUE(previous);
        const auto* contextBefore = context();
        // Armed only after the previous output is up. Armed earlier, the fault could be used up by
        // the set-up instead of the call under test.
        c.arm();

        routing.updateMonitoringOutput(c.device, false);

        EXPECT_EQ(routing.monitoringErrorMessage(), c.message);
        // This holds in the first row as well: the injected stop failure is reported, yet the old
        // output ends up closed and is not kept.
        EXPECT_EQ(previous->unit, nullptr) << "the previous output is closed";
        EXPECT_EQ(routing.isRunning(), c.runningAfterwards);
        // Even the rows that leave the mixer stopped report through the monitoring message alone,
        // so the user does not see the same failure twice.
        EXPECT_FALSE(routing.errorMessage()) << "reported only as a monitoring failure";
        const auto& now = routing.monitoringOutput();
        ASSERT_EQ(now != nullptr, c.outputStays);
        if (now) {
            EXPECT_EQ(now->device, c.device);
            EXPECT_NE(now->unit, nullptr);
        }
        if (c.runningAfterwards) {
            EXPECT_NE(context(), contextBefore) << "restarted";
            // If the new output was dropped, the restarted context must have no tap, otherwise the
            // mix would go on feeding an output that is closed. An output that could not be closed
            // keeps its tap in the mix.
            EXPECT_EQ(context()->monitorTap, now ? now->tap : nullptr);
        }
    }
}

// The periodic check.

TEST_F(MonitoringTest, TheCheckRebuildsTheOutputOnlyWhenARateOrBufferSizeChanged)
{
    // The change function makes the running output outdated; the remaining fields describe the
    // output expected after the check has run.
    struct Case {
        const char* name;
        std::function<void()> change;
        bool rebuilt;
        double rate;
        std::uint32_t frames;
        double sourceRate;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, false, 44100, 512, 48000},
        {"the device's rate", [&] { system->setNominalSampleRate(id(kHeadphones), 48000); }, true, 48000, 512, 48000},
        {"the device's buffer size", [&] { system->setBufferFrameSize(id(kHeadphones), 1024); }, true, 44100, 1024,
            48000},
        {"the mixer's rate, after a restart",
            [&] {
                // The mixer takes up its device's new rate only when it restarts, so this row
                // restarts within the change. The assertion returns from the lambda only, which is
                // why the caller wraps the change in ASSERT_NO_FATAL_FAILURE.
                system->setNominalSampleRate(mixerDevice(), 44100);
                restartForAnotherReason();
                ASSERT_EQ(context()->sampleRate, 44100);
            },
            true, 44100, 512, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rates and sizes changed by the previous row are put back before the restart, since the
        // new context and the output chosen after it are built from the values found then.
        system->setNominalSampleRate(id(kHeadphones), 44100);
        system->setBufferFrameSize(id(kHeadphones), 512);
        system->setNominalSampleRate(mixerDevice(), 48000);
        ASSERT_NO_FATAL_FAILURE(restartFromScratch());
        routing.updateMonitoringOutput(output(kHeadphones), false);
        const auto before = routing.monitoringOutput();
        ASSERT_TRUE(before);
        ASSERT_NO_FATAL_FAILURE(c.change());
        const auto* contextBefore = context();
        // Taken after the change, because the last row restarts the mixer itself. Counted from
        // earlier, that row would show two runs instead of the one caused by the check.
        const int runsBefore = runs;

        routing.checkOutputConfiguration();

        const auto& now = routing.monitoringOutput();
        ASSERT_TRUE(now) << routing.monitoringErrorMessage().value_or("");
        EXPECT_FALSE(routing.monitoringErrorMessage());
        EXPECT_EQ(now != before, c.rebuilt);
        EXPECT_EQ(runs - runsBefore, c.rebuilt ? 1 : 0);
        EXPECT_EQ(context() != contextBefore, c.rebuilt);
        EXPECT_EQ(now->device, output(kHeadphones));
        EXPECT_TRUE(now->running);
        EXPECT_EQ(now->sampleRate, c.rate);
        EXPECT_EQ(now->blockFrames, c.frames);
        EXPECT_EQ(now->sourceRate, c.sourceRate);
        EXPECT_EQ(context()->monitorTap, now->tap);
        // In the unchanged row this demands the opposite: the output must still be open.
        EXPECT_EQ(before->unit == nullptr, c.rebuilt) << "an outdated output is closed";
    }
}

TEST_F(MonitoringTest, AnUnpluggedDeviceIsDroppedAndTheMixerGoesOnWithoutIt)
{
    ASSERT_NO_FATAL_FAILURE(monitorOn(output(kHeadphones)));
    const auto before = routing.monitoringOutput();
    const int runsBefore = runs;
    system->removeDevice(id(kHeadphones));

    routing.checkOutputConfiguration();

    // A lost device has a message of its own and does not use the prefix for an output that could
    // not be started or updated.
    EXPECT_EQ(routing.monitoringErrorMessage(),
        "Monitoring-Ausgang nicht verfügbar: " + coreAudioText(hal::kAudioHardwareBadObjectError));
    EXPECT_FALSE(routing.monitoringOutput());
    EXPECT_EQ(before->unit, nullptr);
    EXPECT_TRUE(routing.isRunning());
    // One restart is enough, and it is what takes the lost output's tap out of the mix. The
    // mixer's own error message stays empty because the mix itself goes on.
    EXPECT_EQ(runs, runsBefore + 1);
    EXPECT_FALSE(context()->monitorTap);
    EXPECT_FALSE(routing.errorMessage());
}

// Transpose.

TEST_F(TransposeTest, TheValueIsClampedAndAnUnchangedOneRestartsNothing)
{
    struct Case {
        int stored;
        int requested;
        int expected;
    };
    // Clamping comes before the comparison with the stored value. From 0, a request for 20 becomes
    // 12 and restarts once; from 12, the same request also becomes 12, equals the stored value and
    // restarts nothing.
    const Case cases[] = {
        {0, 20, 12},
        {0, -30, -12},
        {12, 12, 12},
        {12, 20, 12},
        {-12, -13, -12},
    };
    ASSERT_NO_FATAL_FAILURE(startMixer());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " → " + std::to_string(c.requested));
        // Bringing the stored value in place may restart the mixer itself, so the baselines are
        // taken after it.
        routing.setTranspose(c.stored);
        ASSERT_EQ(routing.transposeSemitones(), c.stored);
        const bool changes = c.expected != c.stored;
        const auto* contextBefore = context();
        const int runsBefore = runs;
        const int heardBefore = transposeChanges;

        routing.setTranspose(c.requested);

        EXPECT_EQ(routing.transposeSemitones(), c.expected);
        EXPECT_EQ(transposeChanges - heardBefore, changes ? 1 : 0);
        EXPECT_EQ(runs - runsBefore, changes ? 1 : 0);
        EXPECT_EQ(context() != contextBefore, changes);
        // No row expects 0, so a pitch processor has to exist in each of them.
        ASSERT_TRUE(context()->pitch);
        EXPECT_EQ(context()->pitch->semitones, c.expected);
        EXPECT_FALSE(routing.transposeErrorMessage());
    }
}

TEST_F(TransposeTest, ThePitchProcessorFollowsTheTransposeAndCarriesOverOtherRestarts)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    ASSERT_FALSE(context()->pitch);

    routing.setTranspose(3);
    const auto three = context()->pitch;
    ASSERT_TRUE(three);
    EXPECT_EQ(three->semitones, 3);
    // The processor is made for the mixer's rate and buffer size. Together with the semitones
    // these decide whether a later restart can keep it.
    EXPECT_EQ(three->sampleRate, 48000);
    EXPECT_EQ(three->maxFrames, 512u);
    EXPECT_EQ(runs, 2);

    routing.setTranspose(0);
    EXPECT_FALSE(context()->pitch) << "0 bypasses the processor";
    // Switching the processor off also goes through a restart, just as switching it on does.
    EXPECT_EQ(runs, 3);

    routing.setTranspose(3);
    routing.setTranspose(5);
    const auto five = context()->pitch;
    ASSERT_TRUE(five);
    EXPECT_NE(five, three);
    EXPECT_EQ(five->semitones, 5);

    // A restart for another reason keeps the processor and its state.
    const auto* contextBefore = context();
    restartForAnotherReason();
    ASSERT_NE(context(), contextBefore);
    // Rate, size and semitones are unchanged here, so the new context takes over the same
    // processor object instead of starting an empty one.
    EXPECT_EQ(context()->pitch, five);
    EXPECT_FALSE(routing.transposeErrorMessage());
}

TEST_F(TransposeTest, AFailedChangeRestoresThePreviousValueAndAStoppedMixerIsStoppedFully)
{
    // The rows are ordered by how far the change gets: before the old context is touched, while
    // its replacement is being attached, and while even the full stop that follows fails.
    struct Case {
        const char* name;
        std::function<void()> arm;
        bool runningAfterwards;
        std::optional<std::string> errorMessage;
        bool monitoringStays;
    };
    const Case cases[] = {
        // Fails while the new context is built: the old one goes on.
        {"the context cannot be built",
            [&] {
                // Reading the buffer size belongs to building the new context. Failing there
                // leaves the running mixer alone, so the context and its pitch processor must be
                // the very same objects afterwards.
                system->failNextCalls(
                    VirtualOperation::getPropertyData, mixerDevice(), faultA, hal::kAudioDevicePropertyBufferFrameSize);
            },
            true, std::nullopt, true},
        {"the IO procedure cannot be created",
            [&] { system->failNextCalls(VirtualOperation::createIOProc, mixerDevice(), faultA); }, false, std::nullopt,
            false},
        {"the device does not start", [&] { system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultA); },
            false, std::nullopt, false},
        {"the device does not start and the monitoring output does not stop",
            [&] {
                // Different codes keep the two failures apart: the failed start goes into the
                // transpose message, the failed stop into the general error message.
                system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultA);
                system->failNextCalls(VirtualOperation::stopIO, id(kHeadphones), faultC);
            },
            false, "Audio konnte nicht beendet werden: " + coreAudioText(faultC), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restartFromScratch());
        routing.updateMonitoringOutput(output(kHeadphones), false);
        routing.setTranspose(2);
        const auto pitch = context()->pitch;
        ASSERT_TRUE(pitch);
        const auto* contextBefore = context();
        const int heardBefore = transposeChanges;
        c.arm();

        routing.setTranspose(7);

        EXPECT_EQ(routing.transposeSemitones(), 2) << "the control jumps back";
        // The control signals twice, once from 2 to 7 when the value is stored and once from 7
        // back to 2 when the change is rolled back.
        EXPECT_EQ(transposeChanges - heardBefore, 2);
        EXPECT_EQ(routing.transposeErrorMessage(), "Transpose konnte nicht geändert werden: " + coreAudioText(faultA));
        // Rolling back restores the value but does not start the mixer again with it. Once the
        // device has failed to start, the mixer stays stopped.
        EXPECT_EQ(routing.isRunning(), c.runningAfterwards);
        EXPECT_EQ(routing.errorMessage(), c.errorMessage);
        // The full stop removes the monitoring output too, unless that output could not be
        // stopped; then it stays and the general error message tells why.
        EXPECT_EQ(routing.monitoringOutput() != nullptr, c.monitoringStays);
        if (c.runningAfterwards) {
            EXPECT_EQ(context(), contextBefore) << "untouched";
            EXPECT_EQ(context()->pitch, pitch);
        } else if (!c.errorMessage) {
            EXPECT_FALSE(routing.registration()) << "the full stop released it";
        }
    }
}

TEST_F(TransposeTest, SettingZeroAgainAcknowledgesTheMessage)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // The failure while building the context leaves the mixer running and rolls the value back to
    // 0, so the next call finds 0 already stored.
    system->failNextCalls(
        VirtualOperation::getPropertyData, mixerDevice(), faultA, hal::kAudioDevicePropertyBufferFrameSize);
    routing.setTranspose(3);
    ASSERT_EQ(routing.transposeSemitones(), 0);
    ASSERT_TRUE(routing.transposeErrorMessage());
    const auto* contextBefore = context();
    const int heardBefore = transposeMessages;

    // Nothing changes in value, so there is no restart, but the message must go all the same.
    // Returning early on an equal value without clearing it would leave the user no way to dismiss
    // it.
    routing.setTranspose(0);

    EXPECT_FALSE(routing.transposeErrorMessage());
    EXPECT_EQ(transposeMessages, heardBefore + 1);
    EXPECT_EQ(context(), contextBefore);
    EXPECT_FALSE(context()->pitch);
}

TEST_F(TransposeTest, AValueSetWhileStoppedIsStoredClearsTheMessageAndTakesEffectAtTheStart)
{
    // A failed change that stopped the mixer leaves a message behind.
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Unlike a failure while the context is built, this one comes too late to keep the old context
    // and stops the mixer.
    system->failNextCalls(VirtualOperation::createIOProc, mixerDevice(), faultA);
    routing.setTranspose(3);
    ASSERT_FALSE(routing.isRunning());
    ASSERT_TRUE(routing.transposeErrorMessage());

    // Without a running mixer the value is only stored. Nothing is registered or started until the
    // next start builds its context from it.
    routing.setTranspose(-4);
    EXPECT_EQ(routing.transposeSemitones(), -4);
    EXPECT_FALSE(routing.transposeErrorMessage());
    EXPECT_FALSE(routing.registration());
    EXPECT_FALSE(routing.isRunning());

    ASSERT_NO_FATAL_FAILURE(startMixer());
    ASSERT_TRUE(context()->pitch);
    EXPECT_EQ(context()->pitch->semitones, -4);
}

TEST_F(TransposeTest, TheCheckReportsAFailingPitchProcessorWhichTheNextRestartReplaces)
{
    ASSERT_NO_FATAL_FAILURE(startMixer());
    routing.setTranspose(3);
    const auto failing = context()->pitch;
    ASSERT_TRUE(failing);
    // A render that failed inside the cycle, as one of more frames than the
    // processor was made for would (the mix never renders such blocks).
    failing->processor->lastError.store(hal::kAudioUnitErr_TooManyFramesToProcess);
    // The error has to survive a further cycle, as the periodic check may come many cycles after
    // the render that failed.
    system->runCycles(mixerDevice(), 1);
    const auto* contextBefore = context();

    routing.checkOutputConfiguration();

    EXPECT_EQ(routing.transposeErrorMessage(),
        "Transpose-Audiofehler: " + std::to_string(hal::kAudioUnitErr_TooManyFramesToProcess)
            + ". Transpose auf 0 zurücksetzen.");
    EXPECT_EQ(routing.transposeSemitones(), 3) << "the user sets it to 0";
    // The check only reports. It neither restarts the mixer nor changes the value, so the failing
    // processor stays in place until something else causes a restart.
    EXPECT_EQ(context(), contextBefore);

    // Rate, size and semitones still fit; only the error forces a new one.
    restartForAnotherReason();
    ASSERT_TRUE(context()->pitch);
    EXPECT_NE(context()->pitch, failing);
    EXPECT_EQ(context()->pitch->semitones, 3);
    EXPECT_EQ(context()->pitch->maxFrames, 512u);

    routing.setTranspose(0);
    EXPECT_FALSE(routing.transposeErrorMessage());
    // With 0 there is no processor left to ask, so the check must not bring the cleared message
    // back.
    routing.checkOutputConfiguration();
    EXPECT_FALSE(routing.transposeErrorMessage());
}

// A steady System Audio tone transposed while running, through several
// steps as a user turning the control would make them: each new setting is
// heard from the cycle of the change on (no gap longer than 5 ms), and the
// switch from the old output to the new one has no step larger than the
// steps of either tone.
TEST_F(TransposeTest, EachChangeWhileRunningIsHeardAtOnceAndCrossfadedWithoutAStep)
{
    constexpr std::size_t rate = 48000, frames = 512;
    constexpr std::size_t dwell = rate / 2; // between changes
    // The steps cover switching the processor on from 0, replacing it, bypassing it, turning it on
    // again, a wide jump of 19 semitones from -7 to 12, and a single semitone.
    const int steps[] = {3, 5, 0, -7, 12, 11};
    system->setInput(mixerDevice(), hal::SignalSource::sine(500, 0.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    system->advance(1.0);
    const auto firstCycle = system->cycleCount(mixerDevice());
    // Room for 7 * 24000 + 48000 = 216000 frames or 4.5 seconds, more than the 3.6 seconds played,
    // so the recording does not run full before the last change is measured.
    system->startRecording(mixerDevice(), (std::size(steps) + 1) * dwell + rate);
    std::vector<std::size_t> changes; // frame of the recording where each takes effect
    for (const int semitones : steps) {
        system->advance(0.5);
        // Changes take effect at cycle boundaries, not at exact half seconds: 24000 frames are
        // 46.875 cycles of 512. Counting cycles from the start of the recording gives the true
        // frame, for example 46 * 512 = 23552.
        changes.push_back((system->cycleCount(mixerDevice()) - firstCycle) * frames);
        routing.setTranspose(semitones);
        ASSERT_EQ(routing.transposeSemitones(), semitones);
    }
    // 0.6 seconds are 28800 frames, more than the 24000 examined after a change, so the window of
    // the last change lies within the recording.
    system->advance(0.6);
    const auto heard = system->recording(mixerDevice());

    // The largest change from one frame to the next on either side, and the
    // longest run of frames quieter than 2 % of the tone.
    const auto largestStep = [&](std::size_t from, std::size_t to) {
        float largest = 0;
        // The recording is interleaved stereo, so the sample two places back is the same channel
        // one frame earlier. Starting one frame after from keeps the first comparison within the
        // range.
        for (std::size_t i = 2 * from + 2; i < 2 * to; ++i)
            largest = std::max(largest, std::fabs(heard[i] - heard[i - 2]));
        return largest;
    };
    const auto longestQuiet = [&](std::size_t from, std::size_t to) {
        std::size_t longest = 0, run = 0;
        for (std::size_t frame = from; frame < to; ++frame) {
            // Both channels have to be quiet at once. A zero crossing of the tone stays below this
            // limit for only about a frame, so it does not add up to a long run.
            const bool quiet = std::fabs(heard[2 * frame]) < 0.01f && std::fabs(heard[2 * frame + 1]) < 0.01f;
            run = quiet ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        return longest;
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE("to " + std::to_string(steps[k]) + " semitones");
        const std::size_t at = changes[k];
        // Has to hold before the samples are read, as the two lambdas index the recording without
        // a bounds check.
        ASSERT_LE(at + dwell, heard.size() / 2);
        // The window reaches from one cycle before the change to 100 ms after it; 240 frames at
        // 48000 Hz are the permitted 5 ms.
        EXPECT_LE(longestQuiet(at - frames, at + rate / 10), rate / 200) << "frames of silence";
        // Measures both tones away from the switch: the old one up to a cycle before it, the new
        // one from 100 ms after it. The larger value is the yardstick, as a higher tone has
        // steeper steps. The first change lies near frame 24000, so subtracting 12000 cannot wrap.
        const float own = std::max(largestStep(at - dwell / 2, at - frames), largestStep(at + rate / 10, at + dwell));
        // A 500 Hz sine of amplitude 0.5 moves by at most about 0.033 per frame, so with that tone
        // as the yardstick about 0.041 is allowed. A hard cut between two unrelated phases could
        // jump by up to 1.0.
        EXPECT_LE(largestStep(at - frames, at + rate / 10), 1.25f * own);
    }
}

// Meter readout.

TEST_F(MetersTest, AClipIsReportedByExactlyOneRead)
{
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 1.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // One cycle raises the flags, and none runs between the two reads, so a flag in the second
    // read could only be one the first had failed to clear.
    system->runCycles(mixerDevice(), 1);

    const auto first = routing.readMeters();
    EXPECT_TRUE(first.systemClipped);
    EXPECT_TRUE(first.outputClipped);
    const auto second = routing.readMeters();
    EXPECT_FALSE(second.systemClipped);
    EXPECT_FALSE(second.outputClipped);
    EXPECT_GT(second.outputRMS, 0) << "the level is not consumed";
}

TEST_F(MetersTest, TheOutputLevelOfASineSettlesAtItsRMS)
{
    constexpr float amplitude = 0.5f;
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, amplitude));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Ten time constants of the smoothing.
    system->advance(3.0);

    // 0.5 divided by the root of 2 is about 0.354. After ten time constants the remaining error of
    // the smoothing is about e^-10, far below the tolerance of 0.01.
    const auto meters = routing.readMeters();
    EXPECT_NEAR(meters.outputRMS, amplitude / std::sqrt(2.0), 0.01);
    EXPECT_FALSE(meters.outputClipped);
    EXPECT_FALSE(meters.systemClipped);
}

TEST_F(MetersTest, StripsAreReportedByIdOnlyWhenTheirOwnRecordClipped)
{
    system->setInput(id(kMicrophone), hal::SignalSource::sine(440, 1.5f));
    addUsbInput(hal::SignalSource::sine(440, 1.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Loud and quiet share one device, so a clip of the one must not be attributed to the other
    // through their common input.
    routing.configureHardwareStrips({
        {"loud", std::string(kUsb), 0, 1, 0, false},
        {"quiet", std::string(kUsb), 0, 0, -40, false},
        // Its device is never captured, however loud it is.
        {"uncaptured", std::string(kMicrophone), 0, 0, 0, false},
    });
    routing.updateHardwareInputs({input(kUsb)});
    ASSERT_FALSE(routing.hardwareInputErrorMessage()) << *routing.hardwareInputErrorMessage();
    // Two strips on the same device need just one reader.
    ASSERT_EQ(context()->readers.size(), 1u);
    system->advance(0.5);

    const auto first = routing.readMeters();
    EXPECT_EQ(first.clippedStripIDs, (std::set<std::string>{"loud"}));
    EXPECT_TRUE(first.outputClipped);
    // System Audio is silent in this fixture, so the clipped output comes from the strip alone and
    // must not set the System Audio flag.
    EXPECT_FALSE(first.systemClipped);
    EXPECT_FALSE(routing.hardwareControls().contains("uncaptured"));
    EXPECT_TRUE(routing.readMeters().clippedStripIDs.empty());
}

TEST_F(MetersTest, WhileStoppedNothingIsReportedAndNothingConsumed)
{
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 1.5f));
    addUsbInput(hal::SignalSource::sine(440, 1.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    routing.configureHardwareStrips({{"loud", std::string(kUsb), 0, 1, 0, false}});
    routing.updateHardwareInputs({input(kUsb)});
    system->advance(0.5);
    // The control blocks are fetched while the mixer runs and held past the stop, so their flags
    // can be examined directly afterwards.
    const auto systemAudio = routing.mixerControls();
    const auto meter = context()->outputMeter;
    const auto strip = routing.hardwareControls().at("loud");

    routing.stopAndReportError();
    ASSERT_FALSE(routing.isRunning());
    EXPECT_EQ(routing.readMeters(), MeterSnapshot{});

    // Taking the flags by hand still finds them raised, which proves that the read while stopped
    // returned an empty snapshot without consuming any of the three.
    EXPECT_TRUE(QVMixerControlsTakeClip(systemAudio->controls.get()));
    EXPECT_TRUE(QVMixerControlsTakeClip(meter->controls.get()));
    EXPECT_TRUE(QVMixerControlsTakeClip(strip->controls.get()));
}

TEST_F(MetersTest, AClipRaisedBeforeTheStopIsNeverReportedAfterTheNextStart)
{
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 1.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    system->runCycles(mixerDevice(), 1);
    routing.stopAndReportError();
    // This read does not consume the pending flags, so it is the next start that has to discard
    // them.
    EXPECT_EQ(routing.readMeters(), MeterSnapshot{});

    ASSERT_NO_FATAL_FAILURE(startMixer());
    // Read before the clock moves on, so any flag or level found here could only stem from the run
    // before the stop.
    const auto meters = routing.readMeters();
    EXPECT_FALSE(meters.systemClipped);
    EXPECT_FALSE(meters.outputClipped);
    EXPECT_EQ(meters.outputRMS, 0);
}

TEST_F(MetersTest, ARestartBetweenTwoReadsKeepsTheOutputMeter)
{
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 1.5f));
    ASSERT_NO_FATAL_FAILURE(startMixer());
    system->runCycles(mixerDevice(), 4);
    const auto meter = context()->outputMeter;
    const float level = QVMixerControlsReadRMS(meter->controls.get());
    ASSERT_GT(level, 0);
    const auto* contextBefore = context();

    restartForAnotherReason();
    ASSERT_NE(context(), contextBefore);
    // A restart keeps the meter object, in contrast to a stop and a new start. That is how a clip
    // not yet read and the smoothed level survive it.
    EXPECT_EQ(context()->outputMeter, meter);

    const auto meters = routing.readMeters();
    EXPECT_TRUE(meters.outputClipped);
    EXPECT_TRUE(meters.systemClipped);
    // Exact equality is justified because no cycle runs between the two readings; a single further
    // one would move the smoothed level.
    EXPECT_EQ(meters.outputRMS, level) << "the level history carries over";
}

} // namespace
