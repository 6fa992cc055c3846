/*
 * Finds and instantiates the platform's HAL output unit, then switches its capture and playback
 * sides on or off. The caller owns the unit that createHALUnit returns and has to dispose of it,
 * also when a later configuration step throws.
 */
#include "engine/HALUnitSetup.h"

namespace ovelith {

namespace {
void enableIO(hal::AudioUnit unit, hal::AudioUnitScope scope, hal::AudioUnitElement element, std::uint32_t enable)
{
    throwIfError(hal::AudioUnitSetProperty(
        unit, hal::kAudioOutputUnitProperty_EnableIO, scope, element, &enable, sizeof enable));
}
} // namespace

hal::AudioUnit createHALUnit()
{
    const hal::AudioComponentDescription description{
        hal::kAudioUnitType_Output, hal::kAudioUnitSubType_HALOutput, hal::kAudioUnitManufacturer_Apple, 0, 0};
    // The null first argument starts the search at the beginning, so the first matching component
    // is taken.
    const hal::AudioComponent component = hal::AudioComponentFindNext(nullptr, &description);
    if (component == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    hal::AudioUnit unit = nullptr;
    throwIfError(hal::AudioComponentInstanceNew(component, &unit));
    if (unit == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    return unit;
}

void configureInputOnly(hal::AudioUnit unit)
{
    // Both directions are set explicitly, so the result does not depend on what the unit has
    // enabled by default.
    enableIO(unit, hal::kAudioUnitScope_Input, 1, 1);
    enableIO(unit, hal::kAudioUnitScope_Output, 0, 0);
}

void configureOutputOnly(hal::AudioUnit unit)
{
    enableIO(unit, hal::kAudioUnitScope_Input, 1, 0);
    enableIO(unit, hal::kAudioUnitScope_Output, 0, 1);
}

std::uint32_t maximumFramesPerSlice(hal::AudioUnit unit)
{
    // Initialising the unit can raise this value, which is why HardwareInputCapture asks before
    // and again afterwards.
    return unitProperty<std::uint32_t>(
        unit, hal::kAudioUnitProperty_MaximumFramesPerSlice, hal::kAudioUnitScope_Global, 0);
}

} // namespace ovelith
