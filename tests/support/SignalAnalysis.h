#pragma once
// Measuring audio in tests: one channel out of an interleaved block, a sine
// fit (level, THD+N), and a windowed spectrum (a tone's frequency and the
// energy around it).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ovelith::test {

// Channel `channel` of interleaved frames, from `firstFrame` on (at most
// `frames` of them), as doubles for analysis.
std::vector<double> channelSamples(const std::vector<float>& interleaved, std::uint32_t channels, std::uint32_t channel,
    std::size_t firstFrame = 0, std::size_t frames = std::numeric_limits<std::size_t>::max());

double decibels(double amplitudeRatio);

// Least-squares fit of a · sin + b · cos + c at a known frequency; what is
// left over is distortion and noise.
struct SineFit {
    double amplitude = 0;
    double residualRms = 0;
    double largestResidual = 0;
    double thdPlusNoiseDb() const;
};

// `firstFrame` is the frame index of samples[0], so the phase is that of the
// whole stream.
SineFit fitSine(const std::vector<double>& samples, double frequency, double sampleRate, std::size_t firstFrame);

// A stretch analysed with a 4-term Blackman-Harris window (side lobes below
// −92 dB, main lobe ±4 bins).
class Spectrum {
public:
    Spectrum(const std::vector<double>& samples, double sampleRate);

    // |X(k)|² by Goertzel.
    double power(std::size_t bin) const;
    double binHz() const { return sampleRate / windowed.size(); }
    // The windowed stretch's energy.
    double total() const { return energy; }

    // The peak within ±3 % of `target`, interpolated between bins, and the
    // energy outside that band relative to the whole (Parseval), in dB.
    struct Tone {
        double frequency;
        double outsideDb;
    };
    Tone tone(double target) const;

private:
    std::vector<double> windowed;
    double sampleRate;
    double energy = 0;
};

} // namespace ovelith::test
