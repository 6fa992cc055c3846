/*
 * Exercises a sample-rate converter through its C interface, where an output fill pulls its input
 * through a callback. The tone tests share a path: makeConverter builds the converter, fillCycle
 * asks for 512 output frames, SineInput::proc supplies the input, and the joined output is
 * measured as one signal. Stream state lives in the converter and in the SineInput passed as user
 * data, so a test keeps both for as long as its stream runs. Other tests count allocations on an
 * audio thread, bound the read-ahead, and pin down the status codes for refused formats, arguments
 * and input answers.
 */
#include "platform/dsp/AudioConverter.h"

#include "platform/Status.h"

#include "platform/AudioThread.h"

#include "tests/support/AudioThreadCounters.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/StreamFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace hal {
namespace {

using namespace ovelith::test;

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kCycleFrames = 512;

// unique_ptr skips its deleter for a null pointer, so a converter that was never created does not
// reach AudioConverterDispose, which answers null with an error.
struct ConverterDeleter {
    void operator()(OpaqueAudioConverter* converter) const noexcept { AudioConverterDispose(converter); }
};
using Converter = std::unique_ptr<OpaqueAudioConverter, ConverterDeleter>;

// Uses EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
// that returns one. A refused format is therefore reported here, while the caller carries on with
// whatever handle came back. The caller owns the result and must keep it alive for as long as it
// uses the raw pointer from get().
Converter makeConverter(double from, double to)
{
    const AudioStreamBasicDescription in = interleavedFloatFormat(from, kChannels);
    const AudioStreamBasicDescription out = interleavedFloatFormat(to, kChannels);
    AudioConverterRef converter = nullptr;
    EXPECT_EQ(AudioConverterNew(&in, &out, &converter), kAudio_NoError);
    return Converter(converter);
}

// A capture device's input: a sine on the left and the same sine at -1/2 on
// the right (so that swapped or mixed channels show), handed out at most one
// 512-frame block per call, like a mix reader. While `dryCalls` > 0 each call
// answers `dryStatus` with no frames instead and counts down; the signal
// itself goes on where it stopped.
struct SineInput {
    double sampleRate = 48000;
    double frequency = 1000;
    double amplitude = 0.5;
    // Counted in input frames since the start of the stream. The tests also read it to learn how
    // much input the converter has taken.
    std::uint64_t position = 0;
    int dryCalls = 0;
    OSStatus dryStatus = kAudioConverterErr_NoInputNow;
    // Allocated once for the largest answer, 512 stereo frames or 1024 floats. The converter is
    // handed a pointer into it, and the next call that supplies frames overwrites the same memory.
    std::vector<float> block = std::vector<float>(std::size_t(kChannels) * kCycleFrames);

