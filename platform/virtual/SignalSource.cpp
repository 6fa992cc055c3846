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

// sin and cos of phaseAt() for consecutive frames: computed exactly at every
// multiple of `anchorSpacing` and by one rotation per frame in between, so
// each value still depends on its frame index alone (whatever the block
// boundaries) while a frame costs a complex multiplication instead of a
// sine. Over the 63 rotations the error stays near 1e-14.
class SineSequence {
public:
    SineSequence(double sineFrequency, std::uint64_t firstFrame, double sampleRate) noexcept
        : frequency(sineFrequency), rate(sampleRate), frame(firstFrame)
    {
        const double step = 2.0 * std::numbers::pi * frequency / rate;
        stepCos = std::cos(step);
        stepSin = std::sin(step);
        anchor(frame - frame % anchorSpacing);
        for (std::uint64_t skipped = frame % anchorSpacing; skipped > 0; --skipped)
            rotate();
    }

    double sine() const noexcept { return sin; }
    double cosine() const noexcept { return cos; }

    void next() noexcept
    {
        if (++frame % anchorSpacing == 0)
            anchor(frame);
        else
            rotate();
    }

private:
    static constexpr std::uint64_t anchorSpacing = 64;

    void anchor(std::uint64_t at) noexcept
    {
        const double phase = phaseAt(frequency, at, rate);
        sin = std::sin(phase);
        cos = std::cos(phase);
    }
    void rotate() noexcept
    {
        const double rotatedCos = cos * stepCos - sin * stepSin;
        sin = sin * stepCos + cos * stepSin;
        cos = rotatedCos;
    }

    double frequency;
    double rate;
    std::uint64_t frame;
    double stepCos = 1;
    double stepSin = 0;
    double sin = 0;
    double cos = 1;
};

// sin and cos of phaseAt() for a slow sine (a fraction of a hertz): exact at
// every multiple of `spacing` frames and a straight line in between, so each
// value still depends on its frame index alone. Over 1024 frames at 44.1 kHz a
// 0.13 Hz sine bends from that line by less than 2e-5; a frame costs two
// multiply-adds instead of a rotation.
class SlowSineLine {
public:
    SlowSineLine(double sineFrequency, std::uint64_t firstFrame, double sampleRate) noexcept
        : frequency(sineFrequency), rate(sampleRate), offset(firstFrame % spacing)
    {
        const std::uint64_t start = firstFrame - offset;
        const double phase = phaseAt(frequency, start, rate);
        startSin = std::sin(phase);
        startCos = std::cos(phase);
        segment(start);
    }

    double sine() const noexcept { return startSin + sinSlope * static_cast<double>(offset); }
    double cosine() const noexcept { return startCos + cosSlope * static_cast<double>(offset); }

    void next() noexcept
    {
        if (++offset == spacing) {
            offset = 0;
            startSin = endSin;
            startCos = endCos;
            segment(segmentEnd);
        }
    }

private:
    static constexpr std::uint64_t spacing = 1024;

    // The line from the segment starting at `start` to the next multiple.
    void segment(std::uint64_t start) noexcept
    {
        segmentEnd = start + spacing;
        const double phase = phaseAt(frequency, segmentEnd, rate);
        endSin = std::sin(phase);
        endCos = std::cos(phase);
        sinSlope = (endSin - startSin) / static_cast<double>(spacing);
        cosSlope = (endCos - startCos) / static_cast<double>(spacing);
    }

    double frequency;
    double rate;
    std::uint64_t offset; // frames into the segment
    std::uint64_t segmentEnd = 0;
    double startSin = 0;
    double startCos = 1;
    double endSin = 0;
    double endCos = 1;
    double sinSlope = 0;
    double cosSlope = 0;
};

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
            SineSequence sine(tone.frequency, startFrame, sampleRate);
            for (std::uint32_t i = 0; i < frames; ++i, sine.next())
                interleaved[std::size_t{i} * channels + c] = static_cast<float>(tone.amplitude * sine.sine());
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
        std::array<SineSequence, voices.size()> tones{toneSequence(0, startFrame, sampleRate),
            toneSequence(1, startFrame, sampleRate), toneSequence(2, startFrame, sampleRate),
            toneSequence(3, startFrame, sampleRate)};
        std::array<SlowSineLine, voices.size()> swells{swellLine(0, startFrame, sampleRate),
            swellLine(1, startFrame, sampleRate), swellLine(2, startFrame, sampleRate),
            swellLine(3, startFrame, sampleRate)};
        // A chunk at a time, one voice after the other: each voice's
        // rotations then stay in registers. The voices are still summed in
        // the same order for every frame.
        constexpr std::uint32_t chunkFrames = 64;
        for (std::uint32_t first = 0; first < frames; first += chunkFrames) {
            const std::uint32_t count = std::min(chunkFrames, frames - first);
            std::array<std::array<double, 2>, chunkFrames> sides{};
            for (std::size_t v = 0; v < voices.size(); ++v) {
                SineSequence tone = tones[v];
                SlowSineLine swell = swells[v];
                for (std::uint32_t i = 0; i < count; ++i, tone.next(), swell.next()) {
                    const double level = voiceAmplitude * tone.sine();
                    // The right side's swell runs a quarter cycle behind the left's.
                    sides[i][0] += level * (0.6 + 0.4 * swell.sine());
                    sides[i][1] += level * (0.6 - 0.4 * swell.cosine());
                }
                tones[v] = tone;
                swells[v] = swell;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                for (std::uint32_t c = 0; c < channels; ++c)
                    interleaved[std::size_t{first + i} * channels + c] = static_cast<float>(sides[i][c % 2]);
            }
        }
    }

private:
    struct Voice {
        double frequency; // Hz
        double swellFrequency; // Hz
    };
    static SineSequence toneSequence(std::size_t voice, std::uint64_t frame, double sampleRate) noexcept
    {
        return {voices[voice].frequency, frame, sampleRate};
    }
    static SlowSineLine swellLine(std::size_t voice, std::uint64_t frame, double sampleRate) noexcept
    {
        return {voices[voice].swellFrequency, frame, sampleRate};
    }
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
