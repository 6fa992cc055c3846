// MixerRouting: the meter readout and the readers' statistics.

#include "routing/MixerRouting.h"

#include "platform/ThreadChecks.h"

#include <iostream>

namespace ovelith {

// Works on the main thread, like the code that replaces the context it reads. While the mixer is
// stopped it returns a default snapshot and takes no clip flag.
MeterSnapshot MixerRouting::readMeters()
{
    hal::expectMainThread("MixerRouting::readMeters");
    MeterSnapshot snapshot;
    if (!isRunning_)
        return snapshot;
    // The system strip's controls may be null, and then count as not clipped.
    snapshot.systemClipped = mixerControls_ && QVMixerControlsTakeClip(mixerControls_->controls.get());
    if (registration_) {
        auto* meter = registration_->context->outputMeter->controls.get();
        snapshot.outputRMS = QVMixerControlsReadRMS(meter);
        snapshot.outputClipped = QVMixerControlsTakeClip(meter);
    }
    // Every strip's flag is taken, reported or not.
    for (const auto& [id, controls] : hardwareControls_)
        if (QVMixerControlsTakeClip(controls->controls.get()))
            snapshot.clippedStripIDs.insert(id);
    return snapshot;
}

// Dereferences registration_ unchecked, so the caller must hold one: stopMixerDevice() calls this
// after destroying the procedure and before resetting the registration.
void MixerRouting::printReaderStatistics() const
{
    const auto& readers = registration_->context->readers;
    for (std::size_t index = 0; index < readers.size(); ++index) {
        // Safe to dereference because makeReaders() adds no null reader and start() begins with an
        // empty list. The printed numbers start at 1 and follow the readers' ascending device
        // UIDs.
        const HardwareMixReader& reader = *readers[index];
        std::cout << "[Ovelith] Mixer-Quelle " + std::to_string(index + 1) + ": " + std::to_string(reader.readFrames)
                + " Frames gelesen, " + std::to_string(reader.missingFrames) + " Frames gefehlt, Leseaufrufe: "
                + std::to_string(reader.readCalls) + ", davon mit Unterlauf: " + std::to_string(reader.underrunCalls)
                + ", erster/letzter Unterlauf bei Aufruf: " + std::to_string(reader.firstUnderrunCall) + "/"
                + std::to_string(reader.lastUnderrunCall)
                  << std::endl;
    }
}

} // namespace ovelith
