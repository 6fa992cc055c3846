#include "engine/InputSampleRateConverter.h"

#include "engine/HardwareMixReader.h"
#include "platform/AudioDeviceError.h"
#include "platform/AudioThread.h"
#include "platform/Status.h"
#include "tests/support/AudioThreadCounters.h"
#include "tests/support/StreamFormats.h"
#include "tests/support/ThrownStatus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace ovelith {
namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBlock = 512; // the mixer's block and the reader's buffer
constexpr double kMixerRate = 48000;

// A device at `deviceRate` read by the mixer through a converter, the way the
// routing engine puts them together.
struct ConvertedInput {
    explicit ConvertedInput(double deviceRate)
        : rate(deviceRate),
          reader(HardwareMixSource{std::make_shared<InputRingBuffer>(QVInputRingCreate(8192, kChannels)),
                     hal::interleavedFloatFormat(deviceRate, kChannels)},
              kBlock,
              std::make_shared<InputSampleRateConverter>(
                  hal::interleavedFloatFormat(deviceRate, kChannels), kMixerRate, kBlock))
    {
    }

    // The capture side: the next `frames` frames of a 1 kHz sine, at 1/2 on
    // the left and -1/4 on the right.
    void capture(std::uint32_t frames)
    {
        std::vector<float> samples;
        for (std::uint32_t i = 0; i < frames; ++i, ++written) {
            const double value = 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(written) / rate);
            samples.insert(samples.end(), {float(value), float(-0.5 * value)});
        }
        ASSERT_EQ(QVInputRingWrite(reader.source.ring->ring, samples.data(), frames), frames);
    }

    struct Fill {
        hal::OSStatus status;
        std::uint32_t frames;
    };

    // One mixer cycle's conversion, as the mixer makes it.
    Fill fill()
    {
        const InputCaptureBuffer& out = reader.sampleRateConverter->outputBuffer;
        hal::AudioBufferList& list = *out.bufferList();
        list.mBuffers[0] = {out.channelCount(), out.bytesPerFrame() * kBlock, out.storage()};
        std::uint32_t packets = kBlock;
        const hal::OSStatus status = hal::AudioConverterFillComplexBuffer(
            reader.sampleRateConverter->converter, converterInputCallback, &reader, &packets, &list, nullptr);
        return {status, packets};
    }

    const float* output() const
    {
        return static_cast<const float*>(reader.sampleRateConverter->outputBuffer.storage());
    }

    double rate;
    std::uint64_t written = 0;
    HardwareMixReader reader;
};

TEST(InputSampleRateConverterTest, KeepsTheInputFormatAtTheMixerRate)
{
    const hal::AudioStreamBasicDescription from = hal::interleavedFloatFormat(44100, kChannels);
    const InputSampleRateConverter converter(from, kMixerRate, kBlock);
    hal::AudioStreamBasicDescription expected = from;
    expected.mSampleRate = kMixerRate;
    EXPECT_EQ(converter.outputFormat, expected);
    EXPECT_EQ(converter.outputBuffer.byteCapacity(), kBlock * 8);
    EXPECT_EQ(converter.outputBuffer.channelCount(), kChannels);
    EXPECT_NE(converter.converter, nullptr);
}

TEST(InputSampleRateConverterTest, RefusesUnusableRatesAndFormats)
{
    const hal::AudioStreamBasicDescription stereo = hal::interleavedFloatFormat(44100, kChannels);
    const hal::AudioStreamBasicDescription planar = test::markedNonInterleaved(stereo);
    hal::AudioStreamBasicDescription noChannels = stereo;
    noChannels.mChannelsPerFrame = 0;
    const hal::AudioStreamBasicDescription int16 = test::integerFormat(44100, kChannels, 16);
    struct Case {
        const char* what;
        hal::AudioStreamBasicDescription from;
        double rate;
        hal::OSStatus status;
    };
    const Case cases[] = {
        {"zero rate", stereo, 0, -50},
        {"negative rate", stereo, -48000, -50},
        {"NaN rate", stereo, std::nan(""), -50},
        {"infinite rate", stereo, INFINITY, -50},
        {"non-interleaved", planar, kMixerRate, -50},
        {"no channels", noChannels, kMixerRate, -50},
        {"16-bit integer", int16, kMixerRate, hal::kAudioUnitErr_FormatNotSupported},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test::thrownStatus([&] { InputSampleRateConverter converter(c.from, c.rate, kBlock); }), c.status)
            << c.what;
    }
}

