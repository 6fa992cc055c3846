/*
 * Tests a pitch processor that transposes interleaved stereo in place through an audio unit, which
 * pulls its input from the record's staging arrays by way of the supply callback. Creation and its
 * limits come first, then supply on its own with staging fields set by hand, then failing renders,
 * and last the sound itself, judged by spectrum and by comparing two streams. The helpers build a
 * processor, generate tones and feed a buffer through in blocks. A processor carries its stream
 * position and last error from one render to the next, so the order of renders within a test
 * matters.
 */
#include "engine/QVPitchProcessor.h"
#include "engine/PitchProcessor.h"
#include "engine/QVRecord.h"
#include "platform/AudioDeviceError.h"
#include "platform/AudioThread.h"
#include "platform/Status.h"

#include "tests/support/AudioThreadCounters.h"

#include "tests/support/SignalAnalysis.h"

#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace ovelith {
namespace {

using namespace hal;
using namespace ovelith::test;

constexpr double kRate = 48000;

using ProcessorPtr = QVRecord<QVPitchProcessor, QVPitchProcessorDestroy>;

// Returns an owning pointer that destroys the record when it goes out of scope. A function with a
// return value cannot use ASSERT, so a failed creation is only reported here and the callers check
// for null before they go on.
ProcessorPtr makeProcessor(std::uint32_t maxFrames, std::int32_t semitones, double sampleRate = kRate)
{
    // Starts at a value other than kAudio_NoError, so a creation that never writes the status
    // fails the check below.
    OSStatus status = 1;
    QVPitchProcessor* processor = QVPitchProcessorCreate(maxFrames, semitones, &status, sampleRate);
    EXPECT_EQ(status, kAudio_NoError);
    return ProcessorPtr(processor);
}

// Interleaved stereo: `left` Hz at half scale on the left, `right` Hz at
// 0.3 on the right (0 Hz: silence), both starting at phase 0.
std::vector<float> tones(std::size_t frames, double left, double right)
{
    // The vector starts out as zeros, so a channel given 0 Hz is skipped below and stays silent.
    // The tones are always computed for kRate, so they suit only processors created at that rate.
    std::vector<float> buffer(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        if (left > 0)
            buffer[2 * i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * left * i / kRate));
        if (right > 0)
            buffer[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * right * i / kRate));
    }
    return buffer;
}

// The whole buffer in place, in blocks cycling through `blocks`.
void renderAll(QVPitchProcessor* processor, std::vector<float>& buffer, const std::vector<std::uint32_t>& blocks)
{
    // The block list must not be empty, and its sizes must not all be zero, or the loop would
    // never end. A failed ASSERT leaves only this helper; the calling test carries on.
    const std::size_t frames = buffer.size() / 2;
    for (std::size_t done = 0, k = 0; done < frames; ++k) {
        // The last block is cut to what remains. With 36000 frames and the eight sizes used
        // further down (14098 frames a round), two rounds leave 7804; blocks of 1, 37 and 256
        // follow, and the 8192 is cut to 7510.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[k % blocks.size()], frames - done));
        ASSERT_EQ(QVPitchProcessorRender(processor, buffer.data() + 2 * done, n), kAudio_NoError) << "block " << k;
        done += n;
    }
}

float parameter(const QVPitchProcessor& processor, AudioUnitParameterID id)
{
    // NaN equals nothing, so if the unit refuses the parameter, the caller's comparison fails as
    // well.
    float value = std::nanf("");
    EXPECT_EQ(AudioUnitGetParameter(processor.unit, id, kAudioUnitScope_Global, 0, &value), kAudio_NoError);
    return value;
}

// Points the processor's unit at another input callback (the record stays
// its reference constant).
void replaceInput(QVPitchProcessor& processor, AURenderCallback callback)
{
    // The unit gets the address of the record itself, so the record has to stay in place for as
    // long as the unit renders.
    const AURenderCallbackStruct input{callback, &processor};
    ASSERT_EQ(AudioUnitUninitialize(processor.unit), kAudio_NoError);
    ASSERT_EQ(AudioUnitSetProperty(processor.unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                  &input, sizeof(input)),
        kAudio_NoError);
    ASSERT_EQ(AudioUnitInitialize(processor.unit), kAudio_NoError);
}

