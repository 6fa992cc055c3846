// The hardware strips of the routing engine on the virtual system's manual
// clock: which strip changes restart the mixer and which reach the control
// records live, how the readers are built from strips and captures (one per
// captured device, ordered by UID, routes in strip order, a converter only
// for another rate), how the captures follow the chosen devices (one per UID,
// companion devices ignored, a device back under a new id), every line of
// the hardware message, a strip actually heard in the mix until it is
// muted, and the mixer back as it was after the audio server restarted.

#include "tests/routing/RoutingFixture.h"

#include "engine/InputSampleRateConverter.h"
#include "platform/Status.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace ovelith;
using hal::VirtualOperation;
using test::coreAudioText;
using test::deviceDefinition;
using test::faultA;
using test::faultB;
using test::faultC;
using test::kHeadphones;
using test::kInterface;
using test::kMicrophone;

constexpr std::string_view kMicrophoneName = "Virtuelles Mikrofon";
constexpr std::string_view kInterfaceName = "Virtuelles Interface";
// A stereo input at the mixer's own rate; deviceDefinition names it by its UID.
constexpr std::string_view kUsb = "virtual-usb";

HardwareStripConfiguration strip(std::string id, std::string_view uid, std::uint32_t left, std::uint32_t right,
    double gainDB = 0, bool muted = false)
{
    return {std::move(id), std::string(uid), left, right, gainDB, muted};
}

class HardwareStripsTest : public test::RoutingFixture {
protected:
    HardwareStripsTest()
    {
        // Every start and every restart turns isRunning true once.
        QObject::connect(&routing, &MixerRouting::isRunningChanged, [this] {
            if (routing.isRunning())
                ++runs;
        });
    }

    // Starts the mixer and hands over strips and devices as the window does
    // after a start.
    void run(std::vector<HardwareStripConfiguration> strips, const std::vector<std::string_view>& uids)
    {
        startMixer();
        routing.configureHardwareStrips(std::move(strips));
        routing.updateHardwareInputs(inputs(uids));
    }

    static std::vector<AudioInputDevice> inputs(const std::vector<std::string_view>& uids)
    {
        std::vector<AudioInputDevice> devices;
        for (const auto uid : uids)
            devices.push_back(input(uid));
        return devices;
    }

    hal::AudioObjectID addUsbInput()
    {
        return system->addDevice(deviceDefinition(std::string(kUsb), 48000, 512, 2, 0));
    }

    QVMixerControls& record(const std::string& id) const { return *routing.hardwareControls().at(id)->controls.get(); }

    const HardwareInputCapture* capture(std::string_view uid) const
    {
        const auto found = routing.hardwareInputs().find(std::string(uid));
        return found == routing.hardwareInputs().end() ? nullptr : found->second.get();
    }

    // The UID of each reader of the running context, in reader order, found
    // by the ring it reads.
    std::vector<std::string> readerUIDs() const
    {
        std::vector<std::string> uids;
        if (!context())
            return uids;
        for (const auto& reader : context()->readers) {
            std::string uid = "?";
            for (const auto& [key, owner] : routing.hardwareInputs())
                if (owner->context() && owner->context()->ring == reader->source.ring)
                    uid = key;
            uids.push_back(uid);
        }
        return uids;
    }

    const HardwareMixReader& readerOf(std::string_view uid) const
    {
        const auto uids = readerUIDs();
        const auto found = std::find(uids.begin(), uids.end(), uid);
        EXPECT_NE(found, uids.end()) << uid;
        return *context()->readers.at(std::min<std::size_t>(found - uids.begin(), uids.size() - 1));
    }

    // "id left/right" of each route of a reader, in route order; the id is
    // that of the strip whose record the route mixes through.
    std::vector<std::string> routeIDs(const HardwareMixReader& reader) const
    {
        std::vector<std::string> ids;
        for (const auto& route : reader.routes.value_or(std::vector<HardwareChannelRoute>{})) {
            std::string id = "?";
            for (const auto& [key, controls] : routing.hardwareControls())
                if (controls == route.controls)
                    id = key;
            ids.push_back(id + " " + std::to_string(route.left) + "/" + std::to_string(route.right));
        }
        return ids;
    }

    int runs = 0;
};

// Gain and mute.

