// The mixer's IO cycle: mixerIOProc driven with hand-made buffer lists, and
// once registered on the internal mixer device of the virtual system.

#include "engine/MixerIOProc.h"

#include "devices/CompanionDevices.h"
#include "engine/InputSampleRateConverter.h"
#include "engine/MixerRenderContext.h"
#include "engine/PitchCrossfade.h"
#include "platform/Backend.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "platform/virtual/SignalSource.h"

#include "tests/support/AudioThreadCounters.h"
#include "tests/support/InstalledVirtualSystem.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/ThrownStatus.h"

#include "tests/engine/ReaderCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace ovelith {
namespace {

using test::countersOf;

using hal::SignalSource;

constexpr double kRate = 48000;
constexpr std::uint32_t kMaxFrames = 512;
constexpr std::uint32_t kRingFrames = 16384;

// The enabled flag is fixed at creation and the gain is set afterwards. Each call makes separate
// controls, so the meters of two strips never mix.
std::shared_ptr<MixerControls> makeControls(float gain = 1, bool enabled = true)
{
    auto controls = hal::makeMainThreadShared<MixerControls>(QVMixerControlsCreate(enabled));
    QVMixerControlsSetGain(controls->controls, gain);
    return controls;
}

// Frames [start, start + frames) of `signal`, interleaved.
std::vector<float> rendered(const SignalSource& signal, std::uint32_t channels, std::uint32_t frames,
    std::uint64_t start = 0, double rate = kRate)
{
    // The product is formed in size_t, so a long rendering does not wrap at 32 bits.
    std::vector<float> samples(std::size_t(channels) * frames);
    signal.render(samples.data(), channels, frames, start, rate);
    return samples;
}

// Tests name just the options they change. Absent routes mean the whole device is mixed through
// `controls`; a list, even an empty one, takes the place of that. A rate other than kRate does not
// bring a converter with it, which lets a test build a device the mixer cannot take directly.
struct InputOptions {
    std::uint32_t channels = 2;
    double rate = kRate;
    bool converter = false;
    std::optional<std::vector<HardwareChannelRoute>> routes = std::nullopt;
    std::shared_ptr<MixerControls> controls = makeControls();
    std::uint32_t maxFrames = kMaxFrames;
};

// One captured hardware device: the reader the mixer takes it from, and the
// capture side that plays `signal` into its ring.
struct HardwareInput {
    // The same rate and channel count go to the source format and to the converter's input, so the
    // two agree. The ring holds kRingFrames frames whatever maxFrames is, because maxFrames limits
    // a single read and not the backlog.
    HardwareInput(SignalSource playing, InputOptions options)
        : signal(std::move(playing)),
          reader(hal::makeMainThreadShared<HardwareMixReader>(
              HardwareMixSource{
                  hal::makeMainThreadShared<InputRingBuffer>(QVInputRingCreate(kRingFrames, options.channels)),
                  hal::interleavedFloatFormat(options.rate, options.channels)},
              options.maxFrames,
              options.converter ? hal::makeMainThreadShared<InputSampleRateConverter>(
                  hal::interleavedFloatFormat(options.rate, options.channels), kRate, options.maxFrames)
                                : nullptr,
              std::move(options.routes), std::move(options.controls)))
    {
    }

    QVInputRing* ring() const { return reader->source.ring->ring; }

    // The next `frames` frames of the signal into the ring.
    void capture(std::uint32_t frames)
    {
        // The signal is rendered at the device's own rate, so a 1 kHz tone is still 1 kHz after
        // conversion. Starting at `written` keeps the phase continuous from one capture to the
        // next. A full ring fails the assertion, and `written` then stays where it was.
        const hal::AudioStreamBasicDescription& format = reader->source.format;
        const std::vector<float> samples
            = rendered(signal, format.mChannelsPerFrame, frames, written, format.mSampleRate);
        ASSERT_EQ(QVInputRingWrite(ring(), samples.data(), frames), frames);
        written += frames;
    }

    // Keeps the ring well ahead of any cycle, at any rate.
    void topUp()
    {
        // The difference of the two indices is the number of frames waiting. The target is 16384 /
        // 4 = 4096 frames: after a 512-frame read from there, 3584 are left and 512 are captured.
        // At or above the target nothing is written.
        const std::uint64_t fill = ring()->writeIndex.load() - ring()->readIndex.load();
        if (fill < kRingFrames / 4)
            capture(std::uint32_t(kRingFrames / 4 - fill));
    }

    SignalSource signal;
    std::shared_ptr<HardwareMixReader> reader;
    std::uint64_t written = 0;
};

// A render context around fresh System Audio and output-meter controls (gain
// 1), and the cycles of the device it serves.
struct Mixer {
    // The context shares ownership of the readers, pitch processor, tap and fade, so a test can
    // keep its own pointers and inspect them after a cycle.
    explicit Mixer(std::vector<std::shared_ptr<HardwareMixReader>> readers = {},
        std::shared_ptr<PitchProcessor> pitch = nullptr, std::shared_ptr<MonitorTap> tap = nullptr,
        std::shared_ptr<PitchCrossfade> fade = nullptr)
        : context(hal::makeMainThreadShared<MixerRenderContext>(kRate, std::move(readers), systemAudio, outputMeter,
            std::move(pitch), std::move(tap), nullptr, std::move(fade)))
    {
    }

