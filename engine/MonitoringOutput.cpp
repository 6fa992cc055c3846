/*
 * Opens an output-only HAL unit on one device, feeds it from a monitor ring and takes it down
 * again. open() does the setup that can fail and hands its results to the private constructor. The
 * unit holds a bare pointer to a MonitorRenderContext, so that context has to outlive the
 * callbacks; teardown therefore stops the unit before letting go of it. In monitorRender() frames
 * pass from the ring into `source`, through the gain into `mixed`, then into the device's buffer.
 * The main thread changes the volume through the controls the callback reads.
 */
#include "engine/MonitoringOutput.h"

#include "devices/CompanionDevices.h"
#include "devices/InternalMixerDevice.h"
#include "engine/GainFromDecibels.h"
#include "engine/HALUnitSetup.h"
#include "platform/AudioDeviceError.h"
#include "platform/MainExecutor.h"
#include "platform/Status.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ovelith {

namespace {

// In frames. At 65536 stereo frames each scratch array takes 131072 floats (512 KiB), and the
// callback's 32-bit byte count stays far from overflow.
constexpr std::uint32_t largestSlice = 0x10000;
constexpr double lowestRate = 8000;
constexpr double highestRate = 384000;

[[noreturn]] void fail(hal::OSStatus status)
{
    throw AudioDeviceError::coreAudio(status);
}

// Unit properties of element 0, the element of every property set here.
template <typename T>
void setUnitProperty(hal::AudioUnit unit, hal::AudioUnitPropertyID property, hal::AudioUnitScope scope, const T& value)
{
    // The size sent is that of the deduced T, so the argument must have exactly the type the
    // property expects; a double passed for a 32-bit property would send eight bytes.
    throwIfError(hal::AudioUnitSetProperty(unit, property, scope, 0, &value, sizeof value));
}

// What the render callback works from, for slices of up to maxFrames: a new
// ring, new volume controls and the context holding both.
std::shared_ptr<MonitorRenderContext> makeContext(std::uint32_t sourceBlock, std::uint32_t blockFrames,
    std::uint32_t maxFrames, double sourceRate, double deviceRate, std::uint32_t channels, double gainDB)
{
    try {
        // The ring is sized for whichever is larger, the device's buffer or the unit's slice: 512
        // and 4096 give 4096, as one callback may ask for a full slice.
        QVMonitorRing* ring
            = QVMonitorRingCreate(sourceBlock, std::max(blockFrames, maxFrames), sourceRate, deviceRate);
        if (ring == nullptr)
            fail(hal::kAudioUnitErr_FailedInitialization);
        auto tap = hal::makeMainThreadShared<MonitorTap>(ring);
        QVMixerControls* record = QVMixerControlsCreate(true);
        if (record == nullptr)
            fail(hal::kAudioUnitErr_FailedInitialization);
        auto controls = hal::makeMainThreadShared<MixerControls>(record);
        // Construction honours boosts; only setGain() caps at 0 dB.
        if (const auto gain = gainFromDecibels(gainDB))
            QVMixerControlsSetGain(controls->controls, *gain);
        return hal::makeMainThreadShared<MonitorRenderContext>(
            std::move(tap), std::move(controls), deviceRate, channels, maxFrames);
    } catch (const std::bad_alloc&) {
        fail(hal::kAudioUnitErr_FailedInitialization);
    }
}

// Hands the unit a raw pointer and no reference: the caller must hold the context for as long as
// the unit may call back.
void installRenderCallback(hal::AudioUnit unit, MonitorRenderContext& context)
{
    setUnitProperty(unit, hal::kAudioUnitProperty_SetRenderCallback, hal::kAudioUnitScope_Input,
        hal::AURenderCallbackStruct{&monitorRender, &context});
}

// The unit's callback may still run after a failed stop: this reference is
// never released, so the context it renders from is never freed. The leak
// checker is told that it is meant. Should even this allocation fail, the
// process ends (a throw out of the destructor) rather than risk the callback
// reading freed memory.
void keepForever(const std::shared_ptr<MonitorRenderContext>& context)
{
    [[maybe_unused]] const auto* kept = new std::shared_ptr<MonitorRenderContext>(context);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(kept);
#endif
}

} // namespace

// Allocates all scratch memory up front, so the callback never has to. The arrays are stereo even
// for a mono device, because the fold to one channel comes last.
MonitorRenderContext::MonitorRenderContext(std::shared_ptr<MonitorTap> monitorTap,
    std::shared_ptr<MixerControls> volume, double deviceRate, std::uint32_t deliveredChannels, std::uint32_t maxFrames)
    : tap(std::move(monitorTap)),
      controls(std::move(volume)),
      rate(deviceRate),
      channels(deliveredChannels),
      capacity(maxFrames),
      source(std::make_unique<float[]>(2 * std::size_t(maxFrames))),
      mixed(std::make_unique<float[]>(2 * std::size_t(maxFrames))),
      deviceSamples(std::make_unique<float[]>(2 * std::size_t(maxFrames)))
{
}

