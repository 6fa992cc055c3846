// IO procedures on the virtual system's manual clock: what a cycle hands a
// procedure, several procedures per device, the life cycle and its statuses.

#include "platform/ObjectModel.h"
#include "platform/Status.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace hal;
using ovelith::test::deviceDefinition;
using ovelith::test::InstalledVirtualSystem;

// What one procedure saw, and a constant it writes to every output sample.
struct Probe {
    // The default of zero writes silence, so a probe that only listens adds nothing to the
    // recorded sum.
    float outputValue = 0;
    std::uint32_t calls = 0;
    std::vector<double> sampleTimes{};
    std::vector<std::vector<float>> inputs{}; // per stream, all cycles appended
    std::vector<std::uint32_t> inputChannels{};
    std::vector<std::uint32_t> outputChannels{};
    // Stays false once a single sample has arrived non-zero, over all cycles and streams.
    bool outputWasSilent = true;
};

// Copies what the cycle hands over, because the probe is examined after the cycle has ended. It
// grows vectors and so allocates, which is acceptable only on a clock driven by the test.
OSStatus probeProc(AudioObjectID, const AudioTimeStamp* now, const AudioBufferList* input, const AudioTimeStamp*,
    AudioBufferList* output, const AudioTimeStamp*, void* clientData) noexcept
{
    auto& probe = *static_cast<Probe*>(clientData);
    ++probe.calls;
    probe.sampleTimes.push_back(now->mSampleTime);
    // Sets the number of streams without discarding what earlier cycles appended. The channel
    // lists below are rebuilt in each call, so they describe the latest cycle only.
    probe.inputs.resize(input->mNumberBuffers);
    probe.inputChannels.clear();
    for (std::uint32_t i = 0; i < input->mNumberBuffers; ++i) {
        const auto& buffer = input->mBuffers[i];
        const auto* samples = static_cast<const float*>(buffer.mData);
        // The byte size covers the samples of all channels: 512 frames of two floats are 4096
        // bytes, or 1024 samples to append.
        probe.inputs[i].insert(probe.inputs[i].end(), samples, samples + buffer.mDataByteSize / sizeof(float));
        probe.inputChannels.push_back(buffer.mNumberChannels);
    }
    probe.outputChannels.clear();
    for (std::uint32_t i = 0; i < output->mNumberBuffers; ++i) {
        auto& buffer = output->mBuffers[i];
        auto* samples = static_cast<float*>(buffer.mData);
        probe.outputChannels.push_back(buffer.mNumberChannels);
        for (std::uint32_t s = 0; s < buffer.mDataByteSize / sizeof(float); ++s) {
            // The sample is checked before it is overwritten; the other way round, the probe would
            // see its own value.
            probe.outputWasSilent = probe.outputWasSilent && samples[s] == 0.0f;
            samples[s] = probe.outputValue;
        }
    }
    return kAudio_NoError;
}

class VirtualIOProcs : public ::testing::Test {
protected:
    // Registers the probe and starts it in one step. The device keeps the probe's address, so the
    // probe must outlive the last cycle run on that device. A test that stops or destroys the
    // procedure needs the returned id.
    AudioDeviceIOProcID startProbe(AudioObjectID device, Probe& probe)
    {
        AudioDeviceIOProcID id{};
        EXPECT_EQ(AudioDeviceCreateIOProcID(device, probeProc, &probe, &id), kAudio_NoError);
        // A default id means no procedure, and starting one is refused, so a successful
        // registration must return something else.
        EXPECT_NE(id, AudioDeviceIOProcID{});
        EXPECT_EQ(AudioDeviceStart(device, id), kAudio_NoError);
        return id;
    }

    InstalledVirtualSystem system;
};