    // One cycle as the internal mixer device hands it over: System Audio in
    // one stereo buffer, an output buffer of outputFrames.
    std::vector<float> cycle(std::vector<float> input, std::uint32_t outputFrames)
    {
        // The output starts at 0.75 rather than 0, so samples the cycle fails to write show up as
        // a difference instead of passing for silence.
        std::vector<float> output(2 * std::size_t(outputFrames), 0.75f);
        const hal::AudioBufferListPtr inputList = hal::allocateAudioBufferList(1);
        const hal::AudioBufferListPtr outputList = hal::allocateAudioBufferList(1);
        // Buffer sizes are in bytes: 256 stereo frames are 512 floats, or 2048 bytes. `input` is
        // taken by value because the buffer list needs a writable pointer, and it has to stay
        // alive until the IO proc returns.
        inputList->mBuffers[0] = {2, std::uint32_t(input.size() * sizeof(float)), input.data()};
        outputList->mBuffers[0] = {2, std::uint32_t(output.size() * sizeof(float)), output.data()};
        EXPECT_EQ(mixerIOProc(0, nullptr, inputList.get(), nullptr, outputList.get(), nullptr, context.get()), 0);
        return output;
    }

    // `cycles` cycles of `frames`, System Audio playing `systemSignal`, the
    // inputs topped up before each; the output of all of them.
    std::vector<float> stream(const SignalSource& systemSignal, const std::vector<HardwareInput*>& inputs,
        std::uint32_t cycles, std::uint32_t frames)
    {
        // System Audio for cycle k starts at frame k x frames, so the joined blocks form one
        // unbroken signal that can be compared or analysed as a whole. Inputs left out of `inputs`
        // are not refilled and can run dry.
        std::vector<float> all;
        for (std::uint32_t k = 0; k < cycles; ++k) {
            for (HardwareInput* input : inputs)
                input->topUp();
            const std::vector<float> block
                = cycle(rendered(systemSignal, 2, frames, std::uint64_t(k) * frames), frames);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    // Both controls must be declared before `context`: members are initialized in declaration
    // order, and the constructor hands these two to the context.
    const std::shared_ptr<MixerControls> systemAudio = makeControls();
    const std::shared_ptr<MixerControls> outputMeter = makeControls();
    const std::shared_ptr<MixerRenderContext> context;
};

// The same rate is given twice, so the ring is made with equal rates and tests can compare its
// samples with the output one for one.
std::shared_ptr<MonitorTap> makeTap()
{
    return hal::makeMainThreadShared<MonitorTap>(QVMonitorRingCreate(kMaxFrames, kMaxFrames, kRate, kRate));
}

float rms(const std::shared_ptr<MixerControls>& controls)
{
    return QVMixerControlsReadRMS(controls->controls);
}

// What a meter shows after measuring `blocks` (consecutive cycles of
// `frames`) the way the cycle measures the finished mix.
float measuredRms(const std::vector<float>& blocks, std::uint32_t frames)
{
    // Fresh controls start without any history, and the blocks are then measured one after another
    // as the cycles would do it. `blocks` has to hold whole cycles: each step advances by 2 x
    // frames samples, and the last block is measured at full length too.
    const std::shared_ptr<MixerControls> reference = makeControls();
    for (std::size_t first = 0; first < blocks.size(); first += 2 * std::size_t(frames))
        QVMixerControlsMeasure(reference->controls, blocks.data() + first, frames, kRate);
    return rms(reference);
}

TEST(MixerRenderCycleTest, AnyOtherBufferLayoutGivesSilenceAndTouchesNothing)
{
    // The defaults describe a layout that would be mixed: one stereo buffer each way with 2048
    // bytes, or 256 frames. Each case departs from it in one respect.
    struct Layout {
        const char* what;
        std::uint32_t inputBuffers = 1, inputChannels = 2, inputBytes = 2048;
        std::uint32_t outputBuffers = 1, outputChannels = 2, outputBytes = 2048;
        bool inputData = true, outputData = true, clientData = true;
    };
    // A stereo float frame takes 8 bytes, so 1020 bytes are 127.5 frames and do not divide into
    // whole ones.
    const Layout layouts[] = {
        {.what = "two output buffers", .outputBuffers = 2},
        {.what = "no output buffer", .outputBuffers = 0},
        {.what = "two input buffers", .inputBuffers = 2},
        {.what = "no input buffer", .inputBuffers = 0},
        {.what = "one-channel input", .inputChannels = 1},
        {.what = "one-channel output", .outputChannels = 1},
        {.what = "input of 1020 bytes", .inputBytes = 1020},
        {.what = "output of 1020 bytes", .outputBytes = 1020},
        {.what = "input without data", .inputData = false},
        {.what = "output without data", .outputData = false},
        {.what = "no client data", .clientData = false},
    };
    // Everything a mixing cycle would change: a reader with frames ready, the
    // meters and the monitor ring.
    HardwareInput hardware(SignalSource::sine(300, 0.25f), {});
    // With 4096 frames waiting, a reader that was asked for anything would change its counters.
    // The same mixer serves all the layouts, so a side effect of one would still be visible in the
    // next.
    hardware.capture(4096);
    const std::shared_ptr<MonitorTap> tap = makeTap();
    const Mixer mixer({hardware.reader}, nullptr, tap);
    const std::vector<float> systemAudio = rendered(SignalSource::sine(440, 0.5f), 2, 1024);

    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // At least one vector is kept even for zero buffers. Each input holds 1024 frames, well
        // beyond the byte sizes announced, so the layout alone decides the result.
        std::vector<std::vector<float>> inputs(std::max(layout.inputBuffers, 1u), systemAudio);
        std::vector<std::vector<float>> outputs(std::max(layout.outputBuffers, 1u));
        const hal::AudioBufferListPtr inputList = hal::allocateAudioBufferList(layout.inputBuffers);
        const hal::AudioBufferListPtr outputList = hal::allocateAudioBufferList(layout.outputBuffers);
        for (std::uint32_t i = 0; i < layout.inputBuffers; ++i)
            inputList->mBuffers[i]
                = {layout.inputChannels, layout.inputBytes, layout.inputData ? inputs[i].data() : nullptr};
        for (std::uint32_t i = 0; i < layout.outputBuffers; ++i) {
            // The vector has exactly the announced size, and the 0.75 has to be overwritten for
            // the comparison with zeros to hold.
            outputs[i].assign(layout.outputBytes / sizeof(float), 0.75f);
            outputList->mBuffers[i]
                = {layout.outputChannels, layout.outputBytes, layout.outputData ? outputs[i].data() : nullptr};
        }

        EXPECT_EQ(mixerIOProc(0, nullptr, inputList.get(), nullptr, outputList.get(), nullptr,
                      layout.clientData ? mixer.context.get() : nullptr),
            0);

        // Silence is expected in every output buffer that has data, also when the fault lies in
        // the input or the client data is null. For 1020 bytes that means all 255 floats,
        // including the half frame at the end.
        for (std::uint32_t i = 0; i < layout.outputBuffers && layout.outputData; ++i)
            EXPECT_EQ(outputs[i], std::vector<float>(layout.outputBytes / sizeof(float), 0.0f)) << "buffer " << i;
        EXPECT_EQ(countersOf(*hardware.reader), test::ReaderCounters{});
        EXPECT_EQ(rms(mixer.systemAudio), 0);
        EXPECT_EQ(rms(mixer.outputMeter), 0);
        EXPECT_EQ(tap->ring->writeIndex.load(), 0u);
    }
    // No buffer lists at all.
    EXPECT_EQ(mixerIOProc(0, nullptr, nullptr, nullptr, nullptr, nullptr, mixer.context.get()), 0);
    EXPECT_EQ(countersOf(*hardware.reader), test::ReaderCounters{});
}

TEST(MixerRenderCycleTest, SystemAudioGoesThroughItsControls)
{
    struct Case {
        const char* what;
        bool enabled;
        float gain;
        float factor;
    };
    const std::vector<float> input = rendered(SignalSource::sine(440, 0.5f), 2, 256);
    // "off" keeps a gain of 1, so the factor 0 comes from the switch alone. Negative samples times
    // 0 give -0, which compares equal to the 0 of a silent output.
    for (const Case& c : {Case{"gain 1", true, 1, 1}, Case{"gain 0.5", true, 0.5f, 0.5f}, Case{"off", false, 1, 0}}) {
        SCOPED_TRACE(c.what);
        Mixer mixer;
        QVMixerControlsSetSystemPlaybackEnabled(mixer.systemAudio->controls, c.enabled);
        QVMixerControlsSetGain(mixer.systemAudio->controls, c.gain);
        std::vector<float> expected = input;
        for (float& sample : expected)
            sample *= c.factor;

        EXPECT_EQ(mixer.cycle(input, 256), expected);
        // The meter follows the switch: it stays at 0 while playback is off, although the input
        // itself is not silent.
        EXPECT_EQ(rms(mixer.systemAudio) > 0, c.enabled);
    }
}

TEST(MixerRenderCycleTest, SystemAudioCoversTheShorterBufferAndTheRestOfTheCycleTheWholeOutput)
{
    struct Case {
        std::uint32_t inputFrames;
        std::uint32_t outputFrames;
    };
    // The two cases put the shorter buffer on either side. With 512 frames in and 256 out the
    // surplus input is dropped; with 256 in and 512 out the second half holds the device alone.
    for (const Case& c : {Case{512, 256}, Case{256, 512}}) {
        SCOPED_TRACE(testing::Message() << c.inputFrames << " frames in, " << c.outputFrames << " out");
        HardwareInput hardware(SignalSource::sine(300, 0.25f), {});
        hardware.capture(1024);
        const std::shared_ptr<MonitorTap> tap = makeTap();
        Mixer mixer({hardware.reader}, nullptr, tap);
        const std::vector<float> systemAudio = rendered(SignalSource::sine(440, 0.5f), 2, c.inputFrames);
        const std::vector<float> device = rendered(hardware.signal, 2, c.outputFrames);
        std::vector<float> expected = device;
        // The limit counts samples, not frames: in both cases 2 x 256 = 512 samples carry the sum,
        // and whatever follows keeps the device's value.
        for (std::size_t i = 0; i < 2 * std::size_t(std::min(c.inputFrames, c.outputFrames)); ++i)
            expected[i] = systemAudio[i] + device[i];

        const std::vector<float> output = mixer.cycle(systemAudio, c.outputFrames);

        EXPECT_EQ(output, expected);
        // The reader is asked for the output's length. Taking the input's length instead would
        // read 512 frames in the first case and leave half the output without the device in the
        // second.
        EXPECT_EQ(hardware.reader->readFrames, c.outputFrames);
        EXPECT_EQ(rms(mixer.outputMeter), measuredRms(output, c.outputFrames));
        EXPECT_EQ(tap->ring->writeIndex.load(), c.outputFrames);
    }
}

TEST(MixerRenderCycleTest, AShortRingFillsTheStartOfTheCycleAndIsCounted)
{
    // The System Audio passed below is all zeros, so the output shows the device's contribution
    // and nothing else.
    HardwareInput hardware(SignalSource::sine(1000, 0.5f), {});
    Mixer mixer({hardware.reader});
    hardware.capture(100);
    std::vector<float> expected = rendered(hardware.signal, 2, 100);
    expected.resize(2 * 256, 0.0f);

    EXPECT_EQ(mixer.cycle(std::vector<float>(2 * 256), 256), expected);
    // 256 wanted less 100 held leaves 156 missing. The next cycle finds the ring empty and adds
    // all 256: 156 + 256 = 412, with the 100 delivered frames unchanged.
    EXPECT_EQ(countersOf(*hardware.reader), (test::ReaderCounters{100, 156, 1, 1, 1, 1}));

    EXPECT_EQ(mixer.cycle(std::vector<float>(2 * 256), 256), std::vector<float>(2 * 256, 0.0f));
    EXPECT_EQ(countersOf(*hardware.reader), (test::ReaderCounters{100, 412, 2, 2, 1, 2}));
}

TEST(MixerRenderCycleTest, EachStripMixesItsOwnChannelPairThroughItsOwnControls)
{
    struct Strip {
        std::uint32_t left, right;
        float gain;
    };
    // The strip case uses all four channels and swaps the second pair, so left becomes channel 2
    // plus half of channel 1, and right becomes channel 3 plus half of channel 0. The empty list
    // is a case of its own, distinct from an absent one.
    struct Case {
        const char* what;
        std::uint32_t channels;
        std::optional<std::vector<Strip>> strips; // absent: the whole device, at gain 0.5
    };
    const Case cases[] = {
        {"whole stereo device", 2, std::nullopt},
        {"whole mono device", 1, std::nullopt},
        {"two strips on one device", 4, std::vector<Strip>{{2, 3, 1}, {1, 0, 0.5f}}},
        {"no strips", 2, std::vector<Strip>{}},
    };
    constexpr std::uint32_t kFrames = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<MixerControls> wholeDevice = makeControls(0.5f);
        std::optional<std::vector<HardwareChannelRoute>> routes;
        if (c.strips.has_value()) {
            // The optional has to be engaged before the loop: with no strips it must end up as an
            // empty list, not as absent. The routes are copied into the reader below but share
            // their controls, so the meters can be read here afterwards.
            routes.emplace();
            for (const Strip& strip : *c.strips)
                routes->push_back({makeControls(strip.gain), strip.left, strip.right});
        }
        HardwareInput hardware(SignalSource::tones({{200, 0.1f}, {300, 0.2f}, {500, 0.3f}, {700, 0.4f}}),
            {.channels = c.channels, .routes = routes, .controls = wholeDevice});
        hardware.capture(kFrames);
        Mixer mixer({hardware.reader});
        const std::vector<float> device = rendered(hardware.signal, c.channels, kFrames);
        // An absent list is modelled as one strip on channels 0 and 1 with the whole device's
        // gain. A mono device has just channel 0, which then feeds both sides.
        const std::vector<Strip> mixed = c.strips.value_or(std::vector<Strip>{{0, c.channels == 1 ? 0u : 1u, 0.5f}});
        std::vector<float> expected(2 * kFrames, 0.0f);
        for (const Strip& strip : mixed)
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                expected[2 * i] += device[i * c.channels + strip.left] * strip.gain;
                expected[2 * i + 1] += device[i * c.channels + strip.right] * strip.gain;
            }

