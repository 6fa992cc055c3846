/*
 * Moves interleaved float frames from one thread to another through a fixed array and two running
 * 64-bit counters. A transfer loads its own counter relaxed and the other side's with acquire,
 * copies in up to two pieces, then stores its own counter with release. The counters are not
 * wrapped at the capacity; masking happens when a slot is looked up. Their difference is therefore
 * the fill level, and a full ring (difference = capacity) stays distinct from an empty one (0).
 */
#include "engine/QVInputRing.h"

#include "platform/ThreadChecks.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::size_t frameBytes(const QVInputRing& ring, std::uint32_t frames)
{
    return std::size_t(frames) * ring.channels * sizeof(float);
}

float* slot(const QVInputRing& ring, std::uint64_t index)
{
    // Masking replaces a modulo because the capacity is a power of two, and it needs just the low
    // bits, so the cast to 32 bits loses nothing. With capacity 8, index 13 lands in slot 5.
    const auto slotIndex = static_cast<std::uint32_t>(index) & (ring.capacity - 1);
    return ring.samples + std::size_t(slotIndex) * ring.channels;
}

} // namespace

QVInputRing* QVInputRingCreate(std::uint32_t capacity, std::uint32_t channels) noexcept
{
    hal::expectMainThread("QVInputRingCreate");
    // Zero channels must be ruled out before the division. The bound keeps capacity x channels x 4
    // bytes below 2^64.
    if (capacity == 0 || (capacity & (capacity - 1)) != 0 || channels == 0
        || capacity > ((std::uint64_t(1) << 62) - 1) / channels)
        return nullptr;
    auto* ring = new (std::nothrow) QVInputRing{};
    if (ring == nullptr)
        return nullptr;
    // calloc: zeroed, and null rather than an exception when memory is short.
    ring->samples = static_cast<float*>(std::calloc(std::size_t(capacity) * channels, sizeof(float)));
    if (ring->samples == nullptr) {
        delete ring;
        return nullptr;
    }
    ring->capacity = capacity;
    ring->channels = channels;
    return ring;
}

void QVInputRingDestroy(QVInputRing* ring) noexcept
{
    hal::expectMainThread("QVInputRingDestroy");
    if (ring == nullptr)
        return;
    std::free(ring->samples);
    delete ring;
}

std::uint32_t QVInputRingWrite(QVInputRing* ring, const float* source, std::uint32_t frames) noexcept
{
    if (ring == nullptr || source == nullptr || frames == 0)
        return 0;
    const std::uint64_t write = ring->writeIndex.load(std::memory_order_relaxed);
    const std::uint64_t used = write - ring->readIndex.load(std::memory_order_acquire);
    // If readIndex were ahead, the unsigned difference would wrap to a huge value and also stop
    // here, so capacity - used below cannot underflow.
    if (used >= ring->capacity)
        return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, ring->capacity - used));
    const std::uint32_t start = static_cast<std::uint32_t>(write) & (ring->capacity - 1);
    // Frames up to the array's end go first, the rest to slot 0. With capacity 8, write 13 and n
    // 5, start is 5: three frames fill slots 5 to 7 and two go to slots 0 and 1. Without a wrap
    // the second copy has zero bytes.
    const std::uint32_t first = std::min(ring->capacity - start, n);
    std::memcpy(slot(*ring, write), source, frameBytes(*ring, first));
    std::memcpy(ring->samples, source + std::size_t(first) * ring->channels, frameBytes(*ring, n - first));
    // Publish the frames only after their samples are in place.
    ring->writeIndex.store(write + n, std::memory_order_release);
    return n;
}

std::uint32_t QVInputRingRead(QVInputRing* ring, float* destination, std::uint32_t frames) noexcept
{
    if (ring == nullptr || destination == nullptr || frames == 0)
        return 0;
    // Relaxed is enough for the reader's own counter, since no other thread stores it while the
    // ring is in use.
    const std::uint64_t read = ring->readIndex.load(std::memory_order_relaxed);
    const std::uint64_t available = ring->writeIndex.load(std::memory_order_acquire) - read;
    // Indices that break the invariant are never trusted.
    if (available == 0 || available > ring->capacity)
        return 0;
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(available, frames));
    const std::uint32_t start = static_cast<std::uint32_t>(read) & (ring->capacity - 1);
    const std::uint32_t first = std::min(ring->capacity - start, n);
    std::memcpy(destination, slot(*ring, read), frameBytes(*ring, first));
    std::memcpy(destination + std::size_t(first) * ring->channels, ring->samples, frameBytes(*ring, n - first));
    // Hand the slots back only after they have been copied out.
    ring->readIndex.store(read + n, std::memory_order_release);
    return n;
}