TEST_F(HardwareStripsTest, GainAndMuteReachTheRecordsAtOnceWithoutARestart)
{
    run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1)}, {kMicrophone, kInterface});
    const auto* running = context();
    const int runsBefore = runs;
    const auto micRecord = routing.hardwareControls().at("mic");
    ASSERT_EQ(record("mic").targetGain.load(), 1.0f);
    ASSERT_EQ(record("pair").enabled.load(), 1u);

    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0, -12), strip("pair", kInterface, 0, 1, 6, true)});

    EXPECT_EQ(context(), running) << "no restart for gain and mute";
    EXPECT_EQ(runs, runsBefore);
    EXPECT_EQ(routing.hardwareControls().at("mic"), micRecord) << "the same record carries on";
    EXPECT_EQ(record("mic").targetGain.load(), 0.25118864f);
    EXPECT_EQ(record("mic").enabled.load(), 1u);
    EXPECT_EQ(record("pair").targetGain.load(), 1.9952623f);
    EXPECT_EQ(record("pair").enabled.load(), 0u);

    // A non-finite gain leaves the record's gain; the switch still follows.
    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0, std::numeric_limits<double>::quiet_NaN(), true),
        strip("pair", kInterface, 0, 1, 6)});
    EXPECT_EQ(context(), running);
    EXPECT_EQ(record("mic").targetGain.load(), 0.25118864f);
    EXPECT_EQ(record("mic").enabled.load(), 0u);
    EXPECT_EQ(record("pair").enabled.load(), 1u);
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

TEST_F(HardwareStripsTest, OnlyAChangeOfStructureRestartsTheMixer)
{
    const std::vector base{strip("a", kInterface, 0, 0), strip("b", kInterface, 2, 3)};
    struct Case {
        const char* name;
        std::vector<HardwareStripConfiguration> strips;
        bool restarts;
    };
    const Case cases[] = {
        {"gain and mute only", {strip("a", kInterface, 0, 0, -20, true), strip("b", kInterface, 2, 3, 3)}, false},
        {"right channel 0 to 1", {strip("a", kInterface, 0, 1), strip("b", kInterface, 2, 3)}, true},
        {"left channel", {strip("a", kInterface, 1, 0), strip("b", kInterface, 2, 3)}, true},
        {"the two strips reordered", {strip("b", kInterface, 2, 3), strip("a", kInterface, 0, 0)}, true},
        {"another device", {strip("a", kMicrophone, 0, 0), strip("b", kInterface, 2, 3)}, true},
        {"another id", {strip("c", kInterface, 0, 0), strip("b", kInterface, 2, 3)}, true},
        {"a strip added", {strip("a", kInterface, 0, 0), strip("b", kInterface, 2, 3), strip("c", kMicrophone, 0, 0)},
            true},
        {"a strip removed", {strip("a", kInterface, 0, 0)}, true},
    };
    run(base, {kInterface, kMicrophone});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routing.configureHardwareStrips(base);
        const auto* running = context();
        const int runsBefore = runs;

        routing.configureHardwareStrips(c.strips);

        EXPECT_EQ(routing.hardwareSettings(), c.strips);
        EXPECT_EQ(context() != running, c.restarts);
        EXPECT_EQ(runs - runsBefore, c.restarts ? 1 : 0);
        EXPECT_TRUE(routing.isRunning());
    }
}

TEST_F(HardwareStripsTest, AStructuralChangeWhileStoppedIsOnlyStored)
{
    // A message from the last run, to show that the stored change keeps it.
    system->failNextCalls(VirtualOperation::startIO, system.device(kMicrophone), faultA);
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    const auto message = routing.hardwareInputErrorMessage();
    ASSERT_TRUE(message);
    routing.stopAndReportError();
    const int runsBefore = runs;

    const std::vector strips{strip("pair", kInterface, 0, 1), strip("mic", kMicrophone, 0, 0)};
    routing.configureHardwareStrips(strips);

    EXPECT_EQ(routing.hardwareSettings(), strips);
    EXPECT_FALSE(routing.isRunning());
    EXPECT_FALSE(routing.registration());
    EXPECT_EQ(runs, runsBefore);
    EXPECT_EQ(routing.hardwareInputErrorMessage(), message);
    EXPECT_TRUE(routing.hardwareControls().empty()) << "no record without a context";
}

// Building the readers.

TEST_F(HardwareStripsTest, ReadersFollowTheCapturesByUIDAndRoutesFollowTheStrips)
{
    // The strips and the devices in an order that is neither the UIDs' nor
    // each other's; "usb" has no capture.
    run({strip("mic", kMicrophone, 0, 0), strip("right", kInterface, 1, 1), strip("usb", kUsb, 0, 1),
            strip("left", kInterface, 0, 0)},
        {kMicrophone, kInterface});

    ASSERT_EQ(routing.hardwareInputs().size(), 2u) << "one capture per device";
    EXPECT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kInterface), std::string(kMicrophone)}));

    const auto& interface = readerOf(kInterface);
    EXPECT_EQ(routeIDs(interface), (std::vector<std::string>{"right 1/1", "left 0/0"}));
    ASSERT_TRUE(interface.routes);
    ASSERT_EQ(interface.routes->size(), 2u);
    EXPECT_NE((*interface.routes)[0].controls, (*interface.routes)[1].controls) << "each strip its own record";
    EXPECT_EQ(interface.controls, (*interface.routes)[0].controls);
    EXPECT_EQ(interface.source.format.mChannelsPerFrame, 4u);
    EXPECT_EQ(routeIDs(readerOf(kMicrophone)), (std::vector<std::string>{"mic 0/0"}));

    EXPECT_EQ(routing.hardwareControls().size(), 3u);
    EXPECT_FALSE(routing.hardwareControls().contains("usb")) << "a strip without a capture gets no record";
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

