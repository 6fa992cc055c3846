#include "engine/QVDriftResampler.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr std::uint32_t kTaps = kQVDriftResamplerTaps;
constexpr std::uint32_t kPhases = kQVDriftResamplerPhases;
// Taps before the interpolation point: frames ip - 15 ... ip + 16.
constexpr std::uint32_t kLead = kTaps / 2 - 1;
// Cutoff at Nyquist, so that each row's sinc is zero at every whole frame
// but its own: at a whole read position the filter is the frame itself, and
// the plain copy taken there is exactly what the filter would give. The
// Kaiser window's shape: flat to about 19 kHz at 44.1 kHz, about 70 dB down
// from the top of the band on.
constexpr double kCutoff = 1.0;
constexpr double kBeta = 7.0;
// The loop's natural frequency, in target fills per second: it keeps a
// 0.5 % clock difference within a fifth of the target while it settles
// (critically damped: kp = 2 x kSpeed, ki = kSpeed^2 x rate / target).
constexpr double kSpeed = 0.01;
// Smoothing time in target fills: a third of the loop's natural period
// over 2 pi, short enough not to destabilise it.
constexpr double kSmoothingTargets = 30;
// Right after the start the loop settles with a quarter of that smoothing,
// so that its lag does not add to the swing; the full smoothing is reached
// this long after the start.
constexpr double kSettlingSeconds = 10;
// When the first frames have gone where they go (a converter downstream
// takes its lead in its first fills), the fill then found becomes the target
// if it is higher: driving it down would be heard as a pitch change.
constexpr double kRebaseSeconds = 0.5;
// The quick fill's smoothing time in blocks: short enough to show a block
// lost or gained within a few cycles, long enough to even out the swing of
// a block as the two sides' cycles pass each other.
constexpr double kQuickBlocks = 4;
// A quick fill this many blocks away from the smoothed one is a jump.
constexpr double kJumpBlocks = 0.5;
// After a jump is seen, the working point follows the quick fill for this
// many of its smoothing times: by then it has taken 95 % of the jump.
constexpr double kJumpFollowQuickTimes = 3;
// Jumps are looked for once the loop has settled: by then it has learnt
// any clock difference it will see while the fill is beyond its dead band.
constexpr double kJumpWatchSeconds = kSettlingSeconds;
// ... and only while what it learnt is at most this: the two sides' cycles
// then pass each other (a step of a block too) at most half as often as the
// glide takes to undo one.
constexpr double kJumpLargestIntegral = kQVDriftResamplerReturn / 2;
// Positions and working points this close to their goal are on it.
constexpr double kWholeFrameTolerance = 1e-6;

