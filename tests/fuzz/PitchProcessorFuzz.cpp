// The pitch processor on any blocks of any samples: it writes exactly the
// block, and its output is finite whatever came in, also after NaN,
// infinities and the largest floats. Processors are expensive to build, so a
// few are built once and reused across runs.

#include "engine/QVPitchProcessor.h"
#include "engine/QVRecord.h"
#include "tests/fuzz/FuzzInput.h"

#include <map>
#include <utility>
#include <vector>

using namespace ovelith::fuzz;

namespace {

constexpr std::uint32_t kMaxFrames = 2048;

// Freed at exit, so that the leak check sees nothing left over.
using Processor = ovelith::QVRecord<QVPitchProcessor, QVPitchProcessorDestroy>;

QVPitchProcessor* processorFor(double rate, std::int32_t semitones)
{
    static std::map<std::pair<double, std::int32_t>, Processor> processors;
    auto found = processors.find({rate, semitones});
    if (found == processors.end()) {
        hal::OSStatus status = 0;
        QVPitchProcessor* processor = QVPitchProcessorCreate(kMaxFrames, semitones, &status, rate);
        require(processor != nullptr && status == 0, "a valid processor could not be built");
        found = processors.try_emplace(std::pair{rate, semitones}, processor).first;
    }
    return found->second.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const double rates[] = {48000.0, 22050.0, 8000.0};
    const std::int32_t transpositions[] = {-12, -5, 0, 7, 12};
    const double rate = in.pick(rates);
    QVPitchProcessor* processor = processorFor(rate, in.pick(transpositions));
    for (int block = 0; block < 8 && !in.empty(); ++block) {
        const std::uint32_t frames = in.below(kMaxFrames + 2); // one beyond the largest: refused
        std::vector<float> buffer(2 * std::size_t(frames) + 8, kGuard);
        for (std::size_t k = 0; k < 2 * std::size_t(frames); ++k)
            buffer[k] = in.sample();
        const hal::OSStatus status = QVPitchProcessorRender(processor, buffer.data(), frames);
        require(status == 0 || frames > kMaxFrames, "a valid block failed");
        for (std::size_t k = 2 * std::size_t(frames); k < buffer.size(); ++k)
            require(buffer[k] == kGuard, "the processor wrote past the block");
        for (std::size_t k = 0; k < 2 * std::size_t(frames); ++k)
            require(finite(buffer[k]), "the processor put out a non-finite sample");
    }
    return 0;
}