TEST_F(HardwareStripsTest, ACaptureWithoutStripsGetsNoReaderAndAStripJoinsOnceItsDeviceIsCaptured)
{
    run({strip("mic", kMicrophone, 0, 0, -12, true)}, {kMicrophone, kInterface});
    EXPECT_EQ(routing.hardwareInputs().size(), 2u);
    EXPECT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kMicrophone)}));
    // Created from the strip: switched off, at the strip's gain.
    EXPECT_EQ(record("mic").enabled.load(), 0u);
    EXPECT_EQ(record("mic").targetGain.load(), 0.25118864f);

    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0, -12, true), strip("pair", kInterface, 0, 1)});
    EXPECT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kInterface), std::string(kMicrophone)}));
}

TEST_F(HardwareStripsTest, OnlyACaptureAtAnotherRateGetsASampleRateConverter)
{
    addUsbInput();
    run({strip("mic", kMicrophone, 0, 0), strip("usb", kUsb, 0, 1)}, {kUsb, kMicrophone});

    ASSERT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kMicrophone), std::string(kUsb)}));
    const auto& microphone = readerOf(kMicrophone);
    EXPECT_EQ(microphone.source.format.mSampleRate, 44100);
    ASSERT_TRUE(microphone.sampleRateConverter);
    EXPECT_EQ(microphone.sampleRateConverter->outputFormat.mSampleRate, 48000);
    EXPECT_EQ(readerOf(kUsb).source.format.mSampleRate, 48000);
    EXPECT_FALSE(readerOf(kUsb).sampleRateConverter);
}

// Captures.

TEST_F(HardwareStripsTest, UpdatingWhileStoppedDoesNothingAndKeepsTheMessage)
{
    system->failNextCalls(VirtualOperation::startIO, system.device(kMicrophone), faultA);
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    const auto message = routing.hardwareInputErrorMessage();
    ASSERT_EQ(message, std::string(kMicrophoneName) + ": " + coreAudioText(faultA));
    routing.stopAndReportError();

    routing.updateHardwareInputs(inputs({kMicrophone, kInterface}));

    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_FALSE(routing.isRunning());
    EXPECT_EQ(routing.hardwareInputErrorMessage(), message);
}

TEST_F(HardwareStripsTest, CompanionDevicesAreNeverCaptured)
{
    run({strip("mic", kMicrophone, 0, 0)}, {hal::kSystemAudioDeviceUID, kMicrophone, hal::kInternalMixerDeviceUID});

    ASSERT_EQ(routing.hardwareInputs().size(), 1u);
    EXPECT_TRUE(capture(kMicrophone));
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

TEST_F(HardwareStripsTest, ACaptureCarriesOverAndADeviceBackUnderANewIdGetsANewOne)
{
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    const auto first = routing.hardwareInputs().at(std::string(kMicrophone));
    ASSERT_TRUE(first->isRunning());

    routing.updateHardwareInputs(inputs({kMicrophone}));
    EXPECT_EQ(routing.hardwareInputs().at(std::string(kMicrophone)), first);

    const auto newID = system->reconnectDevice(system.device(kMicrophone));
    routing.updateHardwareInputs(inputs({kMicrophone}));

    ASSERT_EQ(routing.hardwareInputs().size(), 1u);
    const auto& second = routing.hardwareInputs().at(std::string(kMicrophone));
    EXPECT_NE(second, first);
    EXPECT_EQ(second->device.id, newID);
    EXPECT_TRUE(second->isRunning());
    EXPECT_FALSE(first->unit()) << "the old capture was closed";
    EXPECT_EQ(readerOf(kMicrophone).source.ring, second->context()->ring);
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

// A device whose input stream reports no channel. The capture refuses such a
// device when it starts (-10868), before it could run with a zero-channel
// format, so the line is that of a failed start.
TEST_F(HardwareStripsTest, ADeviceWithoutInputChannelsLeavesNoCapture)
{
    startMixer();
    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0)});
    const auto microphone = input(kMicrophone);
    const auto stream = system->streamIDs(microphone.id, hal::kAudioObjectPropertyScopeInput).at(0);
    system->setStreamFormat(stream, hal::interleavedFloatFormat(44100, 0));

    routing.updateHardwareInputs({microphone});

    EXPECT_EQ(routing.hardwareInputErrorMessage(),
        std::string(kMicrophoneName) + ": " + coreAudioText(hal::kAudioUnitErr_FormatNotSupported));
    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_TRUE(routing.hardwareControls().empty());
    EXPECT_TRUE(routing.isRunning());
}