double besselI0(double x)
{
    double sum = 1;
    double term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Row p holds the taps for a read point p / kPhases of a frame past ip;
// each row has unity gain at DC.
std::vector<float> makeFilterTable()
{
    std::vector<float> table(std::size_t(kPhases + 1) * kTaps);
    const double half = kTaps / 2.0;
    for (std::uint32_t p = 0; p <= kPhases; ++p) {
        const double frac = double(p) / kPhases;
        double sum = 0;
        double row[kTaps];
        for (std::uint32_t j = 0; j < kTaps; ++j) {
            const double x = double(j) - kLead - frac;
            // Exact zeros at the other whole frames, where sin() leaves a
            // rounding error.
            const bool wholeFrame = x == std::round(x);
            const double sinc = std::abs(x) < 1e-12 ? kCutoff
                : wholeFrame                        ? 0.0
                                                    : std::sin(M_PI * kCutoff * x) / (M_PI * x);
            const double r = x / half;
            const double window = r * r < 1 ? besselI0(kBeta * std::sqrt(1 - r * r)) / besselI0(kBeta) : 0;
            row[j] = sinc * window;
            sum += row[j];
        }
        for (std::uint32_t j = 0; j < kTaps; ++j)
            table[std::size_t(p) * kTaps + j] = static_cast<float>(row[j] / sum);
    }
    return table;
}

const float* filterTable()
{
    // Built on first use, which is a creation on the main thread.
    static const std::vector<float> table = makeFilterTable();
    return table.data();
}

// Drops the staged frames the interpolator no longer reaches, once the room
// after the staged frames is less than `room`: moving the backlog down on
// every read would copy it over and over.
void compact(QVDriftResampler& r, std::uint32_t room)
{
    const auto ip = static_cast<std::uint32_t>(r.position);
    if (ip <= kLead || r.stagedCapacity - r.stagedFrames >= room)
        return;
    const std::uint32_t drop = std::min(ip - kLead, r.stagedFrames);
    std::memmove(r.staged, r.staged + std::size_t(drop) * r.channels,
        std::size_t(r.stagedFrames - drop) * r.channels * sizeof(float));
    r.stagedFrames -= drop;
    r.position -= drop;
}

// A fill that moved by about a block at once, while the two clocks agree
// closely, is a cycle lost or late on one side (an xrun), not drift: it
// becomes the working point, and the loop sees no change. Drift in the
// clocks moves the fill slowly; and with clocks as close as this, the two
// sides' cycles pass each other (which moves the fill seen at a read by a
// block too) minutes apart, so that the glide back below has undone any such
// step before the next one.
// The quick fill shows a jump before it has taken all of it: for a while
// after it is seen, the working point is the quick fill itself. The loop
// then starts afresh from the middle of its dead band, where what the quick
// fill still swings is left alone.
void acceptJump(QVDriftResampler& r, double seconds)
{
    if (r.started == 0 || r.lockedSeconds < kJumpWatchSeconds || std::abs(r.integral) > kJumpLargestIntegral)
        return;
    if (r.jumpSeconds > 0) {
        r.jumpSeconds -= seconds;
    } else if (std::abs(r.quickFill - r.smoothedFill) > kJumpBlocks * r.blockFrames) {
        r.jumpSeconds = kJumpFollowQuickTimes * kQuickBlocks * r.blockFrames / r.sampleRate;
        ++r.acceptedJumps;
    } else {
        return;
    }
    r.smoothedFill = r.quickFill;
    r.settledFill = r.quickFill;
    r.offsetFrames = r.quickFill - r.targetFrames;
}

// A speed added to the loop's, at most kQVDriftResamplerReturn: first it
// takes the working point back to the target, then, once the loop asks for
// no correction, it brings the read position onto a whole frame, where reads
// are plain copies.
struct Glide {
    double speed = 0;
    double offsetSpeed = 0; // the part of `speed` that returns the working point
    bool landing = false; // this read ends on the whole frame `landsAt`
    double landsAt = 0;
};

Glide glideFor(const QVDriftResampler& r, double loop, std::uint32_t frames)
{
    Glide glide;
    if (r.offsetFrames != 0) {
        glide.speed = std::clamp(r.offsetFrames / frames, -kQVDriftResamplerReturn, kQVDriftResamplerReturn);
        glide.offsetSpeed = glide.speed;
        return glide;
    }
    const double end = r.position + frames;
    const double whole = std::round(end);
    if (loop != 0 || whole == end)
        return glide;
    glide.speed = std::clamp((whole - end) / frames, -kQVDriftResamplerReturn, kQVDriftResamplerReturn);
    glide.landing = std::abs(whole - end) <= kQVDriftResamplerReturn * frames;
    glide.landsAt = whole;
    return glide;
}

// Staged frame ip is read while the filter's reach around it is staged.
constexpr std::uint32_t kReach = kTaps - kLead;

// At speed 1 from a whole frame: the frames themselves, bit for bit what the
// filter gives there. Ends early, waiting for the target fill, when dry.
std::uint32_t copyFrames(QVDriftResampler& r, float* destination, std::uint32_t frames)
{
    const auto ip = static_cast<std::uint32_t>(r.position);
    const std::uint32_t available = r.stagedFrames >= ip + kReach ? r.stagedFrames - (ip + kReach) + 1 : 0;
    const std::uint32_t n = std::min(frames, available);
    std::memcpy(destination, r.staged + std::size_t(ip) * r.channels, std::size_t(n) * r.channels * sizeof(float));
    r.position += n;
    if (n < frames)
        r.started = 0;
    return n;
}

namespace simd = ovelith::simd;
using simd::f32x4;

// One output frame: the taps' weighted sum around `frame`, whose first tap
// is kLead frames before the read point. Vectorised for one and two
// channels, the usual hardware inputs.
void filterFrame(const float* coefficients, const float* frame, std::uint32_t channels, float* out)
{
    if (channels == 1) {
        f32x4 sum = {};
        for (std::uint32_t j = 0; j < kTaps; j += 4)
            sum += simd::load<f32x4>(coefficients + j) * simd::load<f32x4>(frame + j);
        out[0] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        return;
    }
    if (channels == 2) {
        // Two frames (left, right, left, right) per vector, each tap's
        // coefficient on both of its samples.
        f32x4 even = {};
        f32x4 odd = {};
        for (std::uint32_t j = 0; j < kTaps; j += 4) {
            const f32x4 c = simd::load<f32x4>(coefficients + j);
            even += __builtin_shufflevector(c, c, 0, 0, 1, 1) * simd::load<f32x4>(frame + 2 * j);
            odd += __builtin_shufflevector(c, c, 2, 2, 3, 3) * simd::load<f32x4>(frame + 2 * j + 4);
        }
        const f32x4 sum = even + odd;
        out[0] = sum[0] + sum[2];
        out[1] = sum[1] + sum[3];
        return;
    }
    for (std::uint32_t c = 0; c < channels; ++c) {
        float sum = 0;
        for (std::uint32_t j = 0; j < kTaps; ++j)
            sum += coefficients[j] * frame[std::size_t(j) * channels + c];
        out[c] = sum;
    }
}

// Any speed and position: each frame through the filter row for its read
// point, interpolated between the two nearest rows. Ends early, waiting for
// the target fill, when dry.
std::uint32_t interpolateFrames(QVDriftResampler& r, float* destination, std::uint32_t frames, double step)
{
    const std::uint32_t channels = r.channels;
    alignas(16) float coefficients[kTaps];
    std::uint32_t done = 0;
    for (; done < frames; ++done) {
        const auto ip = static_cast<std::uint32_t>(r.position);
        if (ip + kReach > r.stagedFrames) {
            r.started = 0;
            break;
        }
        const double phase = (r.position - ip) * kPhases;
        const auto row = static_cast<std::uint32_t>(phase);
        const f32x4 t = f32x4{} + static_cast<float>(phase - row);
        const float* a = r.filterTable + std::size_t(row) * kTaps;
        for (std::uint32_t j = 0; j < kTaps; j += 4) {
            const f32x4 low = simd::load<f32x4>(a + j);
            simd::store(coefficients + j, low + t * (simd::load<f32x4>(a + kTaps + j) - low));
        }
        filterFrame(coefficients, r.staged + std::size_t(ip - kLead) * channels, channels,
            destination + std::size_t(done) * channels);
        r.position += step;
    }
    return done;
}

} // namespace