TEST_F(VirtualIOProcs, CycleDeliversTheSourceInOrderAndRecordsTheOutput)
{
    const auto device = system.device("QuorvaneInternalDevice_UID");
    system->startRecording(device, 4096);
    Probe probe{.outputValue = 0.5f};
    const auto id = startProbe(device, probe);

    system->runCycles(device, 3);

    ASSERT_EQ(probe.calls, 3u);
    // The sample time is the number of the cycle's first frame, so it starts at 0 and advances by
    // the buffer size of 512.
    EXPECT_EQ(probe.sampleTimes, (std::vector<double>{0, 512, 1024}));
    EXPECT_EQ(probe.inputChannels, (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(probe.outputChannels, (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(probe.outputWasSilent);
    std::vector<float> expected(3 * 512 * 2);
    // Renders three cycles' worth in one piece, 3072 samples from frame 0. Equality with the
    // appended inputs shows that no frame is repeated or lost where one cycle meets the next.
    SignalSource::demo().render(expected.data(), 2, 3 * 512, 0, 48000);
    EXPECT_EQ(probe.inputs.at(0), expected);
    EXPECT_EQ(system->recording(device), std::vector<float>(3 * 512 * 2, 0.5f));
    EXPECT_EQ(system->cycleCount(device), 3u);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), kAudio_NoError);
}

TEST_F(VirtualIOProcs, StreamsSplitTheChannelsOfTheSource)
{
    const auto device = system.device("virtual-interface");
    Probe probe;
    startProbe(device, probe);
    system->runCycles(device, 1);

    ASSERT_EQ(probe.inputChannels, (std::vector<std::uint32_t>{2, 2}));
    std::vector<float> all(1024 * 4);
    SignalSource::tones({{220, 0.2f}, {330, 0.2f}, {550, 0.2f}, {660, 0.2f}}).render(all.data(), 4, 1024, 0, 96000);
    // Checks every 97th frame, eleven in all from 0 to 970, so that a mismatch does not print
    // thousands of failures.
    for (std::uint32_t frame = 0; frame < 1024; frame += 97) {
        for (std::uint32_t channel = 0; channel < 4; ++channel) {
            // Channels 0 and 1 go to the first stream, 2 and 3 to the second. For frame 97 and
            // channel 3, sample 97 * 2 + 1 = 195 of the second stream must equal sample 97 * 4 + 3
            // = 391 of the source.
            EXPECT_EQ(probe.inputs[channel / 2][frame * 2 + channel % 2], all[frame * 4 + channel]);
        }
    }
}

TEST_F(VirtualIOProcs, EveryStartedProcedureRunsOncePerCycleAndOutputsAreSummed)
{
    const auto device = system.device("virtual-speaker");
    system->startRecording(device, 256);
    Probe first{.outputValue = 0.25f};
    Probe second{.outputValue = 0.5f};
    // Registered but not started. Its large value would stand out in the sum, as 8.75 instead of
    // 0.75, if it were called after all.
    Probe stopped{.outputValue = 8.0f};
    startProbe(device, first);
    startProbe(device, second);
    AudioDeviceIOProcID registeredOnly{};
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probeProc, &stopped, &registeredOnly), kAudio_NoError);

    system->runCycles(device, 1);

    EXPECT_EQ(first.calls, 1u);
    EXPECT_EQ(second.calls, 1u);
    EXPECT_EQ(stopped.calls, 0u);
    // Each procedure starts from silence: the second does not see the first's output.
    EXPECT_TRUE(second.outputWasSilent);
    // 0.25 and 0.5 are exact in binary, so their sum can be compared without a tolerance.
    EXPECT_EQ(system->recording(device), std::vector<float>(256, 0.75f));
}

TEST_F(VirtualIOProcs, StopAndDestroyEndTheCalls)
{
    const auto device = system.device("virtual-speaker");
    Probe probe;
    const auto id = startProbe(device, probe);
    system->runCycles(device, 2);
    ASSERT_EQ(AudioDeviceStop(device, id), kAudio_NoError);
    // The device goes on with its cycles, but the count stays at 2. The registration survives the
    // stop, so the start below needs no new create.
    system->runCycles(device, 2);
    EXPECT_EQ(probe.calls, 2u);

    ASSERT_EQ(AudioDeviceStart(device, id), kAudio_NoError);
    EXPECT_EQ(AudioDeviceStart(device, id), kAudio_NoError) << "starting a started procedure does nothing";
    // One cycle adds one call although start was called twice: the procedure is not entered a
    // second time.
    system->runCycles(device, 1);
    EXPECT_EQ(probe.calls, 3u);

    // Destroys a procedure that is still started; no stop is needed first.
    ASSERT_EQ(AudioDeviceDestroyIOProcID(device, id), kAudio_NoError);
    system->runCycles(device, 1);
    EXPECT_EQ(probe.calls, 3u);
}