        EXPECT_EQ(mixer.cycle(std::vector<float>(2 * kFrames), kFrames), expected);
        // The count is the same for two strips as for one, so strips share a single read. It also
        // holds for no strips: the ring is drained even when nothing of the device is mixed.
        EXPECT_EQ(hardware.reader->readFrames, kFrames);
        for (std::size_t r = 0; r < (routes ? routes->size() : 0); ++r) {
            // The strip is computed on its own, without the others, because its meter must show
            // its own signal after the gain and not the sum.
            std::vector<float> own(2 * kFrames, 0.0f);
            const Strip& strip = (*c.strips)[r];
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                own[2 * i] = device[i * c.channels + strip.left] * strip.gain;
                own[2 * i + 1] = device[i * c.channels + strip.right] * strip.gain;
            }
            EXPECT_NEAR(rms((*routes)[r].controls), measuredRms(own, kFrames), 1e-6) << "strip " << r;
        }
        // The device-wide controls are metered just when there are no routes; otherwise they stay
        // at 0.
        EXPECT_EQ(rms(wholeDevice) > 0, !routes.has_value());
    }
}

TEST(MixerRenderCycleTest, ADeviceAtAnotherRateIsMixedOnlyThroughAConverter)
{
    // Its rate differs from the mixer's 48 kHz and it has no converter, so the cycle must leave it
    // alone. It is given 4096 frames to make sure that it is not skipped for want of input.
    HardwareInput unconverted(SignalSource::sine(300, 0.5f), {.rate = 44100});
    HardwareInput converted(SignalSource::sine(1000, 0.5f), {.rate = 44100, .converter = true});
    unconverted.capture(4096);
    Mixer mixer({unconverted.reader, converted.reader});

    const std::vector<float> output = mixer.stream(SignalSource(), {&converted}, 40, kMaxFrames);

    EXPECT_EQ(countersOf(*unconverted.reader), test::ReaderCounters{});
    EXPECT_EQ(unconverted.ring()->readIndex.load(), 0u);
    // 40 cycles x 512 = 20480 output frames need about 20480 x 44100 / 48000 = 18816 frames from
    // the device. The bound leaves room for what the converter holds back or reads ahead.
    EXPECT_GT(converted.reader->readFrames, 18000u);
    // The fit skips the first 4096 frames, eight cycles, to get past the converter's start, and
    // uses the 16384 left of the 20480.
    for (std::uint32_t channel : {0u, 1u}) {
        // Only the converted 1 kHz tone, at its level: no trace of 300 Hz.
        const test::SineFit fit
            = test::fitSine(test::channelSamples(output, 2, channel, 4096, 16384), 1000, kRate, 4096);
        EXPECT_NEAR(fit.amplitude, 0.5, 0.005) << "channel " << channel;
        EXPECT_LT(fit.thdPlusNoiseDb(), -60) << "channel " << channel;
    }

    // A ring that runs dry within a fill: what the converter could still make
    // lands at the start of the cycle, the rest of it stays silent.
    HardwareInput starved(SignalSource::sine(1000, 0.5f), {.rate = 44100, .converter = true});
    Mixer starvedMixer({starved.reader});
    // Without new input the ring runs dry within a few cycles; the first
    // cycle that comes out short is the partial one (the cycle of the short
    // read itself may still complete from what the converter holds).
    starved.capture(4000);
    // The first cycle is kept apart as the full one. 4000 frames at 44.1 kHz make about 4354 at 48
    // kHz, or some 8.5 cycles, so the limit of 12 below is enough to meet the short one.
    const std::vector<float> full = starvedMixer.cycle(std::vector<float>(2 * kMaxFrames), kMaxFrames);
    std::vector<float> partial;
    std::uint32_t cycle = 1;
    std::size_t made = kMaxFrames;
    for (; cycle < 12 && made == kMaxFrames; ++cycle) {
        partial = starvedMixer.cycle(std::vector<float>(2 * kMaxFrames), kMaxFrames);
        // Walks back over exact zeros on the left channel, so `made` ends as the number of frames
        // up to the last audible one. A full cycle leaves it at 512 and the loop goes on; any
        // smaller value ends it.
        while (made > 0 && partial[2 * made - 2] == 0.0f)
            --made;
    }
    // These must hold before the fit: the ring did run short, and the partial block has more than
    // 100 frames, over two periods of 48 frames at 1 kHz. The loop has already advanced `cycle`,
    // so the partial block is number cycle - 1.
    ASSERT_GT(starved.reader->underrunCalls, 0u);
    ASSERT_GT(made, 100u);
    ASSERT_LT(made, std::size_t(kMaxFrames));
    EXPECT_NEAR(test::fitSine(test::channelSamples(full, 2, 0), 1000, kRate, 0).amplitude, 0.5, 0.01);
    EXPECT_NEAR(
        test::fitSine(test::channelSamples(partial, 2, 0, 0, made), 1000, kRate, (cycle - 1) * kMaxFrames).amplitude,
        0.5, 0.01)
        << made << " frames in cycle " << cycle - 1;
    // The scan looked at the left channel only. This compares both channels of the remaining
    // frames with silence.
    EXPECT_EQ(std::vector<float>(partial.begin() + std::ptrdiff_t(2 * made), partial.end()),
        std::vector<float>(2 * (kMaxFrames - made), 0.0f));
}

