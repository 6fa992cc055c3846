// The routing engine's state and settings and the start and stop of the mixer
// on the virtual system's manual clock: what a new object holds, what each
// setting does to the engine and when it notifies, the texts of the routing
// errors, the permission-gated start (waiting, asked once, dropped by a stop
// or a cancelled task, refused, granted), every start and stop failure with
// its message and the state it leaves, a stop that goes on past failures and
// throws the first, what a start rebuilds from scratch and what a restart
// keeps (the output meter), the statistics lines of the mixer sources, and
// the main-thread check of every operation.

#include "tests/routing/RoutingFixture.h"

#include "platform/Localization.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"
#include "routing/RoutingError.h"
#include "tests/support/SignalCount.h"
#include "tests/support/ThreadContracts.h"
#include "tests/support/ThrownStatus.h"

#include <QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace ovelith;
using hal::PermissionAnswer;
using hal::VirtualOperation;
using test::coreAudioText;
using test::faultA;
using test::faultB;
using test::faultC;
using test::kHeadphones;
using test::kInterface;
using test::kMicrophone;
using test::thrownStatus;

// The value is the linear factor held in the engine's record, not decibels. A setting of -12 dB,
// for example, appears here as 10^(-12/20) = 0.25118864, which is why the tests compare with such
// numbers.
float targetGain(const MixerControls& controls)
{
    return controls.controls->targetGain.load();
}

// The record stores the switch as a number, so anything other than 0 counts as on.
bool switchedOn(const MixerControls& controls)
{
    return controls.controls->enabled.load() != 0;
}

// The last two fields are fixed, so strips built here differ only in id, device UID and the two
// channel indices. Passing the same index twice, as the microphone strips do, puts one channel on
// both sides.
HardwareStripConfiguration strip(std::string id, std::string_view uid, std::uint32_t left, std::uint32_t right)
{
    return {std::move(id), std::string(uid), left, right, 0, false};
}

// Change signals heard, per observed property.
struct Heard {
    int systemPlaybackEnabled = 0;
    int systemGainDB = 0;
    int monitoringGainDB = 0;
    int transposeSemitones = 0;
    int transposeErrorMessage = 0;
    int isStarting = 0;
    int isRunning = 0;
    int errorMessage = 0;

    // Comparing the whole struct also catches signals a test did not expect: fields left out of a
    // designated initializer are 0, so an unexpected emission makes the comparison fail.
    friend bool operator==(const Heard&, const Heard&) = default;
    // GoogleTest finds this function by argument-dependent lookup and prints the named counts when
    // a comparison fails, instead of the raw bytes of the struct.
    friend void PrintTo(const Heard& h, std::ostream* out)
    {
        *out << "{playback " << h.systemPlaybackEnabled << ", system gain " << h.systemGainDB << ", monitoring gain "
             << h.monitoringGainDB << ", transpose " << h.transposeSemitones << ", transpose message "
             << h.transposeErrorMessage << ", starting " << h.isStarting << ", running " << h.isRunning << ", message "
             << h.errorMessage << "}";
    }
};

class MixerStartStopTest : public test::RoutingFixture {
protected:
    // Counting begins here, before the test body, so the signals of a start are included. A test
    // interested only in later steps assigns `heard = {}` first, which resets the same fields the
    // connections count into.
    MixerStartStopTest()
    {
        // Through `listener`, so that the base's final stop no longer reaches
        // the counters once this part of the fixture is gone.
        test::countEmissions(
            &routing, &MixerRouting::systemPlaybackEnabledChanged, &listener, heard.systemPlaybackEnabled);
        test::countEmissions(&routing, &MixerRouting::systemGainDBChanged, &listener, heard.systemGainDB);
        test::countEmissions(&routing, &MixerRouting::monitoringGainDBChanged, &listener, heard.monitoringGainDB);
        test::countEmissions(&routing, &MixerRouting::transposeSemitonesChanged, &listener, heard.transposeSemitones);
        test::countEmissions(
            &routing, &MixerRouting::transposeErrorMessageChanged, &listener, heard.transposeErrorMessage);
        test::countEmissions(&routing, &MixerRouting::isStartingChanged, &listener, heard.isStarting);
        test::countEmissions(&routing, &MixerRouting::isRunningChanged, &listener, heard.isRunning);
        test::countEmissions(&routing, &MixerRouting::errorMessageChanged, &listener, heard.errorMessage);
    }

    // Starts the mixer and hands over what the window hands over after a
    // start: the strips, the devices they use and the monitoring device.
    void runWith(
        std::vector<HardwareStripConfiguration> strips, const std::vector<std::string_view>& uids, bool monitoring)
    {
        // The start has to come first, because it registers a bare context and clears the hardware
        // controls. Whatever was handed over earlier would have to be handed over again.
        startMixer();
        // A reader needs both a strip and the device it names. Strips without devices are
        // accepted, but leave the context without readers.
        routing.configureHardwareStrips(std::move(strips));
        std::vector<AudioInputDevice> devices;
        for (const auto uid : uids)
            devices.push_back(input(uid));
        routing.updateHardwareInputs(devices);
        // An ASSERT in a helper returns from the helper only, while the calling test goes on with
        // the failure recorded. The message is dereferenced only when the assertion fails, and
        // then it is present.
        ASSERT_FALSE(routing.hardwareInputErrorMessage()) << *routing.hardwareInputErrorMessage();
        if (monitoring) {
            routing.updateMonitoringOutput(output(kHeadphones), false);
            ASSERT_TRUE(routing.monitoringOutput()) << routing.monitoringErrorMessage().value_or("");
        }
    }

    // A microphone strip with its capture and monitoring on the headphones.
    void runWithMicrophoneAndMonitoring() { runWith({strip("mic", kMicrophone, 0, 0)}, {kMicrophone}, true); }

