#pragma once

#include "engine/QVPitchProcessor.h"
#include "engine/QVRecord.h"

#include <cstdint>

namespace ovelith {

// Reference-counted owner of one pitch processor, made for one sample rate,
// one largest block and one transposition (another transposition needs a
// new processor). The mixer's render context renders through it.
//
// Threads: created and destroyed on the main thread (checked in debug
// builds, see platform/ThreadChecks.h), never while an IO cycle uses the
// processor; the record's routines say which thread may call
// them.
class PitchProcessor {
public:
    // Throws AudioDeviceError coreAudio(status) with QVPitchProcessorCreate's
    // status when it fails (-50 for arguments out of range).
    PitchProcessor(double sampleRate, std::uint32_t maxFrames, int semitones);

    const double sampleRate;
    const std::uint32_t maxFrames;
    const int semitones;
    const QVRecord<QVPitchProcessor, QVPitchProcessorDestroy> processor;
};

} // namespace ovelith
