/*
 * Drives one device through a single IO procedure and moves interleaved float samples between the
 * device's streams and the client's two callbacks. Properties set up the unit, initialize() checks
 * the formats, registers the IO procedure and sizes the scratch buffers, and start() lets the
 * device call ioProc(). There each cycle is cut into slices: captureSlice() publishes the input
 * for render() to fetch, then playSlice() asks the render callback for samples and scatters them
 * over the output streams. The two threads share the unit's fields without a lock, so the setters
 * refuse changes while the unit is initialised or, for the callbacks, running.
 */
#include "platform/units/HALOutputUnit.h"

#include "platform/AudioThread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace hal {

namespace {

constexpr std::uint32_t bytesPerSample = sizeof(float);
// These two also serve as bus numbers: the render callback is called with 0, the input callback
// with 1, and render() accepts 1.
constexpr AudioUnitElement outputElement = 0;
constexpr AudioUnitElement inputElement = 1;

// What AudioUnitRender may copy: set by the IO procedure on its own
// thread for the length of one input callback.
struct CaptureSlice {
    // Compared with `this` in render(), so one unit's input callback cannot fetch through another
    // unit.
    const HALOutputUnit* unit;
    // Borrowed from the device's call of the IO procedure; not owned.
    const AudioBufferList* input;
    // Counted in frames from the start of the device cycle, not in bytes or samples.
    std::uint32_t offset;
    std::uint32_t frames;
};
// One pointer per thread: a render() call from another thread finds null and is refused, with no
// lock needed. It points at a local of captureSlice().
thread_local const CaptureSlice* currentCapture = nullptr;

bool isClientFormat(const AudioStreamBasicDescription& format)
{
    // 64 bits wide so that a huge channel count cannot wrap into a match: 1073741825 channels of 4
    // bytes would come out as 4 in 32 bits.
    const std::uint64_t frameBytes = std::uint64_t(bytesPerSample) * format.mChannelsPerFrame;
    // The flags must match as a whole, so an additional flag is refused too. Stereo, for example,
    // needs 32 bits per channel and 8 bytes per frame and per packet. The finite check keeps out
    // NaN and infinite rates.
    return format.mFormatID == kAudioFormatLinearPCM && format.mFormatFlags == kAudioFormatFlagsNativeFloatPacked
        && format.mBitsPerChannel == 8 * bytesPerSample && format.mFramesPerPacket == 1 && format.mChannelsPerFrame > 0
        && format.mBytesPerFrame == frameBytes && format.mBytesPerPacket == frameBytes
        && std::isfinite(format.mSampleRate) && format.mSampleRate > 0;
}

// Reads a fixed-size property from the global scope and main element. On an error `value` may
// already have been written, so callers use it after success alone.
template <typename T> OSStatus readProperty(AudioObjectID object, AudioObjectPropertySelector selector, T& value)
{
    const AudioObjectPropertyAddress address{
        selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
    std::uint32_t size = sizeof(T);
    const OSStatus status = AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &value);
    // An answer of another size would leave `value` partly filled, so it counts as an error.
    if (status == kAudio_NoError && size != sizeof(T))
        return kAudio_ParamError;
    return status;
}

// Channels of a scope, summed over its streams.
OSStatus readChannelCount(AudioObjectID device, AudioObjectPropertyScope scope, std::uint32_t& channels)
{
    const AudioObjectPropertyAddress address{
        kAudioDevicePropertyStreamConfiguration, scope, kAudioObjectPropertyElementMain};
    std::uint32_t size = 0;
    // The list's length depends on the number of streams, so the size is asked first and the list
    // allocated to fit.
    if (OSStatus status = AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size))
        return status;
    const std::uint32_t header = offsetof(AudioBufferList, mBuffers);
    // Taking the larger of size and header keeps the unsigned subtraction from wrapping on a short
    // answer. With an 8-byte header and 16-byte buffers, 40 bytes give (40 - 8) / 16 = 2 buffers.
    // At least one is allocated, even for a scope without streams.
    const auto capacity = std::max<std::uint32_t>(1, (std::max(size, header) - header) / sizeof(AudioBuffer));
    AudioBufferListPtr list = allocateAudioBufferList(capacity);
    if (list == nullptr)
        return kAudioUnitErr_FailedInitialization;
    // Offers the room really allocated, which may exceed the size reported above.
    size = static_cast<std::uint32_t>(audioBufferListSize(capacity));
    if (OSStatus status = AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list.get()))
        return status;
    channels = 0;
    // The count comes from the second call and may differ from the first; the capacity bounds the
    // loop to allocated memory.
    for (std::uint32_t i = 0; i < std::min(list->mNumberBuffers, capacity); ++i)
        channels += list->mBuffers[i].mNumberChannels;
    return kAudio_NoError;
}

