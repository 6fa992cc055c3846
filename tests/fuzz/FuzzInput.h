#pragma once
// Reads typed values off a fuzzer's byte string, front to back; once the
// bytes run out every read answers zero, so a short input is still a
// complete, valid run.
//
// Threads: one at a time.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

namespace ovelith::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : bytes(data, size) {}

    bool empty() const { return bytes.empty(); }

    template <typename T> T take()
    {
        T value{};
        const std::size_t count = std::min(sizeof(T), bytes.size());
        std::memcpy(&value, bytes.data(), count);
        bytes = bytes.subspan(count);
        return value;
    }

    // A value in [0, count).
    std::uint32_t below(std::uint32_t count) { return count == 0 ? 0 : take<std::uint32_t>() % count; }

    template <typename T, std::size_t N> const T& pick(const T (&values)[N]) { return values[below(N)]; }

    // Mostly ordinary audio, now and then a value no audio should carry:
    // NaN, an infinity, the largest finite float, a denormal, or raw bits.
    float sample()
    {
        const std::uint8_t kind = take<std::uint8_t>();
        switch (kind % 16) {
        case 0:
            return std::numeric_limits<float>::quiet_NaN();
        case 1:
            return kind & 0x10 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        case 2:
            return kind & 0x10 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        case 3:
            return std::numeric_limits<float>::denorm_min();
        case 4:
            return take<float>();
        default:
            return float(take<std::int16_t>()) / 32768.0f;
        }
    }

private:
    std::span<const std::uint8_t> bytes;
};

// Aborts with a message, so that libFuzzer records the input as a crash.
[[noreturn]] inline void broken(const char* contract)
{
    std::fprintf(stderr, "contract broken: %s\n", contract);
    std::abort();
}

inline void require(bool holds, const char* contract)
{
    if (!holds)
        broken(contract);
}

inline bool finite(float sample)
{
    return std::isfinite(sample);
}

// Guard values around a buffer: anything written past the count shows.
inline constexpr float kGuard = -12345.0f;

} // namespace ovelith::fuzz
