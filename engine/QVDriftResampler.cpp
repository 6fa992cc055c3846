#include "engine/QVDriftResampler.h"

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
// Cutoff as a fraction of Nyquist and the Kaiser window's shape: flat well
// into the top octave, stopband about 70 dB down.
constexpr double kCutoff = 0.9;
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
            const double sinc = std::abs(x) < 1e-12 ? kCutoff : std::sin(M_PI * kCutoff * x) / (M_PI * x);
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

// Drops the staged frames the interpolator no longer reaches.
void compact(QVDriftResampler& r)
{
    const auto ip = static_cast<std::uint32_t>(r.position);
    if (ip <= kLead)
        return;
    const std::uint32_t drop = std::min(ip - kLead, r.stagedFrames);
    std::memmove(r.staged, r.staged + std::size_t(drop) * r.channels,
        std::size_t(r.stagedFrames - drop) * r.channels * sizeof(float));
    r.stagedFrames -= drop;
    r.position -= drop;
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
    // the fastest speed.
    r->stagedCapacity = r->overflowFrames + writerFrames
        + static_cast<std::uint32_t>(std::ceil(maxFrames * (1 + kQVDriftResamplerLimit))) + 2 * kTaps;
    r->staged = static_cast<float*>(std::calloc(std::size_t(r->stagedCapacity) * channels, sizeof(float)));
    if (r->staged == nullptr) {
        delete r;
        return nullptr;
    }
    r->deadbandFrames = std::max(writerFrames, readerFrames) / 2;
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
    compact(r);
    r.stagedFrames
        += QVInputRingRead(ring, r.staged + std::size_t(r.stagedFrames) * channels, r.stagedCapacity - r.stagedFrames);
    double fill = double(r.stagedFrames) - r.position;
    if (fill > r.overflowFrames) {
        // Far behind (the mixer stalled): skip to the target fill.
        const auto skipped = static_cast<std::uint32_t>(fill - r.targetFrames);
        r.position += skipped;
        r.discardedFrames += skipped;
        fill -= skipped;
        compact(r);
    }

    if (r.started == 0 && r.locked == 0) {
        if (fill < r.startFrames)
            return 0;
        // What came before the reader was there is not heard: start exactly
        // at the start fill.
        r.position += fill - r.startFrames;
        fill = r.startFrames;
        compact(r);
        // The lead beyond the target goes to the consumer at once.
        r.smoothedFill = r.targetFrames;
        r.settledFill = r.targetFrames;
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
    // Within half a block of the target nothing is corrected: the
    // smoothed fill still wanders that much when both clocks agree, and equal
    // clocks must give an exact speed of 1.
    const double offset = r.settledFill - r.targetFrames;
    const double error = std::copysign(std::max(0.0, std::abs(offset) - r.deadbandFrames), offset) / r.targetFrames;
    const double ki = kSpeed * kSpeed * r.sampleRate / r.targetFrames;
    r.integral = std::clamp(r.integral + ki * error * seconds, -kQVDriftResamplerLimit, kQVDriftResamplerLimit);
    r.drift = std::clamp(2 * kSpeed * error + r.integral, -kQVDriftResamplerLimit, kQVDriftResamplerLimit);
    const double step = 1 + r.drift;
    if (r.started == 0) {
        if (fill < r.targetFrames)
            return 0;
        r.started = 1;
    }

    std::uint32_t done = 0;
    float coefficients[kTaps];
    for (; done < frames; ++done) {
        const auto ip = static_cast<std::uint32_t>(r.position);
        if (ip + kTaps - kLead > r.stagedFrames) {
            // Dry: wait for the target fill again, keeping what is staged.
            r.started = 0;
            break;
        }
        const double phase = (r.position - ip) * kPhases;
        const auto row = static_cast<std::uint32_t>(phase);
        const auto t = static_cast<float>(phase - row);
        const float* a = r.filterTable + std::size_t(row) * kTaps;
        const float* b = a + kTaps;
        for (std::uint32_t j = 0; j < kTaps; ++j)
            coefficients[j] = a[j] + t * (b[j] - a[j]);
        const float* frame = r.staged + std::size_t(ip - kLead) * channels;
        float* out = destination + std::size_t(done) * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            float sum = 0;
            for (std::uint32_t j = 0; j < kTaps; ++j)
                sum += coefficients[j] * frame[std::size_t(j) * channels + c];
            out[c] = sum;
        }
        r.position += step;
    }
    return done;
}