// Scope and element checks shared by reads and writes; `size` is the
// property's data size.
OSStatus checkAddress(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, std::uint32_t& size)
{
    // Each case sets the size before it checks the address; setProperty() wants exactly that size,
    // getProperty() at least that. Unknown properties end here, which is why the callers' default
    // branches can assume a callback property.
    switch (property) {
    case kAudioOutputUnitProperty_EnableIO:
        size = sizeof(std::uint32_t);
        if (scope == kAudioUnitScope_Input)
            return element == inputElement ? kAudio_NoError : kAudioUnitErr_InvalidElement;
        if (scope == kAudioUnitScope_Output)
            return element == outputElement ? kAudio_NoError : kAudioUnitErr_InvalidElement;
        return kAudioUnitErr_InvalidScope;
    case kAudioOutputUnitProperty_CurrentDevice:
        size = sizeof(AudioObjectID);
        return checkGlobalMain(scope, element);
    case kAudioUnitProperty_StreamFormat:
        size = sizeof(AudioStreamBasicDescription);
        // Both elements are valid in both scopes: two of the four pairs describe the device side,
        // the other two the client side.
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        return element == inputElement || element == outputElement ? kAudio_NoError : kAudioUnitErr_InvalidElement;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        size = sizeof(std::uint32_t);
        return checkGlobalMain(scope, element);
    case kAudioOutputUnitProperty_SetInputCallback:
        size = sizeof(AURenderCallbackStruct);
        return checkGlobalMain(scope, element);
    case kAudioUnitProperty_SetRenderCallback:
        size = sizeof(AURenderCallbackStruct);
        // The render callback supplies what the unit plays, so it belongs to the input side of the
        // output element.
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        return element == outputElement ? kAudio_NoError : kAudioUnitErr_InvalidElement;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Input scope element 1 and output scope element 0 face the device.
bool isDeviceSide(AudioUnitScope scope, AudioUnitElement element)
{
    // True for input/1 (both sides of the comparison true) and output/0 (both false); false for
    // input/0 and output/1. Relies on checkAddress() having ruled out other scopes and elements.
    return (scope == kAudioUnitScope_Input) == (element == inputElement);
}

// The most frames any stream of the list holds.
std::uint32_t cycleFrames(const AudioBufferList& list) noexcept
{
    std::uint32_t frames = 0;
    for (std::uint32_t i = 0; i < list.mNumberBuffers; ++i) {
        const AudioBuffer& stream = list.mBuffers[i];
        // A stream without channels would make the frame size zero and the division invalid. For
        // example, 4096 bytes of stereo hold 4096 / 8 = 512 frames.
        if (stream.mNumberChannels > 0)
            frames = std::max(frames, stream.mDataByteSize / (stream.mNumberChannels * bytesPerSample));
    }
    return frames;
}

// Frames a stream holds from `offset` on, at most `frames`.
std::uint32_t framesFrom(const AudioBuffer& stream, std::uint32_t offset, std::uint32_t frames) noexcept
{
    if (stream.mData == nullptr || stream.mNumberChannels == 0)
        return 0;
    const std::uint32_t available = stream.mDataByteSize / (stream.mNumberChannels * bytesPerSample);
    // The comparison comes first because the unsigned difference would wrap for an offset past the
    // end. A stream of 512 frames asked for 200 from offset 400 gives 112.
    return available > offset ? std::min(frames, available - offset) : 0;
}

// Client channel c is device channel c counted across the streams.
// Whatever the device does not deliver stays silent.
void gatherInput(const AudioBufferList& device, std::uint32_t offset, std::uint32_t frames, float* client,
    std::uint32_t clientChannels) noexcept
{
    // The usual case: one stream with the client's channels, whole.
    if (frames > 0 && device.mNumberBuffers > 0 && device.mBuffers[0].mNumberChannels == clientChannels
        && framesFrom(device.mBuffers[0], offset, frames) == frames) {
        // Overwrites every client sample of the slice, so this path can skip the zero fill below.
        copyInterleavedChannels(
            static_cast<const float*>(device.mBuffers[0].mData) + std::size_t(offset) * clientChannels, clientChannels,
            client, clientChannels, clientChannels, frames);
        return;
    }
    // Cleared beforehand because the loop may leave gaps: missing channels, streams without data,
    // or streams that end early.
    std::fill_n(client, std::size_t(frames) * clientChannels, 0.0f);
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < device.mNumberBuffers && first < clientChannels; ++i) {
        const AudioBuffer& stream = device.mBuffers[i];
        const std::uint32_t channels = stream.mNumberChannels;
        // Caps the last stream at the client's remaining channels. With two stereo streams and
        // three client channels, the first stream fills channels 0 and 1 and the second gives one
        // channel to channel 2.
        const std::uint32_t used = std::min(channels, clientChannels - first);
        const std::uint32_t count = framesFrom(stream, offset, frames);
        if (count > 0) {
            const float* source = static_cast<const float*>(stream.mData) + std::size_t(offset) * channels;
            copyInterleavedChannels(source, channels, client + first, clientChannels, used, count);
        }
        // Advances even when the stream had no data, so that later streams keep their channel
        // positions.
        first += channels;
    }
}

// The inverse: the device's other channels keep what they have (the
// zeroes the device handed over).
void scatterOutput(const float* client, std::uint32_t clientChannels, std::uint32_t frames, AudioBufferList& device,
    std::uint32_t offset) noexcept
{
    std::uint32_t first = 0;
    for (std::uint32_t i = 0; i < device.mNumberBuffers && first < clientChannels; ++i) {
        AudioBuffer& stream = device.mBuffers[i];
        const std::uint32_t channels = stream.mNumberChannels;
        const std::uint32_t used = std::min(channels, clientChannels - first);
        // Limited per stream, as streams of one list may differ in length; client frames beyond a
        // stream's end are dropped for that stream.
        const std::uint32_t count = framesFrom(stream, offset, frames);
        if (count > 0) {
            float* target = static_cast<float*>(stream.mData) + std::size_t(offset) * channels;
            copyInterleavedChannels(client + first, clientChannels, target, channels, used, count);
        }
        first += channels;
    }
}

AudioTimeStamp sliceTime(const AudioTimeStamp* cycle, std::uint32_t offset, double sampleRate) noexcept
{
    // A device may pass no time stamp; the slice then counts from a default one.
    AudioTimeStamp time = cycle != nullptr ? *cycle : AudioTimeStamp{};
    // Sample time counts frames, so the offset adds directly, while host time needs the rate: 4096
    // frames at 48000 Hz are about 85.3 ms.
    time.mSampleTime += offset;
    time.mHostTime = hostTimeAfter(time.mHostTime, offset, sampleRate);
    return time;
}

} // namespace