QVDriftResampler* QVDriftResamplerCreate(std::uint32_t channels, std::uint32_t maxFrames, std::uint32_t readerFrames,
    std::uint32_t writerFrames, std::uint32_t leadFrames, double sampleRate) noexcept
{
    constexpr std::uint32_t largest = 1u << 24;
    if (channels == 0 || maxFrames == 0 || readerFrames == 0 || writerFrames == 0 || maxFrames > largest
        || readerFrames > largest || writerFrames > largest || leadFrames > largest || !std::isfinite(sampleRate)
        || sampleRate <= 0)
        return nullptr;
    const float* table = nullptr;
    try {
        table = filterTable();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    auto* r = new (std::nothrow) QVDriftResampler{};
    if (r == nullptr)
        return nullptr;
    r->targetFrames = readerFrames + writerFrames + std::max(writerFrames, readerFrames) + kTaps;
    // The lead is an estimate: a quarter more, so that the fill after the
    // start is rather above the target than below.
    r->startFrames = r->targetFrames + leadFrames + leadFrames / 4;
    // Twice the highest target the start can leave.
    r->overflowFrames = 2 * r->startFrames;
    // Room for the overflow fill, a block from the writer and one read at
    // the fastest speed; and for what the reads leave behind them between
    // two compactions, which wait until a ring of eight writer blocks might
    // not fit: after about a dozen reads.
    r->stagedCapacity = r->overflowFrames + writerFrames
        + static_cast<std::uint32_t>(std::ceil(maxFrames * (1 + kQVDriftResamplerLimit))) + 2 * kTaps + 8 * writerFrames
        + 4 * maxFrames;
    r->staged = static_cast<float*>(std::calloc(std::size_t(r->stagedCapacity) * channels, sizeof(float)));
    if (r->staged == nullptr) {
        delete r;
        return nullptr;
    }
    r->blockFrames = std::max(writerFrames, readerFrames);
    r->deadbandFrames = r->blockFrames / 2;
    r->filterTable = table;
    r->channels = channels;
    r->sampleRate = sampleRate;
    // Silence before the first frame, so that the first frame read is
    // centred on the first frame captured.
    r->stagedFrames = kLead;
    r->position = kLead;
    return r;
}

void QVDriftResamplerDestroy(QVDriftResampler* resampler) noexcept
{
    if (resampler == nullptr)
        return;
    std::free(resampler->staged);
    delete resampler;
}

std::uint32_t QVDriftResamplerRead(
    QVDriftResampler* resampler, QVInputRing* ring, float* destination, std::uint32_t frames) noexcept
{
    if (resampler == nullptr || ring == nullptr || destination == nullptr || frames == 0
        || ring->channels != resampler->channels)
        return 0;
    QVDriftResampler& r = *resampler;
    const std::uint32_t channels = r.channels;

    // Everything the ring holds moves to the staging area, which has room for
    // far more than the ring: the backlog lives here.
    compact(r, ring->capacity);
    r.stagedFrames
        += QVInputRingRead(ring, r.staged + std::size_t(r.stagedFrames) * channels, r.stagedCapacity - r.stagedFrames);
    double fill = double(r.stagedFrames) - r.position;
    if (fill > r.overflowFrames) {
        // Far behind (the mixer stalled): skip to the target fill.
        const auto skipped = static_cast<std::uint32_t>(fill - r.targetFrames);
        r.position += skipped;
        r.discardedFrames += skipped;
        fill -= skipped;
        compact(r, r.stagedCapacity);
    }

    if (r.started == 0 && r.locked == 0) {
        if (fill < r.startFrames)
            return 0;
        // What came before the reader was there is not heard: start exactly
        // at the start fill.
        r.position += fill - r.startFrames;
        fill = r.startFrames;
        compact(r, r.stagedCapacity);
        // The lead beyond the target goes to the consumer at once.
        r.smoothedFill = r.targetFrames;
        r.settledFill = r.targetFrames;
        r.quickFill = r.targetFrames;
        r.locked = 1;
    }
    // The loop runs on every read from the first start on, also while
    // waiting again after running dry, so that it sees the low fill as well
    // as the high one.
    const double seconds = frames / r.sampleRate;
    if (r.lockedSeconds < kRebaseSeconds && r.lockedSeconds + seconds >= kRebaseSeconds
        && r.smoothedFill > r.targetFrames) {
        r.targetFrames = static_cast<std::uint32_t>(r.smoothedFill);
        r.settledFill = r.smoothedFill;
        // What was learnt so far is the start's transient, not the clocks.
        r.integral = 0;
    }
    r.lockedSeconds += seconds;
    const double smoothingSeconds = kSmoothingTargets * r.targetFrames / r.sampleRate
        * (0.25 + 0.75 * std::min(1.0, r.lockedSeconds / kSettlingSeconds));
    const double smoothing = 1 - std::exp(-seconds / smoothingSeconds);
    r.smoothedFill += (fill - r.smoothedFill) * smoothing;
    r.settledFill += (r.smoothedFill - r.settledFill) * smoothing;
    r.quickFill += (fill - r.quickFill) * (1 - std::exp(-seconds * r.sampleRate / (kQuickBlocks * r.blockFrames)));
    acceptJump(r, seconds);
    // Within half a block of the working point nothing is corrected: the
    // smoothed fill still wanders that much when both clocks agree, and equal
    // clocks must give an exact speed of 1.
    const double offset = r.settledFill - (r.targetFrames + r.offsetFrames);
    const double error = std::copysign(std::max(0.0, std::abs(offset) - r.deadbandFrames), offset) / r.targetFrames;
    const double ki = kSpeed * kSpeed * r.sampleRate / r.targetFrames;
    r.integral = std::clamp(r.integral + ki * error * seconds, -kQVDriftResamplerLimit, kQVDriftResamplerLimit);
    const double loop = std::clamp(2 * kSpeed * error + r.integral, -kQVDriftResamplerLimit, kQVDriftResamplerLimit);
    const Glide glide = glideFor(r, loop, frames);
    r.drift = loop + glide.speed;
    const double step = 1 + r.drift;
    if (r.started == 0) {
        if (fill < r.targetFrames)
            return 0;
        r.started = 1;
    }

    const std::uint32_t done = step == 1 && r.position == std::floor(r.position)
        ? copyFrames(r, destination, frames)
        : interpolateFrames(r, destination, frames, step);
    r.offsetFrames -= glide.offsetSpeed * done;
    if (std::abs(r.offsetFrames) < kWholeFrameTolerance)
        r.offsetFrames = 0;
    // The last frame of a glide onto a whole frame lands exactly on it.
    if (glide.landing && done == frames && std::abs(r.position - glide.landsAt) < kWholeFrameTolerance)
        r.position = glide.landsAt;
    return done;
}