    Heard heard;
    // Must stay declared after `heard`: members are destroyed in reverse order, so the connections
    // are cut before the counters they write to disappear, and both go before the base class is
    // torn down.
    QObject listener;
};

// Routing state and settings.

TEST_F(MixerStartStopTest, NewObjectHoldsTheInitialSettingsAndNoEngineObject)
{
    EXPECT_TRUE(routing.systemPlaybackEnabled());
    EXPECT_EQ(routing.systemGainDB(), 0.0);
    EXPECT_EQ(routing.monitoringGainDB(), -12.0);
    EXPECT_EQ(routing.transposeSemitones(), 0);
    EXPECT_FALSE(routing.isRunning());
    EXPECT_FALSE(routing.isStarting());
    EXPECT_FALSE(routing.startRequestID());
    EXPECT_FALSE(routing.errorMessage());
    EXPECT_FALSE(routing.monitoringErrorMessage());
    EXPECT_FALSE(routing.transposeErrorMessage());
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
    EXPECT_FALSE(routing.mixerControls());
    EXPECT_TRUE(routing.hardwareControls().empty());
    EXPECT_TRUE(routing.hardwareSettings().empty());
    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_FALSE(routing.monitoringOutput());
    EXPECT_FALSE(routing.registration());
    // Asking for permission belongs to startWithPermission, so creating the object must not leave
    // a question open.
    EXPECT_EQ(system->waitingPermissionRequests(), 0u);
    EXPECT_EQ(heard, Heard{});
}

TEST_F(MixerStartStopTest, SystemGainAssignedWhileStoppedIsStoredAsItIsAndAppliedByTheStart)
{
    struct Case {
        double db;
        float gain; // the new record's target after the start
    };
    // The expected gains follow 10^(dB/20), held between 0.001 and 10. So -12 gives 0.2512, 30
    // would give 31.6 and is cut to 10, and -80 would give 0.0001 and is raised to 0.001.
    const Case cases[] = {
        {-12, 0.25118864f},
        {30, 10.0f}, // stored unclamped, the mapping's ceiling applies
        {-80, 0.001f},
        // No gain call at all: the record keeps its initial unity gain.
        {std::numeric_limits<double>::quiet_NaN(), 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        // Every pass after the first finds the mixer still running from the one before, and the
        // assignment has to happen while it is stopped.
        routing.stopAndReportError();
        // Empty on the first pass, since nothing has started yet. Later passes get the record of
        // the previous start, which outlives the stop, so the comparison below shows that it was
        // replaced.
        const auto kept = routing.mixerControls();

        routing.setSystemGainDB(c.db);

        // NaN is unequal to itself, so EXPECT_EQ could not confirm that it was stored.
        if (std::isnan(c.db))
            EXPECT_TRUE(std::isnan(routing.systemGainDB()));
        else
            EXPECT_EQ(routing.systemGainDB(), c.db);
        startMixer();
        ASSERT_TRUE(routing.mixerControls());
        EXPECT_NE(routing.mixerControls(), kept) << "every start makes a new record";
        EXPECT_EQ(routing.registration()->context->controls, routing.mixerControls());
        EXPECT_FLOAT_EQ(targetGain(*routing.mixerControls()), c.gain);
    }
}

TEST_F(MixerStartStopTest, NaNSystemGainWhileRunningLeavesTheRecordsGain)
{
    startMixer();
    routing.setSystemGainDB(-6);
    const float before = targetGain(*routing.mixerControls());
    // -6 dB gives about 0.5. If the gain were still at its initial 1.0, this test could not tell a
    // record left alone from one reset to unity by the NaN.
    ASSERT_NE(before, 1.0f);

    routing.setSystemGainDB(std::numeric_limits<double>::quiet_NaN());

    EXPECT_TRUE(std::isnan(routing.systemGainDB()));
    EXPECT_EQ(targetGain(*routing.mixerControls()), before);
}

TEST_F(MixerStartStopTest, EveryGainAndSwitchAssignmentReachesTheEngineButNotifiesOnlyOnChange)
{
    runWith({}, {}, true);
    // Both references are used up to the end of the test, so nothing in it may start the mixer or
    // rebuild the output, as either would bring in a new record.
    const auto& systemAudio = *routing.mixerControls();
    const auto& monitoring = *routing.monitoringOutput()->context->controls;
    // Forgets the signals of the start and of the monitoring setup, so that the final comparison
    // counts the assignments alone.
    heard = {};

    // Each second assignment repeats the stored value; the record is moved
    // away in between so that only a call made again puts it back.
    routing.setSystemGainDB(-12);
    EXPECT_FLOAT_EQ(targetGain(systemAudio), 0.25118864f);
    QVMixerControlsSetGain(systemAudio.controls.get(), 0.5f);
    routing.setSystemGainDB(-12);
    EXPECT_FLOAT_EQ(targetGain(systemAudio), 0.25118864f);

    routing.setSystemPlaybackEnabled(false);
    EXPECT_FALSE(switchedOn(systemAudio));
    QVMixerControlsSetSystemPlaybackEnabled(systemAudio.controls.get(), true);
    routing.setSystemPlaybackEnabled(false);
    EXPECT_FALSE(switchedOn(systemAudio));

    // -12 is already stored: a call, but no notification.
    QVMixerControlsSetGain(monitoring.controls.get(), 0.5f);
    routing.setMonitoringGainDB(-12);
    EXPECT_FLOAT_EQ(targetGain(monitoring), 0.25118864f);

    // Five setter calls give two signals. The first -12 and the first `false` change a stored
    // value, while their repeats and the monitoring gain's -12 do not. The zero count for
    // isRunning also shows that no setter restarted the mixer.
    EXPECT_EQ(heard, (Heard{.systemPlaybackEnabled = 1, .systemGainDB = 1}));
}

TEST_F(MixerStartStopTest, MonitoringGainReachesARunningOutputWithinItsLimitsAndANewOutputUnlimited)
{
    runWith({}, {}, true);
    heard = {};

    // 6 dB corresponds to a factor of 1.9952623, which lies above unity and so separates the
    // limited path from the unlimited one.
    routing.setMonitoringGainDB(6);

    EXPECT_EQ(routing.monitoringGainDB(), 6.0) << "stored as assigned";
    EXPECT_FLOAT_EQ(targetGain(*routing.monitoringOutput()->context->controls), 1.0f)
        << "a running output attenuates only";
    EXPECT_EQ(heard.monitoringGainDB, 1);

    // A rebuilt output takes the stored value through the plain mapping.
    routing.updateMonitoringOutput(output(kHeadphones), true);
    ASSERT_TRUE(routing.monitoringOutput());
    // The stored 6 dB was never cut down. The ceiling of 1.0 belongs to the setter's call into a
    // running output, so the same setting yields 1.9952623 once the output is built anew.
    EXPECT_FLOAT_EQ(targetGain(*routing.monitoringOutput()->context->controls), 1.9952623f);
}

TEST_F(MixerStartStopTest, SystemPlaybackSwitchSilencesTheRunningMixAndWritesTheKeptRecordWhileStopped)
{
    // At the mixer's 48000 Hz, one period of 1000 Hz takes 48 frames, so a block of 512 frames
    // holds more than ten periods and reaches a peak near 0.5. The limit of 0.4 below leaves room
    // for the exact sample positions.
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 0.5f));
    startMixer();
    system->startRecording(mixerDevice(), 512);
    system->runCycles(mixerDevice(), 1);
    const auto playing = system->recording(mixerDevice());
    ASSERT_FALSE(playing.empty());
    EXPECT_GT(*std::max_element(playing.begin(), playing.end()), 0.4f);

    routing.setSystemPlaybackEnabled(false);
    // 5 ms are 240 frames at 48000 Hz, fewer than the 512 of one cycle. Recording begins again
    // only after these cycles, so no sample of the fade gets into the block that must be exactly
    // zero.
    system->runCycles(mixerDevice(), 2); // the 5 ms ramp ends within the first
    system->startRecording(mixerDevice(), 512);
    system->runCycles(mixerDevice(), 1);
    const auto silenced = system->recording(mixerDevice());
    // Two channels of 512 frames each. The size has to be checked first, because all_of is true
    // for an empty recording and would then prove nothing.
    ASSERT_EQ(silenced.size(), 2u * 512);
    EXPECT_TRUE(std::all_of(silenced.begin(), silenced.end(), [](float sample) { return sample == 0; }));

    routing.stopAndReportError();
    // The record outlives the stop, which makes it possible to see below that the setter writes to
    // it with no mixer running.
    const auto kept = routing.mixerControls();
    ASSERT_TRUE(kept);
    routing.setSystemPlaybackEnabled(true);
    EXPECT_TRUE(switchedOn(*kept)) << "no engine reads it, but the call is made";
}