// Energy in the window's main lobe around `frequency`.
double toneEnergy(const test::Spectrum& spectrum, double frequency)
{
    double energy = 0;
    // With bins of 48000 / 32768 = 1.46 Hz, the range around 440 Hz runs from bin 294 to bin 305.
    // The lower bound is truncated to a whole bin, and `frequency` has to be above 8 Hz, since a
    // negative value has no valid conversion to size_t.
    for (auto bin = std::size_t((frequency - 8) / spectrum.binHz()); bin <= (frequency + 8) / spectrum.binHz(); ++bin)
        energy += spectrum.power(bin);
    return energy;
}

TEST(MixerRenderCycleTest, PitchTransposesSystemAudioButNotTheHardwareInputs)
{
    HardwareInput hardware(SignalSource::sine(300, 0.25f), {});
    // A transposition of 12 is one octave, so 440 Hz must move to 880 Hz, while the hardware's 300
    // Hz must not move to 600 Hz.
    Mixer mixer({hardware.reader}, hal::makeMainThreadShared<PitchProcessor>(kRate, kMaxFrames, 12));

    // 80 cycles x 512 = 40960 frames, exactly the 8192 skipped below plus the 32768 analysed.
    // Fewer cycles would leave the spectrum short of samples.
    const std::vector<float> output = mixer.stream(SignalSource::sine(440, 0.5f), {&hardware}, 80, kMaxFrames);

    // After the processor's latency and settling; bins of 1.46 Hz.
    const test::Spectrum spectrum(test::channelSamples(output, 2, 0, 8192, 32768), kRate);
    EXPECT_NEAR(spectrum.tone(880).frequency, 880, 1);
    EXPECT_NEAR(spectrum.tone(300).frequency, 300, 0.5);
    // -40 dB of energy is a ratio of 1 to 10000. The first check looks for untransposed System
    // Audio, the second for hardware input that went through the transposition.
    EXPECT_LT(10 * std::log10(toneEnergy(spectrum, 440) / toneEnergy(spectrum, 880)), -40);
    EXPECT_LT(10 * std::log10(toneEnergy(spectrum, 600) / toneEnergy(spectrum, 300)), -40);
}

