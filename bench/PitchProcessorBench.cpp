#include "engine/PitchProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// System Audio through the pitch processor in place, 48 kHz stereo, one
// block per iteration: a 440 Hz tone on the left and 660 Hz on the right,
// copied in fresh for every block so that the stretcher always works on
// signal. "realtime" is seconds of audio per CPU second (goal: at least 10).
void QVPitchProcessorRender(benchmark::State& state)
{
    constexpr double kRate = 48000;
    constexpr std::size_t kPeriod = 48000; // whole cycles of both tones
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const ovelith::PitchProcessor pitch(kRate, frames, static_cast<int>(state.range(1)));
    std::vector<float> source(2 * (kPeriod + frames));
    for (std::size_t i = 0; i < kPeriod + frames; ++i) {
        source[2 * i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * i / kRate));
        source[2 * i + 1] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 660 * i / kRate));
    }
    std::vector<float> block(2 * std::size_t(frames));
    std::size_t offset = 0;
    for (auto _ : state) {
        std::copy_n(source.begin() + 2 * offset, block.size(), block.begin());
        if (QVPitchProcessorRender(pitch.processor, block.data(), frames) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        benchmark::ClobberMemory();
        offset = (offset + frames) % kPeriod;
    }
    state.counters["realtime"]
        = benchmark::Counter(double(state.iterations()) * frames / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(QVPitchProcessorRender)->ArgsProduct({{256, 512}, {12, 7, -12}})->ArgNames({"frames", "semitones"});

} // namespace