OSStatus HALOutputUnit::deviceFormat(AudioObjectPropertyScope scope, AudioStreamBasicDescription& format) const
{
    // Without a device a format read succeeds with rate 0 and no channels; initialize() refuses
    // this state by itself.
    if (device == kAudioObjectUnknown) {
        format = interleavedFloatFormat(0, 0);
        return kAudio_NoError;
    }
    double sampleRate = 0;
    if (OSStatus status = readProperty(device, kAudioDevicePropertyNominalSampleRate, sampleRate))
        return status;
    std::uint32_t channels = 0;
    if (OSStatus status = readChannelCount(device, scope, channels))
        return status;
    format = interleavedFloatFormat(sampleRate, channels);
    return kAudio_NoError;
}

OSStatus HALOutputUnit::clientFormat(bool capture, AudioStreamBasicDescription& format) const
{
    // An unset client format follows whichever device is current at the time of the call. A chosen
    // one survives a change of device, so a mismatch shows up in checkFormats().
    const std::optional<AudioStreamBasicDescription>& chosen = capture ? captureFormat : playFormat;
    if (chosen) {
        format = *chosen;
        return kAudio_NoError;
    }
    return deviceFormat(capture ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput, format);
}

OSStatus HALOutputUnit::setDevice(AudioObjectID newDevice)
{
    // Read as a test that the object answers like a device; the value itself is not kept.
    double sampleRate = 0;
    if (OSStatus status = readProperty(newDevice, kAudioDevicePropertyNominalSampleRate, sampleRate))
        return status;
    std::uint32_t bufferFrames = 0;
    if (OSStatus status = readProperty(newDevice, kAudioDevicePropertyBufferFrameSize, bufferFrames))
        return status;
    // Assigned after both reads, so a device that fails to answer leaves the previous device and
    // maximum in place.
    device = newDevice;
    // The clamp turns 0 into 1 and 16384 into 8192. The lower bound matters to ioProc(), whose
    // loop would not advance with slices of zero frames.
    if (!maximumFramesChosen)
        maximumFrames = std::clamp<std::uint32_t>(bufferFrames, 1, largestMaximumFramesPerSlice);
    return kAudio_NoError;
}

