#include "engine/QVMonitorRing.h"

#include "engine/Simd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

namespace {

constexpr std::uint32_t kTaps = kQVMonitorRingTaps;
// Taps before and after the interpolation point: frames ip - 23 ... ip + 24.
constexpr std::uint32_t kTapsBefore = 23;
constexpr std::uint32_t kTapsAfter = 24;
constexpr double kMaxDrift = 0.003;
constexpr double kMinRate = 8000.0;
constexpr double kMaxRate = 384000.0;
constexpr std::uint32_t kMaxBlock = 0x10000;

bool isValidRate(double rate)
{
    return std::isfinite(rate) && rate >= kMinRate && rate <= kMaxRate;
}

bool isValidBlock(std::uint32_t frames)
{
    return frames != 0 && frames <= kMaxBlock;
}

// Blackman-windowed sinc, one row per phase p / 1024, every row normalised
// to unity gain at DC. The cutoff follows the lower of the two Nyquist
// frequencies, so downsampling does not alias.
void fillFilterTable(float* table, double sourceRate, double outputRate)
{
    constexpr double pi = std::numbers::pi;
    const double cutoff = 0.94 * std::min(outputRate / sourceRate, 1.0);
    for (std::uint32_t p = 0; p < kQVMonitorRingPhases; ++p) {
        const double fraction = p * 0x1p-10;
        float* row = table + std::size_t(p) * kTaps;
        double sum = 0.0;
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            const double x = (double(j) - double(kTapsBefore)) - fraction;
            const double sinc = std::fabs(x) < 1e-12 ? cutoff : std::sin(pi * cutoff * x) / (pi * x);
            const double window = 0.42 - 0.5 * std::cos(j * (2.0 * pi) / 47.0) + 0.08 * std::cos(j * (4.0 * pi) / 47.0);
            const double coefficient = window * sinc;
            row[j] = static_cast<float>(coefficient);
            sum += coefficient;
        }
        const auto rowSum = static_cast<float>(sum);
        for (std::uint32_t j = 0; j < kTaps; ++j)
            row[j] /= rowSum;
    }
}

float* slot(const QVMonitorRing& ring, std::uint64_t frame)
{
    return ring.samples + 2 * std::size_t(static_cast<std::uint32_t>(frame) & (ring.capacity - 1));
}

// The 48 frames from `first` on as one contiguous run: in place, or copied
// into `scratch` (96 floats) where they wrap around the ring's end.
const float* windowAt(const QVMonitorRing& ring, std::uint64_t first, float* scratch)
{
    const std::uint32_t start = static_cast<std::uint32_t>(first) & (ring.capacity - 1);
    if (start + kTaps <= ring.capacity)
        return ring.samples + 2 * std::size_t(start);
    const std::uint32_t head = ring.capacity - start;
    std::memcpy(scratch, ring.samples + 2 * std::size_t(start), 2 * sizeof(float) * head);
    std::memcpy(scratch + 2 * head, ring.samples, 2 * sizeof(float) * (kTaps - head));
    return scratch;
}

using ovelith::simd::f32x4;
using ovelith::simd::load;

// One output frame: the row's 48 coefficients against 48 interleaved stereo
// frames. Four partial sums per channel, combined in a fixed order, keep the
// multiply-adds independent enough to run at full speed.
inline void interpolate(const float* row, const float* window, float& left, float& right)
{
    f32x4 acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    for (std::uint32_t j = 0; j < kTaps; j += 8) {
        const f32x4 c0 = load<f32x4>(row + j);
        const f32x4 c1 = load<f32x4>(row + j + 4);
        const float* frames = window + 2 * std::size_t(j);
        acc0 += __builtin_shufflevector(c0, c0, 0, 0, 1, 1) * load<f32x4>(frames);
        acc1 += __builtin_shufflevector(c0, c0, 2, 2, 3, 3) * load<f32x4>(frames + 4);
        acc2 += __builtin_shufflevector(c1, c1, 0, 0, 1, 1) * load<f32x4>(frames + 8);
        acc3 += __builtin_shufflevector(c1, c1, 2, 2, 3, 3) * load<f32x4>(frames + 12);
    }
    const f32x4 acc = (acc0 + acc1) + (acc2 + acc3);
    left = acc[0] + acc[2];
    right = acc[1] + acc[3];
}

