#include "engine/InputRingBuffer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// One 512-frame block written and read back, per channel count.
void QVInputRingWriteRead(benchmark::State& state)
{
    constexpr std::uint32_t kFrames = 512;
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const ovelith::InputRingBuffer buffer(QVInputRingCreate(2048, channels));
    QVInputRing* const ring = buffer.ring;
    std::vector<float> block(std::size_t(kFrames) * channels, 0.25f);
    // Start off-aligned so that blocks wrap around the ring's end.
    QVInputRingWrite(ring, block.data(), 300);
    for (auto _ : state) {
        QVInputRingWrite(ring, block.data(), kFrames);
        QVInputRingRead(ring, block.data(), kFrames);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QVInputRingWriteRead)->Arg(1)->Arg(2)->Arg(4);

} // namespace