OSStatus HALOutputUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
    const void* data, std::uint32_t dataSize)
{
    std::uint32_t size = 0;
    if (OSStatus status = checkAddress(property, scope, element, size))
        return status;
    if (data == nullptr || dataSize != size)
        return kAudio_ParamError;

    switch (property) {
    case kAudioOutputUnitProperty_EnableIO: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        std::uint32_t enable = 0;
        // Copied bytewise, here and below, so the caller's pointer needs no particular alignment.
        std::memcpy(&enable, data, sizeof(enable));
        (scope == kAudioUnitScope_Input ? captureEnabled : playEnabled) = enable != 0;
        return kAudio_NoError;
    }
    case kAudioOutputUnitProperty_CurrentDevice: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        AudioObjectID newDevice = kAudioObjectUnknown;
        std::memcpy(&newDevice, data, sizeof(newDevice));
        return setDevice(newDevice);
    }
    case kAudioUnitProperty_StreamFormat: {
        // Checked before the initialised state, so writing the device side gets the same answer in
        // either state.
        if (isDeviceSide(scope, element))
            return kAudioUnitErr_PropertyNotWritable;
        if (initialized)
            return kAudioUnitErr_Initialized;
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof(format));
        // Checks the format by itself; whether it fits the device is left to initialize(), since
        // the device may still change.
        if (!isClientFormat(format))
            return kAudioUnitErr_FormatNotSupported;
        (scope == kAudioUnitScope_Output ? captureFormat : playFormat) = format;
        return kAudio_NoError;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (initialized)
            return kAudioUnitErr_Initialized;
        // Writes straight into `maximumFrames`, which keeps its value when the size is refused;
        // the flag below then stays unset too.
        if (OSStatus status = setMaximumFramesPerSlice(data, largestMaximumFramesPerSlice, maximumFrames))
            return status;
        maximumFramesChosen = true;
        return kAudio_NoError;
    }
    default: // the two callbacks
        // Tested against running rather than initialised: no buffer size depends on the callbacks,
        // but ioProc() reads them on the audio thread. A struct with a null inputProc is accepted
        // and switches that side off.
        if (running)
            return kAudioUnitErr_CannotDoInCurrentContext;
        std::memcpy(property == kAudioUnitProperty_SetRenderCallback ? &renderCallback : &inputCallback, data,
            sizeof(AURenderCallbackStruct));
        return kAudio_NoError;
    }
}