TEST_F(VirtualIOProcs, LifeCycleStatuses)
{
    const auto device = system.device("virtual-speaker");
    const auto other = system.device("virtual-headphones");
    Probe probe;
    AudioDeviceIOProcID id{};
    // The three failed registrations cover an unknown device, a missing procedure and no place to
    // store the id.
    EXPECT_EQ(AudioDeviceCreateIOProcID(9999, probeProc, &probe, &id), kAudioHardwareBadObjectError);
    EXPECT_EQ(AudioDeviceCreateIOProcID(device, nullptr, &probe, &id), kAudio_ParamError);
    EXPECT_EQ(AudioDeviceCreateIOProcID(device, probeProc, &probe, nullptr), kAudio_ParamError);
    ASSERT_EQ(AudioDeviceCreateIOProcID(device, probeProc, &probe, &id), kAudio_NoError);

    EXPECT_EQ(AudioDeviceStop(device, id), kAudio_NoError) << "stopping a registered, stopped procedure";
    // An id is valid only together with the device it was created on.
    EXPECT_EQ(AudioDeviceStart(other, id), kAudioHardwareIllegalOperationError) << "registered on another device";
    EXPECT_EQ(AudioDeviceStart(device, AudioDeviceIOProcID{}), kAudioHardwareIllegalOperationError);
    // With an unknown device, the status names the bad object even though the procedure id is
    // valid elsewhere.
    EXPECT_EQ(AudioDeviceStart(9999, id), kAudioHardwareBadObjectError);
    ASSERT_EQ(AudioDeviceDestroyIOProcID(device, id), kAudio_NoError);
    // After destroy the id is dead for start, stop and a second destroy alike. Stop succeeded on
    // it above only because it was still registered.
    EXPECT_EQ(AudioDeviceStart(device, id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceStop(device, id), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioDeviceDestroyIOProcID(device, id), kAudioHardwareIllegalOperationError);
}

TEST_F(VirtualIOProcs, AdvanceRunsEveryDeviceAtItsOwnRateAndDrift)
{
    const auto speaker = system.device("virtual-speaker"); // 48 kHz, 256 frames
    const auto headphones = system.device("virtual-headphones"); // 44.1 kHz, 512 frames
    // 1000 ppm fast, so 44100 Hz becomes 44100 * 1.001 = 44144.1 frames a second.
    system->setDrift(headphones, 1000);
    Probe onSpeaker;
    Probe onHeadphones;
    startProbe(speaker, onSpeaker);
    startProbe(headphones, onHeadphones);

    system->advance(60.0);

    // Within one cycle: a cycle due exactly at the end may round either way.
    EXPECT_NEAR(onSpeaker.calls, 60.0 * 48000 / 256, 1);
    // 44 144.1 frames a second: 5173.1 cycles of 512 in 60 s.
    EXPECT_NEAR(onHeadphones.calls, 5173, 1);
    // Time moves on from where it stopped.
    system->advance(1.0);
    // The count goes on from the first advance to about 11437.5 in total. A clock that lost its
    // position between the two calls would miss this.
    EXPECT_NEAR(onSpeaker.calls, 61.0 * 48000 / 256, 1);
}

TEST_F(VirtualIOProcs, ADeviceWithoutRateOrFramesStandsStill)
{
    const auto device = system.device("virtual-speaker");
    // With a rate of zero a cycle has no length in time. The procedure still registers and starts
    // without error, but neither cycles asked for directly nor a second of advanced time may call
    // it.
    system->setNominalSampleRate(device, 0);
    Probe probe;
    startProbe(device, probe);
    system->runCycles(device, 2);
    system->advance(1.0);
    EXPECT_EQ(probe.calls, 0u);
}

} // namespace
