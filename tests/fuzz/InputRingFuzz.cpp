// The input ring against a FIFO model: any sequence of writes and reads of
// any sizes stores and delivers exactly what the model says, in order, and
// never touches a frame of the destination beyond the count it returns.

#include "engine/QVInputRing.h"
#include "tests/fuzz/FuzzInput.h"

#include <bit>
#include <deque>
#include <vector>

using namespace ovelith::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint32_t capacity = in.below(1025);
    const std::uint32_t channels = in.below(7);
    QVInputRing* ring = QVInputRingCreate(capacity, channels);
    const bool valid = capacity != 0 && std::has_single_bit(capacity) && channels != 0;
    require((ring != nullptr) == valid, "creation disagrees with the rules");
    if (ring == nullptr)
        return 0;

    std::deque<float> model; // samples in flight
    float next = 0; // numbers every sample written, exact in float up to 2^24
    std::uint64_t written = 0, read = 0;
    for (int op = 0; op < 256 && !in.empty(); ++op) {
        const std::uint32_t frames = in.below(2 * capacity + 2);
        if (in.take<std::uint8_t>() % 2 == 0) {
            std::vector<float> block(std::size_t(frames) * channels);
            for (float& s : block)
                s = next++;
            const std::uint32_t stored = QVInputRingWrite(ring, block.data(), frames);
            const std::uint32_t room = capacity - std::uint32_t(model.size() / channels);
            require(stored == std::min(frames, room), "the ring stored a different count than fits");
            model.insert(model.end(), block.begin(), block.begin() + std::ptrdiff_t(std::size_t(stored) * channels));
            next -= float(std::size_t(frames - stored) * channels); // unstored numbers are reused
            written += stored;
        } else {
            std::vector<float> block(std::size_t(frames) * channels + 8, kGuard);
            const std::uint32_t got = QVInputRingRead(ring, block.data(), frames);
            require(got == std::min<std::uint32_t>(frames, std::uint32_t(model.size() / channels)),
                "the ring delivered a different count than it holds");
            for (std::size_t k = 0; k < std::size_t(got) * channels; ++k) {
                require(block[k] == model.front(), "the ring delivered other samples than were written");
                model.pop_front();
            }
            for (std::size_t k = std::size_t(got) * channels; k < block.size(); ++k)
                require(block[k] == kGuard, "the ring wrote past the frames it delivered");
            read += got;
        }
        require(ring->writeIndex.load() == written && ring->readIndex.load() == read, "the indices disagree");
    }
    QVInputRingDestroy(ring);
    return 0;
}