TEST(QVPitchProcessorTest, CreationAcceptsOnlySupportedSettings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::uint32_t maxFrames;
        std::int32_t semitones;
        double sampleRate;
        bool created;
    };
    // Each limit appears with its last accepted and first refused value: 12 semitones either way,
    // 1 to 65536 frames, 8000 to 384000 Hz. NaN has its own case because every ordered comparison
    // with it is false, so a plain "too low or too high" test would let it pass.
    const Case cases[] = {
        {512, 13, kRate, false},
        {512, -13, kRate, false},
        {0, 7, kRate, false},
        {65537, 7, kRate, false},
        {512, 7, 7999, false},
        {512, 7, 384001, false},
        {512, 7, nan, false},
        {512, 7, inf, false},
        {512, 12, kRate, true},
        {512, -12, kRate, true},
        {65536, 7, kRate, true},
        {1, 7, kRate, true},
        {512, 7, 8000, true},
        {512, 7, 384000, true},
    };
    for (const Case& c : cases) {
        OSStatus status = 1;
        ProcessorPtr processor(QVPitchProcessorCreate(c.maxFrames, c.semitones, &status, c.sampleRate));
        EXPECT_EQ(processor != nullptr, c.created)
            << c.maxFrames << " frames, " << c.semitones << " at " << c.sampleRate;
        EXPECT_EQ(status, c.created ? kAudio_NoError : kAudio_ParamError) << c.maxFrames << ", " << c.sampleRate;
        if (processor != nullptr) {
            EXPECT_EQ(processor->maxFrames, c.maxFrames);
            EXPECT_EQ(processor->sampleTime, 0.0);
            EXPECT_EQ(QVPitchProcessorLastError(processor), kAudio_NoError);
        }
    }
    // The status pointer is optional, even when creation fails.
    EXPECT_EQ(ProcessorPtr(QVPitchProcessorCreate(512, 13, nullptr, kRate)), nullptr);

    EXPECT_EQ(QVPitchProcessorRender(nullptr, nullptr, 0), kAudio_ParamError);
    const ProcessorPtr processor = makeProcessor(512, 7);
    EXPECT_EQ(QVPitchProcessorRender(processor, nullptr, 16), kAudio_ParamError);
    // Null is accepted by both calls: there is no error to report and nothing to destroy.
    EXPECT_EQ(QVPitchProcessorLastError(nullptr), kAudio_NoError);
    QVPitchProcessorDestroy(nullptr);
}

TEST(QVPitchProcessorTest, PitchProcessorOwnsOneRecordOrThrowsTheStatus)
{
    // The wrapper takes the rate first, then frames and semitones, unlike QVPitchProcessorCreate,
    // which takes the rate last.
    EXPECT_EQ(thrownStatus([] { PitchProcessor refused(kRate, 512, 13); }), kAudio_ParamError);
    const PitchProcessor pitch(44100, 256, -5);
    EXPECT_EQ(pitch.sampleRate, 44100);
    EXPECT_EQ(pitch.maxFrames, 256u);
    EXPECT_EQ(pitch.semitones, -5);
    ASSERT_NE(pitch.processor, nullptr);
    // The unit counts in cents, 100 to a semitone, so -5 semitones become -500.
    EXPECT_EQ(parameter(*pitch.processor.get(), kTimePitchParam_Pitch), -500);
}

TEST(QVPitchProcessorTest, UnitGetsThePitchInCentsAndTheFullEffect)
{
    for (auto [semitones, cents] : {std::pair{7, 700.0f}, std::pair{-12, -1200.0f}, std::pair{12, 1200.0f}}) {
        const ProcessorPtr processor = makeProcessor(512, semitones);
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(parameter(*processor, kTimePitchParam_Pitch), cents) << semitones;
        EXPECT_EQ(parameter(*processor, kTimePitchParam_EffectBlend), 100.0f) << semitones;
    }
}

