/*
 * Times mixing and level measurement on 512-frame stereo blocks, first through the control
 * object's C functions and then by calling the entries of the variant table directly. Sources,
 * destinations and controls are built before each timing loop, so only the work on a block is
 * timed. All the benchmarks report their cost through the same inverted rate counter.
 */
#include "engine/MixerControls.h"
#include "engine/StereoScan.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace ovelith;

constexpr std::uint32_t kFrames = 512;

std::vector<float> stereoSine()
{
    std::vector<float> block(2 * kFrames);
    // 0.05 rad per frame gives about four periods in a block (25.6 rad), equal on both sides.
    for (std::uint32_t i = 0; i < kFrames; ++i)
        block[2 * i] = block[2 * i + 1] = 0.5f * float(std::sin(0.05 * i));
    return block;
}

// ns per frame of a 512-frame block at a steady gain, from a stereo source
// and from a mono one (on both sides).
void QVMixerControlsMix(benchmark::State& state)
{
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const MixerControls stage(QVMixerControlsCreate(true));
    QVMixerControls* const c = stage.controls;
    QVMixerControlsSetGain(c, 0.8f);
    const std::vector<float> source = stereoSine();
    std::vector<float> destination(2 * kFrames, 0.0f);
    for (auto _ : state) {
        ::QVMixerControlsMix(c, source.data(), destination.data(), kFrames, channels, 48000);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    // kIsRate divides the frames by the measured time and kInvert turns that over: 1000 iterations
    // are 512000 frames, and in 512 µs they give 1e-9 s, printed as 1n.
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QVMixerControlsMix)->Arg(2)->Arg(1);

void QVMixerControlsMeasure(benchmark::State& state)
{
    const MixerControls stage(QVMixerControlsCreate(true));
    QVMixerControls* const c = stage.controls;
    const std::vector<float> buffer = stereoSine();
    for (auto _ : state) {
        ::QVMixerControlsMeasure(c, buffer.data(), kFrames, 48000);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QVMixerControlsMeasure);

// Each instruction-set variant of the steady stereo loops on its own, so the
// figures of a processor without AVX2 can be read on one that has it.
void StereoScanVariant(benchmark::State& state)
{
    const stereo::Variant& variant = stereo::variants()[std::size_t(state.range(0))];
    const bool measuring = state.range(1) != 0;
    state.SetLabel(std::string(variant.name) + (measuring ? " measure" : " mix"));
    // SkipWithError does not leave the function, so the return keeps unsupported instructions from
    // running.
    if (!variant.supported()) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    const std::vector<float> source = stereoSine();
    std::vector<float> destination(2 * kFrames, 0.0f);
    for (auto _ : state) {
        // Variants take a count of samples, 1024 here, while the counter below still divides by
        // 512 frames.
        const stereo::Level level = measuring ? variant.measure(source.data(), source.size())
                                              : variant.mix(source.data(), destination.data(), source.size(), 0.8f);
        benchmark::DoNotOptimize(level);
        benchmark::ClobberMemory();
    }
    state.counters["ns/frame"] = benchmark::Counter(
        double(state.iterations()) * kFrames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Runs during static initialisation, so variants() must already work before main. Three variants
// would give six runs: indexes 0 to 2, each mixing (0) and measuring (1).
BENCHMARK(StereoScanVariant)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(stereo::variants().size()) - 1, 1), {0, 1}});

} // namespace
