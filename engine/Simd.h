#pragma once
// Vector types for the real-time kernels: GCC/Clang vector extensions give
// the same lane-by-lane arithmetic on every target, so a kernel's results do
// not depend on the instruction set it is built for.

#include <cstdint>
#include <cstring>

namespace ovelith::simd {

// 16-byte vectors: every x86-64 and arm64 processor has them.
using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));
using f64x2 = double __attribute__((vector_size(16)));
// 32-byte vectors: only in a translation unit built for AVX2 as a whole (a
// function passing one to code built without it would disagree on how), and
// as the result of widening a 16-byte float vector (split into halves at once).
using f32x8 = float __attribute__((vector_size(32)));
using i32x8 = std::int32_t __attribute__((vector_size(32)));
using f64x4 = double __attribute__((vector_size(32)));
using f64x8 = double __attribute__((vector_size(64)));

// Real-time safe.
template <typename Vector> inline Vector load(const float* p) noexcept
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Real-time safe.
template <typename Vector> inline void store(float* p, Vector v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace ovelith::simd
