// MixerRouting: construction, the settings and the observed setters.

#include "routing/MixerRouting.h"

#include "platform/ThreadChecks.h"
#include "routing/ControlRecords.h"

namespace ovelith {

using namespace routing;

MixerRouting::MixerRouting(QObject* parent) : QObject(parent)
{
    hal::expectMainThread("MixerRouting::MixerRouting");
}

MixerRouting::~MixerRouting()
{
    hal::expectMainThread("MixerRouting::~MixerRouting");
    // The owner stops the mixer first. Should an IO procedure still be
    // registered, it may still run on its context: keep that alive for good
    // rather than free it under the procedure.
    if (registration_)
        new std::shared_ptr<MixerRenderContext>(registration_->context);
}

// Settings.

void MixerRouting::setSystemPlaybackEnabled(bool enabled)
{
    hal::expectMainThread("MixerRouting::setSystemPlaybackEnabled");
    const bool changed = enabled != systemPlaybackEnabled_;
    systemPlaybackEnabled_ = enabled;
    if (mixerControls_)
        QVMixerControlsSetSystemPlaybackEnabled(mixerControls_->controls.get(), enabled);
    if (changed)
        emit systemPlaybackEnabledChanged();
}

void MixerRouting::setSystemGainDB(double db)
{
    hal::expectMainThread("MixerRouting::setSystemGainDB");
    const bool changed = !(db == systemGainDB_);
    systemGainDB_ = db;
    if (mixerControls_)
        applyGain(*mixerControls_, db);
    if (changed)
        emit systemGainDBChanged();
}

void MixerRouting::setMonitoringGainDB(double db)
{
    hal::expectMainThread("MixerRouting::setMonitoringGainDB");
    const bool changed = !(db == monitoringGainDB_);
    monitoringGainDB_ = db;
    if (monitoringOutput_)
        monitoringOutput_->setGain(db);
    if (changed)
        emit monitoringGainDBChanged();
}

void MixerRouting::setTransposeSemitones(int semitones)
{
    hal::expectMainThread("MixerRouting::setTransposeSemitones");
    if (semitones == transposeSemitones_)
        return;
    transposeSemitones_ = semitones;
    emit transposeSemitonesChanged();
}

// Observed setters: notify only on change.

void MixerRouting::setMonitoringErrorMessage(std::optional<std::string> message)
{
    if (message == monitoringErrorMessage_)
        return;
    monitoringErrorMessage_ = std::move(message);
    emit monitoringErrorMessageChanged();
}

void MixerRouting::setTransposeErrorMessage(std::optional<std::string> message)
{
    if (message == transposeErrorMessage_)
        return;
    transposeErrorMessage_ = std::move(message);
    emit transposeErrorMessageChanged();
}

void MixerRouting::setHardwareInputErrorMessage(std::optional<std::string> message)
{
    if (message == hardwareInputErrorMessage_)
        return;
    hardwareInputErrorMessage_ = std::move(message);
    emit hardwareInputErrorMessageChanged();
}

void MixerRouting::setStarting(bool starting)
{
    if (starting == isStarting_)
        return;
    isStarting_ = starting;
    emit isStartingChanged();
}

void MixerRouting::setRunning(bool running)
{
    if (running == isRunning_)
        return;
    isRunning_ = running;
    emit isRunningChanged();
}

void MixerRouting::setErrorMessage(std::optional<std::string> message)
{
    if (message == errorMessage_)
        return;
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

} // namespace ovelith