TEST_F(MixerStartStopTest, TransposeAssignedDirectlyTouchesNeitherPitchNorMessage)
{
    startMixer();
    // A transpose error to keep: the restart fails before the old procedure
    // is touched, so the mixer runs on.
    system->failNextCalls(VirtualOperation::getPropertyData, mixerDevice(), faultA);
    routing.setTranspose(3);
    const auto message = routing.transposeErrorMessage();
    ASSERT_EQ(message, "Transpose konnte nicht geändert werden: " + coreAudioText(faultA));
    ASSERT_TRUE(routing.isRunning());
    const auto* running = context();
    heard = {};

    // This setter only stores the value, while setTranspose above also tries a restart to apply
    // it. 5 differs from both the initial 0 and the 3 just tried, so it counts as a change
    // whichever of them is stored.
    routing.setTransposeSemitones(5);

    EXPECT_EQ(routing.transposeSemitones(), 5);
    EXPECT_EQ(context(), running) << "no restart";
    EXPECT_FALSE(context()->pitch);
    EXPECT_EQ(routing.transposeErrorMessage(), message);
    EXPECT_EQ(heard, Heard{.transposeSemitones = 1});

    // The next start reads the stored value and clears the transpose message.
    routing.stopAndReportError();
    startMixer();
    // The pitch processor is built during a start from the stored semitones, so the 5 assigned
    // earlier takes effect only here.
    ASSERT_TRUE(context()->pitch);
    EXPECT_EQ(context()->pitch->semitones, 5);
    EXPECT_FALSE(routing.transposeErrorMessage());
}

// A plain TEST without the fixture, because the errors can be described without any engine or
// virtual system.
TEST(MixerStartStopRoutingErrorTest, EachCaseDescribesItselfWithItsGermanText)
{
    struct Case {
        RoutingError error;
        const char* text;
    };
    const Case cases[] = {
        {RoutingError::unsupportedInputFormat("USB Mic"),
            "USB Mic: Zumischen benötigt mindestens einen Eingangskanal."},
        {RoutingError::deviceUnavailable(), "Mixer-Gerät nicht verfügbar."},
        {RoutingError::unsupportedFormat(), "Audioformat des Mixer-Geräts nicht unterstützt."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.localizedDescription(), c.text);
    }

    // The lookup key is the German format itself, filled in afterwards.
    setTranslator([](std::string_view german) { return "<" + std::string(german) + ">"; });
    EXPECT_EQ(RoutingError::unsupportedInputFormat("USB Mic").localizedDescription(),
        "<USB Mic: Zumischen benötigt mindestens einen Eingangskanal.>");
    EXPECT_EQ(RoutingError::deviceUnavailable().localizedDescription(), "<Mixer-Gerät nicht verfügbar.>");
    // The translator is shared by the whole process, so it has to be removed before other tests
    // compare German texts. The checks above are EXPECTs, which do not return early, so a failed
    // one still gets here.
    setTranslator({});
}