hal::OSStatus monitorRender(void* refCon, hal::AudioUnitRenderActionFlags* actionFlags,
    const hal::AudioTimeStamp* timeStamp, std::uint32_t, std::uint32_t frameCount, hal::AudioBufferList* data) noexcept
{
    if (data == nullptr)
        return hal::kAudio_ParamError;
    // Comes before the checks, so that a refused cycle plays silence instead of stale memory. It
    // needs the incoming mDataByteSize, which is overwritten further down.
    for (std::uint32_t i = 0; i < data->mNumberBuffers; ++i) {
        hal::AudioBuffer& buffer = data->mBuffers[i];
        if (buffer.mData != nullptr)
            std::memset(buffer.mData, 0, buffer.mDataByteSize);
    }
    auto* context = static_cast<MonitorRenderContext*>(refCon);
    if (context == nullptr)
        return hal::kAudio_ParamError;
    // Must precede any use of the arrays: with a capacity of 512 they hold 1024 floats each, and
    // 513 stereo frames would run past the end.
    if (frameCount > context->capacity || data->mNumberBuffers != 1
        || data->mBuffers[0].mNumberChannels != context->channels) {
        if (actionFlags != nullptr)
            *actionFlags |= hal::kAudioUnitRenderAction_OutputIsSilence;
        return hal::kAudioUnitErr_TooManyFramesToProcess;
    }

    hal::AudioBuffer& buffer = data->mBuffers[0];
    const std::uint32_t bytes = frameCount * context->channels * std::uint32_t(sizeof(float));
    // The spare array has room for capacity stereo frames, so it fits either channel count. Memory
    // supplied by the unit must prove its size instead: 512 stereo frames need 4096 bytes.
    if (buffer.mData == nullptr)
        buffer.mData = context->deviceSamples.get();
    else if (buffer.mDataByteSize < bytes)
        return hal::kAudio_ParamError;
    buffer.mDataByteSize = bytes;

    const std::size_t samples = 2 * std::size_t(frameCount);
    float* const source = context->source.get();
    float* const mixed = context->mixed.get();
    QVMonitorRingRender(context->tap->ring, source, frameCount, 2, timeStamp != nullptr ? timeStamp->mHostTime : 0);
    // The mix kernel adds to its destination, so without this the previous cycle's samples would
    // stay in the sum.
    std::fill_n(mixed, samples, 0.0f);
    QVMixerControlsMix(context->controls->controls, source, mixed, frameCount, 2, context->rate);

    auto* out = static_cast<float*>(buffer.mData);
    if (context->channels == 2) {
        std::copy_n(mixed, samples, out);
    } else {
        // The mean, not the sum, so two full-scale channels cannot exceed full scale: 0.8 and 0.4
        // give 0.6.
        for (std::uint32_t i = 0; i < frameCount; ++i)
            out[i] = (mixed[2 * i] + mixed[2 * i + 1]) * 0.5f;
    }
    return hal::kAudio_NoError;
}

// Carries the unit as a plain handle that nothing here disposes; the MonitoringOutput built from
// it takes over ownership.
struct MonitoringOutput::Opened {
    hal::AudioUnit unit;
    double sampleRate;
    std::uint32_t blockFrames;
    std::shared_ptr<MonitorRenderContext> context;
};

MonitoringOutput::MonitoringOutput(
    const AudioOutputDevice& outputDevice, double mixerRate, std::uint32_t sourceBlock, double gainDB)
    : MonitoringOutput(outputDevice, mixerRate, open(outputDevice, mixerRate, sourceBlock, gainDB))
{
}

// `tap` is read from `context`, so `context` must stay declared before it in the class: members
// initialise in declaration order.
MonitoringOutput::MonitoringOutput(const AudioOutputDevice& outputDevice, double mixerRate, Opened opened)
    : device(outputDevice),
      sampleRate(opened.sampleRate),
      sourceRate(mixerRate),
      blockFrames(opened.blockFrames),
      context(std::move(opened.context)),
      tap(context->tap),
      unit(opened.unit)
{
}

