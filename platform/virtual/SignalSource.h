#pragma once
// What a virtual device's input delivers: silence, sines, noise, the
// built-in System Audio demo, or a WAV file. A source is a pure function of
// the frame position, so any block can be rendered again (tests compute
// the frames they expect with the same source).
//
// Threads: built on the main thread (loading a file allocates and reads);
// render() is real-time safe and may be called from several threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace hal {

class SignalSource {
public:
    // One channel's signal.
    struct Tone {
        double frequency = 0; // Hz
        float amplitude = 0; // peak, linear
    };

    // Silence on every channel.
    SignalSource();

    // The same sine on every channel, starting at phase 0 at frame 0.
    static SignalSource sine(double frequency, float amplitude);
    // One tone per channel; channel c plays tones[c % tones.size()]. No
    // tones: silence.
    static SignalSource tones(std::vector<Tone> tones);
    // Uniform white noise in [-amplitude, amplitude], different per channel,
    // reproducible from `seed`.
    static SignalSource noise(float amplitude, std::uint32_t seed);
    // A quiet, slowly changing chord that stands in for what desktop
    // applications play; left and right differ.
    static SignalSource demo();
    // The whole file in memory, looped; channel c plays file channel
    // c % file channels. Played at the device's rate as it is (no
    // resampling). Throws std::runtime_error with libsndfile's message when
    // the file cannot be read or holds no frames.
    static SignalSource wavFile(const std::filesystem::path& path);

    // Frames [startFrame, startFrame + frames) of channels 0 … channels-1,
    // interleaved, at `sampleRate`. Real-time safe.
    void render(float* interleaved, std::uint32_t channels, std::uint32_t frames, std::uint64_t startFrame,
        double sampleRate) const noexcept;

private:
    struct Signal;
    explicit SignalSource(std::shared_ptr<const Signal> signal);
    std::shared_ptr<const Signal> signal;
};

} // namespace hal