    static OSStatus proc(AudioConverterRef, std::uint32_t* packets, AudioBufferList* data,
        AudioStreamPacketDescription**, void* userData) noexcept
    {
        auto& self = *static_cast<SineInput*>(userData);
        // The dry answer returns before `position` moves and leaves `data` untouched, so the next
        // real block continues the sine without a gap in phase.
        if (self.dryCalls > 0) {
            --self.dryCalls;
            *packets = 0;
            return self.dryStatus;
        }
        // `packets` carries the converter's request in and the number of frames supplied out. A
        // request for 700 frames gets 512, and the converter has to call again for the rest.
        const std::uint32_t frames = std::min(*packets, kCycleFrames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The phase comes from the absolute frame index instead of a running sum, so neither
            // block boundaries nor accumulated rounding can add distortion that the measurement
            // would blame on the converter.
            const double t = double(self.position + i) / self.sampleRate;
            const auto value = float(self.amplitude * std::sin(2 * std::numbers::pi * self.frequency * t));
            self.block[2 * i] = value;
            self.block[2 * i + 1] = -0.5f * value;
        }
        self.position += frames;
        *packets = frames;
        // The byte size has to agree with the frame count: 512 frames x 2 channels x 4 bytes =
        // 4096.
        data->mBuffers[0] = {kChannels, frames * kChannels * std::uint32_t(sizeof(float)), self.block.data()};
        return kAudio_NoError;
    }
};

// The status and the frame count are both needed, because a fill can end early with an error or
// with kAudio_NoError.
struct Fill {
    OSStatus status;
    std::uint32_t frames;
};

// One cycle's output frames, appended to `output`.
Fill fillCycle(AudioConverterRef converter, SineInput& input, std::vector<float>& output)
{
    // The buffer is grown by a whole cycle first and the pointer taken afterwards, since resizing
    // may move the samples. If earlier fills left 1024 floats, this one writes from index 1024 on.
    const std::size_t start = output.size();
    output.resize(start + std::size_t(kCycleFrames) * kChannels);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {kChannels, kCycleFrames * kChannels * std::uint32_t(sizeof(float)), output.data() + start};
    std::uint32_t packets = kCycleFrames;
    const OSStatus status
        = AudioConverterFillComplexBuffer(converter, SineInput::proc, &input, &packets, &list, nullptr);
    // Goes in as the room available and comes back as the frames produced. The list's byte size
    // must come back matching it, for example 100 frames as 800 bytes.
    EXPECT_LE(packets, kCycleFrames);
    EXPECT_EQ(list.mBuffers[0].mDataByteSize, packets * kChannels * sizeof(float));
    // Cuts off the part that was not filled. Without this a short fill would leave zeros in the
    // middle of the stream, and the joined output could not be judged as one unbroken sine.
    output.resize(start + std::size_t(packets) * kChannels);
    return {status, packets};
}

// Output frames skipped before measuring: the filter's response to the
// sine switching on at input frame 0.
constexpr std::size_t kSettleFrames = 4096;

TEST(AudioConverterTest, ConvertsA1kHzToneAtUnityGainWithoutDistortion)
{
    struct Case {
        double from;
        double to;
    };
    // Covers a rising rate, a falling rate and equal rates. The same limits hold for all three, so
    // equal rates get no looser treatment.
    for (const Case c : {Case{44100, 48000}, Case{96000, 48000}, Case{48000, 48000}}) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        const Converter converter = makeConverter(c.from, c.to);
        SineInput input;
        input.sampleRate = c.from;
        std::vector<float> output;
        for (int cycle = 0; cycle < 40; ++cycle)
            ASSERT_EQ(fillCycle(converter.get(), input, output).status, kAudio_NoError);
        // 40 cycles of 512 give 20480 frames, which leaves 16384 to measure once the 4096 settling
        // frames are skipped.
        ASSERT_EQ(output.size(), std::size_t(40) * kCycleFrames * kChannels);
        for (std::uint32_t ch = 0; ch < kChannels; ++ch) {
            SCOPED_TRACE(ch == 0 ? "left" : "right");
            // The right channel carries -1/2 of a sine of amplitude 0.5. The fit is compared as a
            // magnitude, so 0.25 is expected with a positive sign.
            const double expected = ch == 0 ? 0.5 : 0.25;
            const SineFit fit
                = fitSine(channelSamples(output, kChannels, ch, kSettleFrames), 1000, c.to, kSettleFrames);
            // 0.01 dB allows a gain error of roughly 0.1 percent, and -120 dB puts the residue at
            // a millionth of the tone's amplitude.
            EXPECT_NEAR(decibels(fit.amplitude / expected), 0, 0.01);
            EXPECT_LE(fit.thdPlusNoiseDb(), -120);
        }
    }
}

TEST(AudioConverterTest, KeepsATonePastTheNewNyquistOut)
{
    const Converter converter = makeConverter(96000, 48000);
    SineInput input;
    input.sampleRate = 96000;
    input.frequency = 25000; // would alias to 23 kHz
    // Full scale, so that the level left in the output reads directly as the filter's attenuation.
    input.amplitude = 1;
    std::vector<float> output;
    for (int cycle = 0; cycle < 40; ++cycle)
        ASSERT_EQ(fillCycle(converter.get(), input, output).status, kAudio_NoError);
    const std::vector<double> left = channelSamples(output, kChannels, 0, kSettleFrames);
    // No sine is fitted here, because leakage at some other frequency would escape a fit. The RMS
    // over the whole settled stretch takes in whatever is left, and it is set against the RMS of a
    // full-scale sine, 1 / sqrt(2).
    double squares = 0;
    for (double sample : left)
        squares += sample * sample;
    const double fullScaleRms = 1 / std::numbers::sqrt2;
    EXPECT_LE(decibels(std::sqrt(squares / double(left.size())) / fullScaleRms), -120);
}