TEST_F(HardwareStripsTest, AnEmptyListClosesEveryCaptureAndClearsTheMessage)
{
    system->failNextCalls(VirtualOperation::startIO, system.device(kInterface), faultA);
    run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1)}, {kMicrophone, kInterface});
    ASSERT_TRUE(routing.hardwareInputErrorMessage());
    const auto microphone = routing.hardwareInputs().at(std::string(kMicrophone));
    const auto* running = context();
    const int runsBefore = runs;

    routing.updateHardwareInputs({});

    EXPECT_TRUE(routing.hardwareInputs().empty());
    EXPECT_FALSE(microphone->unit());
    EXPECT_EQ(runs - runsBefore, 1);
    ASSERT_NE(context(), running);
    EXPECT_TRUE(context()->readers.empty());
    EXPECT_TRUE(routing.isRunning());
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

// Failures.

TEST_F(HardwareStripsTest, AFailedCloseOfAnUnwantedDeviceKeepsItsCaptureUntilAnotherTry)
{
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    const auto microphone = routing.hardwareInputs().at(std::string(kMicrophone));
    system->failNextCalls(VirtualOperation::stopIO, system.device(kMicrophone), faultA);
    const int runsBefore = runs;

    routing.updateHardwareInputs(inputs({kInterface}));

    EXPECT_EQ(routing.hardwareInputErrorMessage(), std::string(kMicrophoneName) + ": " + coreAudioText(faultA));
    EXPECT_EQ(routing.hardwareInputs().at(std::string(kMicrophone)), microphone);
    EXPECT_TRUE(capture(kInterface) && capture(kInterface)->isRunning());
    EXPECT_EQ(runs - runsBefore, 1) << "the mixer is restarted all the same";

    routing.updateHardwareInputs(inputs({kInterface}));
    EXPECT_FALSE(capture(kMicrophone));
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

TEST_F(HardwareStripsTest, AFailedStartIsReportedAndItsCaptureRemoved)
{
    struct Case {
        const char* name;
        std::optional<VirtualOperation> fault; // absent: the device is gone
        hal::OSStatus status;
    };
    const Case cases[] = {
        {"no IO procedure", VirtualOperation::createIOProc, faultA},
        {"the device does not start", VirtualOperation::startIO, faultB},
        {"the device was removed", std::nullopt, hal::kAudioHardwareBadObjectError},
    };
    // The removal comes last: the microphone does not come back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1)}, {});
        const auto devices = inputs({kMicrophone, kInterface});
        if (c.fault)
            system->failNextCalls(*c.fault, system.device(kMicrophone), c.status);
        else
            system->removeDevice(system.device(kMicrophone));

        routing.updateHardwareInputs(devices);

        EXPECT_EQ(routing.hardwareInputErrorMessage(), std::string(kMicrophoneName) + ": " + coreAudioText(c.status));
        EXPECT_FALSE(capture(kMicrophone));
        EXPECT_TRUE(capture(kInterface) && capture(kInterface)->isRunning()) << "the next device is tried";
        EXPECT_TRUE(routing.isRunning());
        EXPECT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kInterface)}));

        // The grown mixer cycle makes the captures anew: the failed device is
        // tried again, and its line stays for as long as it is not captured.
        system->setBufferFrameSize(mixerDevice(), 2048);
        system->advance(0.1);
        routing.checkOutputConfiguration();
        EXPECT_EQ(routing.hardwareInputErrorMessage().has_value(), capture(kMicrophone) == nullptr);
        system->setBufferFrameSize(mixerDevice(), 512);
        routing.stopAndReportError();
    }
}

TEST_F(HardwareStripsTest, AFailedCleanUpAfterAFailedStartKeepsTheCapture)
{
    startMixer();
    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0)});
    // The start fails after the IO procedure was made; the close that
    // follows cannot destroy it.
    system->failNextCalls(VirtualOperation::startIO, system.device(kMicrophone), faultA);
    system->failNextCalls(VirtualOperation::destroyIOProc, system.device(kMicrophone), faultB);

    routing.updateHardwareInputs(inputs({kMicrophone}));

    EXPECT_EQ(routing.hardwareInputErrorMessage(),
        std::string(kMicrophoneName) + ": " + coreAudioText(faultA) + "\n" + std::string(kMicrophoneName)
            + ": Aufräumen fehlgeschlagen: " + coreAudioText(faultB));
    ASSERT_TRUE(capture(kMicrophone));
    EXPECT_FALSE(capture(kMicrophone)->isRunning());
    EXPECT_TRUE(context()->readers.empty()) << "a capture that does not run gets no reader";
    EXPECT_TRUE(routing.isRunning());
}

