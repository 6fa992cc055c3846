/*
 * Takes one channel out of a recording and measures it in two ways. The sine fit solves for the
 * tone's parts at a known frequency and judges what remains; the spectrum windows the stretch once
 * at construction and then computes single bins on demand, so a narrow band costs no full
 * transform.
 */
#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace ovelith::test {

// The first index is that of the wanted sample: channel 1 of 2 from frame 3 starts at 3 * 2 + 1 =
// 7, then 9. A range past the end gives fewer samples, or none.
std::vector<double> channelSamples(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t channel,
    std::size_t firstFrame, std::size_t frames)
{
    std::vector<double> samples;
    for (std::size_t i = firstFrame * channels + channel; i < interleaved.size() && samples.size() < frames;
         i += channels)
        samples.push_back(interleaved[i]);
    return samples;
}

double decibels(double amplitudeRatio)
{
    return 20 * std::log10(amplitudeRatio);
}

// The amplitude is a peak value, so it is divided by √2 to compare RMS with RMS: amplitude 1 and
// residual RMS 0.000707 give −60 dB.
double SineFit::thdPlusNoiseDb() const
{
    return decibels(residualRms / (amplitude / std::numbers::sqrt2));
}

SineFit fitSine(const std::vector<double>& x, double frequency, double sampleRate, std::size_t firstFrame)
{
    const double w = 2 * std::numbers::pi * frequency / sampleRate;
    std::array<std::array<double, 4>, 3> m{}; // normal equations, augmented
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = w * double(firstFrame + i);
        const std::array<double, 3> basis{std::sin(phase), std::cos(phase), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * x[i];
        }
    }
    // Gauss-Jordan elimination without row exchange: each pivot clears its column in both other
    // rows, leaving a diagonal to divide by. The pivots must not be zero, so x needs enough
    // samples to tell the three basis functions apart.
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p)
                continue;
            const double f = m[r][p] / m[p][p];
            for (int c = p; c < 4; ++c)
                m[r][c] -= f * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    const double dc = m[2][3] / m[2][2];
    SineFit fit;
    // a and b are the sine and cosine parts of one tone, so its amplitude is their hypotenuse
    // whatever the phase.
    fit.amplitude = std::hypot(a, b);
    double squares = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = w * double(firstFrame + i);
        const double residual = x[i] - (a * std::sin(phase) + b * std::cos(phase) + dc);
        squares += residual * residual;
        fit.largestResidual = std::max(fit.largestResidual, std::abs(residual));
    }
    fit.residualRms = std::sqrt(squares / double(x.size()));
    return fit;
}

Spectrum::Spectrum(const std::vector<double>& samples, double rate) : windowed(samples.size()), sampleRate(rate)
{
    const auto length = samples.size();
    for (std::size_t i = 0; i < length; ++i) {
        const double x = 2 * std::numbers::pi * i / length;
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        windowed[i] = w * samples[i];
        energy += windowed[i] * windowed[i];
    }
}

// Runs the recurrence over the whole stretch for one bin; the last two states give the squared
// magnitude without complex numbers.
double Spectrum::power(std::size_t bin) const
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * bin / windowed.size());
    double s1 = 0, s2 = 0;
    for (double x : windowed) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

Spectrum::Tone Spectrum::tone(double target) const
{
    const auto low = static_cast<std::size_t>(std::ceil(0.97 * target / binHz()));
    const auto high = static_cast<std::size_t>(std::floor(1.03 * target / binHz()));
    std::vector<double> powers;
    double inside = 0;
    for (std::size_t k = low; k <= high; ++k) {
        powers.push_back(power(k));
        // Doubled for the mirror bin of a real signal, and divided by the length so that it
        // compares with the time-domain energy.
        inside += 2 * powers.back() / windowed.size();
    }
    // The band's end bins cannot be the peak, as both neighbours are read below; the band must
    // hold at least three bins.
    const auto peak = static_cast<std::size_t>(std::max_element(powers.begin() + 1, powers.end() - 1) - powers.begin());
    const double a = std::log(powers[peak - 1]), b = std::log(powers[peak]), c = std::log(powers[peak + 1]);
    // Vertex of the parabola through the three log powers, in bins from the peak: equal neighbours
    // give 0, and a = b = 0 with c = -2 gives -0.5.
    const double offset = 0.5 * (a - c) / (a - 2 * b + c);
    return {(low + peak + offset) * binHz(), 10 * std::log10(std::max(energy - inside, 1e-30) / energy)};
}

} // namespace ovelith::test