// The delay's room beyond a reader block, at least: a writer a little late
// for its time.
constexpr double kMarginSeconds = 0.0005;
// The loop's time constants: the proportional part alone would close a
// delay error within about kLoopSeconds, the integral learns the clock
// difference over about kIntegralSeconds, and the speed follows both
// smoothed over kSmoothingSeconds; in seconds, so the loop behaves the same
// at every block size.
constexpr double kLoopSeconds = 0.4;
constexpr double kIntegralSeconds = 2.0;
constexpr double kSmoothingSeconds = 0.2;

static_assert(std::atomic<double>::is_always_lock_free, "the writer's origin is shared with an audio thread");

double sourceRateOf(const QVMonitorRing& ring)
{
    return ring.ratio * ring.outputRate;
}

// L for a reader block of `readerFrames` source frames at `sourceRate`,
// within what the capacity allows.
std::uint32_t latencyFor(double readerFrames, double sourceRate, std::uint32_t capacity)
{
    const double target = std::ceil(readerFrames + std::max(readerFrames / 16.0, kMarginSeconds * sourceRate));
    return static_cast<std::uint32_t>(std::min(target + kTaps, double(capacity / 8)));
}

// Where the writer's stream stands at `hostTime`, in source frames.
double writerPosition(const QVMonitorRing& ring, std::uint64_t hostTime)
{
    return (double(hostTime) - ring.writerOrigin.load(std::memory_order_relaxed)) * sourceRateOf(ring) * 1e-9;
}

} // namespace

QVMonitorRing* QVMonitorRingCreate(
    std::uint32_t sourceFrames, std::uint32_t outputFrames, double sourceRate, double outputRate) noexcept
{
    if (!isValidRate(sourceRate) || !isValidRate(outputRate) || !isValidBlock(sourceFrames)
        || !isValidBlock(outputFrames))
        return nullptr;
    const double ratio = sourceRate / outputRate;
    // Room for eight times the largest L the given reader block can ask for
    // and a writer block ahead of it.
    const std::uint32_t largestLatency = latencyFor(outputFrames * ratio, sourceRate, UINT32_MAX);
    const std::uint32_t capacity = std::bit_ceil(8 * (largestLatency + sourceFrames));

    auto* ring = new (std::nothrow) QVMonitorRing{};
    if (ring == nullptr)
        return nullptr;
    ring->samples = static_cast<float*>(std::calloc(2 * std::size_t(capacity), sizeof(float)));
    ring->filterTable = static_cast<float*>(std::calloc(std::size_t(kQVMonitorRingPhases) * kTaps, sizeof(float)));
    if (ring->samples == nullptr || ring->filterTable == nullptr) {
        QVMonitorRingDestroy(ring);
        return nullptr;
    }
    ring->capacity = capacity;
    ring->latencyFrames = largestLatency;
    ring->ratio = ratio;
    ring->outputRate = outputRate;
    fillFilterTable(ring->filterTable, sourceRate, outputRate);
    return ring;
}

void QVMonitorRingDestroy(QVMonitorRing* ring) noexcept
{
    if (ring == nullptr)
        return;
    std::free(ring->samples);
    std::free(ring->filterTable);
    delete ring;
}

std::uint32_t QVMonitorRingWrite(
    QVMonitorRing* ring, const float* source, std::uint32_t frames, std::uint64_t hostTime) noexcept
{
    if (ring == nullptr || source == nullptr)
        return 0;
    const std::uint64_t write = ring->writeIndex.load(std::memory_order_relaxed);
    const std::uint64_t released = ring->releaseIndex.load(std::memory_order_acquire);
    const std::uint32_t free
        = static_cast<std::uint32_t>(released) + ring->capacity - static_cast<std::uint32_t>(write);
    const std::uint32_t n = std::min(frames, free);
    if (frames > ring->largestWrite.load(std::memory_order_relaxed))
        ring->largestWrite.store(frames, std::memory_order_relaxed);
    ring->writerOrigin.store(double(hostTime) - double(write) * 1e9 / sourceRateOf(*ring), std::memory_order_relaxed);
    const std::uint32_t start = static_cast<std::uint32_t>(write) & (ring->capacity - 1);
    const std::uint32_t first = std::min(ring->capacity - start, n);
    std::memcpy(slot(*ring, write), source, 2 * sizeof(float) * first);
    std::memcpy(ring->samples, source + 2 * std::size_t(first), 2 * sizeof(float) * (n - first));
    // Announce the frames only after their samples are in place.
    ring->writeIndex.store(write + n, std::memory_order_release);
    return n;
}