TEST(MixerRenderCycleTest, MeterAndMonitorTapGetTheFinishedMix)
{
    constexpr std::uint32_t kFrames = 256, kCycles = 3;
    HardwareInput first(SignalSource::sine(300, 0.25f), {});
    HardwareInput second(SignalSource::sine(700, 0.125f), {});
    const std::shared_ptr<MonitorTap> tap = makeTap();
    Mixer mixer({first.reader, second.reader}, nullptr, tap);

    const std::vector<float> output = mixer.stream(SignalSource::sine(440, 0.5f), {&first, &second}, kCycles, kFrames);

    // The meter is compared with the final output, all three sources summed, so a measurement
    // taken before the last reader was mixed in would differ.
    EXPECT_EQ(rms(mixer.outputMeter), measuredRms(output, kFrames));
    const QVMonitorRing& ring = *tap->ring;
    ASSERT_EQ(ring.writeIndex.load(), kCycles * kFrames);
    // The ring must be able to hold all 768 frames. Otherwise the writes would wrap, and the
    // samples would no longer start with the first cycle.
    ASSERT_GE(ring.capacity, kCycles * kFrames);
    EXPECT_EQ(std::vector<float>(ring.samples, ring.samples + output.size()), output);
}

// A fade of a change of transposition is carried into later contexts after
// it finished; from then on it no longer limits their blocks, so a cycle of
// a grown buffer is read in one piece.
TEST(MixerRenderCycleTest, AFinishedFadeNoLongerSlicesTheCycle)
{
    // The reader takes up to 1024 frames, so the fade's 256 is the smaller limit and the one that
    // could still split the longer cycle.
    constexpr std::uint32_t kFadeBlock = 256, kCycle = 1024;
    HardwareInput input(SignalSource::sine(300, 0.25f), {.maxFrames = kCycle});
    // 0.001 s at 48 kHz is 48 frames, so a single cycle of 256 frames completes the fade.
    const auto fade = hal::makeMainThreadShared<PitchCrossfade>(nullptr, kRate, kFadeBlock, 0.001);
    Mixer mixer({input.reader}, nullptr, nullptr, fade);
    input.capture(4 * kCycle);

    mixer.cycle(rendered(SignalSource::sine(440, 0.5f), 2, kFadeBlock), kFadeBlock);
    ASSERT_TRUE(fade->finished());
    const std::uint64_t readsBefore = input.reader->readCalls;
    mixer.cycle(rendered(SignalSource::sine(440, 0.5f), 2, kCycle), kCycle);

    // One call covers all 1024 frames. Blocks of the fade's 256 would take four.
    EXPECT_EQ(input.reader->readCalls - readsBefore, 1u);
}