OSStatus HALOutputUnit::getProperty(
    AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data, std::uint32_t& dataSize)
{
    std::uint32_t size = 0;
    if (OSStatus status = checkAddress(property, scope, element, size))
        return status;
    if (data == nullptr || dataSize < size)
        return kAudio_ParamError;

    switch (property) {
    case kAudioOutputUnitProperty_EnableIO:
        // The explicit type widens the bool; deduced from the argument, the answer would have the
        // size of a bool instead of the property's 4 bytes.
        return answerProperty<std::uint32_t>(
            scope == kAudioUnitScope_Input ? captureEnabled : playEnabled, data, dataSize);
    case kAudioOutputUnitProperty_CurrentDevice:
        return answerProperty(device, data, dataSize);
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription format;
        const OSStatus status = isDeviceSide(scope, element)
            ? deviceFormat(
                scope == kAudioUnitScope_Input ? kAudioObjectPropertyScopeInput : kAudioObjectPropertyScopeOutput,
                format)
            : clientFormat(scope == kAudioUnitScope_Output, format);
        return status != kAudio_NoError ? status : answerProperty(format, data, dataSize);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return answerProperty(maximumFrames, data, dataSize);
    case kAudioOutputUnitProperty_SetInputCallback:
        return answerProperty(inputCallback, data, dataSize);
    default: // kAudioUnitProperty_SetRenderCallback
        return answerProperty(renderCallback, data, dataSize);
    }
}

OSStatus HALOutputUnit::checkFormats(
    std::uint32_t& inputChannels, std::uint32_t& outputChannels, double& sampleRate) const
{
    // A side that is not enabled reports zero channels, which gives it an empty scratch buffer in
    // initialize().
    inputChannels = 0;
    outputChannels = 0;
    if (captureEnabled) {
        AudioStreamBasicDescription deviceSide, client;
        if (OSStatus status = deviceFormat(kAudioObjectPropertyScopeInput, deviceSide))
            return status;
        if (OSStatus status = clientFormat(true, client))
            return status;
        // Capture needs exactly the device's channel count. Without a chosen client format both
        // descriptions come from the device.
        if (deviceSide.mChannelsPerFrame == 0 || client.mSampleRate != deviceSide.mSampleRate
            || client.mChannelsPerFrame != deviceSide.mChannelsPerFrame)
            return kAudioUnitErr_FormatNotSupported;
        inputChannels = client.mChannelsPerFrame;
        sampleRate = deviceSide.mSampleRate;
    }
    if (playEnabled) {
        AudioStreamBasicDescription deviceSide, client;
        if (OSStatus status = deviceFormat(kAudioObjectPropertyScopeOutput, deviceSide))
            return status;
        if (OSStatus status = clientFormat(false, client))
            return status;
        // Playing may use fewer channels than the device has, such as stereo on eight channels;
        // scatterOutput() leaves the others alone. More channels than the device has are refused.
        if (deviceSide.mChannelsPerFrame == 0 || client.mSampleRate != deviceSide.mSampleRate
            || client.mChannelsPerFrame == 0 || client.mChannelsPerFrame > deviceSide.mChannelsPerFrame)
            return kAudioUnitErr_FormatNotSupported;
        outputChannels = client.mChannelsPerFrame;
        sampleRate = deviceSide.mSampleRate;
    }
    return kAudio_NoError;
}

OSStatus HALOutputUnit::initialize()
{
    if (initialized)
        return kAudio_NoError;
    if (device == kAudioObjectUnknown || (!captureEnabled && !playEnabled))
        return kAudioUnitErr_FailedInitialization;
    std::uint32_t inputChannels = 0;
    std::uint32_t outputChannels = 0;
    double sampleRate = 0;
    if (OSStatus status = checkFormats(inputChannels, outputChannels, sampleRate))
        return status;

    // From here until the fields are set at the end, each failing path has to destroy this ID, or
    // the device would keep a procedure the unit no longer knows.
    AudioDeviceIOProcID id{};
    if (OSStatus status = AudioDeviceCreateIOProcID(device, &HALOutputUnit::ioProc, this, &id))
        return status;
    // A device may have grown its buffer for the new client; a maximum the
    // client chose stays, as the client sized its own buffers for it.
    std::uint32_t frames = maximumFrames;
    if (!maximumFramesChosen) {
        std::uint32_t bufferFrames = 0;
        if (OSStatus status = readProperty(device, kAudioDevicePropertyBufferFrameSize, bufferFrames)) {
            AudioDeviceDestroyIOProcID(device, id);
            return status;
        }
        // Raises the maximum but does not lower it: 512 becomes 1024 when the device now uses
        // 1024. Buffers above 8192 frames are handled by slicing.
        frames = std::max(frames, std::min(bufferFrames, largestMaximumFramesPerSlice));
    }
    try {
        // Allocated here so that the audio thread need not allocate. 512 frames of stereo take
        // 1024 floats; one slice fits whole.
        captureScratch.assign(std::size_t(frames) * inputChannels, 0.0f);
        playScratch.assign(std::size_t(frames) * outputChannels, 0.0f);
    } catch (const std::bad_alloc&) {
        AudioDeviceDestroyIOProcID(device, id);
        return kAudioUnitErr_FailedInitialization;
    }
    // Committed after the last step that can fail, so a failed initialize() leaves the unit
    // uninitialised with its old maximum.
    maximumFrames = frames;
    deviceRate = sampleRate;
    captureChannels = inputChannels;
    playChannels = outputChannels;
    ioProcID = id;
    initialized = true;
    return kAudio_NoError;
}