TEST_F(HardwareStripsTest, AFailedRestartAfterTheUpdatesStopsTheMixer)
{
    struct Case {
        const char* name;
        VirtualOperation fault;
    };
    const Case cases[] = {
        {"no new IO procedure", VirtualOperation::createIOProc},
        {"the new IO procedure does not start", VirtualOperation::startIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
        const auto microphone = routing.hardwareInputs().at(std::string(kMicrophone));
        system->failNextCalls(c.fault, mixerDevice(), faultA);

        routing.updateHardwareInputs(inputs({kMicrophone, kInterface}));

        EXPECT_EQ(
            routing.hardwareInputErrorMessage(), "Mixer konnte nicht aktualisiert werden: " + coreAudioText(faultA));
        EXPECT_FALSE(routing.isRunning());
        EXPECT_FALSE(routing.registration());
        EXPECT_TRUE(routing.hardwareInputs().empty());
        EXPECT_FALSE(microphone->unit());
        EXPECT_FALSE(routing.errorMessage()) << "the stop of the hardware update reports nothing there";
    }
}

TEST_F(HardwareStripsTest, AFailedStopAfterAFailedRestartIsAppended)
{
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    system->failNextCalls(VirtualOperation::createIOProc, mixerDevice(), faultA);
    system->failNextCalls(VirtualOperation::stopIO, system.device(kMicrophone), faultB);

    routing.updateHardwareInputs(inputs({kMicrophone, kInterface}));

    EXPECT_EQ(routing.hardwareInputErrorMessage(),
        "Mixer konnte nicht aktualisiert werden: " + coreAudioText(faultA)
            + "\nAufräumen fehlgeschlagen: " + coreAudioText(faultB));
    EXPECT_FALSE(routing.isRunning());
    EXPECT_FALSE(routing.registration());
    EXPECT_TRUE(capture(kMicrophone)) << "the capture whose close failed stays";
}

TEST_F(HardwareStripsTest, SeveralFailingDevicesAreReportedTogetherInOrder)
{
    addUsbInput();
    run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1), strip("usb", kUsb, 0, 1)}, {kMicrophone});
    system->failNextCalls(VirtualOperation::stopIO, system.device(kMicrophone), faultA);
    system->failNextCalls(VirtualOperation::startIO, system.device(kUsb), faultB);
    system->failNextCalls(VirtualOperation::createIOProc, system.device(kInterface), faultC);

    // The usb device first: its line comes before the interface's.
    routing.updateHardwareInputs(inputs({kUsb, kInterface}));

    EXPECT_EQ(routing.hardwareInputErrorMessage(),
        std::string(kMicrophoneName) + ": " + coreAudioText(faultA) + "\n" + std::string(kUsb) + ": "
            + coreAudioText(faultB) + "\n" + std::string(kInterfaceName) + ": " + coreAudioText(faultC));
    EXPECT_TRUE(capture(kMicrophone));
    EXPECT_FALSE(capture(kUsb));
    EXPECT_FALSE(capture(kInterface));
    EXPECT_TRUE(routing.isRunning());
}

TEST_F(HardwareStripsTest, AFailedRestartOfTheStripsReplacesTheMessageWithItsDescription)
{
    struct Case {
        const char* name;
        VirtualOperation fault;
        hal::AudioObjectPropertySelector selector;
        bool keepsRunning; // the failure came before the old procedure was stopped
    };
    const Case cases[] = {
        {"the new context cannot be built", VirtualOperation::getPropertyData, hal::kAudioDevicePropertyBufferFrameSize,
            true},
        {"no new IO procedure", VirtualOperation::createIOProc, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two lines from a failed update, both to be replaced.
        system->failNextCalls(VirtualOperation::startIO, system.device(kInterface), faultB);
        system->failNextCalls(VirtualOperation::destroyIOProc, system.device(kInterface), faultC);
        run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1)}, {kMicrophone, kInterface});
        ASSERT_NE(routing.hardwareInputErrorMessage().value_or("").find('\n'), std::string::npos);
        const auto* running = context();
        system->failNextCalls(c.fault, mixerDevice(), faultA, c.selector);

        routing.configureHardwareStrips({strip("pair", kInterface, 0, 1)});

        EXPECT_EQ(routing.hardwareInputErrorMessage(), coreAudioText(faultA));
        EXPECT_EQ(routing.isRunning(), c.keepsRunning);
        EXPECT_EQ(context() == running, c.keepsRunning);
        EXPECT_EQ(routing.registration().has_value(), c.keepsRunning);
        EXPECT_TRUE(capture(kMicrophone)) << "no stop: the captures stay";
        EXPECT_TRUE(routing.hardwareControls().contains("mic")) << "a failed change drops no record";
        routing.stopAndReportError();
    }
}

