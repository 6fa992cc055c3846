#include "engine/InputRingBuffer.h"
#include "engine/QVDriftResampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

// One mixer cycle of a hardware strip's drift follower: 941 frames of a
// 44.1 kHz device for a 1024-frame cycle at 48 kHz, from a device whose
// clock is `ppm` fast (0: the two clocks agree and the follower copies).
void QVDriftResamplerReadCycle(benchmark::State& state)
{
    constexpr std::uint32_t kFrames = 941;
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const double ppm = double(state.range(1));
    const ovelith::InputRingBuffer buffer(QVInputRingCreate(8192, channels));
    QVDriftResampler* const resampler = QVDriftResamplerCreate(channels, kFrames, kFrames, 1024, 0, 44100);
    std::vector<float> block(std::size_t(kFrames + 1) * channels);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = float(0.5 * std::sin(2 * std::numbers::pi * 997 * double(i / channels) / 44100));
    std::vector<float> out(std::size_t(kFrames) * channels);
    double owed = 0;
    const auto cycle = [&] {
        owed += kFrames * (1 + ppm / 1e6);
        const auto frames = static_cast<std::uint32_t>(owed);
        owed -= frames;
        QVInputRingWrite(buffer.ring, block.data(), frames);
        return QVDriftResamplerRead(resampler, buffer.ring, out.data(), kFrames);
    };
    // A minute of device time: past the start and the loop's settling.
    for (int i = 0; i < 3000; ++i)
        cycle();
    for (auto _ : state) {
        benchmark::DoNotOptimize(cycle());
        benchmark::ClobberMemory();
    }
    state.counters["speed - 1"] = resampler->drift;
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    QVDriftResamplerDestroy(resampler);
}
BENCHMARK(QVDriftResamplerReadCycle)->ArgsProduct({{1, 2}, {0, 1000}});

} // namespace
