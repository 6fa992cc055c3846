#include "platform/Status.h"
#include "platform/dsp/AudioConverter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kFrames = 512;
constexpr std::uint32_t kChannels = 2;
constexpr double kMixerRate = 48000;

// One second of a 1 kHz stereo sine at the device rate (a whole number of
// periods, so it loops seamlessly), handed out at most one reader block per
// call, as the mix reader does.
struct LoopedSine {
    explicit LoopedSine(double rate) : samples(std::size_t(rate) * kChannels)
    {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.5 * std::sin(2 * std::numbers::pi * 1000 * double(i / kChannels) / rate));
    }

    static hal::OSStatus proc(hal::AudioConverterRef, std::uint32_t* packets, hal::AudioBufferList* data,
        hal::AudioStreamPacketDescription**, void* userData) noexcept
    {
        auto& self = *static_cast<LoopedSine*>(userData);
        const auto frames = std::uint32_t(self.samples.size() / kChannels);
        const std::uint32_t n = std::min({*packets, kFrames, frames - self.position});
        data->mBuffers[0] = {kChannels, n * kChannels * std::uint32_t(sizeof(float)),
            self.samples.data() + std::size_t(self.position) * kChannels};
        self.position = (self.position + n) % frames;
        *packets = n;
        return hal::kAudio_NoError;
    }

    std::vector<float> samples;
    std::uint32_t position = 0;
};

// One 512-frame fill at the mixer rate from a stereo device at state.range(0)
// Hz. "realtime" is seconds of audio converted per CPU second.
void SampleRateConverterFill(benchmark::State& state)
{
    const auto deviceRate = double(state.range(0));
    const hal::AudioStreamBasicDescription from = hal::interleavedFloatFormat(deviceRate, kChannels);
    const hal::AudioStreamBasicDescription to = hal::interleavedFloatFormat(kMixerRate, kChannels);
    hal::AudioConverterRef converter = nullptr;
    if (hal::AudioConverterNew(&from, &to, &converter) != hal::kAudio_NoError) {
        state.SkipWithError("no converter");
        return;
    }
    LoopedSine input(deviceRate);
    std::vector<float> output(std::size_t(kFrames) * kChannels);
    hal::AudioBufferList list;
    list.mNumberBuffers = 1;
    for (auto _ : state) {
        list.mBuffers[0] = {kChannels, std::uint32_t(output.size() * sizeof(float)), output.data()};
        std::uint32_t packets = kFrames;
        hal::AudioConverterFillComplexBuffer(converter, LoopedSine::proc, &input, &packets, &list, nullptr);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"]
        = benchmark::Counter(double(state.iterations()) * kFrames / kMixerRate, benchmark::Counter::kIsRate);
    hal::AudioConverterDispose(converter);
}
BENCHMARK(SampleRateConverterFill)->Arg(44100)->Arg(96000);

// Creating a converter (with its warm-up) from state.range(0) Hz to
// state.range(1) Hz: the extreme pairs of device rates bound its cost.
void SampleRateConverterCreate(benchmark::State& state)
{
    const hal::AudioStreamBasicDescription from = hal::interleavedFloatFormat(double(state.range(0)), kChannels);
    const hal::AudioStreamBasicDescription to = hal::interleavedFloatFormat(double(state.range(1)), kChannels);
    for (auto _ : state) {
        hal::AudioConverterRef converter = nullptr;
        if (hal::AudioConverterNew(&from, &to, &converter) != hal::kAudio_NoError) {
            state.SkipWithError("no converter");
            return;
        }
        hal::AudioConverterDispose(converter);
    }
}
BENCHMARK(SampleRateConverterCreate)
    ->Args({44100, 48000})
    ->Args({8000, 384000})
    ->Args({384000, 8000})
    ->Unit(benchmark::kMillisecond);

} // namespace
