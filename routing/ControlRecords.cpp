/*
 * Makes control records and writes strip settings directly into them, which is how gain and mute
 * reach the engine without a restart.
 */
#include "routing/ControlRecords.h"

#include "engine/GainFromDecibels.h"
#include "platform/AudioDeviceError.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"

namespace ovelith::routing {

std::shared_ptr<MixerControls> newControls(bool enabled)
{
    auto* record = QVMixerControlsCreate(enabled);
    if (record == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    return hal::makeMainThreadShared<MixerControls>(record);
}

void applyGain(const MixerControls& controls, double db)
{
    if (const auto gain = gainFromDecibels(db))
        QVMixerControlsSetGain(controls.controls.get(), *gain);
}

void applyStrip(const MixerControls& controls, const HardwareStripConfiguration& strip)
{
    applyGain(controls, strip.gainDB);
    // The record holds "enabled" where the strip holds "muted", hence the negation. Gain and mute
    // are written independently, so a muted strip still takes a new gain.
    QVMixerControlsSetSystemPlaybackEnabled(controls.controls.get(), !strip.muted);
}

} // namespace ovelith::routing