// The start state machine.

TEST_F(MixerStartStopTest, StartingAgainWhileRunningDoesNothing)
{
    startMixer();
    const auto* running = context();
    // A new context could be placed at the address of an old one, so equal pointers alone do not
    // rule out a restart. The procedure ID and the record are compared as well.
    const auto ioProcID = routing.registration()->ioProcID;
    const auto controls = routing.mixerControls();
    // With this answer, a question asked by mistake would stay open and show up in the count of
    // waiting requests below.
    system->setPermissionAnswer(PermissionAnswer::wait);
    heard = {};

    routing.start();
    routing.startAndReportError();
    const auto task = routing.startWithPermission();
    settle();

    EXPECT_TRUE(task->isFinished()) << "given up at once";
    EXPECT_EQ(system->waitingPermissionRequests(), 0u);
    EXPECT_EQ(context(), running);
    EXPECT_EQ(routing.registration()->ioProcID, ioProcID);
    EXPECT_EQ(routing.mixerControls(), controls);
    EXPECT_TRUE(routing.isRunning());
    // isStarting must not even flicker: a running mixer is noticed before any state changes.
    EXPECT_EQ(heard, Heard{});
}

TEST_F(MixerStartStopTest, AWaitingStartAsksOnceAndStartsOnce)
{
    system->setPermissionAnswer(PermissionAnswer::wait);

    const auto first = routing.startWithPermission();
    ASSERT_TRUE(routing.isStarting());
    const auto request = routing.startRequestID();
    ASSERT_TRUE(request);
    // The second call neither joins the first nor replaces it. Its task is finished on return, and
    // the unchanged request ID below shows that the first start still owns the question.
    const auto second = routing.startWithPermission();

    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(first->isFinished());
    EXPECT_EQ(system->waitingPermissionRequests(), 1u);
    EXPECT_EQ(routing.startRequestID(), request);
    EXPECT_FALSE(routing.isRunning());

    // Answers the open question. The waiting task only carries on from there during settle, so the
    // started state is checked after that call.
    system->releasePermission(true);
    settle();

    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(routing.isRunning());
    EXPECT_TRUE(routing.registration());
    EXPECT_FALSE(routing.isStarting());
    EXPECT_FALSE(routing.startRequestID());
    EXPECT_FALSE(routing.errorMessage());
    // isStarting changes twice, to true when the question is asked and back to false at the end,
    // and isRunning once. errorMessage stays at 0 because clearing a message that was already
    // empty is no change.
    EXPECT_EQ(heard, (Heard{.isStarting = 2, .isRunning = 1}));
}

TEST_F(MixerStartStopTest, AStopWhileWaitingDropsTheLateAnswer)
{
    // Both answers matter: a late grant could start a mixer that was stopped in the meantime, and
    // a late refusal could overwrite the message with its own.
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        system->setPermissionAnswer(PermissionAnswer::wait);
        const auto task = routing.startWithPermission();
        ASSERT_TRUE(routing.isStarting());

        routing.stop();

        EXPECT_FALSE(routing.isStarting()) << "at once, not when the answer comes";
        EXPECT_FALSE(routing.startRequestID());
        // A message the late answer must leave alone: a start that failed.
        system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultB);
        // This way of starting does not ask for permission, so it runs into the injected fault at
        // once, although the question of the dropped start is still open and is answered only
        // below.
        routing.startAndReportError();
        const auto message = routing.errorMessage();
        ASSERT_TRUE(message);

        system->releasePermission(granted);
        settle();

        EXPECT_TRUE(task->isFinished());
        EXPECT_FALSE(routing.isRunning());
        EXPECT_FALSE(routing.registration());
        EXPECT_FALSE(routing.isStarting());
        EXPECT_EQ(routing.errorMessage(), message);
    }
}

TEST_F(MixerStartStopTest, ACancelledTaskStartsNothingAndReportsNothing)
{
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        system->setPermissionAnswer(granted ? PermissionAnswer::grant : PermissionAnswer::deny);
        const auto task = routing.startWithPermission();
        // Cancelled before settle lets the pending work run. The answer needs no waiting here, but
        // the task has to notice the cancellation before it acts on a grant or reports a refusal.
        task->cancel();

        settle();

        EXPECT_TRUE(task->isFinished());
        EXPECT_FALSE(routing.isRunning());
        EXPECT_FALSE(routing.registration());
        // A cancelled start also has to give back the starting state and its request ID. Otherwise
        // the next start would be taken for a second one and given up, beginning with the next
        // pass of this loop.
        EXPECT_FALSE(routing.isStarting());
        EXPECT_FALSE(routing.startRequestID());
        EXPECT_FALSE(routing.errorMessage());
    }
}

