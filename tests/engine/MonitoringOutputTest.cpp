#include "engine/MonitoringOutput.h"

#include "platform/Status.h"
#include "platform/units/AudioUnit.h"
#include "platform/virtual/VirtualAudioSystem.h"

#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovelith {
namespace {

using hal::VirtualOperation;
using test::thrownStatus;

constexpr double mixerRate = 48000;
constexpr std::uint32_t mixerBlock = 512;
// What the mixer writes into the ring: a constant stereo mix whose channels
// differ, so that a swap, a sum instead of a mean or a lost channel shows.
constexpr float mixLeft = 0.6f;
constexpr float mixRight = 0.2f;
// 20 log10(0.5): the monitoring volume halves the mix.
constexpr double halfGainDB = -6.020599913279624;
// A fault status no step of the output produces on its own.
constexpr hal::OSStatus fault = hal::kAudioHardwareIllegalOperationError;

// Adds to the default devices one with more channels than the stereo mix, one whose buffer a test
// enlarges, and two whose sample rates the constructor refuses.
std::vector<hal::VirtualDeviceDefinition> testDevices()
{
    auto devices = hal::VirtualAudioSystem::defaultDevices();
    devices.push_back(test::deviceDefinition("six-out", 48000, 256, 0, 6));
    devices.push_back(test::deviceDefinition("growing-out", 48000, 256, 0, 2));
    devices.push_back(test::deviceDefinition("too-slow-out", 7999, 256, 0, 2));
    devices.push_back(test::deviceDefinition("too-fast-out", 384001, 256, 0, 2));
    return devices;
}

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value. A failed query is reported and the frame count starts from 0.
std::uint32_t maximumFramesPerSlice(hal::AudioUnit unit)
{
    std::uint32_t frames = 0;
    std::uint32_t size = sizeof frames;
    EXPECT_EQ(hal::AudioUnitGetProperty(
                  unit, hal::kAudioUnitProperty_MaximumFramesPerSlice, hal::kAudioUnitScope_Global, 0, &frames, &size),
        hal::kAudio_NoError);
    return frames;
}

// The input scope of element 0 holds the format the unit takes from its render callback, not the
// format of the hardware behind it.
hal::AudioStreamBasicDescription clientFormat(hal::AudioUnit unit)
{
    hal::AudioStreamBasicDescription format;
    std::uint32_t size = sizeof format;
    EXPECT_EQ(hal::AudioUnitGetProperty(
                  unit, hal::kAudioUnitProperty_StreamFormat, hal::kAudioUnitScope_Input, 0, &format, &size),
        hal::kAudio_NoError);
    return format;
}

// Reads the linear gain straight from the shared controls, so the decibel mapping can be checked
// without rendering a cycle.
float targetGain(const MonitoringOutput& output)
{
    return output.context->controls->controls->targetGain.load();
}

// Writes `frames` frames of the constant mix in mixer blocks, as the mixer's IO
// cycle would, all due at the manual clock's start, where the device's
// cycles run too.
void feed(const MonitorTap& tap, std::uint32_t frames)
{
    std::vector<float> block(2 * std::size_t(frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
        block[2 * i] = mixLeft;
        block[2 * i + 1] = mixRight;
    }
    for (std::uint32_t done = 0; done < frames; done += mixerBlock)
        ASSERT_EQ(QVMonitorRingWrite(tap.ring, block.data() + 2 * std::size_t(done), mixerBlock, 0), mixerBlock);
}

// Every frame of an interleaved recording holds `expected`, channel by
// channel, within float rounding of the interpolator and the gain.
::testing::AssertionResult holdsLevels(
    const std::vector<float>& recording, std::size_t frames, const std::vector<float>& expected)
{
    const std::size_t channels = expected.size();
    // The length is compared first, so a cycle that was missed or ran twice is reported as such
    // and not as a wrong level.
    if (recording.size() != frames * channels)
        return ::testing::AssertionFailure() << recording.size() << " samples instead of " << frames * channels;
    for (std::size_t i = 0; i < recording.size(); ++i)
        if (std::fabs(recording[i] - expected[i % channels]) > 1e-5f)
            return ::testing::AssertionFailure() << "frame " << i / channels << " channel " << i % channels << " is "
                                                 << recording[i] << " instead of " << expected[i % channels];
    return ::testing::AssertionSuccess();
}

// Each test gets its own fixture and so its own virtual system: planned faults and cycle counts
// carry over between the cases of one test, but not between tests. Outputs are locals of the test
// bodies and are therefore gone before the system is.
class MonitoringOutputTest : public ::testing::Test {
protected:
    AudioOutputDevice outputDevice(const std::string& uid) const { return {system.device(uid), uid, uid}; }

    // The default of 0 dB is unity gain, so tests that leave it out expect the mix at its own
    // levels.
    std::unique_ptr<MonitoringOutput> open(const std::string& uid, double gainDB = 0) const
    {
        return std::make_unique<MonitoringOutput>(outputDevice(uid), mixerRate, mixerBlock, gainDB);
    }

    test::InstalledVirtualSystem system{hal::VirtualClock::manual, testDevices()};
};

TEST_F(MonitoringOutputTest, ConstructionRefusesDevicesItCannotPlayOn)
{
    struct Case {
        std::string uid;
        hal::OSStatus status;
    };
    const Case cases[] = {
        {"QuorvaneDevice_UID", hal::kAudio_ParamError},
        {"QuorvaneInternalDevice_UID", hal::kAudio_ParamError},
        {"virtual-microphone", hal::kAudioUnitErr_FormatNotSupported}, // no output channels
        {"too-slow-out", hal::kAudioUnitErr_FormatNotSupported},
        {"too-fast-out", hal::kAudioUnitErr_FormatNotSupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        // A companion device is refused before anything reads it: had a unit
        // been opened on it, this read failure would be the status.
        if (c.status == hal::kAudio_ParamError)
            system->failNextCalls(VirtualOperation::getPropertyData, system.device(c.uid), fault);
        EXPECT_EQ(thrownStatus([&] { open(c.uid); }), c.status);
    }
}

TEST_F(MonitoringOutputTest, DeliversTheMixInTheDeviceLayoutWithoutAllocatingOrLocking)
{
    struct Case {
        std::string uid;
        double rate;
        std::uint32_t clientChannels;
        std::uint32_t cycles; // 1024 frames in all
        std::vector<float> deviceChannels; // what each device channel receives
    };
    // Half of 0.6 and 0.2 is 0.3 and 0.1. The mono speaker gets their mean, 0.2, where a plain sum
    // would give 0.4; the six-channel device gets the pair on its first two channels and silence
    // on the rest.
    const float left = mixLeft * 0.5f;
    const float right = mixRight * 0.5f;
    const Case cases[] = {
        {"virtual-speaker", 48000, 1, 4, {(left + right) * 0.5f}},
        {"virtual-headphones", 44100, 2, 2, {left, right}},
        {"six-out", 48000, 2, 4, {left, right, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        const auto output = open(c.uid, halfGainDB);
        EXPECT_EQ(output->sampleRate, c.rate);
        EXPECT_EQ(clientFormat(output->unit), hal::interleavedFloatFormat(c.rate, c.clientChannels));
        EXPECT_EQ(output->context->channels, c.clientChannels);

        // More than the ring's start-up fill: rendering starts at once, and a
        // mixer block before each cycle keeps it going.
        feed(*output->tap, 2048);
        const hal::AudioObjectID id = system.device(c.uid);
        // At 44.1 kHz a cycle of 512 device frames uses about 557 mixer frames, more than the 512
        // fed before it; the 2048 frames written up front cover the difference. A constant level
        // stays constant through the rate conversion, so the expected values hold there too.
        system->startRecording(id, 1024);
        ASSERT_EQ(hal::AudioOutputUnitStart(output->unit), hal::kAudio_NoError);
        // The unit was started behind the output's back, and close() asks for a stop only when
        // this is set.
        output->running = true;
        // Created after the start, so the setup does not count. feed() allocates its block inside
        // the counted stretch, so the zeros below depend on the counter leaving the test thread's
        // own work out.
        const test::AudioThreadCounter counter;
        for (std::uint32_t cycle = 0; cycle < c.cycles; ++cycle) {
            feed(*output->tap, mixerBlock);
            system->runCycles(id, 1);
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().locks, 0u);
        EXPECT_EQ(counter.counts().systemCalls, 0u);
        EXPECT_TRUE(holdsLevels(system->recording(id), 1024, c.deviceChannels));

        output->close();
        EXPECT_EQ(output->unit, nullptr);
        EXPECT_FALSE(output->running);
    }
    // Without working lock counting, the zero locks above would prove nothing.
    EXPECT_TRUE(test::lockCountingAvailable());
}

TEST_F(MonitoringOutputTest, ConstructionGainFollowsTheDecibelMapping)
{
    struct Case {
        double gainDB;
        float gain;
    };
    // The factor is 10^(dB/20), so 6 dB gives 1.995. At the low end -61 dB would be 0.00089 and is
    // held at 0.001, which is -60 dB.
    const Case cases[] = {
        {6, 1.9952623f}, // not capped at 0 dB
        {-61, 0.001f}, {30, 10.0f}, // capped at 20 dB
        {std::nan(""), 1.0f}, // unity kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gainDB);
        EXPECT_FLOAT_EQ(targetGain(*open("virtual-headphones", c.gainDB)), c.gain);
    }
}

TEST_F(MonitoringOutputTest, SetGainOnlyAttenuates)
{
    struct Case {
        double db;
        float gain;
    };
    // Unlike construction, a later change stops at unity: 6 dB gives 1.0 here and 1.995 there. At
    // the low end -80 dB would be 0.0001 and is held at 0.001.
    const Case cases[] = {
        {6, 1.0f},
        {-20, 0.1f},
        {-80, 0.001f},
        {std::nan(""), 0.001f},
    };
    // Opened above unity, so the first case has to bring the gain down and cannot pass on the
    // value left by construction.
    const auto output = open("virtual-headphones", 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        output->setGain(c.db);
        EXPECT_FLOAT_EQ(targetGain(*output), c.gain);
    }
}

TEST_F(MonitoringOutputTest, RenderCallbackRefusesBufferListsItCannotFill)
{
    const auto output = open("virtual-headphones"); // two channels, slices of up to 512
    MonitorRenderContext& context = *output->context;
    // The cases are built around this limit: 513 frames is one too many, 256 fits.
    ASSERT_EQ(context.capacity, 512u);

    struct Case {
        const char* name;
        std::uint32_t frames;
        std::uint32_t buffers;
        std::uint32_t channels;
        std::uint32_t bufferFrames; // memory of each buffer
        hal::OSStatus status;
        bool silent;
    };
    // Each case breaks one condition. The single-channel buffer holds 512 samples, as many as 256
    // stereo frames need, so its channel count is what gets it refused. The undersized one holds
    // 510 of those 512 samples; it has another status and leaves the silence flag unset.
    const Case cases[] = {
        {"more frames than the maximum slice", 513, 1, 2, 513, hal::kAudioUnitErr_TooManyFramesToProcess, true},
        {"two buffers", 256, 2, 2, 256, hal::kAudioUnitErr_TooManyFramesToProcess, true},
        {"one channel for two", 256, 1, 1, 512, hal::kAudioUnitErr_TooManyFramesToProcess, true},
        {"undersized buffer", 256, 1, 2, 255, hal::kAudio_ParamError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hal::AudioBufferListPtr list = hal::allocateAudioBufferList(c.buffers);
        // Filled with 7 so that the zeros counted below must have been written by the callback.
        // This memory has to outlive the call, since the list merely points into it.
        std::vector<std::vector<float>> memory(c.buffers, std::vector<float>(c.bufferFrames * c.channels, 7.0f));
        for (std::uint32_t i = 0; i < c.buffers; ++i)
            list->mBuffers[i]
                = {c.channels, std::uint32_t(memory[i].size() * sizeof(float)), static_cast<void*>(memory[i].data())};
        hal::AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(monitorRender(&context, &flags, nullptr, 0, c.frames, list.get()), c.status);
        EXPECT_EQ(flags, c.silent ? hal::kAudioUnitRenderAction_OutputIsSilence : 0u);
        for (const std::vector<float>& buffer : memory)
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), std::ptrdiff_t(buffer.size()));
    }

    EXPECT_EQ(monitorRender(&context, nullptr, nullptr, 0, 256, nullptr), hal::kAudio_ParamError);

    // A buffer without memory is pointed at the context's own samples.
    const hal::AudioBufferListPtr list = hal::allocateAudioBufferList(1);
    // Nothing has been fed to this ring and no flags are passed, yet the call succeeds. The byte
    // size goes from 0 to 256 frames of two floats, 2048 bytes.
    list->mBuffers[0] = {2, 0, nullptr};
    EXPECT_EQ(monitorRender(&context, nullptr, nullptr, 0, 256, list.get()), hal::kAudio_NoError);
    EXPECT_EQ(list->mBuffers[0].mData, context.deviceSamples.get());
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 256u * 2 * sizeof(float));
}

TEST_F(MonitoringOutputTest, RebuildsForAMaximumSliceRaisedAtInitialisation)
{
    const hal::AudioObjectID id = system.device("growing-out");
    system->setBufferFrameSizeAtNextRegistration(id, 4096);
    const auto output = open("growing-out");

    EXPECT_EQ(output->blockFrames, 256u); // asked before initialising
    EXPECT_EQ(maximumFramesPerSlice(output->unit), 4096u);
    EXPECT_EQ(output->context->capacity, 4096u);
    EXPECT_EQ(output->tap, output->context->tap);
    // A reader block of 4096 frames makes the target fill, with a sixteenth
    // more, plus the taps.
    EXPECT_EQ(output->tap->ring->latencyFrames, 4096u * 17 / 16 + 48);
    hal::AURenderCallbackStruct callback;
    std::uint32_t size = sizeof callback;
    ASSERT_EQ(hal::AudioUnitGetProperty(output->unit, hal::kAudioUnitProperty_SetRenderCallback,
                  hal::kAudioUnitScope_Input, 0, &callback, &size),
        hal::kAudio_NoError);
    EXPECT_EQ(callback.inputProcRefCon, output->context.get());

    // A whole grown cycle renders in one slice.
    feed(*output->tap, 16384);
    system->startRecording(id, 4096);
    ASSERT_EQ(hal::AudioOutputUnitStart(output->unit), hal::kAudio_NoError);
    output->running = true;
    system->runCycles(id, 1);
    EXPECT_TRUE(holdsLevels(system->recording(id), 4096, {mixLeft, mixRight}));
}

TEST_F(MonitoringOutputTest, CloseStopsOnlyARunningUnit)
{
    // Each case on a device of its own: a planned fault that is never
    // reached stays pending.
    struct Case {
        const char* name;
        std::string uid;
        bool start;
        std::optional<VirtualOperation> failing;
        hal::OSStatus status;
    };
    const Case cases[] = {
        // Never started: no stop is asked for, so a failing one cannot show.
        {"never started", "virtual-headphones", false, VirtualOperation::stopIO, hal::kAudio_NoError},
        {"never started, uninitialising fails", "virtual-speaker", false, VirtualOperation::destroyIOProc, fault},
        {"running", "six-out", true, std::nullopt, hal::kAudio_NoError},
        {"running, stopping fails", "growing-out", true, VirtualOperation::stopIO, fault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hal::AudioObjectID id = system.device(c.uid);
        const auto output = open(c.uid);
        if (c.start) {
            ASSERT_EQ(hal::AudioOutputUnitStart(output->unit), hal::kAudio_NoError);
            output->running = true;
        }
        // Planned after opening and starting, so that close() is the first to run into it.
        if (c.failing)
            system->failNextCalls(*c.failing, id, fault);

        EXPECT_EQ(thrownStatus([&] { output->close(); }), c.status);
        const bool closed = c.status == hal::kAudio_NoError;
        // A close that throws keeps the unit, and keeps `running` set if it was, so the state
        // still matches what the device is doing.
        EXPECT_EQ(output->unit == nullptr, closed);
        EXPECT_EQ(output->running, c.start && !closed);
        const std::uint64_t cycles = system->cycleCount(id);
        system->runCycles(id, 1);
        // The cycle count is the device's own evidence: it moves on by one only where a started
        // unit could not be stopped.
        EXPECT_EQ(system->cycleCount(id), cycles + (c.start && !closed ? 1 : 0));
    }
}

TEST_F(MonitoringOutputTest, DestructionStopsTheUnitWhateverRunningSays)
{
    const hal::AudioObjectID id = system.device("virtual-headphones");
    auto output = open("virtual-headphones");
    ASSERT_EQ(hal::AudioOutputUnitStart(output->unit), hal::kAudio_NoError);
    system->runCycles(id, 1);
    // Taken after a live cycle as the baseline; a unit left running would raise it in the cycle
    // after the reset.
    const std::uint64_t cycles = system->cycleCount(id);
    output.reset(); // `running` was never set
    system->runCycles(id, 1);
    EXPECT_EQ(system->cycleCount(id), cycles);
}

TEST_F(MonitoringOutputTest, DestructionKeepsRenderingFromTheContextWhenStoppingFails)
{
    const hal::AudioObjectID id = system.device("virtual-headphones");
    auto output = open("virtual-headphones");
    const std::shared_ptr<MonitorTap> tap = output->tap;
    feed(*tap, 8192);
    ASSERT_EQ(hal::AudioOutputUnitStart(output->unit), hal::kAudio_NoError);
    output->running = true;
    const hal::AudioUnit unit = output->unit;
    system->failNextCalls(VirtualOperation::stopIO, id, fault);
    output.reset();

    // The unit still runs, and its callback still finds the mix.
    system->startRecording(id, 1024);
    for (int cycle = 0; cycle < 2; ++cycle) {
        system->runCycles(id, 1);
        feed(*tap, 1024);
    }
    EXPECT_TRUE(holdsLevels(system->recording(id), 1024, {mixLeft, mixRight}));

    // Left alone, not disposed: the unit answers and can still be disposed.
    EXPECT_EQ(maximumFramesPerSlice(unit), 512u);
    EXPECT_EQ(hal::AudioComponentInstanceDispose(unit), hal::kAudio_NoError);
}

} // namespace
} // namespace ovelith
