#include "engine/HardwareInputCapture.h"

#include "engine/HALUnitSetup.h"
#include "platform/AudioDeviceError.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

namespace ovelith {

namespace {

constexpr hal::AudioUnitElement inputElement = 1;
constexpr std::uint32_t largestChannelCount = (1u << 30) - 1;
// Four slices of this still give a 32-bit ring capacity.
constexpr std::uint32_t largestSliceFrames = 1u << 29;

hal::OSStatus setInputCallback(hal::AudioUnit unit, const hal::AURenderCallbackStruct& callback)
{
    return hal::AudioUnitSetProperty(unit, hal::kAudioOutputUnitProperty_SetInputCallback, hal::kAudioUnitScope_Global,
        0, &callback, sizeof callback);
}

// A reader's cycle in frames of the device's rate, rounded up; 0 for none.
std::uint64_t readerFramesAt(const CaptureReader& reader, double deviceRate)
{
    if (reader.cycleFrames == 0 || !(reader.sampleRate > 0) || !std::isfinite(reader.sampleRate))
        return 0;
    return static_cast<std::uint64_t>(std::ceil(reader.cycleFrames * deviceRate / reader.sampleRate));
}

// Room for four of the larger of the unit's slice and the reader's cycle,
// so that the mixer may run a few cycles of either side behind without
// losing frames.
std::shared_ptr<InputRingBuffer> makeRing(
    std::uint32_t maxFrames, const CaptureReader& reader, const hal::AudioStreamBasicDescription& format)
{
    const std::uint64_t frames = std::max<std::uint64_t>(maxFrames, readerFramesAt(reader, format.mSampleRate));
    if (maxFrames < 1 || frames > largestSliceFrames)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    QVInputRing* record
        = QVInputRingCreate(std::bit_ceil(4 * static_cast<std::uint32_t>(frames)), format.mChannelsPerFrame);
    if (record == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FailedInitialization);
    return hal::makeMainThreadShared<InputRingBuffer>(record);
}

std::shared_ptr<InputCaptureContext> makeContext(hal::AudioUnit unit, const hal::AudioStreamBasicDescription& format,
    InputCaptureBuffer buffer, std::shared_ptr<InputRingBuffer> ring)
{
    return hal::makeMainThreadShared<InputCaptureContext>(unit, std::move(buffer), std::move(ring), format);
}

// The shortest text that reads back as the same float, with a fraction even
// for whole numbers ("1.0", not "1").
std::string floatText(float value)
{
    char digits[32];
    std::string text(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

HardwareInputCapture::HardwareInputCapture(AudioInputDevice inputDevice, CaptureReader ringReader)
    : device(std::move(inputDevice)), reader(ringReader)
{
    hal::expectMainThread("HardwareInputCapture::HardwareInputCapture");
}

std::shared_ptr<HardwareInputCapture> HardwareInputCapture::create(
    AudioInputDevice inputDevice, CaptureReader ringReader)
{
    return hal::makeMainThreadShared<HardwareInputCapture>(std::move(inputDevice), ringReader);
}

bool HardwareInputCapture::ringHolds(const CaptureReader& other) const noexcept
{
    if (!isRunning_ || context_ == nullptr || context_->ring == nullptr || context_->ring->ring == nullptr)
        return false;
    // Half the room a new ring would get still leaves a cycle of slack on
    // both sides, so small changes (another mixer rate) rebuild nothing.
    return 2 * readerFramesAt(other, context_->format.mSampleRate) <= context_->ring->ring->capacity;
}

HardwareInputCapture::~HardwareInputCapture()
{
    hal::expectMainThread("HardwareInputCapture::~HardwareInputCapture");
    if (unit_ != nullptr && !tearDown(false)) {
        // The unit lives on and may still call back: its context must too.
        static_cast<void>(new std::shared_ptr<InputCaptureContext>(std::move(context_)));
    }
}

void HardwareInputCapture::start()
{
    hal::expectMainThread("HardwareInputCapture::start");
    if (isRunning_)
        return;
    prepare();
    initialize();
    if (unit_ == nullptr)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    throwIfError(hal::AudioOutputUnitStart(unit_));
    isRunning_ = true;
}

void HardwareInputCapture::close()
{
    hal::expectMainThread("HardwareInputCapture::close");
    if (unit_ != nullptr)
        tearDown(true);
}

void HardwareInputCapture::prepare()
{
    close();
    // Kept at once, so that close() disposes it whatever fails below.
    unit_ = createHALUnit();
    configureInputOnly(unit_);
    throwIfError(hal::AudioUnitSetProperty(unit_, hal::kAudioOutputUnitProperty_CurrentDevice,
        hal::kAudioUnitScope_Global, 0, &device.id, sizeof device.id));

    const auto deviceSide = unitProperty<hal::AudioStreamBasicDescription>(
        unit_, hal::kAudioUnitProperty_StreamFormat, hal::kAudioUnitScope_Input, inputElement);
    const std::uint32_t channels = deviceSide.mChannelsPerFrame;
    if (!std::isfinite(deviceSide.mSampleRate) || !(deviceSide.mSampleRate > 0) || channels < 1
        || channels > largestChannelCount)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_FormatNotSupported);

    // The device's own rate: the unit never converts it; the mixer side does
    // if it must.
    const hal::AudioStreamBasicDescription clientFormat = hal::interleavedFloatFormat(deviceSide.mSampleRate, channels);
    throwIfError(hal::AudioUnitSetProperty(unit_, hal::kAudioUnitProperty_StreamFormat, hal::kAudioUnitScope_Output,
        inputElement, &clientFormat, sizeof clientFormat));

    const std::uint32_t maxFrames = maximumFramesPerSlice(unit_);
    InputCaptureBuffer buffer(clientFormat, maxFrames);
    std::shared_ptr<InputRingBuffer> ring = makeRing(maxFrames, reader, clientFormat);
    context_ = makeContext(unit_, clientFormat, std::move(buffer), std::move(ring));
    installCallback(context_);
}

void HardwareInputCapture::initialize()
{
    if (unit_ == nullptr || context_ == nullptr || !callbackInstalled_)
        throw AudioDeviceError::coreAudio(hal::kAudioUnitErr_Uninitialized);
    if (!isInitialized_) {
        throwIfError(hal::AudioUnitInitialize(unit_));
        isInitialized_ = true;
    }

    // Initialising may have raised the unit's largest slice (the device
    // grew its buffer for this client).
    const std::uint32_t maxFrames = maximumFramesPerSlice(unit_);
    if (maxFrames == 0)
        throw AudioDeviceError::coreAudio(hal::kAudio_ParamError);
    const InputCaptureBuffer& buffer = context_->buffer;
    const std::uint64_t neededBytes = std::uint64_t(context_->format.mBytesPerFrame) * maxFrames;
    std::cout << "[Ovelith] " + device.name + ": nach Initialisierung maximal " + std::to_string(maxFrames)
            + " Frames, benötigt " + std::to_string(neededBytes) + " Bytes, reserviert "
            + std::to_string(buffer.byteCapacity()) + " Bytes"
              << std::endl;

    if (neededBytes <= buffer.byteCapacity()) {
        hal::AudioBufferList& list = *buffer.bufferList();
        list.mNumberBuffers = 1;
        list.mBuffers[0]
            = hal::AudioBuffer{buffer.channelCount(), static_cast<std::uint32_t>(neededBytes), buffer.storage()};
        return;
    }

    // The callback must never be asked for more than its buffer and ring
    // were made for, so both are made anew here, on the main thread.
    const hal::AudioStreamBasicDescription format = context_->format;
    InputCaptureBuffer largerBuffer(format, maxFrames);
    std::shared_ptr<InputRingBuffer> largerRing = makeRing(maxFrames, reader, format);
    std::shared_ptr<InputCaptureContext> larger
        = makeContext(unit_, format, std::move(largerBuffer), std::move(largerRing));

    // The old context stays referenced until the unit no longer calls it.
    throwIfError(setInputCallback(unit_, {}));
    callbackInstalled_ = false;
    context_ = std::move(larger);
    installCallback(context_);
}

void HardwareInputCapture::installCallback(const std::shared_ptr<InputCaptureContext>& newContext)
{
    throwIfError(setInputCallback(unit_, {inputCaptureCallback, newContext.get()}));
    callbackInstalled_ = true;
}

bool HardwareInputCapture::tearDown(bool throwOnFailure)
{
    const auto succeeded = [throwOnFailure](hal::OSStatus status) {
        if (status != hal::kAudio_NoError && throwOnFailure)
            throw AudioDeviceError::coreAudio(status);
        return status == hal::kAudio_NoError;
    };
    if (isRunning_ && succeeded(hal::AudioOutputUnitStop(unit_)))
        isRunning_ = false;
    if (callbackInstalled_ && succeeded(setInputCallback(unit_, {})))
        callbackInstalled_ = false;
    if (isInitialized_ && succeeded(hal::AudioUnitUninitialize(unit_)))
        isInitialized_ = false;
    if (!succeeded(hal::AudioComponentInstanceDispose(unit_)))
        return false;
    unit_ = nullptr;
    if (context_ != nullptr)
        printStatistics();
    context_.reset();
    return true;
}

// The unit is gone, so the IO thread no longer writes the counters.
void HardwareInputCapture::printStatistics() const
{
    const InputCaptureContext& statistics = *context_;
    std::cout << "[Ovelith] " + device.name + ": " + std::to_string(statistics.successfulBlocks)
            + " erfolgreiche Blöcke, " + std::to_string(statistics.failedBlocks) + " Fehler, letzter Fehler: "
            + std::to_string(statistics.lastError) + ", Spitzenwert: " + floatText(statistics.peakAmplitude)
            + ", Ring geschrieben: " + std::to_string(statistics.writtenFrames)
            + " Frames, Ring verworfen: " + std::to_string(statistics.droppedFrames) + " Frames"
              << std::endl;
}

} // namespace ovelith
