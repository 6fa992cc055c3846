/*
 * Creates the processor while the members are initialised and turns a null result into an
 * exception carrying the reported status, so no PitchProcessor is ever constructed around a null
 * one.
 */
#include "engine/PitchProcessor.h"

#include "platform/AudioDeviceError.h"
#include "platform/ThreadChecks.h"

namespace ovelith {

namespace {

QVPitchProcessor* createOrThrow(double sampleRate, std::uint32_t maxFrames, int semitones)
{
    hal::OSStatus status = 0;
    QVPitchProcessor* processor = QVPitchProcessorCreate(maxFrames, semitones, &status, sampleRate);
    if (processor == nullptr)
        throw AudioDeviceError::coreAudio(status);
    return processor;
}

} // namespace

PitchProcessor::PitchProcessor(double rate, std::uint32_t frames, int transposition)
    : sampleRate(rate),
      maxFrames(frames),
      semitones(transposition),
      processor(createOrThrow(rate, frames, transposition))
{
    // Runs after the initialisers, so a failed creation throws before the thread is checked.
    hal::expectMainThread("PitchProcessor::PitchProcessor");
}

} // namespace ovelith
