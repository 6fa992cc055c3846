// The gain stage's mix and meter kernels on any block: no write outside the
// block, a finite mix of finite input, a meter that is always a finite level
// and returns to the signal's level within five seconds after non-finite input,
// and every instruction-set variant agreeing with the first bit for bit.

#include "engine/QVMixerControls.h"
#include "engine/StereoScan.h"
#include "tests/fuzz/FuzzInput.h"

#include <cmath>
#include <vector>

using namespace ovelith::fuzz;

namespace {

constexpr std::uint32_t kGuards = 16;

void checkVariants(const std::vector<float>& source, float gain)
{
    bool first = true;
    ovelith::stereo::Level mixed0, measured0;
    std::vector<float> out0;
    for (const auto& variant : ovelith::stereo::variants()) {
        if (!variant.supported())
            continue;
        std::vector<float> out(source.size() + kGuards, kGuard);
        std::fill_n(out.begin(), source.size(), 0.25f);
        const auto mixed = variant.mix(source.data(), out.data(), source.size(), gain);
        const auto measured = variant.measure(source.data(), source.size());
        for (std::size_t k = source.size(); k < out.size(); ++k)
            require(out[k] == kGuard, "a variant wrote past its count");
        if (first) {
            mixed0 = mixed;
            measured0 = measured;
            out0 = out;
            first = false;
            continue;
        }
        const bool sameOut = std::equal(out.begin(), out.end(), out0.begin(),
            [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); });
        require(sameOut, "variants mixed differently");
        require(mixed.sum == mixed0.sum || (std::isnan(mixed.sum) && std::isnan(mixed0.sum)),
            "variants summed differently");
        require(mixed.peak == mixed0.peak || (std::isnan(mixed.peak) && std::isnan(mixed0.peak)),
            "variants peaked differently");
        require(measured.sum == measured0.sum, "variants measured differently");
        require(measured.peak == measured0.peak, "variants measured peaks differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t frames = in.below(2049);
    const std::uint32_t channels = 1 + in.below(8);
    const std::uint32_t left = in.below(channels + 1); // == channels: out of range
    const std::uint32_t right = in.below(channels + 1);
    const float gain = in.take<float>();
    const double rates[] = {48000.0, 44100.0, 8000.0, 384000.0, 1.0, 0.0, -48000.0, std::nan(""), INFINITY};
    const double rate = in.pick(rates);
    const bool enabled = in.take<std::uint8_t>() % 4 != 0;

    std::vector<float> source(std::size_t(frames) * channels);
    bool ordinary = true; // finite and within ±10: no overflow through any gain
    for (float& s : source) {
        s = in.sample();
        ordinary &= std::fabs(s) <= 10.0f;
    }
    bool finiteSource = true;
    for (float s : source)
        finiteSource &= std::fabs(s) <= 1e30f;

    QVMixerControls* controls = QVMixerControlsCreate(enabled);
    QVMixerControlsSetGain(controls, gain);
    std::vector<float> destination(2 * std::size_t(frames) + kGuards, kGuard);
    std::fill_n(destination.begin(), 2 * std::size_t(frames), 0.0f);
    const std::vector<float> before = destination;
    const std::uint32_t calls = 1 + in.below(4);
    for (std::uint32_t call = 0; call < calls; ++call)
        QVMixerControlsMixChannels(controls, source.data(), destination.data(), frames, channels, left, right, rate);
    for (std::size_t k = 2 * std::size_t(frames); k < destination.size(); ++k)
        require(destination[k] == kGuard, "the mix wrote past its frames");
    const bool valid = left < channels && right < channels && std::isfinite(rate) && rate > 0;
    if (!valid)
        require(destination == before, "an invalid call changed the destination");
    if (finiteSource)
        for (std::size_t k = 0; k < 2 * std::size_t(frames); ++k)
            require(finite(destination[k]), "finite input mixed into a non-finite sample");
    QVMixerControlsMeasure(controls, destination.data(), frames, rate);
    const float level = QVMixerControlsReadRMS(controls);
    require(std::isfinite(level) && level >= 0, "the meter published a non-finite level");

    // Five seconds of a steady 0.5 at gain 1: whatever came before (if it was
    // ordinary audio, up to 40 dB above full scale through the gain, or not
    // finite at all), the meter reads 0.5 again. Its 0.3 s time constant
    // takes that long to forget the loudest ordinary level.
    if (ordinary) {
        QVMixerControlsSetSystemPlaybackEnabled(controls, true);
        QVMixerControlsSetGain(controls, 1.0f);
        constexpr std::uint32_t kBlock = 4096;
        const std::vector<float> steady(2 * kBlock, 0.5f);
        std::vector<float> out(steady.size());
        for (std::uint32_t block = 0; block < 5 * 48000 / kBlock; ++block)
            QVMixerControlsMix(controls, steady.data(), out.data(), kBlock, 2, 48000);
        const float recovered = QVMixerControlsReadRMS(controls);
        require(std::fabs(recovered - 0.5f) < 0.01f, "the meter did not return to the signal's level");
    }
    QVMixerControlsDestroy(controls);

    std::vector<float> stereo(source.begin(), source.begin() + std::ptrdiff_t(source.size() - source.size() % 2));
    checkVariants(stereo, std::isfinite(gain) ? gain : 1.0f);
    return 0;
}