void QVMonitorRingRender(QVMonitorRing* ring, float* destination, std::uint32_t frames, std::uint32_t channels,
    std::uint64_t hostTime) noexcept
{
    if ((channels != 1 && channels != 2) || destination == nullptr)
        return;
    std::fill_n(destination, std::size_t(channels) * frames, 0.0f);
    if (ring == nullptr || frames == 0)
        return;
    QVMonitorRing& r = *ring;
    const std::uint64_t written = r.writeIndex.load(std::memory_order_acquire);
    const std::uint64_t released = r.releaseIndex.load(std::memory_order_relaxed);
    r.largestRender = std::max(r.largestRender, frames);
    r.latencyFrames = latencyFor(r.largestRender * r.ratio, sourceRateOf(r), r.capacity);
    const double latency = r.latencyFrames;
    // Whole frames written beyond where the writer's stream stands now (the
    // host times hold no finer truth); negative while a writer is late for
    // its time. Where the reader starts, a late writer counts as on time, so
    // the backlog never falls below the delay.
    const double largestWrite = r.largestWrite.load(std::memory_order_relaxed);
    const double ahead
        = std::clamp(std::round(double(written) - writerPosition(r, hostTime)), -largestWrite, largestWrite);
    const double startPoint = latency - kTapsAfter + std::max(ahead, 0.0);

    double previousDrift = r.drift;
    if (r.started == 0) {
        if (double(written - released) < startPoint + kTapsAfter)
            return;
        r.readPosition = double(written) - startPoint;
        r.started = 1;
        previousDrift = 0.0;
    }

    // Too far behind: jump to the set point before the loop looks, so that
    // the excess never reaches its integral.
    if (double(written) - ahead - r.readPosition > 4.0 * latency)
        r.readPosition = double(written) - startPoint;

    // Proportional-integral control of the delay towards L - 24, smoothed
    // in output time. The integral stands still while the correction is at
    // its limit and would grow further: a delay far off (a stall, a lost
    // cycle) drains at the limit without winding it up.
    const double seconds = frames / r.outputRate;
    const double delay = double(written) - ahead - r.readPosition;
    const double proportional = (delay - (latency - kTapsAfter)) / (sourceRateOf(r) * kLoopSeconds);
    if (std::fabs(proportional + r.integral) < kMaxDrift || proportional * r.integral < 0.0)
        r.integral = std::clamp(r.integral + proportional * seconds / kIntegralSeconds, -kMaxDrift, kMaxDrift);
    const double error = std::clamp(proportional + r.integral, -kMaxDrift, kMaxDrift);
    const double a = std::exp(-seconds / kSmoothingSeconds);
    r.drift = previousDrift + (error - previousDrift) * (1.0 - a);
    const double step = r.ratio * (1.0 + r.drift);

    float scratch[2 * kTaps];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto ip = static_cast<std::uint64_t>(r.readPosition);
        if (ip + kTapsAfter >= written) {
            // The newest tap is not written yet: the rest stays silent and
            // the next call re-buffers.
            r.started = 0;
            r.releaseIndex.store(
                ip < kTapsAfter ? written : std::min(ip - kTapsAfter, written), std::memory_order_release);
            return;
        }
        const auto phase
            = static_cast<std::uint32_t>((r.readPosition - static_cast<double>(ip)) * kQVMonitorRingPhases);
        const float* row = r.filterTable + std::size_t(phase) * kTaps;
        float left;
        float right;
        interpolate(row, windowAt(r, ip - kTapsBefore, scratch), left, right);
        if (channels == 2) {
            destination[2 * std::size_t(i)] = left;
            destination[2 * std::size_t(i) + 1] = right;
        } else {
            destination[i] = (left + right) * 0.5f;
        }
        r.readPosition += step;
    }
    // Frames below ip - 23 are never needed again.
    const auto ip = static_cast<std::uint64_t>(r.readPosition);
    r.releaseIndex.store(
        ip < kTapsAfter || ip - kTapsAfter >= written ? written : ip - kTapsAfter, std::memory_order_release);
}