// A device whose buffer grew after the context was built: its longer cycle
// is mixed as blocks of the size the context was built for, exactly as that
// many cycles of that size would be.
TEST(MixerRenderCycleTest, ACycleLargerThanTheContextWasBuiltForIsMixedInBlocksOfThatSize)
{
    constexpr std::uint32_t kBuiltFor = 256, kBlocks = 3;
    // `mixer` comes last because its initializer uses the readers and the pitch processor declared
    // above it. The processor is built for 512 frames, twice the readers' size, so the readers set
    // the block size.
    struct Rig {
        HardwareInput direct{SignalSource::sine(300, 0.25f), {.maxFrames = kBuiltFor}};
        HardwareInput converted{
            SignalSource::sine(700, 0.25f), {.rate = 44100, .converter = true, .maxFrames = kBuiltFor}};
        std::shared_ptr<PitchProcessor> pitch = hal::makeMainThreadShared<PitchProcessor>(kRate, 2 * kBuiltFor, 7);
        Mixer mixer{{direct.reader, converted.reader}, pitch};
    };
    // Two separate rigs are needed: the converter and the pitch processor carry state from block
    // to block, so running both variants on one rig would change the second result.
    Rig longCycle, shortCycles;
    EXPECT_EQ(longCycle.mixer.context->blockFrames, kBuiltFor) << "the readers' size, the smallest";
    for (Rig* rig : {&longCycle, &shortCycles}) {
        rig->direct.capture(4096);
        rig->converted.capture(4096);
    }
    const std::vector<float> systemAudio = rendered(SignalSource::sine(440, 0.5f), 2, kBlocks * kBuiltFor);

    const std::vector<float> output = longCycle.mixer.cycle(systemAudio, kBlocks * kBuiltFor);

    std::vector<float> expected;
    for (std::uint32_t block = 0; block < kBlocks; ++block) {
        // Offsets are in samples: block 1 starts at 2 x 1 x 256 = 512 and spans 512 samples, which
        // are 256 stereo frames.
        const auto first = systemAudio.begin() + 2 * block * kBuiltFor;
        const auto part = shortCycles.mixer.cycle(std::vector<float>(first, first + 2 * kBuiltFor), kBuiltFor);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(QVPitchProcessorLastError(longCycle.pitch->processor), 0);
    EXPECT_EQ(longCycle.direct.reader->readFrames, kBlocks * kBuiltFor);
    // Equal totals, calls included, show that the long cycle read the converter's input in the
    // same portions as three short ones.
    EXPECT_EQ(countersOf(*longCycle.converted.reader), countersOf(*shortCycles.converted.reader));
    EXPECT_EQ(rms(longCycle.mixer.outputMeter), rms(shortCycles.mixer.outputMeter));
}

// An audio system that accepts every registration without naming it.
class NamelessRegistrations final : public hal::Backend {
public:
    hal::OSStatus getPropertyDataSize(
        hal::AudioObjectID, const hal::AudioObjectPropertyAddress&, std::span<const std::byte>, std::uint32_t&) override
    {
        return hal::kAudioHardwareUnknownPropertyError;
    }
    hal::OSStatus getPropertyData(hal::AudioObjectID, const hal::AudioObjectPropertyAddress&,
        std::span<const std::byte>, std::uint32_t&, void*) override
    {
        return hal::kAudioHardwareUnknownPropertyError;
    }
    hal::OSStatus addPropertyListener(
        hal::AudioObjectID, const hal::AudioObjectPropertyAddress&, hal::AudioObjectPropertyListenerBlock) override
    {
        return hal::kAudio_NoError;
    }
    hal::OSStatus removePropertyListener(hal::AudioObjectID, const hal::AudioObjectPropertyAddress&,
        const hal::AudioObjectPropertyListenerBlock&) override
    {
        return hal::kAudio_NoError;
    }
    // Reports success but never writes the ID it was given by reference, so the caller has nothing
    // to start or destroy later.
    hal::OSStatus createIOProcID(hal::AudioObjectID, hal::AudioDeviceIOProc, void*, hal::AudioDeviceIOProcID&) override
    {
        return hal::kAudio_NoError;
    }
    hal::OSStatus startIOProc(hal::AudioObjectID, hal::AudioDeviceIOProcID) override { return hal::kAudio_NoError; }
    hal::OSStatus stopIOProc(hal::AudioObjectID, hal::AudioDeviceIOProcID) override { return hal::kAudio_NoError; }
    hal::OSStatus destroyIOProcID(hal::AudioObjectID, hal::AudioDeviceIOProcID) override { return hal::kAudio_NoError; }
    void requestCaptureAccess(std::function<void(bool)>) override {}
};

TEST(MixerRenderCycleTest, RegistrationFailuresThrowTheirStatus)
{
    Mixer mixer;
    {
        // The inner block ends the lifetime of this system before another backend is installed
        // below.
        const test::InstalledVirtualSystem system;
        const hal::AudioObjectID device = system.device(kInternalMixerDeviceUID);
        system->failNextCalls(hal::VirtualOperation::createIOProc, device, hal::kAudioHardwareIllegalOperationError);
        EXPECT_EQ(test::thrownStatus([&] { createMixerIOProc(device, *mixer.context); }),
            hal::kAudioHardwareIllegalOperationError);
        // No device has the ID 9999 here, so the lookup fails by itself, without an injected
        // failure.
        EXPECT_EQ(
            test::thrownStatus([&] { createMixerIOProc(9999, *mixer.context); }), hal::kAudioHardwareBadObjectError);
    }
    // The replaced backend is kept so that it can be put back at the end; otherwise later tests
    // would run against this one.
    const auto previous = hal::installBackend(std::make_shared<NamelessRegistrations>());
    // A success status without an ID counts as a failure too, and gets a status of its own because
    // the backend supplied none.
    EXPECT_EQ(test::thrownStatus([&] { createMixerIOProc(1, *mixer.context); }), hal::kAudioHardwareUnspecifiedError);
    hal::installBackend(previous);
}

TEST(MixerRenderCycleTest, RunsOnTheInternalMixerDeviceWithoutAllocatingOrLocking)
{
    constexpr std::uint32_t kWarmUpCycles = 200, kCountedCycles = 300, kDeviceFrames = 512;
    const test::InstalledVirtualSystem system;
    const hal::AudioObjectID device = system.device(kInternalMixerDeviceUID);
    const SignalSource systemAudio = SignalSource::sine(440, 0.5f);
    system->setInput(device, systemAudio);
    // The strips are muted, so that the recording is System Audio alone while
    // both readers do all their work.
    HardwareInput direct(SignalSource::sine(300, 0.25f), {.controls = makeControls(1, false)});
    HardwareInput converted(
        SignalSource::sine(700, 0.25f), {.rate = 44100, .converter = true, .controls = makeControls(1, false)});
    const std::shared_ptr<MonitorTap> tap = makeTap();
    Mixer mixer({direct.reader, converted.reader}, nullptr, tap);
    QVMixerControlsSetGain(mixer.systemAudio->controls, 0.5f);
    // The device holds the context's address from here on, so `mixer` has to outlive the
    // registration, which is removed before the results are compared.
    const hal::AudioDeviceIOProcID id = createMixerIOProc(device, *mixer.context);
    // The recording is sized for 500 cycles x 512 = 256000 frames and begun before the device
    // starts, so it includes the warm-up and lines up with the signal from frame 0.
    system->startRecording(device, (kWarmUpCycles + kCountedCycles) * kDeviceFrames);
    ASSERT_EQ(hal::AudioDeviceStart(device, id), hal::kAudio_NoError);
    // The rings are filled before the device runs, so neither reader goes short. Filling allocates
    // a sample vector, so the zero counts expected below concern the IO cycle and not this
    // preparation.
    const auto cycle = [&] {
        direct.topUp();
        converted.topUp();
        system->runCycles(device, 1);
    };

    // The converter's filter reaches its working size in the first cycles.
    for (std::uint32_t k = 0; k < kWarmUpCycles; ++k)
        cycle();
    // Created after the warm-up, so that it covers just the 300 cycles that follow.
    const test::AudioThreadCounter counter;
    for (std::uint32_t k = 0; k < kCountedCycles; ++k)
        cycle();
    EXPECT_EQ(counter.counts().allocations, 0u);
    EXPECT_EQ(counter.counts().locks, 0u);
    EXPECT_EQ(counter.counts().systemCalls, 0u);

    ASSERT_EQ(hal::AudioDeviceDestroyIOProcID(device, id), hal::kAudio_NoError);
    constexpr std::uint32_t kFrames = (kWarmUpCycles + kCountedCycles) * kDeviceFrames;
    std::vector<float> expected = rendered(systemAudio, 2, kFrames);
    for (float& sample : expected)
        sample *= 0.5f;
    // An exact comparison of all 256000 frames: System Audio at half gain, with no trace of the
    // two muted devices.
    EXPECT_EQ(system->recording(device), expected);
    // A muted device is still read in full, so its ring does not fill up while it is off.
    EXPECT_EQ(direct.reader->readFrames, kFrames);
    EXPECT_GT(converted.reader->readFrames, kFrames * 44100 / 48000 - 1000);
    EXPECT_GT(rms(mixer.outputMeter), 0);
    EXPECT_GT(tap->ring->writeIndex.load(), 0u);
}

} // namespace
} // namespace ovelith
