/*
 * Puts a layer of plain functions over the unit classes: a constant table pairs each description
 * with a factory, a search walks that table, and the instance calls create and destroy units. The
 * address of a table entry serves as the component handle, so a search result can be passed to
 * creation or back into the search to continue from there. The remaining calls check their
 * pointers and forward to the unit's virtual methods. Apart from AudioUnitRender, which runs on an
 * audio thread, they expect the main thread.
 */
#include "platform/units/AudioUnit.h"

#include "platform/ThreadChecks.h"
#include "platform/dsp/TimePitchUnit.h"
#include "platform/units/AudioUnitInstance.h"
#include "platform/units/HALOutputUnit.h"

#include <new>

namespace hal {

// The header only declares this type, so callers can hold and compare pointers to entries but
// cannot read them.
struct AudioComponentEntry {
    AudioComponentDescription description;
    // Throws std::bad_alloc when memory is exhausted.
    AudioUnit (*create)();
};

namespace {

// Gives each unit type a plain function with the same signature, which is what the table's
// function pointer needs. The result is held as a base pointer and later deleted through the
// virtual destructor.
template <typename Unit> AudioUnit createUnit()
{
    return new Unit();
}

// Every unit type: one line each.
const AudioComponentEntry components[] = {
    {{kAudioUnitType_Output, kAudioUnitSubType_HALOutput, kAudioUnitManufacturer_Apple, 0, 0},
        &createUnit<HALOutputUnit>},
    {{kAudioUnitType_Effect, kAudioUnitSubType_TimePitch, kAudioUnitManufacturer_Apple, 0, 0},
        &createUnit<TimePitchUnit>},
};

// Zero is a wildcard on the wanted side only.
bool fieldMatches(FourCharCode wanted, FourCharCode field)
{
    return wanted == 0 || wanted == field;
}

// Flags are compared only in the bits that the wanted mask selects, so a zero mask accepts an
// entry whatever its flags. The table's entries have no flags set: mask 1 with flag 1 finds
// nothing, mask 1 with flag 0 matches.
bool matches(const AudioComponentDescription& entry, const AudioComponentDescription& wanted)
{
    return fieldMatches(wanted.componentType, entry.componentType)
        && fieldMatches(wanted.componentSubType, entry.componentSubType)
        && fieldMatches(wanted.componentManufacturer, entry.componentManufacturer)
        && (entry.componentFlags & wanted.componentFlagsMask) == (wanted.componentFlags & wanted.componentFlagsMask);
}

} // namespace

AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* description)
{
    expectMainThread("AudioComponentFindNext");
    if (description == nullptr)
        return nullptr;
    // With a null `after` the first entry is tested at once. Otherwise entries up to and including
    // `after` are skipped, so passing the first entry starts the test at the second. A pointer
    // that is not in the table never turns the search on, and the result is null.
    bool searching = after == nullptr;
    for (const AudioComponentEntry& entry : components) {
        if (!searching) {
            searching = &entry == after;
            continue;
        }
        if (matches(entry.description, *description))
            return &entry;
    }
    return nullptr;
}

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioUnit* outInstance)
{
    expectMainThread("AudioComponentInstanceNew");
    if (component == nullptr || outInstance == nullptr)
        return kAudio_ParamError;
    // Running out of memory becomes a status here, and the caller's pointer is set to null. Other
    // exceptions are not caught.
    try {
        *outInstance = component->create();
    } catch (const std::bad_alloc&) {
        *outInstance = nullptr;
        return kAudioUnitErr_FailedInitialization;
    }
    return kAudio_NoError;
}

OSStatus AudioComponentInstanceDispose(AudioUnit unit)
{
    expectMainThread("AudioComponentInstanceDispose");
    if (unit == nullptr)
        return kAudio_ParamError;
    // A unit that cannot be taken down stays alive: its callbacks may still
    // run, and the caller can try again later.
    if (OSStatus status = unit->uninitialize())
        return status;
    // Reached only after uninitialize succeeded, since the IO procedure of an output unit holds a
    // pointer to the unit.
    delete unit;
    return kAudio_NoError;
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
    AudioUnitElement element, const void* data, std::uint32_t dataSize)
{
    expectMainThread("AudioUnitSetProperty");
    return unit != nullptr ? unit->setProperty(property, scope, element, data, dataSize) : kAudio_ParamError;
}

OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
    AudioUnitElement element, void* outData, std::uint32_t* ioDataSize)
{
    expectMainThread("AudioUnitGetProperty");
    if (unit == nullptr || ioDataSize == nullptr)
        return kAudio_ParamError;
    // The size is passed by reference: it goes in as the room in `outData` and the unit can set it
    // to the bytes written.
    return unit->getProperty(property, scope, element, outData, *ioDataSize);
}

// The last argument is accepted but not passed on, so the unit receives the value without a frame
// position.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, std::uint32_t)
{
    expectMainThread("AudioUnitSetParameter");
    return unit != nullptr ? unit->setParameter(parameter, scope, element, value) : kAudio_ParamError;
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    expectMainThread("AudioUnitGetParameter");
    if (unit == nullptr || outValue == nullptr)
        return kAudio_ParamError;
    return unit->getParameter(parameter, scope, element, *outValue);
}

OSStatus AudioUnitInitialize(AudioUnit unit)
{
    expectMainThread("AudioUnitInitialize");
    return unit != nullptr ? unit->initialize() : kAudio_ParamError;
}

OSStatus AudioUnitUninitialize(AudioUnit unit)
{
    expectMainThread("AudioUnitUninitialize");
    return unit != nullptr ? unit->uninitialize() : kAudio_ParamError;
}

OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timeStamp,
    std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList* data) noexcept
{
    // The checks come first because the pointers are turned into references for the unit's render.
    if (unit == nullptr || actionFlags == nullptr || timeStamp == nullptr || data == nullptr)
        return kAudio_ParamError;
    return unit->render(*actionFlags, *timeStamp, outputBusNumber, numberFrames, *data);
}

OSStatus AudioOutputUnitStart(AudioUnit unit)
{
    expectMainThread("AudioOutputUnitStart");
    return unit != nullptr ? unit->start() : kAudio_ParamError;
}

OSStatus AudioOutputUnitStop(AudioUnit unit)
{
    expectMainThread("AudioOutputUnitStop");
    return unit != nullptr ? unit->stop() : kAudio_ParamError;
}

} // namespace hal