TEST_F(MixerStartStopTest, RefusedPermissionReportsAndAGrantedRetryStarts)
{
    system->setPermissionAnswer(PermissionAnswer::deny);
    // The returned task is dropped on purpose: the start runs to its end without the caller
    // holding on to it.
    routing.startWithPermission();
    settle();

    EXPECT_EQ(routing.errorMessage(), "Audioaufnahme wurde nicht erlaubt.");
    EXPECT_FALSE(routing.isRunning());
    EXPECT_FALSE(routing.isStarting());
    EXPECT_FALSE(routing.startRequestID());
    EXPECT_FALSE(routing.mixerControls()) << "nothing else changes";
    EXPECT_FALSE(routing.registration());

    // A waiting answer keeps the retry between its beginning and its outcome, so the check that
    // follows can see that the old refusal is cleared before the new answer is known.
    system->setPermissionAnswer(PermissionAnswer::wait);
    routing.startWithPermission();
    EXPECT_FALSE(routing.errorMessage()) << "cleared as the start begins";
    system->releasePermission(true);
    settle();

    EXPECT_TRUE(routing.isRunning());
    EXPECT_FALSE(routing.isStarting());
    EXPECT_FALSE(routing.startRequestID());
    EXPECT_FALSE(routing.errorMessage());
}

// Start and stop failures.

TEST_F(MixerStartStopTest, EachStartFailureIsReportedAndLeavesTheMixerStopped)
{
    // Kept so that the first case can add the device again after removing it.
    const auto mixerDefinition = test::defaultDeviceDefinition(hal::kInternalMixerDeviceUID);
    // Looked up anew at each call instead of once, because the first case removes the mixer device
    // and adds it again, after which IDs read earlier need not be valid.
    const auto outputStream
        = [this] { return system->streamIDs(mixerDevice(), hal::kAudioObjectPropertyScopeOutput)[0]; };
    const auto inputStream
        = [this] { return system->streamIDs(mixerDevice(), hal::kAudioObjectPropertyScopeInput)[0]; };
    // `arrange` breaks one thing and `repair` puts it back. An injected fault is used up by the
    // call it fails, so those cases have nothing to repair. `reason` is the part of the message
    // after the common prefix.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> repair;
        std::string reason;
    };
    // The cases go from finding the device through its formats to creating and starting the
    // procedure. The last one spells out its text instead of using coreAudioText, so the wording
    // is checked independently of that helper.
    const Case cases[] = {
        {"mixer device absent", [&] { system->removeDevice(mixerDevice()); },
            [&] { system->addDevice(mixerDefinition); }, "Mixer-Gerät nicht verfügbar."},
        {"mixer rate unsupported", [&] { system->setNominalSampleRate(mixerDevice(), 96000); },
            [&] { system->setNominalSampleRate(mixerDevice(), 48000); },
            "Audioformat des Mixer-Geräts nicht unterstützt."},
        {"mono output stream", [&] { system->setStreamFormat(outputStream(), hal::interleavedFloatFormat(48000, 1)); },
            [&] { system->setStreamFormat(outputStream(), hal::interleavedFloatFormat(48000, 2)); },
            "Audioformat des Mixer-Geräts nicht unterstützt."},
        {"mono input stream", [&] { system->setStreamFormat(inputStream(), hal::interleavedFloatFormat(48000, 1)); },
            [&] { system->setStreamFormat(inputStream(), hal::interleavedFloatFormat(48000, 2)); },
            "Audioformat des Mixer-Geräts nicht unterstützt."},
        {"mixer device read", [&] { system->failNextCalls(VirtualOperation::getPropertyData, mixerDevice(), faultC); },
            [] {}, coreAudioText(faultC)},
        {"IO procedure refused", [&] { system->failNextCalls(VirtualOperation::createIOProc, mixerDevice(), faultA); },
            [] {}, coreAudioText(faultA)},
        {"device start refused", [&] { system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultB); },
            [] {}, "Core-Audio-Fehler: -50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();

        routing.startAndReportError();

        EXPECT_EQ(routing.errorMessage(), "Audio konnte nicht gestartet werden: " + c.reason);
        EXPECT_FALSE(routing.isRunning());
        EXPECT_FALSE(routing.registration()) << "the clean-up stop removed it";

        c.repair();
        // A successful second start shows that the failed one left nothing behind that blocks it,
        // neither a registration nor a wrong running flag.
        routing.startAndReportError();
        EXPECT_TRUE(routing.isRunning());
        EXPECT_FALSE(routing.errorMessage());
        routing.stopAndReportError();
    }
}

TEST_F(MixerStartStopTest, AFailedCleanUpAddsItsLineAndKeepsTheRegistrationForTheNextStop)
{
    // Two faults for one call: the device refuses to start, and the clean-up that follows then
    // fails to remove the procedure already created.
    system->failNextCalls(VirtualOperation::startIO, mixerDevice(), faultB);
    system->failNextCalls(VirtualOperation::destroyIOProc, mixerDevice(), faultA);

    routing.startAndReportError();

    EXPECT_EQ(routing.errorMessage(),
        "Audio konnte nicht gestartet werden: Core-Audio-Fehler: -50\nAufräumen fehlgeschlagen: "
            + coreAudioText(faultA));
    EXPECT_FALSE(routing.isRunning());
    // The procedure still exists on the device, so its registration must be kept. Without it, the
    // next stop would have nothing to remove it by.
    EXPECT_TRUE(routing.registration()) << "registered, never started";

    routing.stopAndReportError();
    EXPECT_FALSE(routing.registration());
    EXPECT_FALSE(routing.errorMessage());
    startMixer();
}

