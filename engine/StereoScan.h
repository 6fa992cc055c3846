#pragma once
// The vectorised inner loops of the gain-stage kernels: a run of interleaved
// stereo samples at one steady gain, mixed and metered (mix) or metered only
// (measure). QVMixerControls runs them for the part of a block after any ramp.
//
// Each instruction-set variant gives bit-identical results: the samples are
// summed into 16 partial sums by position (sample k into sum k mod 16), which
// are combined in one fixed order, whatever the vector width.
//
// Threads: any.

#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace ovelith::stereo {

// False for NaN and both infinities (NaN fails every comparison).
// Real-time safe.
inline bool isFiniteSample(float sample) noexcept
{
    return std::fabs(sample) <= std::numeric_limits<float>::max();
}

// What a run contributed, for the meter: the sum of the squares in double
// precision (each square of a float is exact in double) and the peak.
struct Level {
    double sum = 0.0;
    float peak = 0.0f;
};

// destination[k] += gain x source[k] for `count` samples; a non-finite source
// sample adds nothing. Returns the level of what was added. Real-time safe.
Level mix(const float* source, float* destination, std::size_t count, float gain) noexcept;

// The level of `count` samples; a non-finite sample stays out of the sum and
// makes the peak infinite. Real-time safe.
Level measure(const float* source, std::size_t count) noexcept;

// The variants behind mix and measure, best first; the first one this
// processor supports is the one used. Tests hold them all to the same results.
struct Variant {
    const char* name;
    bool (*supported)() noexcept;
    Level (*mix)(const float* source, float* destination, std::size_t count, float gain) noexcept;
    Level (*measure)(const float* source, std::size_t count) noexcept;
};
std::span<const Variant> variants() noexcept;

} // namespace ovelith::stereo