// A capture that falls behind: the input procedure has nothing for a few
// cycles. The converter hands out what it still holds, then nothing, and
// when input returns the stream carries on: joined together, the output is
// one unbroken sine, no flush tail, no restart.
TEST(AudioConverterTest, CarriesOnAfterTheInputRunsDry)
{
    struct Case {
        const char* what;
        OSStatus dryStatus;
    };
    // The input can run dry in two ways, with a status that says so or with success and zero
    // frames. The fill must pass either status through unchanged.
    for (const Case c : {Case{"no input now", kAudioConverterErr_NoInputNow}, Case{"zero frames", kAudio_NoError}}) {
        SCOPED_TRACE(c.what);
        const Converter converter = makeConverter(44100, 48000);
        SineInput input;
        input.sampleRate = 44100;
        std::vector<float> output;
        // 20 cycles make 10240 frames, well past the 4096 that are skipped later, so the places
        // where the input ran dry fall inside the measured stretch.
        for (int cycle = 0; cycle < 20; ++cycle)
            ASSERT_EQ(fillCycle(converter.get(), input, output).status, kAudio_NoError);
        input.dryStatus = c.dryStatus;
        std::uint32_t dryFrames = 0;
        for (int cycle = 0; cycle < 5; ++cycle) {
            // Arms a single dry answer per fill. If the converter called again within the same
            // fill it would receive real frames, so the short count and the dry status below show
            // that it stops at the first dry answer.
            input.dryCalls = 1;
            const Fill fill = fillCycle(converter.get(), input, output);
            EXPECT_EQ(fill.status, c.dryStatus);
            EXPECT_LT(fill.frames, kCycleFrames);
            dryFrames += fill.frames;
        }
        // The last dry answer was really fetched, so that fill did not come up short for some
        // other reason.
        EXPECT_EQ(input.dryCalls, 0);
        EXPECT_LT(dryFrames, 5 * kCycleFrames);
        // Once input is back, fills must be complete again from the first one. A converter that
        // had reset itself would have to warm up anew, and the fit would show the break.
        for (int cycle = 0; cycle < 20; ++cycle) {
            const Fill fill = fillCycle(converter.get(), input, output);
            ASSERT_EQ(fill.status, kAudio_NoError);
            ASSERT_EQ(fill.frames, kCycleFrames);
        }
        const SineFit fit = fitSine(channelSamples(output, kChannels, 0, kSettleFrames), 1000, 48000, kSettleFrames);
        EXPECT_NEAR(decibels(fit.amplitude / 0.5), 0, 0.01);
        EXPECT_LE(fit.thdPlusNoiseDb(), -120);
        // A click at a single seam could vanish in an average over thousands of frames, so the
        // largest single deviation is bounded as well.
        EXPECT_LT(fit.largestResidual, 1e-5);
    }
}