OSStatus HALOutputUnit::uninitialize()
{
    if (!initialized)
        return kAudio_NoError;
    // The IO procedure must be stopped before it is destroyed. If stopping fails, the unit stays
    // initialised and the call can be repeated.
    if (OSStatus status = stop())
        return status;
    // On an unplugged device too, so that the unit can be disposed (and the
    // device opened anew once it is back).
    if (OSStatus status = AudioDeviceDestroyIOProcID(device, ioProcID); !isDoneOrDeviceGone(status))
        return status;
    ioProcID = {};
    initialized = false;
    return kAudio_NoError;
}

OSStatus HALOutputUnit::start()
{
    if (!initialized)
        return kAudioUnitErr_Uninitialized;
    if (running)
        return kAudio_NoError;
    if (OSStatus status = AudioDeviceStart(device, ioProcID))
        return status;
    // Set after the device accepted the start, so that a failed start can be tried again and
    // stop() has nothing to undo.
    running = true;
    return kAudio_NoError;
}

OSStatus HALOutputUnit::stop()
{
    if (!running)
        return kAudio_NoError;
    // A device that has gone counts as stopped; otherwise uninitialize() could not get past this
    // call.
    if (OSStatus status = AudioDeviceStop(device, ioProcID); !isDoneOrDeviceGone(status))
        return status;
    running = false;
    return kAudio_NoError;
}

OSStatus HALOutputUnit::render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, std::uint32_t outputBusNumber,
    std::uint32_t numberFrames, AudioBufferList& data) noexcept
{
    // Null outside an input callback on this thread, and another unit's slice inside that unit's
    // callback; both are refused.
    const CaptureSlice* slice = currentCapture;
    if (slice == nullptr || slice->unit != this)
        return kAudioUnitErr_CannotDoInCurrentContext;
    if (outputBusNumber != inputElement)
        return kAudioUnitErr_InvalidElement;
    // Slices never exceed the maximum, so this bounds both.
    if (numberFrames > slice->frames)
        return kAudioUnitErr_TooManyFramesToProcess;
    // The client format is interleaved, so the data must be one buffer with all capture channels.
    if (data.mNumberBuffers != 1 || data.mBuffers[0].mNumberChannels != captureChannels)
        return kAudio_ParamError;
    AudioBuffer& buffer = data.mBuffers[0];
    const std::uint32_t bytes = numberFrames * captureChannels * bytesPerSample;
    // A null pointer asks the unit for memory: the client gets the scratch buffer, whose content
    // lasts until a later render() call reuses it. A buffer of the client's own must hold all
    // requested frames.
    if (buffer.mData == nullptr)
        buffer.mData = captureScratch.data();
    else if (buffer.mDataByteSize < bytes)
        return kAudio_ParamError;
    // Reads from the slice's start each time, so a second call within the same callback returns
    // the same frames, not the following ones.
    gatherInput(*slice->input, slice->offset, numberFrames, static_cast<float*>(buffer.mData), captureChannels);
    // Reports what was delivered, also when the client's buffer was larger.
    buffer.mDataByteSize = bytes;
    return kAudio_NoError;
}

