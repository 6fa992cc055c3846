#pragma once
// Audio components and units: lookup by description, instances, properties,
// parameters, the initialise/uninitialise and start/stop life cycle, and
// rendering. Units are built on the object model, so they work on every
// backend. This folder holds the unit calls, the component table
// (AudioComponent.cpp) and the HAL I/O unit; the time-pitch unit sits with
// its library in platform/dsp/.
//
// Threads: everything on the main thread (checked in debug builds, see
// platform/ThreadChecks.h), except AudioUnitRender, which runs on the audio thread
// that calls the unit's callbacks.
//
// "Real-time safe." marks every routine that runs on an audio thread: it
// allocates, locks, blocks and throws nothing, and is noexcept.

#include "platform/AudioTypes.h"

namespace hal {

struct AudioComponentDescription {
    FourCharCode componentType = 0;
    FourCharCode componentSubType = 0;
    FourCharCode componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
};

inline constexpr FourCharCode kAudioUnitType_Output = fourCharCode("auou");
inline constexpr FourCharCode kAudioUnitType_Effect = fourCharCode("aufx");
inline constexpr FourCharCode kAudioUnitSubType_HALOutput = fourCharCode("ahal");
inline constexpr FourCharCode kAudioUnitSubType_TimePitch = fourCharCode("tmpt");
inline constexpr FourCharCode kAudioUnitManufacturer_Apple = fourCharCode("appl");

struct AudioComponentEntry;
using AudioComponent = const AudioComponentEntry*;

class AudioUnitInstance;
using AudioUnit = AudioUnitInstance*;

using AudioUnitPropertyID = std::uint32_t;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;
using AudioUnitParameterID = std::uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = std::uint32_t;

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// AudioStreamBasicDescription of a scope and element.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
// uint32: the most frames one render or callback may ask for.
inline constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
// AURenderCallbackStruct: who supplies the unit's input (input scope).
inline constexpr AudioUnitPropertyID kAudioUnitProperty_SetRenderCallback = 23;
// AudioObjectID of the device the unit runs on (global scope).
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;
// uint32 0 or 1: input scope element 1 = capture, output scope element 0 = play.
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_EnableIO = 2003;
// AURenderCallbackStruct called when captured input is ready (global scope).
inline constexpr AudioUnitPropertyID kAudioOutputUnitProperty_SetInputCallback = 2005;

// Parameters of the time-pitch effect (global scope, element 0): the pitch
// shift in cents and the share of processed signal in percent.
inline constexpr AudioUnitParameterID kTimePitchParam_Pitch = 1;
inline constexpr AudioUnitParameterID kTimePitchParam_EffectBlend = 2;

inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 0x10;

// A render or input callback. Runs on an audio thread: it must be real-time
// safe, and its type says it throws nothing.
using AURenderCallback
    = OSStatus (*)(void* refCon, AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timeStamp,
        std::uint32_t busNumber, std::uint32_t numberFrames, AudioBufferList* data) noexcept;

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

// The next component after `after` (null: from the start) whose type,
// subtype and manufacturer match the non-zero fields of `description`; null
// when there is none.
AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* description);

OSStatus AudioComponentInstanceNew(AudioComponent component, AudioUnit* outInstance);
// Stops and uninitialises the unit if needed and frees it. When stopping or
// uninitialising fails, the unit is left as it was (still valid) and the
// status is returned.
OSStatus AudioComponentInstanceDispose(AudioUnit unit);

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
    AudioUnitElement element, const void* data, std::uint32_t dataSize);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
    AudioUnitElement element, void* outData, std::uint32_t* ioDataSize);
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, std::uint32_t bufferOffsetFrames);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID parameter, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue* outValue);

OSStatus AudioUnitInitialize(AudioUnit unit);
OSStatus AudioUnitUninitialize(AudioUnit unit);

// Real-time safe.
OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timeStamp,
    std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList* data) noexcept;

OSStatus AudioOutputUnitStart(AudioUnit unit);
OSStatus AudioOutputUnitStop(AudioUnit unit);

} // namespace hal