// Large device buffers: fills of up to 8192 frames whose input arrives in
// blocks of up to a capture device's buffer, from the first fill on.
TEST(AudioConverterTest, LargeFillsAndInputBlocksDoNotAllocate)
{
    struct Case {
        double from;
        double to;
        std::uint32_t fill;
        std::uint32_t block;
    };
    // The pairs vary how many input calls a fill needs. 8192 frames from 192000 to 44100 take
    // about 35665 input frames, so at least five blocks of 8192, while 2048 frames from 8000 to
    // 48000 take about 341, less than one block of 512.
    const Case cases[] = {
        {44100, 48000, 8192, 2048},
        {44100, 48000, 8192, 8192},
        {44100, 48000, 4096, 4096},
        {48000, 44100, 8192, 8192},
        {96000, 48000, 8192, 8192},
        {192000, 44100, 8192, 8192},
        {44100, 384000, 8192, 4096},
        {8000, 48000, 2048, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << ", fills " << c.fill << ", blocks " << c.block);
        const Converter converter = makeConverter(c.from, c.to);
        // Hands out the same constant samples again and again, because only allocations and system
        // calls are of interest here. The block size is an upper limit; a smaller request is
        // answered in full.
        struct Input {
            std::uint32_t block;
            std::vector<float> samples;
            static OSStatus proc(AudioConverterRef, std::uint32_t* packets, AudioBufferList* data,
                AudioStreamPacketDescription**, void* userData) noexcept
            {
                auto& self = *static_cast<Input*>(userData);
                *packets = std::min(*packets, self.block);
                data->mBuffers[0]
                    = {kChannels, *packets * kChannels * std::uint32_t(sizeof(float)), self.samples.data()};
                return kAudio_NoError;
            }
        } input{c.block, std::vector<float>(std::size_t(c.block) * kChannels, 0.25f)};
        std::vector<float> output(std::size_t(c.fill) * kChannels);
        // The converter and both sample buffers exist before counting starts, so an allocation
        // counted from here on comes from filling, the first fill included.
        const ovelith::test::AudioThreadCounter counter;
        for (int cycle = 0; cycle < 100; ++cycle) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0] = {kChannels, c.fill * kChannels * std::uint32_t(sizeof(float)), output.data()};
            std::uint32_t packets = c.fill;
            // Counting happens only while such a scope is open on the thread. It opens after the
            // list is set up and closes at the end of the cycle.
            const AudioThreadScope audioThread;
            ASSERT_EQ(AudioConverterFillComplexBuffer(converter.get(), Input::proc, &input, &packets, &list, nullptr),
                kAudio_NoError);
            ASSERT_EQ(packets, c.fill);
        }
        EXPECT_EQ(counter.counts().allocations, 0u);
        EXPECT_EQ(counter.counts().systemCalls, 0u);
    }
}

// A minute of 512-frame fills: the input taken never runs far ahead of the
// output produced, and the second half of the run reads no further ahead
// than the first.
TEST(AudioConverterTest, ReadsAheadABoundedAmount)
{
    for (const double from : {44100.0, 96000.0}) {
        SCOPED_TRACE(from);
        const Converter converter = makeConverter(from, 48000);
        SineInput input;
        input.sampleRate = from;
        std::vector<float> output;
        std::uint64_t produced = 0;
        // 60 x 48000 / 512 is exactly 5625 cycles. The first 2812 fall into the first half and the
        // other 2813 into the second.
        constexpr int kCycles = 60 * 48000 / int(kCycleFrames);
        // Largest in each half, in input frames x 48000 (exact in integers).
        std::array<std::int64_t, 2> readAhead{};
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            // fillCycle appends, so clearing keeps the buffer at one cycle instead of a minute of
            // audio. The count of produced frames is kept separately for that reason.
            output.clear();
            const Fill fill = fillCycle(converter.get(), input, output);
            ASSERT_EQ(fill.status, kAudio_NoError);
            ASSERT_EQ(fill.frames, kCycleFrames);
            produced += fill.frames;
            // At 44100 Hz one cycle uses 512 x 44100 / 48000 = 470.4 input frames, which is not a
            // whole number. Scaling both sides by 48000 keeps the lead exact, so the two halves
            // can be compared without a tolerance.
            std::int64_t& largest = readAhead[cycle < kCycles / 2 ? 0 : 1];
            largest
                = std::max(largest, std::int64_t(input.position) * 48000 - std::int64_t(produced) * std::int64_t(from));
        }
        // The limit is a lead of 4096 input frames, in the same scaled unit.
        EXPECT_LT(readAhead[0], 4096 * 48000);
        // A lead that grew by even a fraction of a frame per cycle would reach its peak in the
        // second half and fail here, long before it broke the limit above.
        EXPECT_LE(readAhead[1], readAhead[0]);
    }
}

