#include "platform/virtual/SignalSource.h"

#include "platform/virtual/WavFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace hal {

namespace {

void fillSilence(float* interleaved, std::uint32_t channels, std::uint32_t frames) noexcept
{
    std::fill_n(interleaved, std::size_t{channels} * frames, 0.0f);
}

// 2π · frequency · frame / sampleRate, reduced to one period before it is
// scaled, so that frame 10^9 is as exact as frame 0 (the product is exact to
// about 1e-16 relative; fmod itself is exact).
double phaseAt(double frequency, std::uint64_t frame, double sampleRate) noexcept
{
    return 2.0 * std::numbers::pi * (std::fmod(frequency * static_cast<double>(frame), sampleRate) / sampleRate);
}

double sineAt(double frequency, std::uint64_t frame, double sampleRate) noexcept
{
    return std::sin(phaseAt(frequency, frame, sampleRate));
}

class ToneSignal {
public:
    explicit ToneSignal(std::vector<SignalSource::Tone> channelTones) : tones(std::move(channelTones)) {}

    void render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
        double sampleRate) const noexcept
    {
        if (!(sampleRate > 0)) {
            fillSilence(interleaved, channels, frames);
            return;
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            const SignalSource::Tone& tone = tones[c % tones.size()];
            for (std::uint32_t i = 0; i < frames; ++i)
                interleaved[std::size_t{i} * channels + c]
                    = static_cast<float>(tone.amplitude * sineAt(tone.frequency, startFrame + i, sampleRate));
        }
    }

private:
    std::vector<SignalSource::Tone> tones; // not empty
};

// splitmix64's output function: a bijective, well-mixed hash of 64 bits.
std::uint64_t mix64(std::uint64_t z) noexcept
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

class NoiseSignal {
public:
    NoiseSignal(float noiseAmplitude, std::uint32_t noiseSeed) : amplitude(noiseAmplitude), seed(noiseSeed) {}

    void render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
        double) const noexcept
    {
        constexpr std::uint64_t golden = 0x9E3779B97F4A7C15u; // splitmix64's increment
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Each (seed, channel) pair names its own splitmix64 sequence, indexed by frame.
            const std::uint64_t key = mix64((std::uint64_t{seed} << 32 | c) + golden);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const std::uint64_t bits = mix64(key + (startFrame + i) * golden);
                // The top 24 bits, centred: symmetric around 0 and strictly inside ±1.
                const double unit = (static_cast<double>(bits >> 40) + 0.5) / 8388608.0 - 1.0;
                interleaved[std::size_t{i} * channels + c] = static_cast<float>(amplitude * unit);
            }
        }
    }

private:
    float amplitude;
    std::uint32_t seed;
};

// Four voices of an Fmaj7 chord, each swelling and fading on its own slow
// cycle; the two sides run the cycles at different phases, so the chord
// shifts between left and right. Each voice peaks at 0.07: at most 0.28.
class DemoSignal {
public:
    void render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
        double sampleRate) const noexcept
    {
        if (!(sampleRate > 0)) {
            fillSilence(interleaved, channels, frames);
            return;
        }
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::uint64_t frame = startFrame + i;
            std::array<double, 2> sides{};
            for (const Voice& voice : voices) {
                const double tone = voiceAmplitude * sineAt(voice.frequency, frame, sampleRate);
                // The right side's swell runs a quarter cycle behind the left's.
                const double swellPhase = phaseAt(voice.swellFrequency, frame, sampleRate);
                sides[0] += tone * (0.6 + 0.4 * std::sin(swellPhase));
                sides[1] += tone * (0.6 - 0.4 * std::cos(swellPhase));
            }
            for (std::uint32_t c = 0; c < channels; ++c)
                interleaved[std::size_t{i} * channels + c] = static_cast<float>(sides[c % 2]);
        }
    }

private:
    struct Voice {
        double frequency; // Hz
        double swellFrequency; // Hz
    };
    static constexpr double voiceAmplitude = 0.07;
    static constexpr std::array<Voice, 4> voices{{
        {174.61, 0.05}, // F3
        {220.00, 0.07}, // A3
        {261.63, 0.11}, // C4
        {329.63, 0.13}, // E4
    }};
};

class FileSignal {
public:
    explicit FileSignal(WavData fileData) : data(std::move(fileData)), fileFrames(data.samples.size() / data.channels)
    {
    }

    void render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
        double) const noexcept
    {
        std::size_t position = static_cast<std::size_t>(startFrame % fileFrames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float* frame = data.samples.data() + position * data.channels;
            for (std::uint32_t c = 0; c < channels; ++c)
                interleaved[std::size_t{i} * channels + c] = frame[c % data.channels];
            if (++position == fileFrames)
                position = 0;
        }
    }

private:
    WavData data;
    std::size_t fileFrames; // not 0
};

} // namespace

// Every kind computes each sample from its absolute frame index alone (no
// running state), which is what makes renders independent of block sizes.
struct SignalSource::Signal {
    std::variant<ToneSignal, NoiseSignal, DemoSignal, FileSignal> kind;
};

SignalSource::SignalSource() = default;

SignalSource::SignalSource(std::shared_ptr<const Signal> source) : signal(std::move(source))
{
}

SignalSource SignalSource::sine(double frequency, float amplitude)
{
    return tones({{frequency, amplitude}});
}

SignalSource SignalSource::tones(std::vector<Tone> tones)
{
    if (tones.empty())
        return SignalSource();
    return SignalSource(std::make_shared<const Signal>(Signal{ToneSignal(std::move(tones))}));
}

SignalSource SignalSource::noise(float amplitude, std::uint32_t seed)
{
    return SignalSource(std::make_shared<const Signal>(Signal{NoiseSignal(amplitude, seed)}));
}

SignalSource SignalSource::demo()
{
    return SignalSource(std::make_shared<const Signal>(Signal{DemoSignal()}));
}

SignalSource SignalSource::wavFile(const std::filesystem::path& path)
{
    WavData data = readWavFile(path);
    if (data.samples.empty())
        throw std::runtime_error("audio file '" + path.string() + "' holds no frames");
    return SignalSource(std::make_shared<const Signal>(Signal{FileSignal(std::move(data))}));
}

void SignalSource::render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
    double sampleRate) const noexcept
{
    if (signal)
        std::visit([&](const auto& kind) { kind.render(interleaved, channels, frames, startFrame, sampleRate); },
            signal->kind);
    else
        fillSilence(interleaved, channels, frames);
}

} // namespace hal
