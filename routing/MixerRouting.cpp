// MixerRouting: construction, the settings and the observed setters.

#include "routing/MixerRouting.h"

#include "devices/ObservedSetter.h"
#include "platform/ThreadChecks.h"
#include "routing/ControlRecords.h"

namespace ovelith {

using namespace routing;

// Both the control record and the monitoring output start out null, which is why the setters below
// test them before use.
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
    // No record exists before the first start; until then the value is only stored.
    if (mixerControls_)
        QVMixerControlsSetSystemPlaybackEnabled(mixerControls_->controls.get(), enabled);
    setObserved(*this, systemPlaybackEnabled_, enabled, &MixerRouting::systemPlaybackEnabledChanged);
}

void MixerRouting::setSystemGainDB(double db)
{
    hal::expectMainThread("MixerRouting::setSystemGainDB");
    // The stored setting and the record can differ: after -6 and then infinity, the record keeps
    // the gain for -6 dB while systemGainDB() returns infinity.
    if (mixerControls_)
        applyGain(*mixerControls_, db);
    setObserved(*this, systemGainDB_, db, &MixerRouting::systemGainDBChanged);
}

void MixerRouting::setMonitoringGainDB(double db)
{
    hal::expectMainThread("MixerRouting::setMonitoringGainDB");
    // The output limits its own copy, not the stored value: assigning 6 plays at 0 dB but
    // monitoringGainDB() returns 6.
    if (monitoringOutput_)
        monitoringOutput_->setGain(db);
    setObserved(*this, monitoringGainDB_, db, &MixerRouting::monitoringGainDBChanged);
}

void MixerRouting::setTransposeSemitones(int semitones)
{
    hal::expectMainThread("MixerRouting::setTransposeSemitones");
    // Unlike the gains, this touches no engine object, because a transpose needs a new render
    // context. Nor is the value clamped here: 20 is stored as 20.
    setObserved(*this, transposeSemitones_, semitones, &MixerRouting::transposeSemitonesChanged);
}

// Observed setters: notify only on change.

void MixerRouting::setMonitoringErrorMessage(std::optional<std::string> message)
{
    // An empty optional clears the message. A new one replaces the old text entirely, so lines
    // that belong together must be joined beforehand.
    setObserved(*this, monitoringErrorMessage_, std::move(message), &MixerRouting::monitoringErrorMessageChanged);
}

void MixerRouting::setTransposeErrorMessage(std::optional<std::string> message)
{
    setObserved(*this, transposeErrorMessage_, std::move(message), &MixerRouting::transposeErrorMessageChanged);
}

void MixerRouting::setHardwareInputErrorMessage(std::optional<std::string> message)
{
    setObserved(*this, hardwareInputErrorMessage_, std::move(message), &MixerRouting::hardwareInputErrorMessageChanged);
}

void MixerRouting::setStarting(bool starting)
{
    setObserved(*this, isStarting_, starting, &MixerRouting::isStartingChanged);
}

void MixerRouting::setRunning(bool running)
{
    // Slots connected directly run before this returns, in the middle of the start, stop or
    // restart that called it. Members they may read should be up to date by then.
    setObserved(*this, isRunning_, running, &MixerRouting::isRunningChanged);
}

void MixerRouting::setErrorMessage(std::optional<std::string> message)
{
    setObserved(*this, errorMessage_, std::move(message), &MixerRouting::errorMessageChanged);
}

} // namespace ovelith