OSStatus HALOutputUnit::ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inputData,
    const AudioTimeStamp* inputTime, AudioBufferList* outputData, const AudioTimeStamp* outputTime,
    void* clientData) noexcept
{
    HALOutputUnit& unit = *static_cast<HALOutputUnit*>(clientData);
    const AudioThreadScope audioThread;
    // A side takes part if it is enabled, has a callback and got a list from the device; otherwise
    // it is skipped for this cycle.
    const bool capture = unit.captureEnabled && unit.inputCallback.inputProc != nullptr && inputData != nullptr;
    const bool play = unit.playEnabled && unit.renderCallback.inputProc != nullptr && outputData != nullptr;
    // The longer side sets the length, and the copy helpers cope with the shorter one. With
    // neither side active this is 0 and the loop does not run.
    const std::uint32_t frames = std::max(capture ? cycleFrames(*inputData) : 0, play ? cycleFrames(*outputData) : 0);
    for (std::uint32_t offset = 0; offset < frames;) {
        // With a maximum of 512, a cycle of 1200 frames becomes slices of 512, 512 and 176 at
        // offsets 0, 512 and 1024.
        const std::uint32_t slice = std::min(frames - offset, unit.maximumFrames);
        // Input comes before output within a slice, so a client can play back what it has just
        // captured.
        if (capture)
            unit.captureSlice(*inputData, sliceTime(inputTime, offset, unit.deviceRate), offset, slice);
        if (play)
            unit.playSlice(*outputData, sliceTime(outputTime, offset, unit.deviceRate), offset, slice);
        offset += slice;
    }
    return kAudio_NoError;
}

void HALOutputUnit::captureSlice(
    const AudioBufferList& input, const AudioTimeStamp& time, std::uint32_t offset, std::uint32_t frames) noexcept
{
    const CaptureSlice slice{this, &input, offset, frames};
    // Saved and put back below, so that the pointer does not outlive the local slice and an
    // enclosing callback on this thread gets its own slice again.
    const CaptureSlice* outer = currentCapture;
    currentCapture = &slice;
    AudioUnitRenderActionFlags flags = 0;
    // Passes no data list: the callback learns the frame count and fetches the samples through
    // render(). Its status is not used.
    inputCallback.inputProc(inputCallback.inputProcRefCon, &flags, &time, inputElement, frames, nullptr);
    currentCapture = outer;
}

void HALOutputUnit::playSlice(
    AudioBufferList& output, const AudioTimeStamp& time, std::uint32_t offset, std::uint32_t frames) noexcept
{
    // Not zero here, because checkFormats() refuses an enabled play side without channels; the
    // division below depends on that.
    const std::uint32_t bytesPerFrame = playChannels * bytesPerSample;
    playList.mNumberBuffers = 1;
    // Rebuilt for each slice, since the callback may have changed the size or pointer. A stereo
    // slice of 512 frames offers 4096 bytes.
    playList.mBuffers[0] = AudioBuffer{playChannels, frames * bytesPerFrame, playScratch.data()};
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status
        = renderCallback.inputProc(renderCallback.inputProcRefCon, &flags, &time, outputElement, frames, &playList);
    // A failed or silent slice, or a list the callback left unusable, stays
    // as the device handed it over: silent.
    const AudioBuffer& rendered = playList.mBuffers[0];
    if (status != kAudio_NoError || (flags & kAudioUnitRenderAction_OutputIsSilence) != 0
        || playList.mNumberBuffers != 1 || rendered.mNumberChannels != playChannels || rendered.mData == nullptr)
        return;
    // The callback may deliver less by lowering the byte size: 2048 bytes of stereo are 256
    // frames, and the rest of the slice stays silent. A larger size is cut to the slice.
    const std::uint32_t renderedFrames = std::min(frames, rendered.mDataByteSize / bytesPerFrame);
    // Copies from the pointer in the list, not from the scratch buffer, because the callback may
    // have put its own buffer there.
    scatterOutput(static_cast<const float*>(rendered.mData), playChannels, renderedFrames, output, offset);
}

} // namespace hal