TEST(AudioConverterTest, RefusesFormatsItCannotConvert)
{
    auto withRate = [](double rate) { return interleavedFloatFormat(rate, kChannels); };
    // Starts from a format that converts and changes it in one respect, so that a refusal can be
    // put down to that change alone.
    auto changed = [](auto change) {
        AudioStreamBasicDescription format = interleavedFloatFormat(44100, kChannels);
        change(format);
        return format;
    };
    auto int16 = integerFormat(44100, kChannels, 16);
    auto float64 = changed([](AudioStreamBasicDescription& f) {
        f.mBitsPerChannel = 64;
        // The byte counts follow the sample width, 8 x 2 = 16 per frame. Otherwise the row could
        // be refused for contradicting itself instead of for being 64-bit.
        f.mBytesPerFrame = f.mBytesPerPacket = 8 * kChannels;
    });
    auto planar = planarFloatFormat(44100, kChannels);
    auto bigEndian = bigEndianFloatFormat(44100, kChannels);
    auto notPcm = changed([](AudioStreamBasicDescription& f) { f.mFormatID = fourCharCode("aac "); });
    auto noChannels = changed([](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 0; });
    struct Case {
        const char* what;
        AudioStreamBasicDescription from;
        AudioStreamBasicDescription to;
        OSStatus status;
    };
    // Values that make no sense or lie out of range answer kAudio_ParamError; well-formed formats
    // the converter does not handle answer kAudioUnitErr_FormatNotSupported. The limits are tested
    // one step outside, at 7999 and 384001, and LargeFillsAndInputBlocksDoNotAllocate uses 8000
    // and 384000 themselves. NaN needs its own row because it compares false with everything and
    // slips through a check written as "too low or too high".
    const Case cases[] = {
        {"zero rate", withRate(0), withRate(48000), kAudio_ParamError},
        {"negative rate", withRate(44100), withRate(-48000), kAudio_ParamError},
        {"NaN rate", withRate(std::nan("")), withRate(48000), kAudio_ParamError},
        {"infinite rate", withRate(44100), withRate(INFINITY), kAudio_ParamError},
        // Rates no device has: the ratio would make the warm-up run for minutes.
        {"1 Hz", withRate(48000), withRate(1), kAudio_ParamError},
        {"below 8 kHz", withRate(7999), withRate(48000), kAudio_ParamError},
        {"above 384 kHz", withRate(48000), withRate(384001), kAudio_ParamError},
        {"no channels", noChannels, withRate(48000), kAudio_ParamError},
        {"16-bit integer", int16, withRate(48000), kAudioUnitErr_FormatNotSupported},
        {"64-bit float", withRate(48000), float64, kAudioUnitErr_FormatNotSupported},
        {"non-interleaved", planar, withRate(48000), kAudioUnitErr_FormatNotSupported},
        {"foreign endian", bigEndian, withRate(48000), kAudioUnitErr_FormatNotSupported},
        {"not linear PCM", notPcm, withRate(48000), kAudioUnitErr_FormatNotSupported},
        {"channel count changes", withRate(44100), interleavedFloatFormat(48000, 1), kAudioUnitErr_FormatNotSupported},
    };
    for (const Case& c : cases) {
        // Starts as a non-null value that is no converter, so finding null afterwards proves that
        // the refusing call wrote it. It must not be disposed of.
        AudioConverterRef converter = reinterpret_cast<AudioConverterRef>(&converter);
        EXPECT_EQ(AudioConverterNew(&c.from, &c.to, &converter), c.status) << c.what;
        EXPECT_EQ(converter, nullptr) << c.what;
    }
    const AudioStreamBasicDescription format = withRate(44100);
    AudioConverterRef converter = nullptr;
    EXPECT_EQ(AudioConverterNew(nullptr, &format, &converter), kAudio_ParamError);
    EXPECT_EQ(AudioConverterNew(&format, nullptr, &converter), kAudio_ParamError);
    EXPECT_EQ(AudioConverterNew(&format, &format, nullptr), kAudio_ParamError);
    EXPECT_EQ(AudioConverterDispose(nullptr), kAudio_ParamError);
}

