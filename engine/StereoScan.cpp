// 32-byte vectors appear only inside functions built for AVX2; GCC's note on
// how it would pass them elsewhere does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "engine/StereoScan.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovelith::stereo {
namespace {

using namespace simd;

constexpr float kLargest = std::numeric_limits<float>::max();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Samples per loop step, and the number of partial sums.
constexpr int kStep = 16;

enum class Scan { Mix, Measure };

template <int Width> struct Lanes;

template <> struct Lanes<4> {
    using F = f32x4;
    using I = i32x4;
    using D = f64x2;
    using Wide = f64x4;
    static D low(Wide w) { return __builtin_shufflevector(w, w, 0, 1); }
    static D high(Wide w) { return __builtin_shufflevector(w, w, 2, 3); }
};

template <> struct Lanes<8> {
    using F = f32x8;
    using I = i32x8;
    using D = f64x4;
    using Wide = f64x8;
    static D low(Wide w) { return __builtin_shufflevector(w, w, 0, 1, 2, 3); }
    static D high(Wide w) { return __builtin_shufflevector(w, w, 4, 5, 6, 7); }
};

template <Scan kind, int Width>
[[gnu::always_inline]] inline Level scan(const float* source, float* destination, std::size_t count, float gain)
{
    using L = Lanes<Width>;
    using F = typename L::F;
    using I = typename L::I;
    using D = typename L::D;
    constexpr int kVectors = kStep / Width;
    constexpr int kHalf = Width / 2;

    const F largest = F{} + kLargest;
    const F gainV = F{} + gain;
    const I magnitudeBits = I{} + 0x7fffffff;
    F peak = {};
    I allFinite = I{} - 1;
    // sums[2v] and sums[2v + 1] hold the low and high halves of vector v of a
    // step: together, sample k of every step lands in lane k of the 16.
    D sums[2 * kVectors] = {};

    std::size_t k = 0;
    for (; k + kStep <= count; k += kStep) {
#pragma GCC unroll 4
        for (int v = 0; v < kVectors; ++v) {
            const std::size_t at = k + std::size_t(v) * Width;
            const F in = load<F>(source + at);
            const F magnitude = reinterpret_cast<F>(reinterpret_cast<I>(in) & magnitudeBits);
            const I finite = magnitude <= largest;
            F out;
            if constexpr (kind == Scan::Mix) {
                out = reinterpret_cast<F>(reinterpret_cast<I>(in * gainV) & finite);
                store(destination + at, load<F>(destination + at) + out);
                const F outMagnitude = reinterpret_cast<F>(reinterpret_cast<I>(out) & magnitudeBits);
                peak = outMagnitude > peak ? outMagnitude : peak;
            } else {
                out = reinterpret_cast<F>(reinterpret_cast<I>(in) & finite);
                allFinite &= finite;
                peak = magnitude > peak ? magnitude : peak; // NaN compares false: left out here
            }
            // Whole-vector widening: compilers emit the widening instructions
            // for it, where converting each half would go lane by lane.
            const auto wide = __builtin_convertvector(out, typename L::Wide);
            const D low = L::low(wide);
            const D high = L::high(wide);
            sums[2 * v] += low * low;
            sums[2 * v + 1] += high * high;
        }
    }

    double partial[kStep];
    for (int j = 0; j < kStep; ++j)
        partial[j] = sums[j / kHalf][j % kHalf];
    for (int width = 1; width < kStep; width *= 2)
        for (int j = 0; j < kStep; j += 2 * width)
            partial[j] += partial[j + width];

    Level level;
    level.sum = partial[0];
    for (int lane = 0; lane < Width; ++lane) {
        level.peak = std::max(level.peak, peak[lane]);
        if (allFinite[lane] == 0)
            level.peak = kInfinity;
    }
    for (; k < count; ++k) {
        const float in = source[k];
        float out;
        if constexpr (kind == Scan::Mix) {
            out = isFiniteSample(in) ? in * gain : 0.0f;
            destination[k] += out;
            level.peak = std::max(level.peak, std::fabs(out));
        } else {
            out = isFiniteSample(in) ? in : 0.0f;
            level.peak = isFiniteSample(in) ? std::max(level.peak, std::fabs(in)) : kInfinity;
        }
        level.sum += static_cast<double>(out) * static_cast<double>(out);
    }
    return level;
}

bool always() noexcept
{
    return true;
}

Level mixBaseline(const float* source, float* destination, std::size_t count, float gain) noexcept
{
    return scan<Scan::Mix, 4>(source, destination, count, gain);
}

Level measureBaseline(const float* source, std::size_t count) noexcept
{
    return scan<Scan::Measure, 4>(source, nullptr, count, 1.0f);
}

#if defined(__x86_64__)
bool hasAvx2() noexcept
{
    return __builtin_cpu_supports("avx2");
}

[[gnu::target("avx2")]] Level mixAvx2(const float* source, float* destination, std::size_t count, float gain) noexcept
{
    return scan<Scan::Mix, 8>(source, destination, count, gain);
}

[[gnu::target("avx2")]] Level measureAvx2(const float* source, std::size_t count) noexcept
{
    return scan<Scan::Measure, 8>(source, nullptr, count, 1.0f);
}
#endif

constexpr Variant kVariants[] = {
#if defined(__x86_64__)
    {"avx2", hasAvx2, mixAvx2, measureAvx2},
#endif
    {"baseline", always, mixBaseline, measureBaseline},
};

} // namespace

Level mix(const float* source, float* destination, std::size_t count, float gain) noexcept
{
#if defined(__x86_64__)
    if (hasAvx2())
        return mixAvx2(source, destination, count, gain);
#endif
    return mixBaseline(source, destination, count, gain);
}

Level measure(const float* source, std::size_t count) noexcept
{
#if defined(__x86_64__)
    if (hasAvx2())
        return measureAvx2(source, count);
#endif
    return measureBaseline(source, count);
}

std::span<const Variant> variants() noexcept
{
    return kVariants;
}

} // namespace ovelith::stereo
