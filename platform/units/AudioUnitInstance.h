#pragma once
// The base of every unit behind the AudioUnit calls. A unit type derives
// from it and registers a factory with the component table
// (AudioComponent.cpp); the defaults answer as a unit without that service.
//
// Threads: as in AudioUnit.h.

#include "platform/Status.h"
#include "platform/units/AudioUnit.h"

#include <cstring>

namespace hal {

class AudioUnitInstance {
public:
    virtual ~AudioUnitInstance() = default;

    virtual OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
        const void* data, std::uint32_t dataSize)
        = 0;
    virtual OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
        void* data, std::uint32_t& dataSize)
        = 0;
    virtual OSStatus setParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue)
    {
        return kAudioUnitErr_InvalidParameter;
    }
    virtual OSStatus getParameter(AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue&)
    {
        return kAudioUnitErr_InvalidParameter;
    }

    virtual OSStatus initialize() = 0;
    // Also stops a running output unit first.
    virtual OSStatus uninitialize() = 0;

    // Real-time safe.
    virtual OSStatus render(AudioUnitRenderActionFlags& actionFlags, const AudioTimeStamp& timeStamp,
        std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList& data) noexcept = 0;

    // Output units only.
    virtual OSStatus start() { return kAudioUnitErr_InvalidProperty; }
    virtual OSStatus stop() { return kAudioUnitErr_InvalidProperty; }
};

// Helpers for unit types.

// Writes `value` as the answer of a property read into `data` (the caller
// checked that it holds sizeof(T) bytes).
template <typename T> OSStatus answerProperty(const T& value, void* data, std::uint32_t& dataSize)
{
    std::memcpy(data, &value, sizeof(T));
    dataSize = sizeof(T);
    return kAudio_NoError;
}

// A write of MaximumFramesPerSlice (the caller checked the data's size):
// 1…`largest` frames go to `frames`; anything else answers -50 and leaves it.
inline OSStatus setMaximumFramesPerSlice(const void* data, std::uint32_t largest, std::uint32_t& frames)
{
    std::uint32_t value = 0;
    std::memcpy(&value, data, sizeof(value));
    if (value < 1 || value > largest)
        return kAudio_ParamError;
    frames = value;
    return kAudio_NoError;
}

// A property or parameter of the global scope, element 0.
inline OSStatus checkGlobalMain(AudioUnitScope scope, AudioUnitElement element)
{
    if (scope != kAudioUnitScope_Global)
        return kAudioUnitErr_InvalidScope;
    return element == 0 ? kAudio_NoError : kAudioUnitErr_InvalidElement;
}

} // namespace hal
