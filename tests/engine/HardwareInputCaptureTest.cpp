/*
 * Drives the capture of a hardware input through its whole life on a virtual device whose cycles
 * run when a test asks for them. Starting a capture opens a unit on the device and builds a
 * context, which renders slices into a buffer and writes them to a ring. The tests drain that ring
 * and compare it with what the signal source generates for the same device positions, and they
 * read the lines printed at start and close. The context exists from a successful start until
 * close, so tests fetch it anew after a restart. The last tests leave the device out and feed a
 * context from a scripted unit.
 */
#include "engine/HardwareInputCapture.h"

#include "engine/QVInputRing.h"
#include "platform/AudioDeviceError.h"
#include "platform/Status.h"
#include "platform/units/AudioUnitInstance.h"

#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ovelith {
namespace {

constexpr double kRate = 44100;
constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kChannels = 2;
const std::string kName = "Mikrofon";
// With noise, a lost, repeated or shifted frame shows up as a mismatch, which a periodic tone
// could hide.
const hal::SignalSource kNoise = hal::SignalSource::noise(0.5f, 7);

// Also used to keep expected output out of the test log. GoogleTest allows one stdout capture at a
// time, so calls must not be nested, and an exception leaving `call` would keep the capture open.
// Calls that throw are therefore wrapped in thrownStatus inside `call`.
template <typename Call> std::string printedBy(const Call& call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// `neededBytes` belongs to the slice size after initialisation and `reservedBytes` to the buffer
// made before it. The two differ when the device changes its slice in between.
std::string initialisationLine(std::uint32_t maxFrames, std::uint32_t neededBytes, std::uint32_t reservedBytes)
{
    return "[Ovelith] " + kName + ": nach Initialisierung maximal " + std::to_string(maxFrames) + " Frames, benötigt "
        + std::to_string(neededBytes) + " Bytes, reserviert " + std::to_string(reservedBytes) + " Bytes\n";
}

// What `source` plays on the device's two channels from `first` on.
std::vector<float> generated(const hal::SignalSource& source, std::uint64_t first, std::uint32_t frames)
{
    // The source renders by absolute position, so the same `first` reproduces what the device
    // played there.
    std::vector<float> samples(std::size_t(frames) * kChannels);
    source.render(samples.data(), kChannels, frames, first, kRate);
    return samples;
}

// Everything the ring holds, as the mixer would read it.
std::vector<float> drain(QVInputRing* ring)
{
    // Sized for a full ring, then cut to the frames the read returned. Reading consumes, so a
    // second drain returns just what was written since the first. The ring counts frames and the
    // vector counts samples, hence the factor of two channels.
    std::vector<float> samples(std::size_t(ring->capacity) * kChannels);
    samples.resize(std::size_t(QVInputRingRead(ring, samples.data(), ring->capacity)) * kChannels);
    return samples;
}

// Asks the unit itself what it will call, independently of what the capture reports about its
// callback.
hal::AURenderCallbackStruct installedCallback(hal::AudioUnit unit)
{
    hal::AURenderCallbackStruct callback;
    std::uint32_t size = sizeof callback;
    EXPECT_EQ(hal::AudioUnitGetProperty(unit, hal::kAudioOutputUnitProperty_SetInputCallback,
                  hal::kAudioUnitScope_Global, 0, &callback, &size),
        hal::kAudio_NoError);
    return callback;
}

class HardwareInputCaptureTest : public testing::Test {
protected:
    static hal::VirtualDeviceDefinition interface()
    {
        hal::VirtualDeviceDefinition definition = test::deviceDefinition("capture.interface", kRate, kFrames, 2, 0);
        definition.name = kName;
        definition.input = kNoise;
        return definition;
    }

    // The id selects the device. The UID and name stay the same even when a test passes the id of
    // another device, so printed lines carry kName.
    AudioInputDevice inputDevice(hal::AudioObjectID id) const { return {id, "capture.interface", kName, {"L", "R"}}; }

    // The device position the next cycle starts at.
    std::uint64_t nextFrame() const { return system->cycleCount(device) * kFrames; }

    // The order of these members matters: the device id is looked up in the system, and the
    // capture is built from that id. Destruction runs the other way, so a capture still open
    // closes while the system exists.
    test::InstalledVirtualSystem system{hal::VirtualClock::manual, {interface()}};
    const hal::AudioObjectID device = system.device("capture.interface");
    HardwareInputCapture capture{inputDevice(device)};
};

TEST_F(HardwareInputCaptureTest, StartOpensTheDeviceInItsOwnFormat)
{
    // 512 frames of two 4-byte samples need 4096 bytes. The slice did not change during
    // initialisation, so the reserved size is the same.
    EXPECT_EQ(printedBy([&] { capture.start(); }), initialisationLine(512, 4096, 4096));
    ASSERT_TRUE(capture.isRunning());
    EXPECT_TRUE(capture.isInitialized());
    EXPECT_TRUE(capture.callbackInstalled());

    // Two interleaved channels of 32 bits make 8 bytes per frame, and with one frame per packet
    // the packet has the same size.
    hal::AudioStreamBasicDescription client;
    client.mSampleRate = 44100;
    client.mFormatID = hal::fourCharCode("lpcm");
    client.mFormatFlags = 9;
    client.mBytesPerPacket = 8;
    client.mFramesPerPacket = 1;
    client.mBytesPerFrame = 8;
    client.mChannelsPerFrame = 2;
    client.mBitsPerChannel = 32;
    const InputCaptureContext& context = *capture.context();
    EXPECT_EQ(context.format, client);
    EXPECT_EQ(context.unit, capture.unit());
    EXPECT_EQ(context.buffer.byteCapacity(), 4096u);
    // Four slices of 512 frames.
    EXPECT_EQ(context.ring->ring->capacity, 2048u);
    EXPECT_EQ(context.ring->ring->channels, 2u);

    // The unit hands this format to this context's callback.
    hal::AudioStreamBasicDescription delivered;
    // The size goes in as the room available and comes back as the bytes written. Element 1 is the
    // input side of an output unit, and its output scope is the format the client receives.
    std::uint32_t size = sizeof delivered;
    EXPECT_EQ(hal::AudioUnitGetProperty(capture.unit(), hal::kAudioUnitProperty_StreamFormat,
                  hal::kAudioUnitScope_Output, 1, &delivered, &size),
        hal::kAudio_NoError);
    EXPECT_EQ(delivered, client);
    const hal::AURenderCallbackStruct callback = installedCallback(capture.unit());
    EXPECT_EQ(callback.inputProc, &inputCaptureCallback);
    // The unit keeps a bare pointer, so the context must stay at this address for as long as the
    // callback is installed.
    EXPECT_EQ(callback.inputProcRefCon, &context);

    // Starting a running capture changes nothing.
    EXPECT_EQ(printedBy([&] { capture.start(); }), "");
    EXPECT_EQ(capture.context().get(), &context);
}

// The 44.1 kHz device of 512-frame slices read by mixers of several cycles.
TEST_F(HardwareInputCaptureTest, TheRingHoldsFourOfTheLargerOfTheSliceAndTheMixerCycle)
{
    struct Case {
        const char* name;
        CaptureReader reader;
        std::uint32_t capacity;
        CaptureReader grown; // a later mixer cycle
        bool holdsGrown;
    };
    // The mixer cycle counts in device frames. 2048 frames at 48 kHz are about 1882 at 44.1 kHz,
    // four of them 7527, and the next power of two is 8192. At 96 kHz they are about 941, four
    // make 3764, and the ring gets 4096. A cycle of 256 is shorter than the slice, so four slices
    // of 512 decide. A grown cycle still fits while two of it do: 1024 at 48 kHz needs about 1882
    // of 2048 frames, but 2048 needs about 3764.
    const Case cases[] = {
        {"no reader", {}, 2048, {48000, 512}, true},
        {"a shorter mixer cycle", {48000, 256}, 2048, {48000, 1024}, true},
        {"a longer mixer cycle", {48000, 2048}, 8192, {48000, 4096}, true},
        {"one at another rate", {96000, 2048}, 4096, {96000, 4096}, true},
        {"grown past two cycles", {48000, 512}, 2048, {48000, 2048}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader is given at construction, but the ring is sized at start, so ringHolds has
        // nothing to answer for before then.
        HardwareInputCapture sized(inputDevice(device), c.reader);
        EXPECT_FALSE(sized.ringHolds(c.reader)) << "nothing while closed";
        sized.start();

        EXPECT_EQ(sized.context()->ring->ring->capacity, c.capacity);
        EXPECT_TRUE(sized.ringHolds(c.reader));
        EXPECT_EQ(sized.ringHolds(c.grown), c.holdsGrown);
        sized.close();
    }
}

TEST_F(HardwareInputCaptureTest, DeliversTheDeviceFramesInOrderWithoutAllocatingOrLocking)
{
    // Started before the counter exists, because opening the device may allocate and lock.
    printedBy([&] { capture.start(); });
    const InputCaptureContext& context = *capture.context();
    // Six cycles run the ring round its end.
    const test::AudioThreadCounter counter;
    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        // Taken before the cycle runs, since running it moves the position on.
        const std::uint64_t first = nextFrame();
        system->runCycles(device, 1);
        // Draining and generating allocate while the counter is alive, so the zero expected below
        // covers the audio thread's work and not this comparison. Draining in every round also
        // keeps the ring from filling.
        ASSERT_EQ(drain(context.ring->ring), generated(kNoise, first, kFrames));
    }
    const test::AudioThreadCounts counts = counter.counts();
    EXPECT_EQ(counts.allocations, 0u);
    // Locks and system calls cannot be counted in every build, whereas allocations are checked
    // regardless.
    if (test::lockCountingAvailable()) {
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.systemCalls, 0u);
    }
    EXPECT_EQ(context.successfulBlocks, 6u);
    EXPECT_EQ(context.failedBlocks, 0u);
    // 3072 frames passed through a ring of 2048 without a drop, because each slice was read before
    // the next arrived.
    EXPECT_EQ(context.writtenFrames, 6u * kFrames);
    EXPECT_EQ(context.droppedFrames, 0u);
}

TEST_F(HardwareInputCaptureTest, SliceGrownAtInitialisationGetsANewBufferRingAndContext)
{
    // The new slice takes effect when the unit registers its IO procedure, which is after the
    // capture has sized its first buffer for 512 frames.
    system->setBufferFrameSizeAtNextRegistration(device, 1024);
    // 1024 frames need 8192 bytes, while the first buffer had reserved 4096.
    EXPECT_EQ(printedBy([&] { capture.start(); }), initialisationLine(1024, 8192, 4096));

    const InputCaptureContext& context = *capture.context();
    EXPECT_EQ(context.buffer.byteCapacity(), 8192u);
    EXPECT_EQ(context.ring->ring->capacity, 4096u);
    // The counters are unsigned, so a sum of zero means that each of them is zero.
    EXPECT_EQ(context.successfulBlocks + context.failedBlocks + context.writtenFrames + context.droppedFrames, 0u);
    // The callback has to follow the rebuilt context. One left on the earlier context would render
    // slices of 1024 frames into a buffer made for 512.
    EXPECT_EQ(installedCallback(capture.unit()).inputProcRefCon, &context);
    EXPECT_TRUE(capture.callbackInstalled());

    // nextFrame() counts in slices of 512, which gives the right position here because no cycle
    // has run yet. Two slices of 1024 then make the 2048 frames compared below.
    const std::uint64_t first = nextFrame();
    system->runCycles(device, 2);
    EXPECT_EQ(drain(context.ring->ring), generated(kNoise, first, 2048));
    EXPECT_EQ(context.successfulBlocks, 2u);
}

TEST_F(HardwareInputCaptureTest, UnusableDeviceFailsToStartAndCloseOnlyDisposesTheUnit)
{
    struct Case {
        const char* name;
        std::function<hal::AudioObjectID(hal::VirtualAudioSystem&)> makeDevice;
        hal::OSStatus status;
    };
    const Case cases[] = {
        {"no input channels",
            [](hal::VirtualAudioSystem& virtualSystem) {
                return virtualSystem.addDevice(test::deviceDefinition("capture.output-only", kRate, kFrames, 0, 2));
            },
            hal::kAudioUnitErr_FormatNotSupported},
        {"zero sample rate",
            [](hal::VirtualAudioSystem& virtualSystem) {
                const hal::AudioObjectID id
                    = virtualSystem.addDevice(test::deviceDefinition("capture.no-rate", kRate, kFrames, 2, 0));
                // The device is added with a valid rate and loses it afterwards, so it still
                // exists when the capture opens it.
                virtualSystem.setNominalSampleRate(id, 0);
                return id;
            },
            hal::kAudioUnitErr_FormatNotSupported},
        {"vanished device",
            [](hal::VirtualAudioSystem& virtualSystem) {
                const hal::AudioObjectID id
                    = virtualSystem.addDevice(test::deviceDefinition("capture.unplugged", kRate, kFrames, 2, 0));
                // The id outlives the device, as when an interface is unplugged between listing
                // and opening.
                virtualSystem.removeDevice(id);
                return id;
            },
            hal::kAudioHardwareBadObjectError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HardwareInputCapture failing(inputDevice(c.makeDevice(*system)));
        // The exception is caught inside printedBy, so the stdout capture ends normally. No
        // initialisation line may appear for a start that failed.
        EXPECT_EQ(printedBy([&] { EXPECT_EQ(test::thrownStatus([&] { failing.start(); }), c.status); }), "");
        // The unit is created before the step that fails and stays with the capture, so close
        // still has something to dispose of.
        EXPECT_NE(failing.unit(), nullptr);
        EXPECT_EQ(failing.context(), nullptr);
        EXPECT_FALSE(failing.isInitialized() || failing.callbackInstalled() || failing.isRunning());

        // Without a context there are no statistics, hence no closing line.
        EXPECT_EQ(printedBy([&] { failing.close(); }), "");
        EXPECT_EQ(failing.unit(), nullptr);
    }
}

TEST_F(HardwareInputCaptureTest, CloseTearsDownAndALaterStartBuildsAfresh)
{
    // Closing a capture that was never started is allowed and silent.
    EXPECT_EQ(printedBy([&] { capture.close(); }), "");
    EXPECT_EQ(capture.unit(), nullptr);

    printedBy([&] { capture.start(); });
    system->runCycles(device, 2);
    // This reference keeps the old ring alive past close. The restarted capture therefore cannot
    // get a ring at the same address, and the old write index can still be read at the end.
    const std::shared_ptr<InputRingBuffer> oldRing = capture.context()->ring;
    EXPECT_NE(printedBy([&] { capture.close(); }), "");
    EXPECT_EQ(capture.unit(), nullptr);
    EXPECT_EQ(capture.context(), nullptr);
    EXPECT_FALSE(capture.isInitialized() || capture.callbackInstalled() || capture.isRunning());
    // The statistics were printed by the first close, and a second one finds nothing left to do.
    EXPECT_EQ(printedBy([&] { capture.close(); }), "");

    // The device's IO stopped with the unit.
    const std::uint64_t cycles = system->cycleCount(device);
    // With no IO running on the device, asking for a cycle does not advance its count.
    system->runCycles(device, 1);
    EXPECT_EQ(system->cycleCount(device), cycles);

    printedBy([&] { capture.start(); });
    ASSERT_TRUE(capture.isRunning());
    const InputCaptureContext& context = *capture.context();
    ASSERT_NE(context.ring, oldRing);
    EXPECT_EQ(context.successfulBlocks, 0u);
    // The position follows the device's cycle count and not the capture's life, so it is taken
    // again after the restart.
    const std::uint64_t first = nextFrame();
    system->runCycles(device, 2);
    EXPECT_EQ(drain(context.ring->ring), generated(kNoise, first, 2 * kFrames));
    // Still the 1024 frames of the first run, which shows that the new capture writes to its own
    // ring.
    EXPECT_EQ(oldRing->ring->writeIndex.load(), 2u * kFrames);
}

TEST_F(HardwareInputCaptureTest, CloseLineReportsTheStatistics)
{
    struct Case {
        hal::SignalSource source;
        std::uint32_t cycles;
        std::uint32_t oversizedCalls; // render() asked for more than the buffer holds
        std::string statistics;
    };
    // A sine at a quarter of the rate reaches its amplitude exactly.
    const Case cases[] = {
        {hal::SignalSource(), 0, 0,
            "0 erfolgreiche Blöcke, 0 Fehler, letzter Fehler: 0, Spitzenwert: 0.0, Ring geschrieben: 0 Frames, "
            "Ring verworfen: 0 Frames"},
        {hal::SignalSource::sine(kRate / 4, 1.0f), 2, 0,
            "2 erfolgreiche Blöcke, 0 Fehler, letzter Fehler: 0, Spitzenwert: 1.0, Ring geschrieben: 1024 Frames, "
            "Ring verworfen: 0 Frames"},
        // Nobody reads: the ring fills after four cycles.
        {hal::SignalSource::sine(kRate / 4, 0.5f), 6, 1,
            "6 erfolgreiche Blöcke, 1 Fehler, letzter Fehler: -10874, Spitzenwert: 0.5, "
            "Ring geschrieben: 2048 Frames, Ring verworfen: 1024 Frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statistics);
        // Changed while the capture is closed, so the whole run plays one source and the peak
        // belongs to this case alone.
        system->setInput(device, c.source);
        printedBy([&] { capture.start(); });
        // Four cycles of 512 fill the ring of 2048 frames. In the last case the remaining two are
        // dropped, which gives 1024, yet they still count as successful blocks because rendering
        // worked.
        system->runCycles(device, c.cycles);
        hal::AudioUnitRenderActionFlags flags = 0;
        const hal::AudioTimeStamp time;
        // One frame past the 512 the buffer holds. The refusal raises the error count and leaves
        // its status, -10874, as the last error, without touching the block or frame counts.
        for (std::uint32_t i = 0; i < c.oversizedCalls; ++i)
            EXPECT_EQ(capture.context()->render(&flags, &time, kFrames + 1), hal::kAudioUnitErr_TooManyFramesToProcess);
        // The counts start from zero in every case because each start builds a new context.
        EXPECT_EQ(printedBy([&] { capture.close(); }), "[Ovelith] " + kName + ": " + c.statistics + "\n");
    }
}

TEST_F(HardwareInputCaptureTest, FailedCloseKeepsWhatRemainsForTheNextClose)
{
    struct Case {
        const char* name;
        hal::VirtualOperation failing;
        bool stillRunning, stillInstalled, stillInitialized;
    };
    // Close stops the unit, removes the callback and then uninitialises. A failed stop leaves all
    // three states standing. When destroying the IO procedure fails, the first two steps are
    // already done and just the initialised state remains.
    const Case cases[] = {
        {"stop", hal::VirtualOperation::stopIO, true, true, true},
        {"uninitialise", hal::VirtualOperation::destroyIOProc, false, false, true},
    };
    constexpr auto status = hal::kAudioHardwareIllegalOperationError;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printedBy([&] { capture.start(); });
        // The failure is spent by the first close, so the second one below can go through.
        system->failNextCalls(c.failing, device, status);
        EXPECT_EQ(printedBy([&] { EXPECT_EQ(test::thrownStatus([&] { capture.close(); }), status); }), "");
        EXPECT_NE(capture.unit(), nullptr);
        // The context has to survive a failed close, since a unit that is still running goes on
        // calling into it, and its statistics have not been printed yet.
        EXPECT_NE(capture.context(), nullptr);
        EXPECT_EQ(capture.isRunning(), c.stillRunning);
        EXPECT_EQ(capture.callbackInstalled(), c.stillInstalled);
        EXPECT_EQ(capture.isInitialized(), c.stillInitialized);

        // The second close carries on from the step that failed and prints the line that the first
        // one withheld. The capture is then ready for the next case to start it again.
        EXPECT_NE(printedBy([&] { capture.close(); }), "");
        EXPECT_EQ(capture.unit(), nullptr);
        EXPECT_FALSE(capture.isInitialized() || capture.callbackInstalled() || capture.isRunning());
    }
}

TEST_F(HardwareInputCaptureTest, DestroyingAnOpenCaptureClosesIt)
{
    system->setInput(device, hal::SignalSource::sine(kRate / 4, 0.5f));
    std::shared_ptr<HardwareInputCapture> owned = HardwareInputCapture::create(inputDevice(device));
    printedBy([&] { owned->start(); });
    system->runCycles(device, 1);
    const std::shared_ptr<InputRingBuffer> ring = owned->context()->ring;

    // This drops the last reference, so the destructor has to do the full close, including the
    // statistics line. One cycle gives one block of 512 frames.
    EXPECT_EQ(printedBy([&] { owned.reset(); }),
        "[Ovelith] " + kName
            + ": 1 erfolgreiche Blöcke, 0 Fehler, letzter Fehler: 0, Spitzenwert: 0.5, Ring geschrieben: 512 Frames, "
              "Ring verworfen: 0 Frames\n");
    // An unchanged count after the next request shows that the destructor also stopped the
    // device's IO.
    const std::uint64_t cycles = system->cycleCount(device);
    system->runCycles(device, 1);
    EXPECT_EQ(system->cycleCount(device), cycles);
    // The mixer's reference keeps the ring readable.
    EXPECT_EQ(drain(ring->ring).size(), std::size_t(kFrames) * kChannels);
}

// A unit whose render hands out fixed samples, or fails, so that the
// callback can be driven with blocks no device produces.
class ScriptedUnit final : public hal::AudioUnitInstance {
public:
    // Properties are refused because a context built by hand gets its format directly and needs
    // nothing from the unit but render.
    hal::OSStatus setProperty(
        hal::AudioUnitPropertyID, hal::AudioUnitScope, hal::AudioUnitElement, const void*, std::uint32_t) override
    {
        return hal::kAudioUnitErr_InvalidProperty;
    }
    hal::OSStatus getProperty(
        hal::AudioUnitPropertyID, hal::AudioUnitScope, hal::AudioUnitElement, void*, std::uint32_t&) override
    {
        return hal::kAudioUnitErr_InvalidProperty;
    }
    hal::OSStatus initialize() override { return hal::kAudio_NoError; }
    hal::OSStatus uninitialize() override { return hal::kAudio_NoError; }

    hal::OSStatus render(hal::AudioUnitRenderActionFlags&, const hal::AudioTimeStamp&, std::uint32_t bus,
        std::uint32_t frames, hal::AudioBufferList& data) noexcept override
    {
        // Counted before any refusal, so a test can tell a block the context rejected itself from
        // one the unit failed.
        ++renders;
        if (status != hal::kAudio_NoError)
            return status;
        // Bus 1 is the input element. The frame count must match the script, or the copy below
        // would not fit the block asked for.
        if (bus != 1 || frames * kChannels != samples.size())
            return hal::kAudio_ParamError;
        // Interleaved audio has a single buffer, which the caller provides.
        hal::AudioBuffer& buffer = data.mBuffers[0];
        std::memcpy(buffer.mData, samples.data(), samples.size() * sizeof(float));
        buffer.mDataByteSize = static_cast<std::uint32_t>(samples.size() * sizeof(float));
        // Cleared after the copy, which needs the pointer. The unit then reports success but hands
        // back no samples.
        if (withoutData)
            buffer.mData = nullptr;
        return hal::kAudio_NoError;
    }

    std::vector<float> samples;
    hal::OSStatus status = hal::kAudio_NoError;
    bool withoutData = false;
    int renders = 0;
};

constexpr std::uint32_t kBlockFrames = 4;

// The context keeps a pointer to the unit, so the unit must outlive it; the tests declare the unit
// first. The buffer takes one block of 4 frames and the ring 8.
InputCaptureContext scriptedContext(ScriptedUnit& unit)
{
    const hal::AudioStreamBasicDescription format = hal::interleavedFloatFormat(kRate, kChannels);
    return InputCaptureContext(&unit, InputCaptureBuffer(format, kBlockFrames),
        std::make_shared<InputRingBuffer>(QVInputRingCreate(8, kChannels)), format);
}

hal::OSStatus renderBlock(InputCaptureContext& context, std::uint32_t frames)
{
    hal::AudioUnitRenderActionFlags flags = 0;
    const hal::AudioTimeStamp time;
    return context.render(&flags, &time, frames);
}

TEST(InputCaptureContextTest, CountsEveryBlockThatBringsNoFrames)
{
    struct Case {
        const char* name;
        std::uint32_t frames;
        hal::OSStatus unitStatus;
        bool withoutData;
        hal::OSStatus status;
        int renders;
        std::uint64_t successful, failed;
    };
    // The first two blocks are turned away before the unit is asked, hence no renders. A failing
    // render passes its own status on. Missing data counts as a successful block, because the unit
    // reported no error, but it writes nothing.
    const Case cases[] = {
        {"no frames", 0, 0, false, hal::kAudio_ParamError, 0, 0, 1},
        {"more than the buffer holds", kBlockFrames + 1, 0, false, hal::kAudioUnitErr_TooManyFramesToProcess, 0, 0, 1},
        {"render fails", kBlockFrames, hal::kAudioUnitErr_CannotDoInCurrentContext, false,
            hal::kAudioUnitErr_CannotDoInCurrentContext, 1, 0, 1},
        {"no data", kBlockFrames, 0, true, hal::kAudio_NoError, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedUnit unit;
        // Samples of 0.25 would show up in the peak if a block without usable frames were measured
        // after all.
        unit.samples.assign(std::size_t(c.frames) * kChannels, 0.25f);
        unit.status = c.unitStatus;
        unit.withoutData = c.withoutData;
        InputCaptureContext context = scriptedContext(unit);
        EXPECT_EQ(renderBlock(context, c.frames), c.status);
        EXPECT_EQ(unit.renders, c.renders);
        EXPECT_EQ(context.successfulBlocks, c.successful);
        EXPECT_EQ(context.failedBlocks, c.failed);
        EXPECT_EQ(context.lastError, c.status);
        // Such frames are neither written nor dropped: a drop means that frames arrived and the
        // ring had no room.
        EXPECT_EQ(context.writtenFrames + context.droppedFrames, 0u);
        EXPECT_EQ(context.peakAmplitude, 0.0f);
        EXPECT_EQ(context.ring->ring->writeIndex.load(), 0u);
    }
}

TEST(InputCaptureContextTest, PeakIgnoresNonFiniteSamplesThatStillReachTheRing)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    ScriptedUnit unit;
    // Of the finite samples -0.75 is the largest in magnitude, so the peak is 0.75. Letting an
    // infinity in would hold the peak there for the rest of the run.
    unit.samples = {nan, 0.25f, -0.75f, inf, -inf, 0.5f, 0.125f, 0.0f};
    InputCaptureContext context = scriptedContext(unit);
    ASSERT_EQ(renderBlock(context, kBlockFrames), hal::kAudio_NoError);
    EXPECT_EQ(context.peakAmplitude, 0.75f);
    EXPECT_EQ(context.successfulBlocks, 1u);
    EXPECT_EQ(context.writtenFrames, kBlockFrames);

    std::vector<float> stored(unit.samples.size());
    ASSERT_EQ(QVInputRingRead(context.ring->ring, stored.data(), kBlockFrames), kBlockFrames);
    // Compared as bytes because NaN is not equal to itself, so comparing values would fail even on
    // an exact copy.
    EXPECT_EQ(std::memcmp(stored.data(), unit.samples.data(), stored.size() * sizeof(float)), 0);
}

} // namespace
} // namespace ovelith
