#include "engine/HALUnitSetup.h"

#include "platform/AudioDeviceError.h"
#include "platform/Status.h"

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
    enableIO(unit, hal::kAudioUnitScope_Input, 1, 1);
    enableIO(unit, hal::kAudioUnitScope_Output, 0, 0);
}

} // namespace ovelith