TEST_F(HardwareStripsTest, AFailedRestartOfTheStripsIsTriedAgainWithTheSameList)
{
    run({strip("mic", kMicrophone, 0, 0), strip("pair", kInterface, 0, 1)}, {kMicrophone, kInterface});
    const std::vector changed{strip("pair", kInterface, 0, 1)};
    system->failNextCalls(
        VirtualOperation::getPropertyData, mixerDevice(), faultA, hal::kAudioDevicePropertyBufferFrameSize);
    routing.configureHardwareStrips(changed);
    ASSERT_EQ(routing.hardwareInputErrorMessage(), coreAudioText(faultA));
    const auto* running = context();
    ASSERT_EQ(readerUIDs().size(), 2u) << "the old context still mixes both devices";

    routing.configureHardwareStrips(changed);

    EXPECT_NE(context(), running) << "the same list again restarts";
    EXPECT_EQ(readerUIDs(), (std::vector<std::string>{std::string(kInterface)}));
    EXPECT_FALSE(routing.hardwareControls().contains("mic"));
    const auto* retried = context();
    routing.configureHardwareStrips(changed);
    EXPECT_EQ(context(), retried) << "once it succeeded, the same list changes nothing";
}

TEST_F(HardwareStripsTest, AStripDroppedByAStructuralChangeLosesItsRecordAndItsClips)
{
    // +20 dB on the interface's tones of 0.2: both strips clip at once.
    run({strip("a", kInterface, 0, 0, 20), strip("b", kInterface, 1, 1, 20)}, {kInterface});
    const auto kept = routing.hardwareControls().at("b");
    system->advance(0.1);
    ASSERT_TRUE(record("a").clip.load());
    ASSERT_TRUE(record("b").clip.load());

    routing.configureHardwareStrips({strip("b", kInterface, 1, 1, 20)});

    EXPECT_FALSE(routing.hardwareControls().contains("a"));
    EXPECT_EQ(routing.hardwareControls().at("b"), kept);
    EXPECT_EQ(routing.readMeters().clippedStripIDs, (std::set<std::string>{"b"}));
}

// The mix.

// What a steady microphone strip loses across a structural change elsewhere,
// in the 3 s after it on the manual clock: frames its reader asked for and
// the ring could not deliver, and frames of the mix that came out silent
// (System Audio is silent and every other strip muted, so silence is the
// microphone lost).
TEST_F(HardwareStripsTest, AStructuralChangeElsewhereDropsNoFrameOfAnUnchangedStrip)
{
    constexpr std::size_t frames = 3 * 48000;
    const auto microphone = strip("mic", kMicrophone, 0, 0);
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"a strip on another device",
            [&] {
                routing.configureHardwareStrips({microphone, strip("pair", kInterface, 0, 1, 0, true)});
                routing.updateHardwareInputs(inputs({kMicrophone, kInterface}));
            }},
        {"a second strip on the same device",
            [&] {
                routing.configureHardwareStrips({microphone, strip("muted", kMicrophone, 0, 0, 0, true)});
            }},
        {"monitoring switched on", [&] { routing.updateMonitoringOutput(output(kHeadphones), false); }},
        {"transpose", [&] { routing.setTranspose(3); }},
    };
    system->setInput(mixerDevice(), hal::SignalSource()); // System Audio silent
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routing.stopAndReportError();
        routing.setTranspose(0);
        run({microphone}, {kMicrophone});
        // Past the reader's first fill, at a phase of the two clocks where a
        // fresh converter comes up short in each case.
        system->advance(1.005);
        const HardwareMixReader* before = &readerOf(kMicrophone);
        const std::uint64_t missingBefore = before->missingFrames;
        const auto running = routing.registration()->ioProcID;

        c.change();
        ASSERT_TRUE(routing.registration());
        ASSERT_NE(routing.registration()->ioProcID, running) << "the change restarted the mixer";
        system->startRecording(mixerDevice(), frames);
        system->advance(3.1);

        const HardwareMixReader& after = readerOf(kMicrophone);
        EXPECT_EQ(after.missingFrames - (&after == before ? missingBefore : 0), 0u)
            << after.underrunCalls << " short reads";
        const auto heard = system->recording(mixerDevice());
        ASSERT_EQ(heard.size(), 2 * frames);
        // The tone crosses zero exactly now and then: a lost frame is one of
        // a run of at least two silent frames.
        std::size_t silent = 0;
        std::size_t run = 0;
        for (std::size_t frame = 0; frame <= frames; ++frame) {
            if (frame < frames && heard[2 * frame] == 0.0f) {
                ++run;
                continue;
            }
            silent += run >= 2 ? run : 0;
            run = 0;
        }
        EXPECT_EQ(silent, 0u) << "silent frames of the mix";
    }
}