// Runs before the object exists, so a throw from here never reaches the destructor; the handler at
// the end has to dispose the unit itself.
MonitoringOutput::Opened MonitoringOutput::open(
    const AudioOutputDevice& outputDevice, double mixerRate, std::uint32_t sourceBlock, double gainDB)
{
    if (isCompanionDevice(outputDevice.uid))
        fail(hal::kAudio_ParamError);
    const hal::AudioUnit newUnit = createHALUnit();
    try {
        configureOutputOnly(newUnit);
        // The device must be current before the format is read, since the unit's output side
        // reports that device's format.
        setUnitProperty(
            newUnit, hal::kAudioOutputUnitProperty_CurrentDevice, hal::kAudioUnitScope_Global, outputDevice.id);

        const auto deviceSide = unitProperty<hal::AudioStreamBasicDescription>(
            newUnit, hal::kAudioUnitProperty_StreamFormat, hal::kAudioUnitScope_Output, 0);
        const double rate = deviceSide.mSampleRate;
        // Negated so that a NaN rate, for which both comparisons are false, is refused too.
        if (deviceSide.mChannelsPerFrame == 0 || !(rate >= lowestRate && rate <= highestRate))
            fail(hal::kAudioUnitErr_FormatNotSupported);
        // A device with more channels gets the mix on its first two.
        const std::uint32_t channels = std::min<std::uint32_t>(deviceSide.mChannelsPerFrame, 2);
        // The input scope is the side the callback fills. It gets the device's own rate, so the
        // ring does the conversion, say from 48000 to 44100 Hz.
        setUnitProperty(newUnit, hal::kAudioUnitProperty_StreamFormat, hal::kAudioUnitScope_Input,
            hal::interleavedFloatFormat(rate, channels));

        const std::uint32_t deviceBlock = fetchMixerBufferFrameSize(outputDevice.id);
        const std::uint32_t maxFrames = maximumFramesPerSlice(newUnit);
        if (maxFrames < 1 || maxFrames > largestSlice)
            fail(hal::kAudioUnitErr_TooManyFramesToProcess);
        auto renderContext = makeContext(sourceBlock, deviceBlock, maxFrames, mixerRate, rate, channels, gainDB);
        installRenderCallback(newUnit, *renderContext);
        throwIfError(hal::AudioUnitInitialize(newUnit));

        // The device may have grown its buffer for the new client, and the
        // unit its maximum slice with it: the arrays and the ring must follow.
        const std::uint32_t grownMax = maximumFramesPerSlice(newUnit);
        // If the slice went from 512 to 1024 frames, the first context would refuse each full
        // slice and the output would stay silent.
        if (grownMax > renderContext->capacity) {
            throwIfError(hal::AudioUnitUninitialize(newUnit));
            if (grownMax > largestSlice)
                fail(hal::kAudioUnitErr_TooManyFramesToProcess);
            // This drops the first context while the unit still points to it, which relies on the
            // unit being uninitialised and not yet started. The new pointer has to be installed
            // before initialising again.
            renderContext = makeContext(sourceBlock, deviceBlock, grownMax, mixerRate, rate, channels, gainDB);
            installRenderCallback(newUnit, *renderContext);
            throwIfError(hal::AudioUnitInitialize(newUnit));
            // There is one rebuild only: a slice that has grown yet again is an error, not another
            // round.
            if (maximumFramesPerSlice(newUnit) > renderContext->capacity)
                fail(hal::kAudioUnitErr_TooManyFramesToProcess);
        }
        return {newUnit, rate, deviceBlock, std::move(renderContext)};
    } catch (...) {
        // Also reached when the unit was never initialised. Both statuses are ignored so that the
        // original error is the one rethrown.
        hal::AudioUnitUninitialize(newUnit);
        hal::AudioComponentInstanceDispose(newUnit);
        throw;
    }
}

MonitoringOutput::~MonitoringOutput()
{
    if (unit == nullptr)
        return;
    if (hal::AudioOutputUnitStop(unit) != hal::kAudio_NoError) {
        keepForever(context);
        return;
    }
    // Members are destroyed after this body, so this object's reference keeps the context alive
    // until the unit is disposed.
    hal::AudioUnitUninitialize(unit);
    hal::AudioComponentInstanceDispose(unit);
}

void MonitoringOutput::setGain(double db) noexcept
{
    // NaN is caught first because std::clamp would pass it through, and the dereference below
    // needs a finite value. 6 becomes 0 and -75 becomes -60.
    const double limited = std::isnan(db) ? -60.0 : std::clamp(db, -60.0, 0.0);
    // A finite value: there is always a gain.
    QVMixerControlsSetGain(context->controls->controls, *gainFromDecibels(limited));
}

void MonitoringOutput::close()
{
    if (unit == nullptr)
        return;
    if (running) {
        throwIfError(hal::AudioOutputUnitStop(unit));
        // Cleared as soon as the stop succeeds, so if a later step throws, another close() skips
        // the stop and resumes with uninitialising.
        running = false;
    }
    throwIfError(hal::AudioUnitUninitialize(unit));
    throwIfError(hal::AudioComponentInstanceDispose(unit));
    unit = nullptr;
}

} // namespace ovelith
