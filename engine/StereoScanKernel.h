#pragma once
// The loop behind every variant of the stereo scan kernels (see StereoScan.h),
// included by one translation unit per instruction set. Each unit is built
// with its own target flags and gets its own copy of everything here: the
// unnamed namespace gives each helper internal linkage, so the linker can
// never hand one variant a helper compiled for another instruction set, and
// no vector ever crosses between code built with different flags. For the
// same reason the loop uses compiler builtins rather than inline library
// functions or simd::load, whose out-of-line copies (in an unoptimised build)
// would be shared.
//
// Threads: any.

#include "engine/Simd.h"
#include "engine/StereoScan.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace ovelith::stereo {
namespace {

enum class Scan { Mix, Measure };

// Samples per loop step, and the number of partial sums.
constexpr int kStep = 16;

// A constant rather than calls of numeric_limits<float>::max(), whose
// out-of-line copy in an unoptimised build would be shared.
constexpr float kLargestFinite = std::numeric_limits<float>::max();

template <int Width> struct Lanes;

template <> struct Lanes<4> {
    using F = simd::f32x4;
    using I = simd::i32x4;
    using D = simd::f64x2;
    using Wide = simd::f64x4;
};

template <> struct Lanes<8> {
    using F = simd::f32x8;
    using I = simd::i32x8;
    using D = simd::f64x4;
    using Wide = simd::f64x8;
};

inline float largerOf(float a, float b) noexcept
{
    return a < b ? b : a;
}

inline bool finite(float sample) noexcept
{
    return __builtin_fabsf(sample) <= kLargestFinite;
}

// What mix and measure do, `Width` lanes at a time. Real-time safe.
template <Scan kind, int Width>
[[gnu::always_inline]] inline Level scan(
    const float* source, float* destination, std::size_t count, float gain) noexcept
{
    using L = Lanes<Width>;
    using F = typename L::F;
    using I = typename L::I;
    using D = typename L::D;
    using Wide = typename L::Wide;
    constexpr int kVectors = kStep / Width;
    constexpr int kHalf = Width / 2;
    constexpr float kInfinity = std::numeric_limits<float>::infinity();

    const F largest = F{} + kLargestFinite;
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
            F in;
            __builtin_memcpy(&in, source + at, sizeof in);
            const F magnitude = reinterpret_cast<F>(reinterpret_cast<I>(in) & magnitudeBits);
            const I isFinite = magnitude <= largest;
            F out;
            if constexpr (kind == Scan::Mix) {
                out = reinterpret_cast<F>(reinterpret_cast<I>(in * gainV) & isFinite);
                F mixed;
                __builtin_memcpy(&mixed, destination + at, sizeof mixed);
                mixed += out;
                __builtin_memcpy(destination + at, &mixed, sizeof mixed);
                const F outMagnitude = reinterpret_cast<F>(reinterpret_cast<I>(out) & magnitudeBits);
                peak = outMagnitude > peak ? outMagnitude : peak;
            } else {
                out = reinterpret_cast<F>(reinterpret_cast<I>(in) & isFinite);
                allFinite &= isFinite;
                peak = magnitude > peak ? magnitude : peak; // NaN compares false: left out here
            }
            D low;
            D high;
            if constexpr (Width == 8) {
                // Halves of four: each one widening instruction, where the
                // whole vector would be twice the widest register.
                low = __builtin_convertvector(__builtin_shufflevector(out, out, 0, 1, 2, 3), D);
                high = __builtin_convertvector(__builtin_shufflevector(out, out, 4, 5, 6, 7), D);
            } else {
                // Whole-vector widening: compilers emit the widening
                // instructions for it, where converting each half would go
                // lane by lane.
                const Wide wide = __builtin_convertvector(out, Wide);
                __builtin_memcpy(&low, &wide, sizeof low);
                __builtin_memcpy(&high, reinterpret_cast<const char*>(&wide) + sizeof low, sizeof high);
            }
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
        level.peak = largerOf(level.peak, peak[lane]);
        if (allFinite[lane] == 0)
            level.peak = kInfinity;
    }
    for (; k < count; ++k) {
        const float in = source[k];
        float out;
        if constexpr (kind == Scan::Mix) {
            out = finite(in) ? in * gain : 0.0f;
            destination[k] += out;
            level.peak = largerOf(level.peak, __builtin_fabsf(out));
        } else {
            out = finite(in) ? in : 0.0f;
            level.peak = finite(in) ? largerOf(level.peak, __builtin_fabsf(in)) : kInfinity;
        }
        level.sum += static_cast<double>(out) * static_cast<double>(out);
    }
    return level;
}

} // namespace

// The AVX2 variant, in StereoScanAvx2.cpp (x86-64 only).
namespace avx2 {
// Real-time safe.
Level mix(const float* source, float* destination, std::size_t count, float gain) noexcept;
// Real-time safe.
Level measure(const float* source, std::size_t count) noexcept;
} // namespace avx2

} // namespace ovelith::stereo