TEST(InputSampleRateConverterTest, CallbackReportsNoInputFromAnEmptyRingAndNeedsAReader)
{
    ConvertedInput input(44100);
    hal::AudioBufferList list;
    hal::AudioStreamPacketDescription description;
    hal::AudioStreamPacketDescription* descriptions = &description;
    std::uint32_t packets = kBlock;
    EXPECT_EQ(converterInputCallback(nullptr, &packets, &list, &descriptions, &input.reader),
        hal::kAudioConverterErr_NoInputNow);
    EXPECT_EQ(packets, 0u);
    EXPECT_EQ(descriptions, nullptr);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, 0u);
    EXPECT_EQ(input.reader.underrunCalls, 1u);
    EXPECT_EQ(input.reader.missingFrames, kBlock);

    // Through the converter: the cycle gets nothing and reports no input.
    const ConvertedInput::Fill fill = input.fill();
    EXPECT_EQ(fill.status, hal::kAudioConverterErr_NoInputNow);
    EXPECT_EQ(fill.frames, 0u);
    EXPECT_EQ(input.reader.underrunCalls, 2u);

    descriptions = &description;
    packets = kBlock;
    EXPECT_EQ(converterInputCallback(nullptr, &packets, &list, &descriptions, nullptr), -50);
    EXPECT_EQ(packets, 0u);
    EXPECT_EQ(descriptions, nullptr);
}

// 96 -> 48 kHz: a 512-frame cycle needs about 1024 input frames, and each
// callback reads at most the reader's 512, so the converter calls back at
// least twice per cycle (on average: soxr converts in blocks, so some cycles
// are served from what it already holds). The converted block is the
// device's sine at the mixer rate, in time with it.
TEST(InputSampleRateConverterTest, DownsamplesThroughSeveralReadsPerCycle)
{
    ConvertedInput input(96000);
    input.capture(4096); // the capture started a little earlier
    constexpr int kCycles = 40;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        SCOPED_TRACE(cycle);
        input.capture(2 * kBlock);
        const ConvertedInput::Fill fill = input.fill();
        ASSERT_EQ(fill.status, hal::kAudio_NoError);
        ASSERT_EQ(fill.frames, kBlock);
        // Past the filter's response to the sine switching on.
        for (std::uint32_t i = 0; i < kBlock && cycle >= 4; ++i) {
            const double t = double(cycle * kBlock + i) / kMixerRate;
            const double expected = 0.5 * std::sin(2 * std::numbers::pi * 1000 * t);
            ASSERT_NEAR(input.output()[2 * i], expected, 1e-5) << i;
            ASSERT_NEAR(input.output()[2 * i + 1], -0.5 * expected, 1e-5) << i;
        }
    }
    EXPECT_GE(input.reader.readCalls, 2u * kCycles);
    EXPECT_EQ(input.reader.underrunCalls, 0u);
    EXPECT_GE(input.reader.readFrames, 2u * kBlock * kCycles);
}

// The mixer's IO thread: converting, reading the ring, and running short
// now and then, all without an allocation or a lock from the first cycle on
// (soxr has sized its buffers while the converter was made).
TEST(InputSampleRateConverterTest, FillsWithoutAllocatingOrLocking)
{
    for (const double deviceRate : {44100.0, 96000.0}) {
        SCOPED_TRACE(deviceRate);
        ConvertedInput input(deviceRate);
        int cycles = 0;
        std::uint64_t lost = 0;
        auto cycle = [&] {
            // The capture keeps pace with the mixer, except that every 25th
            // cycle its block is lost, until the ring runs short.
            ++cycles;
            const auto due = std::uint64_t(std::llround(cycles * kBlock * deviceRate / kMixerRate)) - lost;
            if (cycles % 25 == 0)
                lost += due - input.written;
            else
                input.capture(std::uint32_t(due - input.written));
            const hal::AudioThreadScope audioThread;
            const ConvertedInput::Fill fill = input.fill();
            return fill.status == hal::kAudio_NoError || fill.status == hal::kAudioConverterErr_NoInputNow;
        };
        const std::uint64_t underrunsBefore = input.reader.underrunCalls;
        const test::AudioThreadCounter counter;
        for (int i = 0; i < 700; ++i)
            ASSERT_TRUE(cycle());
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().locks, 0u);
        EXPECT_EQ(counter.counts().systemCalls, 0u);
        EXPECT_GT(input.reader.underrunCalls, underrunsBefore);
    }
}

} // namespace
} // namespace ovelith
