#include "engine/MonitorTap.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

// ns per output frame, 48 kHz mix into a 44.1 kHz stereo device: the writer
// keeps the ring at its set point with 512-frame blocks (their copies are
// timed too, about 1 % of the total), the reader renders 512 output frames
// per call.
void QVMonitorRingRender(benchmark::State& state)
{
    constexpr std::uint32_t kFrames = 512;
    const ovelith::MonitorTap tap(QVMonitorRingCreate(kFrames, kFrames, 48000, 44100));
    QVMonitorRing* const ring = tap.ring;
    std::vector<float> source(2 * kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i)
        source[2 * i] = source[2 * i + 1] = 0.5f * float(std::sin(0.05 * i));
    std::vector<float> output(2 * kFrames);
    const double consumedPerCall = kFrames * ring->ratio;
    double owed = 0;
    for (auto _ : state) {
        for (owed += consumedPerCall; owed >= kFrames || ring->started == 0; owed -= kFrames)
            if (QVMonitorRingWrite(ring, source.data(), kFrames, 0) == 0)
                break;
        ::QVMonitorRingRender(ring, output.data(), kFrames, 2, 0);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QVMonitorRingRender);

} // namespace