TEST_F(MixerStartStopTest, AFailedDeviceStopIsReportedHalfStoppedAndTriedAgain)
{
    enum class Retry { stop, start };
    struct Case {
        const char* name;
        VirtualOperation operation;
        bool runningAfterwards; // a refused device stop leaves the flag as it was
        Retry retry;
    };
    // The flag falls once the device has stopped. A refused stopIO therefore leaves it true, while
    // a refused destroyIOProc comes later and leaves it false with the registration still present.
    // Starting again is tried only in the second situation, because a start does nothing while the
    // flag is true.
    const Case cases[] = {
        {"device stop, stopped again", VirtualOperation::stopIO, true, Retry::stop},
        {"destroy, stopped again", VirtualOperation::destroyIOProc, false, Retry::stop},
        {"destroy, started again", VirtualOperation::destroyIOProc, false, Retry::start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case that retries with a start leaves the mixer running, so each pass begins by
        // stopping whatever the previous one left.
        routing.stopAndReportError();
        runWith({}, {}, true);
        const auto ioProcID = routing.registration()->ioProcID;
        system->failNextCalls(c.operation, mixerDevice(), faultA);

        routing.stopAndReportError();

        EXPECT_EQ(routing.errorMessage(), "Audio konnte nicht beendet werden: " + coreAudioText(faultA));
        EXPECT_EQ(routing.isRunning(), c.runningAfterwards);
        ASSERT_TRUE(routing.registration());
        EXPECT_EQ(routing.registration()->ioProcID, ioProcID);
        EXPECT_FALSE(routing.monitoringOutput()) << "everything else is released";

        if (c.retry == Retry::stop) {
            routing.stopAndReportError();
            EXPECT_FALSE(routing.registration());
            EXPECT_FALSE(routing.isRunning());
        } else {
            routing.startAndReportError();
            EXPECT_TRUE(routing.isRunning());
            ASSERT_TRUE(routing.registration());
            // A different ID shows that the start did not adopt the leftover procedure but
            // registered one of its own.
            EXPECT_NE(routing.registration()->ioProcID, ioProcID);
        }
        EXPECT_FALSE(routing.errorMessage());
    }
}

TEST_F(MixerStartStopTest, AMixerDeviceThatVanishedWhileRunningStopsCleanlyAndStartsAgainOnItsReturn)
{
    runWithMicrophoneAndMonitoring();
    // The device disappears with its procedure still registered, so the stop has nothing left to
    // halt or remove there. It must count that as success and still release the capture and the
    // monitoring output.
    system->removeDevice(mixerDevice());

    routing.stopAndReportError();

    EXPECT_FALSE(routing.errorMessage()) << *routing.errorMessage();
    EXPECT_FALSE(routing.isRunning());
    EXPECT_FALSE(routing.registration()) << "the device took its procedure with it";
    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_FALSE(routing.monitoringOutput());

    system->addDevice(test::defaultDeviceDefinition(hal::kInternalMixerDeviceUID));
    // The signal belonged to the removed device, so the one added in its place is given a new one.
    system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 0.5f));
    startMixer();
    system->startRecording(mixerDevice(), 512);
    system->runCycles(mixerDevice(), 1);
    const auto mixed = system->recording(mixerDevice());
    ASSERT_EQ(mixed.size(), 2u * 512);
    EXPECT_GT(*std::max_element(mixed.begin(), mixed.end()), 0.4f) << "System Audio reaches the returned device";
}