// Calls supply directly, without a render. Of 10 staged frames the first call takes 0 to 3 and the
// second 4 to 8, which leaves one for the refusals at the end. The samples hold their own frame
// number, negated on the right, so a wrong offset or swapped channels show at once.
TEST(QVPitchProcessorTest, SupplyHandsOutStagedFramesOnce)
{
    ProcessorPtr processor = makeProcessor(16, 7);
    ASSERT_NE(processor, nullptr);
    QVPitchProcessor& p = *processor;
    for (std::uint32_t i = 0; i < 16; ++i) {
        p.inputLeft[i] = static_cast<float>(i);
        p.inputRight[i] = -static_cast<float>(i);
    }
    p.stagedFrames = 10;
    p.suppliedFrames = 0;
    AudioBufferListPtr list = allocateAudioBufferList(2);
    const auto call = [&](std::uint32_t frames) { return supply(&p, nullptr, nullptr, 0, frames, list.get()); };

    // Buffers without memory: pointers into the staging arrays.
    ASSERT_EQ(call(4), kAudio_NoError);
    EXPECT_EQ(list->mBuffers[0].mData, p.inputLeft);
    EXPECT_EQ(list->mBuffers[1].mData, p.inputRight);
    // Four frames of one float each, as every buffer holds a single channel.
    EXPECT_EQ(list->mBuffers[1].mDataByteSize, 16u);
    EXPECT_EQ(list->mBuffers[1].mNumberChannels, 1u);
    // Buffers with memory: copies of the next frames.
    float left[8] = {}, right[8] = {};
    // The channel count is set to 0 on purpose, so the 1 expected below must have been written by
    // supply. The size of 32 bytes likewise has to shrink to the 20 bytes of five frames.
    list->mBuffers[0] = AudioBuffer{0, sizeof(left), left};
    list->mBuffers[1] = AudioBuffer{0, sizeof(right), right};
    ASSERT_EQ(call(5), kAudio_NoError);
    EXPECT_EQ(left[0], 4.0f);
    EXPECT_EQ(right[4], -8.0f);
    EXPECT_EQ(list->mBuffers[0].mDataByteSize, 20u);
    EXPECT_EQ(list->mBuffers[0].mNumberChannels, 1u);
    EXPECT_EQ(p.suppliedFrames, 9u);

    EXPECT_EQ(call(2), kAudioUnitErr_TooManyFramesToProcess) << "one frame left";
    list->mBuffers[0].mDataByteSize = 0;
    // One frame is still staged, so it is the buffer size that causes this refusal, not the frame
    // count.
    EXPECT_EQ(call(1), kAudio_ParamError) << "buffer too small";
    list->mNumberBuffers = 1;
    EXPECT_EQ(call(1), kAudioUnitErr_TooManyFramesToProcess) << "one buffer";
    EXPECT_EQ(supply(&p, nullptr, nullptr, 0, 1, nullptr), kAudioUnitErr_TooManyFramesToProcess) << "no list";
}

TEST(QVPitchProcessorTest, FailuresSilenceTheBlockAndStayInLastError)
{
    ProcessorPtr processor = makeProcessor(512, 7);
    ASSERT_NE(processor, nullptr);
    // One frame more than the processor accepts, so the same buffer serves for the oversized
    // render and the valid ones.
    std::vector<float> block = tones(513, 440, 660);
    const std::vector<float> original = block;

    EXPECT_EQ(QVPitchProcessorRender(processor, block.data(), 0), kAudio_NoError);
    EXPECT_EQ(block, original);
    EXPECT_EQ(processor->sampleTime, 0.0);

    // Too long for the processor: never reaches the unit.
    EXPECT_EQ(QVPitchProcessorRender(processor, block.data(), 513), kAudioUnitErr_TooManyFramesToProcess);
    // The silence covers all 513 frames, including the one beyond the processor's maximum.
    EXPECT_EQ(block, std::vector<float>(2 * 513, 0.0f));
    EXPECT_EQ(processor->sampleTime, 0.0);
    EXPECT_EQ(QVPitchProcessorLastError(processor), kAudioUnitErr_TooManyFramesToProcess);

    block = original;
    EXPECT_EQ(QVPitchProcessorRender(processor, block.data(), 100), kAudio_NoError);
    EXPECT_EQ(QVPitchProcessorRender(processor, block.data() + 200, 1), kAudio_NoError);
    EXPECT_EQ(QVPitchProcessorRender(processor, block.data(), 512), kAudio_NoError);
    // 100 + 1 + 512 frames; the refused block of 513 added nothing. The error it left is still
    // reported after these three successes.
    EXPECT_EQ(processor->sampleTime, 613.0);
    EXPECT_EQ(QVPitchProcessorLastError(processor), kAudioUnitErr_TooManyFramesToProcess);

    // A unit that asks for more than was staged gets nothing: the render
    // fails, silent, and still counts its frames.
    ProcessorPtr greedy = makeProcessor(512, 7);
    ASSERT_NE(greedy, nullptr);
    // The lambda captures nothing, so it converts to a plain callback. It asks supply for one
    // frame more than the unit wanted, so drawing all 256 staged frames would take at least 257.
    replaceInput(*greedy,
        [](void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, std::uint32_t bus,
            std::uint32_t frames,
            AudioBufferList* data) noexcept { return supply(refCon, flags, time, bus, frames + 1, data); });
    block = original;
    EXPECT_EQ(QVPitchProcessorRender(greedy, block.data(), 256), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 512, [](float x) { return x == 0; }));
    // Only the 256 rendered frames may be silenced; the 257 after them belong to the caller and
    // keep their samples.
    EXPECT_EQ(std::vector<float>(block.begin() + 512, block.end()),
        std::vector<float>(original.begin() + 512, original.end()));
    // A render that fails inside the unit still moves the time on, unlike a block refused for its
    // length.
    EXPECT_EQ(greedy->sampleTime, 256.0);
    EXPECT_EQ(QVPitchProcessorLastError(greedy), kAudioUnitErr_TooManyFramesToProcess);
}

