#pragma once

#include "engine/HardwareChannelRoute.h"
#include "engine/HardwareMixSource.h"
#include "engine/InputCaptureBuffer.h"
#include "engine/MixerControls.h"
#include "engine/QVDriftResampler.h"
#include "engine/QVRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ovelith {

class InputSampleRateConverter;

// Pulls one hardware input's captured frames out of its ring for the mixer,
// through a sample-rate converter when the device runs at another rate than
// the mixer, names the strips that mix them, and counts what the ring could
// not deliver. When the source names the capture's block size, the device's
// clock is followed (QVDriftResampler): nothing is delivered until the ring
// holds its target fill, then every read delivers all it is asked for unless
// the ring runs dry.
//
// Threads: created and destroyed on the main thread (held by a render
// context); make it with hal::makeMainThreadShared so that a last reference
// dropped elsewhere still destroys it there. During the mixer's IO cycles
// that thread owns the reader: it alone calls read() and writes the
// counters; the main thread reads the counters only after the mixer's IO
// procedure has been stopped and destroyed. A reader whose device, rate and
// format stay the same is carried from one render context into the next (an
// IO procedure at a time uses it, since the old one is stopped before the
// new one starts), so its ring position, converter and counters run on
// across restarts; only between those two may the main thread replace its
// routes and controls.
class HardwareMixReader {
public:
    // `buffer` takes maxFrames frames of `mixSource.format` (the largest
    // block the mixer asks for); `converter` is null when the device runs at
    // the mixer's rate. `channelRoutes` holds one route per strip of the
    // device; without them the device is mixed as a whole through
    // `wholeDeviceControls`. Throws AudioDeviceError coreAudio(-50) for a null
    // ring, a format that is not float frames of the ring's channel count
    // (mBytesPerFrame = 4 x mChannelsPerFrame), or what InputCaptureBuffer
    // refuses (zero channels or frames, non-interleaved); -10875 when the
    // drift follower cannot be made.
    HardwareMixReader(HardwareMixSource mixSource, std::uint32_t maxFrames,
        std::shared_ptr<InputSampleRateConverter> converter,
        std::optional<std::vector<HardwareChannelRoute>> channelRoutes = std::nullopt,
        std::shared_ptr<MixerControls> wholeDeviceControls = nullptr);
    HardwareMixReader(const HardwareMixReader&) = delete;
    HardwareMixReader& operator=(const HardwareMixReader&) = delete;

    // Reads up to frameCount frames from the ring to the start of `buffer`
    // and returns how many came; the buffer list's byte size says the same.
    // Nothing (and no counter change) for 0 frames or more than `buffer`
    // holds. Reads while a drift-following reader waits for its target fill
    // deliver nothing and count nothing. IO thread. Real-time safe.
    std::uint32_t read(std::uint32_t frameCount) noexcept;

    // The most mixer frames one block may ask of it: what both its buffer
    // and its converter's output buffer hold.
    std::uint32_t largestBlock() const noexcept;

    const HardwareMixSource source;
    const InputCaptureBuffer buffer;
    const std::shared_ptr<InputSampleRateConverter> sampleRateConverter;
    // Mixed in order, each route's channel pair through its own controls,
    // all from the same block; an empty array mixes nothing. Replaced only
    // while no IO procedure uses the reader (see Threads).
    std::optional<std::vector<HardwareChannelRoute>> routes;
    // Only without routes: channels 0/1 (0 for a mono device) through it.
    std::shared_ptr<MixerControls> controls;
    // Present when the source names the capture's block size.
    const QVRecord<QVDriftResampler, QVDriftResamplerDestroy> driftResampler;

    // Written by the IO thread only; they start at 0 and are never reset,
    // also not when the reader is carried into another context.
    std::uint64_t readFrames = 0; // frames the ring delivered
    std::uint64_t missingFrames = 0; // frames asked for but not there
    std::uint64_t readCalls = 0; // reads that reached the ring
    std::uint64_t underrunCalls = 0; // reads that got fewer frames than asked
    std::uint64_t firstUnderrunCall = 0; // readCalls at the first short read; 0 = none yet
    std::uint64_t lastUnderrunCall = 0; // readCalls at the latest short read; 0 = none yet
};

} // namespace ovelith