TEST_F(MixerStartStopTest, StopGoesOnPastFailuresThrowsTheFirstAndKeepsWhatFailedToClose)
{
    struct Case {
        const char* name;
        std::optional<hal::OSStatus> capture; // the microphone's device stop
        std::optional<hal::OSStatus> mixer; // the mixer device's stop
        std::optional<hal::OSStatus> monitoring; // the headphones' device stop
        hal::OSStatus thrown;
    };
    // The rows with several faults fix the order of closing: capture, then mixer device, then
    // monitoring. Faults in the last two throw faultB, and faults in all three throw faultA,
    // whatever fails afterwards.
    const Case cases[] = {
        {"capture", faultA, {}, {}, faultA},
        {"mixer device", {}, faultB, {}, faultB},
        {"monitoring", {}, {}, faultC, faultC},
        {"mixer device and monitoring", {}, faultB, faultC, faultB},
        {"all three", faultA, faultB, faultC, faultA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runWithMicrophoneAndMonitoring();
        // runWithMicrophoneAndMonitoring can return early on a failed check, so the capture is
        // confirmed before its stop is made to fail.
        ASSERT_TRUE(routing.hardwareInputs().contains(std::string(kMicrophone)));
        if (c.capture)
            system->failNextCalls(VirtualOperation::stopIO, system.device(kMicrophone), *c.capture);
        if (c.mixer)
            system->failNextCalls(VirtualOperation::stopIO, mixerDevice(), *c.mixer);
        if (c.monitoring)
            system->failNextCalls(VirtualOperation::stopIO, system.device(kHeadphones), *c.monitoring);

        EXPECT_EQ(thrownStatus([&] { routing.stop(); }), c.thrown);

        // This and the next three lines state one rule: a resource is still held exactly when its
        // own stop failed. One that closed is gone even if another failed before it.
        EXPECT_EQ(routing.hardwareInputs().contains(std::string(kMicrophone)), c.capture.has_value());
        EXPECT_EQ(routing.registration().has_value(), c.mixer.has_value());
        EXPECT_EQ(routing.isRunning(), c.mixer.has_value());
        EXPECT_EQ(routing.monitoringOutput() != nullptr, c.monitoring.has_value());

        // What failed to close is closed by the next stop.
        EXPECT_EQ(thrownStatus([&] { routing.stop(); }), 0);
        EXPECT_TRUE(routing.hardwareInputs().empty());
        EXPECT_FALSE(routing.registration());
        EXPECT_FALSE(routing.monitoringOutput());
    }
}

TEST_F(MixerStartStopTest, StopWithNothingRunningSucceedsAndClearsAnOldMessage)
{
    // A refusal is a simple way to get an error message without ever having started the mixer.
    system->setPermissionAnswer(PermissionAnswer::deny);
    routing.startWithPermission();
    settle();
    ASSERT_TRUE(routing.errorMessage());

    EXPECT_EQ(thrownStatus([&] { routing.stop(); }), 0);
    EXPECT_TRUE(routing.errorMessage()) << "stop itself reports nothing";
    routing.stopAndReportError();

    EXPECT_FALSE(routing.errorMessage());
    EXPECT_FALSE(routing.isRunning());
    // One signal for the refusal's message and one for clearing it. The bare stop() in between
    // adds none, since it passes failures on by throwing and leaves the message to
    // stopAndReportError.
    EXPECT_EQ(heard.errorMessage, 2);
}

// What a start rebuilds and what a restart keeps.

TEST_F(MixerStartStopTest, StartRegistersABareContextWhateverWasConfiguredBefore)
{
    // Sets up everything the following start has to leave out: a reader, a monitoring tap and the
    // controls of one strip.
    runWithMicrophoneAndMonitoring();
    ASSERT_EQ(context()->readers.size(), 1u);
    ASSERT_TRUE(context()->monitorTap);
    ASSERT_EQ(routing.hardwareControls().size(), 1u);
    routing.stopAndReportError();
    const auto kept = routing.mixerControls();
    EXPECT_TRUE(kept) << "kept after the stop";
    EXPECT_EQ(routing.hardwareControls().size(), 1u) << "until the next start";

    startMixer();

    EXPECT_TRUE(context()->readers.empty());
    EXPECT_FALSE(context()->monitorTap);
    EXPECT_FALSE(context()->pitch);
    EXPECT_EQ(context()->sampleRate, 48000.0);
    EXPECT_NE(routing.mixerControls(), kept);
    EXPECT_EQ(context()->controls, routing.mixerControls());
    ASSERT_TRUE(context()->outputMeter);
    // The output meter and the System Audio controls are separate records. If they were the same,
    // the level of one source would be mixed up with that of the sum.
    EXPECT_NE(context()->outputMeter, routing.mixerControls());
    EXPECT_TRUE(routing.hardwareControls().empty());
    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_FALSE(routing.monitoringOutput());
    // The strips are settings and survive the start, while the readers and controls built from
    // them do not. That is why updating the devices below is enough to get the reader back.
    EXPECT_EQ(routing.hardwareSettings(), (std::vector{strip("mic", kMicrophone, 0, 0)})) << "the strips stay";

    // The window's follow-up calls bring them back.
    routing.updateHardwareInputs({input(kMicrophone)});
    routing.updateMonitoringOutput(output(kHeadphones), false);
    EXPECT_EQ(context()->readers.size(), 1u);
    EXPECT_TRUE(context()->monitorTap);
}

TEST_F(MixerStartStopTest, TheOutputMeterAndItsClipSurviveEveryRestart)
{
    struct Case {
        const char* name;
        std::function<void()> restart;
    };
    // Each entry changes the context in a different way, and each forces a restart. They run one
    // after another on the same mixer, so the later ones also work on what the earlier ones set
    // up.
    const Case cases[] = {
        {"hardware inputs", [&] { routing.updateHardwareInputs({input(kMicrophone)}); }},
        {"strips", [&] { routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0)}); }},
        {"monitoring", [&] { routing.updateMonitoringOutput(output(kHeadphones), false); }},
        // Last: a pitch processor in the context would delay the loud block.
        {"transpose", [&] { routing.setTranspose(2); }},
    };
    startMixer();
    const auto meter = context()->outputMeter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A System Audio block above full scale raises the output clip.
        system->setInput(mixerDevice(), hal::SignalSource::sine(1000, 1.5f));
        system->runCycles(mixerDevice(), 2);
        // Silence before the restart keeps the new context from raising the clip by itself, so a
        // clip read afterwards must have been carried over.
        system->setInput(mixerDevice(), hal::SignalSource());
        ASSERT_EQ(meter->controls->clip.load(), 1);
        const auto* before = context();

        c.restart();

        ASSERT_TRUE(routing.isRunning());
        EXPECT_NE(context(), before) << "restarted";
        EXPECT_EQ(context()->outputMeter, meter);
        // Reading also lowers the clip, so the first call returns true and the second false. The
        // next pass thus begins with the clip down and has to raise it again.
        EXPECT_TRUE(routing.readMeters().outputClipped);
        EXPECT_FALSE(routing.readMeters().outputClipped) << "reported once";
    }
}

// What a window sees of isRunning: its observers compare after the current
// operation (deferred), so a restart's false and true cancel out, while a
// real start or stop is one change.
TEST_F(MixerStartStopTest, ARestartIsNoChangeOfIsRunningToAnObserverThatComparesAfterTheOperation)
{
    struct DeferredObserver {
        bool seen = false;
        bool mayHaveChanged = false;
        int changes = 0;
        // The pass an event loop would run after the operation returned.
        void compare(bool now)
        {
            // The mark is taken back before the values are compared, so it is cleared even when
            // they agree. A restart emits false and then true: the mark is set, but `now` equals
            // `seen`, and no change is counted.
            if (std::exchange(mayHaveChanged, false) && now != seen) {
                seen = now;
                ++changes;
            }
        }
    } observer;
    QObject::connect(&routing, &MixerRouting::isRunningChanged, &listener, [&] { observer.mayHaveChanged = true; });
    struct Case {
        const char* name;
        std::function<void()> operation;
        int emitted; // signals, synchronously inside the operation
        int changes; // seen by the deferred observer
    };
    // The order matters. The start comes first because the four operations after it restart only a
    // running mixer, and the stop comes last. A restart emits two signals, a real start or stop
    // one.
    const Case cases[] = {
        {"start", [&] { routing.startAndReportError(); }, 1, 1},
        {"strips", [&] { routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0)}); }, 2, 0},
        {"hardware inputs", [&] { routing.updateHardwareInputs({input(kMicrophone)}); }, 2, 0},
        {"monitoring", [&] { routing.updateMonitoringOutput(output(kHeadphones), false); }, 2, 0},
        {"transpose", [&] { routing.setTranspose(2); }, 2, 0},
        {"stop", [&] { routing.stopAndReportError(); }, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The totals run on through the whole loop, so each case is judged by the difference it
        // makes.
        const int signalsBefore = heard.isRunning;
        const int changesBefore = observer.changes;

        c.operation();
        observer.compare(routing.isRunning());

        EXPECT_EQ(heard.isRunning - signalsBefore, c.emitted);
        EXPECT_EQ(observer.changes - changesBefore, c.changes);
        EXPECT_EQ(observer.seen, routing.isRunning());
    }
}

