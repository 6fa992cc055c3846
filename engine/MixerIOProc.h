#pragma once

#include "engine/MixerRenderContext.h"
#include "platform/ObjectModel.h"

namespace ovelith {

// The render cycle of the internal mixer device: its IO procedure;
// clientData is its MixerRenderContext. Zeroes every output buffer, then mixes only for the
// layout the device has: one input and one output buffer of two interleaved
// channels, whole stereo float frames, data on both sides and a context.
// System Audio (the input) goes through the context's System Audio controls
// for the frames both buffers hold; the context completes the mix over the
// whole output. Any other layout leaves the output silent and touches no
// meter or ring. Always returns 0: a bad cycle is silence, not an error the
// device could act on. IO thread of the mixer device. Real-time safe.
hal::OSStatus mixerIOProc(hal::AudioObjectID device, const hal::AudioTimeStamp* now,
    const hal::AudioBufferList* inputData, const hal::AudioTimeStamp* inputTime, hal::AudioBufferList* outputData,
    const hal::AudioTimeStamp* outputTime, void* clientData) noexcept;

// Registers mixerIOProc on `device` (the internal mixer device) with
// `context` as client data and returns its id. The context is not retained:
// the caller keeps it alive and unchanged until the procedure is destroyed.
// Throws AudioDeviceError coreAudio(status) when the registration fails and
// coreAudio('what') when it succeeds without an id. Main thread (checked in
// debug builds, see platform/ThreadChecks.h).
hal::AudioDeviceIOProcID createMixerIOProc(hal::AudioObjectID device, MixerRenderContext& context);

} // namespace ovelith
