// The monitor ring on any rates, block sizes and samples: creation follows
// its rules, a render writes exactly its frames x channels (nothing for a
// channel count it does not serve), and once a ring's worth of ordinary
// audio has followed a non-finite or huge sample the output is finite again.

#include "engine/QVMonitorRing.h"
#include "tests/fuzz/FuzzInput.h"

#include <cmath>
#include <vector>

using namespace ovelith::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t sourceFrames = in.below(4100);
    const std::uint32_t outputFrames = in.below(4100);
    const double rates[] = {48000.0, 44100.0, 96000.0, 8000.0, 384000.0, 7999.0, 384001.0, 0.0, std::nan("")};
    const double sourceRate = in.pick(rates);
    const double outputRate = in.pick(rates);
    QVMonitorRing* ring = QVMonitorRingCreate(sourceFrames, outputFrames, sourceRate, outputRate);
    const auto usable = [](double rate) { return rate >= 8000 && rate <= 384000; };
    const bool valid = usable(sourceRate) && usable(outputRate) && sourceFrames >= 1 && sourceFrames <= 65536
        && outputFrames >= 1 && outputFrames <= 65536;
    require((ring != nullptr) == valid, "creation disagrees with the rules");
    if (ring == nullptr)
        return 0;

    // Source frames written since the last sample that may poison the
    // interpolator (non-finite, or so large that 48 taps overflow).
    std::uint64_t cleanSince = 0;
    bool everPoisoned = false;
    for (int op = 0; op < 64 && !in.empty(); ++op) {
        if (in.take<std::uint8_t>() % 2 == 0) {
            const std::uint32_t frames = in.below(sourceFrames + 1);
            const bool ordinaryBlock = in.take<std::uint8_t>() % 4 != 0;
            std::vector<float> block(2 * std::size_t(frames));
            bool poisoned = false;
            for (std::size_t k = 0; k < block.size(); ++k) {
                block[k] = ordinaryBlock ? 0.5f * std::sin(float(k) * 0.01f) : in.sample();
                poisoned |= !(std::fabs(block[k]) <= 1e30f);
            }
            const std::uint32_t stored = QVMonitorRingWrite(ring, block.data(), frames, in.take<std::uint64_t>());
            require(stored <= frames, "the ring stored more than it was given");
            if (poisoned) {
                cleanSince = 0;
                everPoisoned = true;
            } else {
                cleanSince += stored;
            }
        } else {
            const std::uint32_t frames = in.below(outputFrames + 1);
            const std::uint32_t channels = in.below(4);
            std::vector<float> out(std::size_t(frames) * std::max(channels, 1u) + 8, kGuard);
            QVMonitorRingRender(ring, out.data(), frames, channels, in.take<std::uint64_t>());
            const std::size_t written = channels == 1 || channels == 2 ? std::size_t(frames) * channels : 0;
            for (std::size_t k = written; k < out.size(); ++k)
                require(out[k] == kGuard, "a render wrote past its frames or for a channel count it does not serve");
            const bool settled = !everPoisoned || cleanSince > 2 * std::uint64_t(ring->capacity);
            if (settled)
                for (std::size_t k = 0; k < written; ++k)
                    require(finite(out[k]), "the ring rendered a non-finite sample from ordinary audio");
        }
    }
    QVMonitorRingDestroy(ring);
    return 0;
}