// The internal mixer device's buffer grows (from 512 to 2048 frames, or from
// 64 to 512 where the capture's ring already holds the grown cycle) while a
// microphone strip or transposed System Audio runs: each arrives at the level
// it had before, once the once-a-second check has seen the new size, and the
// mix runs in whole cycles again rather than in blocks of the old size.
TEST_F(HardwareStripsTest, AMixerBufferThatGrowsKeepsEveryPathAtItsLevel)
{
    constexpr std::size_t frames = 48000;
    struct Case {
        const char* name;
        hal::SignalSource systemAudio;
        int semitones;
        std::vector<HardwareStripConfiguration> strips;
        double frequency; // what the mix carries
        std::uint32_t from, to; // the mixer device's buffer, frames
    };
    const Case cases[] = {
        {"a microphone strip", hal::SignalSource(), 0, {strip("mic", kMicrophone, 0, 0)}, 440, 512, 2048},
        {"transposed System Audio", hal::SignalSource::sine(500, 0.5f), 12, {}, 1000, 512, 2048},
        {"a microphone strip from a small buffer", hal::SignalSource(), 0, {strip("mic", kMicrophone, 0, 0)}, 440, 64,
            512},
    };
    const auto level = [&](double frequency) {
        system->startRecording(mixerDevice(), frames);
        system->advance(1.1);
        const auto heard = system->recording(mixerDevice());
        EXPECT_EQ(heard.size(), 2 * frames);
        return test::fitSine(test::channelSamples(heard, 2, 0), frequency, 48000, 0).amplitude;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        routing.stopAndReportError();
        system->setBufferFrameSize(mixerDevice(), c.from);
        system->setInput(mixerDevice(), c.systemAudio);
        routing.setTranspose(c.semitones);
        run(c.strips, {kMicrophone});
        system->advance(1.0);
        const double before = level(c.frequency);
        ASSERT_GT(before, 0.2);

        system->setBufferFrameSize(mixerDevice(), c.to);
        system->advance(0.5);
        routing.checkOutputConfiguration();
        system->advance(1.0);

        EXPECT_NEAR(test::decibels(level(c.frequency) / before), 0, 0.1);
        ASSERT_NE(context(), nullptr);
        EXPECT_GE(context()->blockFrames, c.to);
        EXPECT_FALSE(routing.hardwareInputErrorMessage());
        EXPECT_FALSE(routing.transposeErrorMessage());
        EXPECT_TRUE(routing.isRunning());
    }
}

TEST_F(HardwareStripsTest, AnUpdateWithTheSameDevicesRestartsNothing)
{
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    const auto* running = context();
    const int runsBefore = runs;

    routing.updateHardwareInputs(inputs({kMicrophone, hal::kSystemAudioDeviceUID}));

    EXPECT_EQ(context(), running);
    EXPECT_EQ(runs, runsBefore);
    EXPECT_FALSE(routing.hardwareInputErrorMessage());
}

TEST_F(HardwareStripsTest, TheMixCarriesAStripOnBothSidesUntilItIsMutedLive)
{
    constexpr double rate = 48000;
    constexpr std::size_t frames = 24000; // half a second recorded
    system->setInput(mixerDevice(), hal::SignalSource()); // System Audio silent
    run({strip("mic", kMicrophone, 0, 0)}, {kMicrophone});
    ASSERT_FALSE(routing.hardwareInputErrorMessage());

    // The reader falls behind the capture at its first underruns until the
    // ring holds enough; only then is the signal continuous.
    system->advance(1.0);
    system->startRecording(mixerDevice(), frames);
    system->advance(0.6); // a few cycles more than recorded
    const auto heard = system->recording(mixerDevice());
    ASSERT_EQ(heard.size(), 2 * frames);
    for (std::uint32_t channel : {0u, 1u}) {
        SCOPED_TRACE(channel);
        const auto fit = test::fitSine(test::channelSamples(heard, 2, channel), 440, rate, 0);
        // The default microphone plays 440 Hz at 0.25, mixed at 0 dB.
        EXPECT_NEAR(test::decibels(fit.amplitude / 0.25), 0, 0.01);
        EXPECT_LT(fit.thdPlusNoiseDb(), -100);
    }

    const auto* running = context();
    routing.configureHardwareStrips({strip("mic", kMicrophone, 0, 0, 0, true)});
    ASSERT_EQ(context(), running);
    system->startRecording(mixerDevice(), frames);
    system->advance(0.6); // a few cycles more than recorded
    const auto muted = system->recording(mixerDevice());
    ASSERT_EQ(muted.size(), 2 * frames);
    // A 5 ms ramp (240 frames) from the next cycle on, then silence.
    const auto peak = [&](std::size_t from, std::size_t to) {
        float largest = 0;
        for (std::size_t i = 2 * from; i < 2 * to; ++i)
            largest = std::max(largest, std::fabs(muted[i]));
        return largest;
    };
    EXPECT_GT(peak(0, 240), 0.01f) << "faded, not cut";
    EXPECT_EQ(peak(512 + 240, frames), 0.0f);
}

