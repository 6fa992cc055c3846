// MixerRouting: the monitoring output and transpose.

#include "routing/MixerRouting.h"

#include "platform/AudioDeviceError.h"
#include "platform/Localization.h"
#include "platform/MainExecutor.h"
#include "platform/ThreadChecks.h"
#include "platform/units/AudioUnit.h"
#include "routing/ErrorLines.h"

#include <algorithm>

namespace ovelith {

using namespace routing;

// Swaps the monitoring output and restarts the mixer so that its context writes into the new tap.
// Without a device the output is just closed. `force` rebuilds for the same device too, which
// checkOutputConfiguration() needs when only a rate or block size changed.
void MixerRouting::updateMonitoringOutput(const std::optional<AudioOutputDevice>& device, bool force)
{
    hal::expectMainThread("MixerRouting::updateMonitoringOutput");
    if (!device)
        setMonitoringErrorMessage(std::nullopt);
    // This may start the mixer, so isRunning_ is read only afterwards.
    resumeOnMixerDeviceReturn();
    if (!isRunning_)
        return;
    const auto current = monitoringOutput_ ? std::optional(monitoringOutput_->device) : std::nullopt;
    if (!force && device == current)
        return;
    // The order matters: the old output closes first, and the restart comes last because
    // makeMixerRenderContext() takes the tap from monitoringOutput_. If close() throws, the old
    // output stays in the member for the clean-up below.
    const auto error = attempt([&] {
        if (monitoringOutput_) {
            monitoringOutput_->close();
            monitoringOutput_.reset();
        }
        if (device && registration_) {
            // Rate and block size are those of the mixer device, which feeds the tap, not those of
            // the output device.
            const auto frames = fetchMixerBufferFrameSize(registration_->deviceID);
            monitoringOutput_ = hal::makeMainThreadShared<MonitoringOutput>(
                *device, registration_->context->sampleRate, frames, monitoringGainDB_);
            if (monitoringOutput_->unit != nullptr && !monitoringOutput_->running) {
                throwIfError(hal::AudioOutputUnitStart(monitoringOutput_->unit));
                monitoringOutput_->running = true;
            }
        }
        restartMixerWithHardwareInputs();
    });
    if (!error) {
        setMonitoringErrorMessage(std::nullopt);
        return;
    }
    auto message = localizedFormat("Monitoring konnte nicht gestartet/aktualisiert werden: %@", describe(error));
    if (monitoringOutput_) {
        // An output that fails to close is kept, so that a later stop() can try again.
        if (const auto closeError = attempt([this] { monitoringOutput_->close(); }))
            message += "\n" + localizedFormat("Stopp fehlgeschlagen: %@", describe(closeError));
        else
            monitoringOutput_.reset();
    }
    // The running context must not go on writing into a closed output's tap.
    if (isRunning_)
        if (const auto restartError = attempt([this] { restartMixerWithHardwareInputs(); }))
            message += "\n" + localizedFormat("Mixer-Anbindung fehlgeschlagen: %@", describe(restartError));
    setMonitoringErrorMessage(std::move(message));
}

void MixerRouting::checkOutputConfiguration()
{
    hal::expectMainThread("MixerRouting::checkOutputConfiguration");
    // A pitch error is only reported here. Transposition stays as set until the user changes it.
    if (registration_ && registration_->context->pitch)
        if (const auto status = QVPitchProcessorLastError(registration_->context->pitch->processor.get()); status != 0)
            setTransposeErrorMessage(
                localizedFormat("Transpose-Audiofehler: %@. Transpose auf 0 zurücksetzen.", std::to_string(status)));
    resumeOnMixerDeviceReturn();
    if (!isRunning_)
        return;
    // This can end in updateHardwareInputs() stopping the mixer, which also drops the monitoring
    // output, hence the second check.
    followMixerBufferSize();
    if (!isRunning_ || !monitoringOutput_)
        return;
    const auto output = monitoringOutput_;
    double rate = 0;
    std::uint32_t frames = 0;
    if (const auto error = attempt([&] {
            rate = fetchNominalSampleRate(output->device.id);
            frames = fetchMixerBufferFrameSize(output->device.id);
        })) {
        // The message has to be set after this call, which clears it when given no device.
        updateMonitoringOutput(std::nullopt, true);
        setMonitoringErrorMessage(localizedFormat("Monitoring-Ausgang nicht verfügbar: %@", describe(error)));
        return;
    }
    // Nothing is rebuilt while the output's own rate and block size and the mixer rate it was made
    // for all still match.
    if (rate == output->sampleRate && frames == output->blockFrames && registration_
        && output->sourceRate == registration_->context->sampleRate)
        return;
    updateMonitoringOutput(output->device, true);
}

void MixerRouting::setTranspose(int semitones)
{
    hal::expectMainThread("MixerRouting::setTranspose");
    // Limits the shift to one octave either way: 15 becomes 12, and -20 becomes -12.
    const int clamped = std::clamp(semitones, -12, 12);
    if (clamped == transposeSemitones_) {
        // Setting 0 again is how the user acknowledges a transpose error.
        if (clamped == 0)
            setTransposeErrorMessage(std::nullopt);
        return;
    }
    const int previous = transposeSemitones_;
    // Stored before the restart because makePitch() reads it there. A failed restart puts the
    // previous value back.
    setTransposeSemitones(clamped);
    // With the mixer stopped the value is only kept; start() makes the processor from it.
    if (!isRunning_) {
        setTransposeErrorMessage(std::nullopt);
        return;
    }
    if (const auto error = attempt([this] { restartMixerWithHardwareInputs(); })) {
        setTransposeSemitones(previous);
        setTransposeErrorMessage(localizedFormat("Transpose konnte nicht geändert werden: %@", describe(error)));
        // A restart that fails before the old procedure stops leaves the old context playing. One
        // that fails later leaves the mixer stopped with parts still open, which this clears away.
        if (!isRunning_)
            stopAndReportError();
        return;
    }
    setTransposeErrorMessage(std::nullopt);
}

// Returns null for no transposition, and the running processor where it still fits: one made for
// 1024 frames also serves 512. Getting the same pointer back tells makeMixerRenderContext() to
// keep the current fade and skip priming. A processor with an error is replaced.
std::shared_ptr<PitchProcessor> MixerRouting::makePitch(double sampleRate, std::uint32_t maxFrames)
{
    if (transposeSemitones_ == 0)
        return nullptr;
    if (registration_)
        if (const auto& current = registration_->context->pitch; current && current->sampleRate == sampleRate
            && current->maxFrames >= maxFrames && current->semitones == transposeSemitones_
            && QVPitchProcessorLastError(current->processor.get()) == 0)
            return current;
    return hal::makeMainThreadShared<PitchProcessor>(sampleRate, maxFrames, transposeSemitones_);
}

} // namespace ovelith