// Statistics lines of the mixer sources.

std::vector<std::string> mixerSourceLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);)
        if (line.starts_with("[Ovelith] Mixer-Quelle "))
            lines.push_back(line);
    return lines;
}

// Rebuilds the expected line from the reader's own counters. `position` counts from 1, so the
// first reader of the context is number 1.
std::string statisticsLine(int position, const HardwareMixReader& reader)
{
    return "[Ovelith] Mixer-Quelle " + std::to_string(position) + ": " + std::to_string(reader.readFrames)
        + " Frames gelesen, " + std::to_string(reader.missingFrames) + " Frames gefehlt, Leseaufrufe: "
        + std::to_string(reader.readCalls) + ", davon mit Unterlauf: " + std::to_string(reader.underrunCalls)
        + ", erster/letzter Unterlauf bei Aufruf: " + std::to_string(reader.firstUnderrunCall) + "/"
        + std::to_string(reader.lastUnderrunCall);
}

TEST_F(MixerStartStopTest, TearingDownAContextPrintsOneLinePerReaderInReaderOrder)
{
    struct Case {
        const char* name;
        std::function<void()> tearDown;
    };
    const Case cases[] = {
        {"stop", [&] { routing.stopAndReportError(); }},
        {"restart", [&] { routing.setTranspose(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runWith(
            {strip("mic", kMicrophone, 0, 0), strip("interface", kInterface, 0, 1)}, {kMicrophone, kInterface}, false);
        // Two rows use two captured devices: the readers come in UID order.
        const auto readers = context()->readers;
        ASSERT_EQ(readers.size(), 2u);
        // The strips were given with the microphone first, so finding the 96000 Hz device at index
        // 0 shows that the order comes from the UIDs and not from the strips.
        ASSERT_EQ(readers[0]->source.format.mSampleRate, 96000.0) << "the interface first";
        // Lets the virtual clock run for a tenth of a second, so that the counters move and the
        // lines do not consist of zeros only.
        system->advance(0.1);
        ASSERT_GT(readers[0]->readCalls, 0u);
        ASSERT_GT(readers[1]->readFrames, 0u);

        // Capturing begins only now, because setting up the strips and inputs restarts the mixer
        // too and could print lines of its own.
        testing::internal::CaptureStdout();
        c.tearDown();
        const auto printed = testing::internal::GetCapturedStdout();

        EXPECT_EQ(
            mixerSourceLines(printed), (std::vector{statisticsLine(1, *readers[0]), statisticsLine(2, *readers[1])}))
            << printed;
        // Needed by the restart case, which leaves the mixer running. It comes after the
        // comparison, so the lines printed by this stop are not part of it.
        routing.stopAndReportError();
    }
}

TEST_F(MixerStartStopTest, TearingDownAContextWithoutReadersPrintsNothing)
{
    // The strip is configured but its device is not handed over, so the running context has no
    // reader.
    runWith({strip("mic", kMicrophone, 0, 0)}, {}, false);
    ASSERT_TRUE(context()->readers.empty());
    system->advance(0.1);

    testing::internal::CaptureStdout();
    routing.stopAndReportError();
    // The entire output is compared here, without the filter used above, so any line at all would
    // fail the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Main thread only.

TEST_F(MixerStartStopTest, AnOperationOffTheMainThreadStopsTheProgramWithItsName)
{
    // In a build without the checks, the calls would simply run on the other thread and nothing
    // would stop the program.
    if (!hal::threadChecksEnabled)
        GTEST_SKIP() << "no thread checks in this build";
    // Wraps a call so that it runs on another thread when the returned function is invoked. The
    // parameter is a plain function pointer, so the lambdas passed in must not capture anything
    // and get the routing object as their argument.
    const auto offTheMainThread = [this](void (*call)(MixerRouting&)) {
        return [this, call] { test::onAnotherThread([this, call] { call(routing); }); };
    };
    // Each entry holds a label, the call and the text expected when the program stops. The text
    // names the method that was called, so the check has to sit in each public operation itself
    // and not only in a helper they share.
    test::expectEachStopsTheProgram({
        {"start", offTheMainThread([](MixerRouting& r) { r.start(); }),
            "MixerRouting::start: called off the main thread"},
        {"stop", offTheMainThread([](MixerRouting& r) { r.stop(); }), "MixerRouting::stop: called off the main thread"},
        {"gain", offTheMainThread([](MixerRouting& r) { r.setSystemGainDB(-6); }),
            "MixerRouting::setSystemGainDB: called off the main thread"},
        {"inputs", offTheMainThread([](MixerRouting& r) { r.updateHardwareInputs({}); }),
            "MixerRouting::updateHardwareInputs: called off the main thread"},
        {"transpose", offTheMainThread([](MixerRouting& r) { r.setTranspose(2); }),
            "MixerRouting::setTranspose: called off the main thread"},
        {"meters", offTheMainThread([](MixerRouting& r) { r.readMeters(); }),
            "MixerRouting::readMeters: called off the main thread"},
    });
}

} // namespace