// The audio server restarts: every device goes away and comes back under new
// ids, in either order. The mixer, stopped by the update that found its
// device gone, starts again by itself once the device is back; the window's
// hand-over after the start brings strips and monitoring back.
TEST_F(HardwareStripsTest, TheMixerComesBackAsItWasWhenTheAudioServerReturns)
{
    const std::vector<std::string_view> returning = {kMicrophone, kHeadphones};
    struct Case {
        const char* name;
        bool mixerFirst; // else the devices of strips and monitoring come first
        std::function<void()> notice; // what sees the mixer device back
    };
    const Case cases[] = {
        {"the device-list update", true, [&] { routing.updateHardwareInputs(inputs({kMicrophone})); }},
        {"the once-a-second check", false, [&] { routing.checkOutputConfiguration(); }},
    };
    const auto microphone = strip("mic", kMicrophone, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run({microphone}, {kMicrophone});
        routing.updateMonitoringOutput(output(kHeadphones), false);
        routing.setTranspose(3);
        ASSERT_TRUE(routing.monitoringOutput());

        // Gone: the window hands over what is left.
        system->removeDevice(mixerDevice());
        for (const auto uid : returning)
            system->removeDevice(system.device(uid));
        routing.updateHardwareInputs({});
        routing.updateMonitoringOutput(std::nullopt, false);
        routing.checkOutputConfiguration();
        EXPECT_FALSE(routing.isRunning());
        EXPECT_EQ(routing.hardwareInputErrorMessage(),
            "Mixer konnte nicht aktualisiert werden: Mixer-Gerät nicht verfügbar.");

        // Back, one after the other.
        if (c.mixerFirst)
            system->addDevice(test::defaultDeviceDefinition(hal::kInternalMixerDeviceUID));
        for (const auto uid : returning)
            system->addDevice(test::defaultDeviceDefinition(uid));
        if (!c.mixerFirst) {
            routing.updateHardwareInputs(inputs({kMicrophone}));
            routing.updateMonitoringOutput(output(kHeadphones), false);
            EXPECT_FALSE(routing.isRunning()) << "no mixer device yet";
            EXPECT_TRUE(routing.hardwareInputErrorMessage()) << "still true";
            system->addDevice(test::defaultDeviceDefinition(hal::kInternalMixerDeviceUID));
        }
        system->setInput(mixerDevice(), hal::SignalSource()); // System Audio silent
        c.notice();
        ASSERT_TRUE(routing.isRunning()) << routing.hardwareInputErrorMessage().value_or("")
                                         << routing.errorMessage().value_or("");
        EXPECT_FALSE(routing.hardwareInputErrorMessage()) << *routing.hardwareInputErrorMessage();
        // The window's hand-over after a start.
        routing.configureHardwareStrips({microphone});
        routing.updateHardwareInputs(inputs({kMicrophone}));
        routing.updateMonitoringOutput(output(kHeadphones), false);

        EXPECT_FALSE(routing.hardwareInputErrorMessage()) << *routing.hardwareInputErrorMessage();
        EXPECT_FALSE(routing.monitoringErrorMessage()) << *routing.monitoringErrorMessage();
        EXPECT_FALSE(routing.transposeErrorMessage());
        EXPECT_FALSE(routing.errorMessage());
        ASSERT_TRUE(routing.monitoringOutput());
        EXPECT_EQ(routing.monitoringOutput()->device.uid, kHeadphones);
        ASSERT_TRUE(context()->pitch);
        EXPECT_EQ(context()->pitch->semitones, 3);
        system->advance(1.0);
        constexpr std::size_t frames = 24000;
        system->startRecording(mixerDevice(), frames);
        system->advance(0.6);
        const auto heard = system->recording(mixerDevice());
        ASSERT_EQ(heard.size(), 2 * frames);
        const auto fit = test::fitSine(test::channelSamples(heard, 2, 0), 440, 48000, 0);
        EXPECT_NEAR(test::decibels(fit.amplitude / 0.25), 0, 0.01) << "the microphone strip is heard again";

        routing.stopAndReportError();
        routing.setTranspose(0);
    }
}

} // namespace
