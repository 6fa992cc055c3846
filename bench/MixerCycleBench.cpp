#include "engine/InputSampleRateConverter.h"
#include "engine/MixerIOProc.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace ovelith;

constexpr double kRate = 48000;
constexpr std::uint32_t kFrames = 256;
constexpr double kPeriodSeconds = kFrames / kRate; // 5.33 ms
constexpr std::uint32_t kRingFrames = 4096;
constexpr std::uint32_t kRingFill = 2048;

std::shared_ptr<MixerControls> makeControls()
{
    return std::make_shared<MixerControls>(QVMixerControlsCreate(true));
}

// One hardware device: its reader, and the frames its capture side keeps
// writing.
struct Device {
    Device(double rate, std::uint32_t channels, std::vector<std::pair<std::uint32_t, std::uint32_t>> strips)
        : frames(std::size_t(channels) * kRingFill)
    {
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = 0.25f * float(std::sin(0.03 * double(i)));
        std::vector<HardwareChannelRoute> routes;
        for (const auto& [left, right] : strips)
            routes.push_back({makeControls(), left, right});
        const hal::AudioStreamBasicDescription format = hal::interleavedFloatFormat(rate, channels);
        reader = std::make_shared<HardwareMixReader>(
            HardwareMixSource{std::make_shared<InputRingBuffer>(QVInputRingCreate(kRingFrames, channels)), format},
            kFrames, rate == kRate ? nullptr : std::make_shared<InputSampleRateConverter>(format, kRate, kFrames),
            std::move(routes));
    }

    // What the capture thread would have written by now: the ring back at its
    // fill level.
    void feed()
    {
        QVInputRing* ring = reader->source.ring->ring;
        const auto fill = std::uint32_t(ring->writeIndex.load() - ring->readIndex.load());
        QVInputRingWrite(ring, frames.data(), kRingFill - fill);
    }

    std::vector<float> frames;
    std::shared_ptr<HardwareMixReader> reader;
};

// One IO cycle of the internal mixer device at 48 kHz, 256 frames: System
// Audio, eight hardware strips on six devices (three of them at 44.1 kHz
// through converters), output meter and monitor tap; transposed by
// `semitones` (0: no pitch processor). Each iteration also tops the input
// rings up and releases the monitor ring as the capture threads and the
// monitoring output would; those copies are timed too (a few percent of
// the total).
void mixerCycle(benchmark::State& state, int semitones)
{
    std::vector<Device> devices;
    devices.emplace_back(kRate, 2, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}});
    devices.emplace_back(kRate, 2, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}});
    devices.emplace_back(kRate, 4, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {2, 3}});
    devices.emplace_back(44100, 2, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}});
    devices.emplace_back(44100, 1, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}});
    devices.emplace_back(44100, 4, std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 1}, {3, 2}});
    std::vector<std::shared_ptr<HardwareMixReader>> readers;
    for (const Device& device : devices)
        readers.push_back(device.reader);
    const auto tap = std::make_shared<MonitorTap>(QVMonitorRingCreate(kFrames, kFrames, kRate, kRate));
    MixerRenderContext context(kRate, std::move(readers), makeControls(), makeControls(),
        semitones == 0 ? nullptr : std::make_shared<PitchProcessor>(kRate, kFrames, semitones), tap);

    std::vector<float> input(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        input[2 * i] = input[2 * i + 1] = 0.25f * float(std::sin(0.05 * i));
    std::vector<float> output(2 * kFrames);
    const hal::AudioBufferListPtr inputList = hal::allocateAudioBufferList(1);
    const hal::AudioBufferListPtr outputList = hal::allocateAudioBufferList(1);
    inputList->mBuffers[0] = {2, std::uint32_t(input.size() * sizeof(float)), input.data()};
    outputList->mBuffers[0] = {2, std::uint32_t(output.size() * sizeof(float)), output.data()};
    QVMonitorRing* const ring = tap->ring;
    const auto cycle = [&] {
        for (Device& device : devices)
            device.feed();
        mixerIOProc(0, nullptr, inputList.get(), nullptr, outputList.get(), nullptr, &context);
        ring->releaseIndex.store(ring->writeIndex.load());
    };
    // Past the converters' and the pitch unit's start-up.
    for (int i = 0; i < 1000; ++i)
        cycle();

    // Wall time per cycle over the device period: the share of its budget
    // the cycle takes (the goal without pitch is at most 0.01).
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        cycle();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["period_fraction"] = elapsed.count() / (double(state.iterations()) * kPeriodSeconds);
}

void MixerCycle(benchmark::State& state)
{
    mixerCycle(state, 0);
}
BENCHMARK(MixerCycle);

void MixerCyclePitch(benchmark::State& state)
{
    mixerCycle(state, 7);
}
BENCHMARK(MixerCyclePitch);

} // namespace
