#pragma once

#include "engine/HardwareMixReader.h"
#include "engine/MixerControls.h"
#include "engine/MonitorTap.h"
#include "engine/PitchCrossfade.h"
#include "engine/PitchProcessor.h"
#include "engine/SystemAudioHistory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovelith {

// Everything one render cycle (IO cycle) of the internal mixer device works
// from: the System Audio strip, the hardware readers, the pitch processor,
// the output meter and the monitor tap. Nothing in it changes while it is registered;
// another set of readers, another transposition or another tap takes a new
// context (so the cycle can read every field without synchronisation).
//
// Threads: built, released and destroyed on the main thread (building is
// checked in debug builds, see platform/ThreadChecks.h); make it with
// hal::makeMainThreadShared so that a last reference dropped elsewhere
// still destroys it there, and keep it alive while its IO procedure is
// registered. mix() runs on the mixer device's IO thread only.
class MixerRenderContext {
public:
    // `pitch` and `monitorTap` may be null (no transposition, no monitoring
    // output); null readers are skipped. `history` (if any) receives every
    // block's System Audio before the pitch stage; `pitchFade` (if any and
    // not finished) fades from the previous transposition to `pitch`.
    MixerRenderContext(double mixerSampleRate, std::vector<std::shared_ptr<HardwareMixReader>> hardwareReaders,
        std::shared_ptr<MixerControls> systemAudioControls, std::shared_ptr<MixerControls> outputMeterControls,
        std::shared_ptr<PitchProcessor> pitchProcessor, std::shared_ptr<MonitorTap> tap,
        std::shared_ptr<SystemAudioHistory> systemAudioHistory = nullptr,
        std::shared_ptr<PitchCrossfade> pitchCrossfade = nullptr);
    MixerRenderContext(const MixerRenderContext&) = delete;
    MixerRenderContext& operator=(const MixerRenderContext&) = delete;

    // Completes the cycle's mix in `destination`, frameCount interleaved
    // stereo frames that hold System Audio alone, the first due at
    // `hostTime` (ns): transposes them (if `pitch`), adds each reader's
    // strips in order, meters the sum into `outputMeter` and writes it into
    // the monitor tap (if any). A cycle longer than blockFrames (or, while a
    // fade runs, its blockFrames) runs as consecutive blocks of at most that,
    // each through all of these steps. A reader that cannot deliver (short
    // ring, another rate without a converter, a failing converter) adds what
    // it has or nothing, without failing the cycle. IO thread.
    // Real-time safe.
    void mix(float* destination, std::uint32_t frameCount, std::uint64_t hostTime) noexcept;

    const double sampleRate; // Hz, the mixer device's nominal rate; every stage runs at it
    const std::vector<std::shared_ptr<HardwareMixReader>> readers; // mixed in this order
    const std::shared_ptr<MixerControls> controls; // System Audio strip
    const std::shared_ptr<MixerControls> outputMeter; // only its meter is used
    const std::shared_ptr<PitchProcessor> pitch; // null: System Audio is not transposed
    const std::shared_ptr<MonitorTap> monitorTap; // null: no monitoring output
    const std::shared_ptr<SystemAudioHistory> history; // null: none kept
    const std::shared_ptr<PitchCrossfade> pitchFade; // null: no change of transposition to fade
    // The largest block the readers' buffers and converters and the pitch
    // processor were built for (at least 1).
    const std::uint32_t blockFrames;

private:
    // One block of mix(), at most blockFrames. Real-time safe.
    void mixBlock(float* destination, std::uint32_t frameCount, std::uint64_t hostTime) noexcept;
};

} // namespace ovelith
