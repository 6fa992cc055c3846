// The engine's thread contracts, as the debug and sanitizer builds check
// them (platform/ThreadChecks.h): its classes and records are made, changed
// and read on the main thread, and none of that on an audio thread.

#include "engine/InputCaptureBuffer.h"
#include "engine/PitchCrossfade.h"
#include "engine/PitchProcessor.h"
#include "engine/QVInputRing.h"
#include "engine/QVMixerControls.h"
#include "engine/SystemAudioHistory.h"
#include "platform/ThreadChecks.h"
#include "tests/support/ThreadContracts.h"

#include <gtest/gtest.h>

namespace {

using namespace ovelith;

using EngineThreadChecks = test::MainThreadTest;
using test::onAnAudioThread;
using test::onAnotherThread;

// Every entry below holds a label, a body that breaks one contract, and the message expected when
// it does. The message starts with the routine's own name, so an entry also fails if some other
// check stops the program first.
TEST_F(EngineThreadChecks, BrokenContractsStopTheProgramWithTheRoutinesName)
{
    // In a build without the checks the broken calls would simply run and nothing would stop the
    // program, so the test is skipped instead of failing.
    if (!hal::threadChecksEnabled)
        GTEST_SKIP() << "no thread checks in this build";
    test::expectEachStopsTheProgram({
        {"a gain set off the main thread",
            [] {
                // Made before the hop to the other thread, so that creation keeps its own contract
                // and the gain setter is the call that breaks one.
                QVMixerControls* controls = QVMixerControlsCreate(true);
                onAnotherThread([&] { QVMixerControlsSetGain(controls, 0.5f); });
            },
            "QVMixerControlsSetGain: called off the main thread"},
        {"a meter read on an audio thread",
            [] {
                // Again creation stays off the audio thread, which leaves the meter read as the
                // offending call.
                QVMixerControls* controls = QVMixerControlsCreate(true);
                onAnAudioThread([&] { QVMixerControlsReadRMS(controls); });
            },
            "QVMixerControlsReadRMS: called on an audio thread"},
        {"a ring made on an audio thread", [] { onAnAudioThread([] { QVInputRingCreate(64, 2); }); },
            "QVInputRingCreate: called on an audio thread"},
        {"a buffer made off the main thread",
            [] { onAnotherThread([] { InputCaptureBuffer(hal::interleavedFloatFormat(48000, 2), 64); }); },
            "InputCaptureBuffer::InputCaptureBuffer: called off the main thread"},
        {"a crossfade made off the main thread", [] { onAnotherThread([] { PitchCrossfade(nullptr, 48000, 64); }); },
            "PitchCrossfade::PitchCrossfade: called off the main thread"},
        {"priming off the main thread",
            [] {
                // Both objects are built outside the other thread, so the message has to name
                // prime and not a constructor.
                SystemAudioHistory history;
                PitchProcessor pitch(48000, 64, 3);
                onAnotherThread([&] { history.prime(pitch); });
            },
            "SystemAudioHistory::prime: called off the main thread"},
    });
}

} // namespace