TEST(AudioConverterTest, RefusesBadFillArguments)
{
    const Converter converter = makeConverter(44100, 48000);
    SineInput input;
    std::vector<float> samples(std::size_t(kCycleFrames) * kChannels);
    struct Case {
        const char* what;
        AudioConverterRef converter;
        AudioConverterComplexInputDataProc proc;
        std::uint32_t buffers;
        std::uint32_t channels;
        std::uint32_t bytes;
        float* data;
    };
    // Exactly one cycle: 512 x 2 x 4 = 4096 bytes. The "buffer too small" row offers 4095, one
    // byte short of the 512 frames asked for.
    const std::uint32_t bytes = std::uint32_t(samples.size() * sizeof(float));
    const Case cases[] = {
        {"no converter", nullptr, SineInput::proc, 1, kChannels, bytes, samples.data()},
        {"no input procedure", converter.get(), nullptr, 1, kChannels, bytes, samples.data()},
        {"two buffers", converter.get(), SineInput::proc, 2, kChannels, bytes, samples.data()},
        {"other channel count", converter.get(), SineInput::proc, 1, 1, bytes, samples.data()},
        {"buffer too small", converter.get(), SineInput::proc, 1, kChannels, bytes - 1, samples.data()},
        {"no data", converter.get(), SineInput::proc, 1, kChannels, bytes, nullptr},
    };
    for (const Case& c : cases) {
        // Allocated by buffer count because one row needs two buffers, more than the plain
        // AudioBufferList used elsewhere is filled with. The count is not set here, so it comes
        // from the helper.
        const AudioBufferListPtr list = allocateAudioBufferList(c.buffers);
        list->mBuffers[0] = {c.channels, c.bytes, c.data};
        std::uint32_t packets = kCycleFrames;
        EXPECT_EQ(AudioConverterFillComplexBuffer(c.converter, c.proc, &input, &packets, list.get(), nullptr),
            kAudio_ParamError)
            << c.what;
        // The count is cleared on refusal, so a caller that looks only at the frames does not play
        // 512 that were never written.
        EXPECT_EQ(packets, 0u) << c.what;
    }
    // SineInput::proc moves `position` on by the frames it hands out, so zero shows that the
    // refusals above came before any input was taken.
    EXPECT_EQ(input.position, 0u);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = {kChannels, bytes, samples.data()};
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), SineInput::proc, &input, nullptr, &list, nullptr),
        kAudio_ParamError);
    std::uint32_t packets = kCycleFrames;
    EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), SineInput::proc, &input, &packets, nullptr, nullptr),
        kAudio_ParamError);
}

// Answers the converter must not trust: whatever the procedure hands over
// with them is dropped and the fill fails.
TEST(AudioConverterTest, RefusesBrokenInputAnswers)
{
    struct Case {
        const char* what;
        AudioConverterComplexInputDataProc proc;
    };
    // Static, so that the lambdas can name it without a capture; a lambda with captures would not
    // convert to the plain function pointer in Case.
    static float block[2 * kChannels * kCycleFrames];
    const Case cases[] = {
        {"more frames than asked",
            [](AudioConverterRef, std::uint32_t* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                void*) noexcept {
                *packets += 1;
                // The byte size is worked out from the raised count, which leaves the excess frame
                // as the only thing wrong with the answer.
                data->mBuffers[0] = {kChannels, *packets * kChannels * 4, block};
                return kAudio_NoError;
            }},
        {"no data",
            [](AudioConverterRef, std::uint32_t* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                void*) noexcept {
                // `packets` still claims the frames asked for. With zero frames this would be the
                // ordinary dry answer, which is not an error.
                data->mBuffers[0] = {kChannels, *packets * kChannels * 4, nullptr};
                return kAudio_NoError;
            }},
        {"other channel count",
            [](AudioConverterRef, std::uint32_t* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                void*) noexcept {
                data->mBuffers[0] = {1, *packets * 4, block};
                return kAudio_NoError;
            }},
        {"bytes short of the frames",
            [](AudioConverterRef, std::uint32_t* packets, AudioBufferList* data, AudioStreamPacketDescription**,
                void*) noexcept {
                // For a request of 512 frames this reports 4095 bytes instead of 4096, so the last
                // sample would be incomplete.
                data->mBuffers[0] = {kChannels, *packets * kChannels * 4 - 1, block};
                return kAudio_NoError;
            }},
    };
    for (const Case& c : cases) {
        // A new converter per case, so that nothing left over from one failed fill can affect the
        // next.
        const Converter converter = makeConverter(44100, 48000);
        std::vector<float> samples(std::size_t(kCycleFrames) * kChannels);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {kChannels, std::uint32_t(samples.size() * sizeof(float)), samples.data()};
        std::uint32_t packets = kCycleFrames;
        EXPECT_EQ(AudioConverterFillComplexBuffer(converter.get(), c.proc, nullptr, &packets, &list, nullptr),
            kAudio_ParamError)
            << c.what;
        EXPECT_EQ(packets, 0u) << c.what;
    }
}

} // namespace
} // namespace hal