TEST(QVPitchProcessorTest, TonesLandOnTheTransposedFrequency)
{
    struct Case {
        std::int32_t semitones;
        double expected;
    };
    // After the latency and the stretcher's settling, 32768 frames: bins of
    // 1.46 Hz, so the window's main lobe stays inside +-3 % even at 220 Hz.
    constexpr std::size_t kStart = 8192, kLength = 32768;
    for (const Case& c : {Case{12, 880}, Case{7, 659.2551}, Case{-12, 220}}) {
        const ProcessorPtr processor = makeProcessor(512, c.semitones);
        ASSERT_NE(processor, nullptr);
        std::vector<float> buffer = tones(kStart + kLength, 440, 440);
        renderAll(processor, buffer, {512});
        for (std::size_t channel : {0, 1}) {
            const Spectrum::Tone tone
                = Spectrum(channelSamples(buffer, 2, channel, kStart, kLength), kRate).tone(c.expected);
            // The tolerance is finer than the bins: at 220 Hz it is 0.22 Hz, while the nearest bin
            // lies at 219.73 Hz, so the frequency has to be estimated between bins.
            EXPECT_NEAR(tone.frequency, c.expected, 0.001 * c.expected) << c.semitones << ", channel " << channel;
            EXPECT_LT(tone.outsideDb, -40) << c.semitones << ", channel " << channel;
        }
    }
}

TEST(QVPitchProcessorTest, ChannelsStaySeparate)
{
    constexpr std::size_t kStart = 8192, kLength = 16384;
    const ProcessorPtr processor = makeProcessor(512, 7);
    ASSERT_NE(processor, nullptr);
    std::vector<float> buffer = tones(kStart + kLength, 440, 0);
    renderAll(processor, buffer, {512});
    const double left = Spectrum(channelSamples(buffer, 2, 0, kStart, kLength), kRate).total();
    const double right = Spectrum(channelSamples(buffer, 2, 1, kStart, kLength), kRate).total();
    // Also guards the division below, which would mean nothing if the left channel were silent.
    EXPECT_GT(left, 0);
    // The floor of 1e-30 keeps the logarithm finite when the right channel is exactly zero. -60 dB
    // here means less than a millionth of the left channel's total.
    EXPECT_LT(10 * std::log10(std::max(right, 1e-30) / left), -60);
}

TEST(QVPitchProcessorTest, AnyBlockSizesGiveTheSameStreamWithoutAllocatingOrLocking)
{
    // One block longer than the unit hands to the stretcher at once.
    const std::vector<std::uint32_t> blocks = {1, 37, 256, 8192, 512, 3, 4097, 1000};
    constexpr std::size_t kFrames = 36000;
    // Both processors allow 8192 frames, the longest entry in the list, so they differ only in how
    // the stream is cut up.
    const ProcessorPtr varied = makeProcessor(8192, -12);
    const ProcessorPtr steady = makeProcessor(8192, -12);
    ASSERT_NE(varied, nullptr);
    ASSERT_NE(steady, nullptr);
    std::vector<float> expected = tones(kFrames, 440, 1234.5);
    std::vector<float> buffer = expected;
    renderAll(steady, expected, {512});

    const test::AudioThreadCounter counter;
    {
        // Only the varied render runs inside this scope. Its block list was built beforehand,
        // because passing {512} as above would allocate a vector during the count.
        const AudioThreadScope audioThread;
        renderAll(varied, buffer, blocks);
    }
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().locks, 0u);
    EXPECT_EQ(counter.counts().systemCalls, 0u);
    EXPECT_EQ(varied->sampleTime, static_cast<double>(kFrames));

    // A frame lost or repeated would shift the rest of the tones by far
    // more than the stretcher's own rounding between block sizes.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        ASSERT_NEAR(buffer[i], expected[i], 2e-3) << "frame " << i / 2 << ", channel " << i % 2;
    // Two silent streams would also match, so the level is checked too. A sine at half scale has
    // an RMS of 0.5 / sqrt(2), about 0.354; the second half of the left channel must exceed 0.3,
    // well after the stretcher's start.
    double sum = 0;
    for (std::size_t i = kFrames / 2; i < kFrames; ++i)
        sum += double(buffer[2 * i]) * buffer[2 * i];
    EXPECT_GT(std::sqrt(sum / (kFrames / 2)), 0.3) << "the tone at full level";
}

} // namespace
} // namespace ovelith
