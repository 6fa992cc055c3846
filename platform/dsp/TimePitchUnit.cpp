#include "platform/dsp/TimePitchUnit.h"

#include "platform/AudioThread.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

namespace hal {

namespace {

using RubberBand::RubberBandStretcher;

constexpr std::uint32_t channelCount = 2;
constexpr std::uint32_t bytesPerSample = sizeof(float);
constexpr std::uint32_t planarFloatFlags
    = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
constexpr double lowestSampleRate = 8000;
constexpr double highestSampleRate = 384000;
constexpr AudioUnitParameterValue largestCents = 2400;
constexpr AudioUnitParameterValue fullBlend = 100;

// The most frames handed to the stretcher at once: R3 keeps up with longer
// blocks only by growing its buffers, which allocates.
constexpr std::uint32_t largestPiece = 4096;
// While warming up, the lag of the output is sampled after every step of
// this many frames; it can grow by at most one frame per frame in between.
constexpr std::uint32_t calibrationStep = 64;
// Later hops were seen to lag a few frames more than any in the warm-up.
constexpr std::uint32_t lagHeadroom = 64;

const RubberBandStretcher::Options stretcherOptions = RubberBandStretcher::OptionProcessRealTime
    | RubberBandStretcher::OptionEngineFiner | RubberBandStretcher::OptionPitchHighQuality
    | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionThreadingNever;

// Input beyond this magnitude is clamped before the stretcher sees it (60 dB
// above full scale: no real signal comes near it); a non-finite sample
// becomes silence. Either would otherwise overflow the stretcher's spectra
// and leave non-finite values in its state for good.
constexpr float largestInput = 1000;

static_assert(std::atomic<AudioUnitParameterValue>::is_always_lock_free);

// The library's messages go nowhere: its default writes to standard error,
// also from the audio thread. What it reports is either a warning at set-up
// (rates above 192 kHz, where it still shifts correctly, as measured) or a
// complaint about non-finite input, which the unit keeps away from it.
class SilentLogger final : public RubberBandStretcher::Logger {
public:
    void log(const char*) override {}
    void log(const char*, double) override {}
    void log(const char*, double, double) override {}
};

inline float cleanSample(float sample) noexcept
{
    if (!(std::fabs(sample) <= largestInput)) // also true for NaN
        return sample > largestInput ? largestInput : sample < -largestInput ? -largestInput : 0.0f;
    return sample;
}

bool allFinite(const float* samples, std::uint32_t count) noexcept
{
    bool finite = true;
    for (std::uint32_t i = 0; i < count; ++i)
        finite &= std::fabs(samples[i]) <= std::numeric_limits<float>::max();
    return finite;
}

AudioStreamBasicDescription planarStereoFormat(double sampleRate)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = planarFloatFlags;
    format.mBytesPerPacket = bytesPerSample;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = bytesPerSample;
    format.mChannelsPerFrame = channelCount;
    format.mBitsPerChannel = 8 * bytesPerSample;
    return format;
}

bool isSupportedFormat(const AudioStreamBasicDescription& format)
{
    const AudioStreamBasicDescription wanted = planarStereoFormat(format.mSampleRate);
    return format.mFormatID == wanted.mFormatID && format.mFormatFlags == wanted.mFormatFlags
        && format.mBytesPerPacket == wanted.mBytesPerPacket && format.mFramesPerPacket == wanted.mFramesPerPacket
        && format.mBytesPerFrame == wanted.mBytesPerFrame && format.mChannelsPerFrame == wanted.mChannelsPerFrame
        && format.mBitsPerChannel == wanted.mBitsPerChannel && format.mSampleRate >= lowestSampleRate
        && format.mSampleRate <= highestSampleRate;
}

// Scope and element checks shared by reads and writes; `size` is the
// property's data size.
OSStatus checkAddress(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, std::uint32_t& size)
{
    switch (property) {
    case kAudioUnitProperty_StreamFormat:
        size = sizeof(AudioStreamBasicDescription);
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kAudioUnitErr_InvalidScope;
        return element == 0 ? kAudio_NoError : kAudioUnitErr_InvalidElement;
    case kAudioUnitProperty_MaximumFramesPerSlice:
        size = sizeof(std::uint32_t);
        return checkGlobalMain(scope, element);
    case kAudioUnitProperty_SetRenderCallback:
        size = sizeof(AURenderCallbackStruct);
        if (scope != kAudioUnitScope_Input)
            return kAudioUnitErr_InvalidScope;
        return element == 0 ? kAudio_NoError : kAudioUnitErr_InvalidElement;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Planar pointers to the same samples on both channels.
void process(RubberBandStretcher& stretcher, const float* samples, std::size_t frames)
{
    const float* const input[channelCount] = {samples, samples};
    stretcher.process(input, frames, false);
}

// `frames` frames of silence, in pieces of at most the length of `zeros`.
void processSilence(RubberBandStretcher& stretcher, const std::vector<float>& zeros, std::size_t frames)
{
    for (std::size_t left = frames; left > 0;) {
        const std::size_t count = std::min(left, zeros.size());
        process(stretcher, zeros.data(), count);
        left -= count;
    }
}

// Up to `wanted` frames of what the stretcher has ready, into `output` at
// `offset`; the count. Audio-thread safe once warmed up.
std::uint32_t take(RubberBandStretcher& stretcher, float* const (&output)[channelCount], std::uint32_t offset,
    std::uint32_t wanted) noexcept
{
    const int available = stretcher.available();
    const std::uint32_t count = available > 0 ? std::min(wanted, static_cast<std::uint32_t>(available)) : 0;
    if (count == 0)
        return 0;
    float* const at[channelCount] = {output[0] + offset, output[1] + offset};
    return static_cast<std::uint32_t>(stretcher.retrieve(at, count));
}

// Throws away whatever the stretcher has ready, a piece at a time.
void discardReady(RubberBandStretcher& stretcher, float* const (&scratch)[channelCount], std::uint32_t piece)
{
    while (take(stretcher, scratch, 0, piece) > 0) {}
}

struct Calibration {
    // The most frames the output (aligned by the start delay) ever lagged
    // behind the input.
    std::int64_t lag = 0;
    // How much later than the aligned output the signal really comes out:
    // the start delay is only the stretcher's estimate.
    double delayError = 0;
};

// The warm-up: runs the stretcher at its ratio on a Hann-windowed tone
// burst between stretches of silence (its resampler allocates the first time
// it meets a ratio), sampling after every step how far the output lags, and
// compares the burst's energy centroid on the way out with the one on the
// way in. `zeros` is one piece of silence, `scratch` holds a piece. Leaves
// the stretcher to be reset. Main thread.
Calibration calibrate(RubberBandStretcher& stretcher, double sampleRate, double pitchScale,
    const std::vector<float>& zeros, float* const (&scratch)[channelCount])
{
    const std::size_t pad = stretcher.getPreferredStartPad();
    const auto startDelay = static_cast<std::int64_t>(stretcher.getStartDelay());
    const std::size_t burstStart = 2 * pad;
    const std::size_t burstLength = 8 * pad;
    // Long enough for the burst to come out whole, whatever the delay.
    const std::size_t total = burstStart + burstLength + static_cast<std::size_t>(startDelay) + 4 * pad;
    // Well inside the band before and after the shift.
    const double frequency = sampleRate / 48 / std::max(1.0, pitchScale);
    const auto piece = static_cast<std::uint32_t>(zeros.size());
    const std::uint32_t step = std::min(calibrationStep, piece);

    std::vector<float> input(step);
    processSilence(stretcher, zeros, pad);

    Calibration result;
    double inEnergy = 0, inMoment = 0, outEnergy = 0, outMoment = 0;
    std::int64_t retrieved = 0;
    for (std::size_t fed = 0; fed < total;) {
        const std::size_t count = std::min<std::size_t>(step, total - fed);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t t = fed + i;
            double x = 0;
            if (t >= burstStart && t < burstStart + burstLength) {
                const double phase = static_cast<double>(t - burstStart);
                const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase / burstLength);
                x = 0.5 * window * std::sin(2 * std::numbers::pi * frequency * phase / sampleRate);
            }
            input[i] = static_cast<float>(x);
            inEnergy += x * x;
            inMoment += static_cast<double>(t) * x * x;
        }
        process(stretcher, input.data(), count);
        fed += count;
        while (const std::uint32_t got = take(stretcher, scratch, 0, piece)) {
            for (std::uint32_t j = 0; j < got; ++j) {
                const std::int64_t aligned = retrieved + j - startDelay;
                const double left = scratch[0][j], right = scratch[1][j];
                const double energy = 0.5 * (left * left + right * right);
                if (aligned >= 0) {
                    outEnergy += energy;
                    outMoment += static_cast<double>(aligned) * energy;
                }
            }
            retrieved += got;
        }
        result.lag = std::max(result.lag, static_cast<std::int64_t>(fed) - (retrieved - startDelay));
    }
    if (outEnergy > 0)
        result.delayError = outMoment / outEnergy - inMoment / inEnergy;
    // Its buffers also grow the first time it meets the largest piece.
    process(stretcher, zeros.data(), piece);
    discardReady(stretcher, scratch, piece);
    return result;
}

// After a reset: the start pad, then silence until `lead` frames are in
// and the start delay has been dropped, so that every later render finds
// its frames ready. Returns the frames of silence after the pad. On the main
// thread at initialise; on the render thread in a restart, where it
// allocates nothing, as the warm-up already met every size.
std::uint64_t prime(RubberBandStretcher& stretcher, std::uint64_t lead, const std::vector<float>& zeros,
    float* const (&discard)[channelCount])
{
    const auto piece = static_cast<std::uint32_t>(zeros.size());
    processSilence(stretcher, zeros, stretcher.getPreferredStartPad());
    std::size_t toDrop = stretcher.getStartDelay();
    std::uint64_t fed = 0;
    while (fed < lead || toDrop > 0) {
        const auto count = static_cast<std::uint32_t>(
            fed < lead ? std::min<std::uint64_t>(piece, lead - fed) : std::min(calibrationStep, piece));
        process(stretcher, zeros.data(), count);
        fed += count;
        while (toDrop > 0) {
            const std::uint32_t got
                = take(stretcher, discard, 0, static_cast<std::uint32_t>(std::min<std::size_t>(toDrop, piece)));
            if (got == 0)
                break;
            toDrop -= got;
        }
    }
    return fed;
}

// Asks the input callback for `frames` frames and points `samples` at them;
// leaves `samples` alone when it fails. Audio thread.
OSStatus pull(const AURenderCallbackStruct& callback, const AudioTimeStamp& renderTime, std::uint32_t offset,
    std::uint32_t frames, const float* (&samples)[channelCount]) noexcept
{
    alignas(AudioBufferList) unsigned char storage[audioBufferListSize(channelCount)];
    auto* list = new (storage) AudioBufferList;
    list->mNumberBuffers = channelCount;
    for (std::uint32_t c = 0; c < channelCount; ++c)
        list->mBuffers[c] = AudioBuffer{1, frames * bytesPerSample, nullptr};
    AudioTimeStamp time = renderTime;
    time.mSampleTime += offset;
    AudioUnitRenderActionFlags flags = 0;
    OSStatus status = kAudio_NoError;
    {
        const AudioThreadScope audioThread;
        status = callback.inputProc(callback.inputProcRefCon, &flags, &time, 0, frames, list);
    }
    if (status != kAudio_NoError)
        return status;
    if (list->mNumberBuffers != channelCount)
        return kAudio_ParamError;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const AudioBuffer& buffer = list->mBuffers[c];
        if (buffer.mData == nullptr || buffer.mNumberChannels != 1 || buffer.mDataByteSize < frames * bytesPerSample)
            return kAudio_ParamError;
    }
    for (std::uint32_t c = 0; c < channelCount; ++c)
        samples[c] = static_cast<const float*>(list->mBuffers[c].mData);
    return kAudio_NoError;
}

} // namespace

struct TimePitchUnit::Stream {
    std::unique_ptr<RubberBandStretcher> stretcher;
    std::uint32_t pieceFrames = 0; // the most frames handed to the stretcher at once
    std::uint32_t latency = 0; // frames from the input to the output
    std::uint64_t lead = 0; // frames of silence primed after the start pad
    std::vector<float> silence; // pieceFrames zeros: input that a failed pull did not deliver
    std::vector<float> cleanLeft, cleanRight; // pieceFrames each: the input as the stretcher gets it
    std::vector<float> ownLeft, ownRight; // output for buffers without memory
    // The dry input, a ring of a power-of-two length of at least latency +
    // the largest render, so the frames a render mixes in are never
    // overwritten and those before the start read as silence.
    std::vector<float> dryLeft, dryRight;
    std::uint64_t dryWritten = 0;
    AudioUnitParameterValue blend = 1; // share of processed signal the last render ended on

    void clean(const float* const (&samples)[channelCount], std::uint32_t frames) noexcept;
    void restart() noexcept;
    void keepDry(const float* const (&samples)[channelCount], std::uint32_t frames) noexcept;
    void mixDry(float* const (&output)[channelCount], std::uint32_t frames, AudioUnitParameterValue target) noexcept;
};

void TimePitchUnit::Stream::clean(const float* const (&samples)[channelCount], std::uint32_t frames) noexcept
{
    float* const cleaned[channelCount] = {cleanLeft.data(), cleanRight.data()};
    for (std::uint32_t c = 0; c < channelCount; ++c)
        for (std::uint32_t i = 0; i < frames; ++i)
            cleaned[c][i] = cleanSample(samples[c][i]);
}

// After the stretcher put out a non-finite value: back to the state right
// after initialise, the same latency ahead, so the stream carries on after
// one latency of silence. The stretcher has met every size involved in the
// warm-up, so this allocates nothing.
void TimePitchUnit::Stream::restart() noexcept
{
    float* const scratch[channelCount] = {ownLeft.data(), ownRight.data()};
    stretcher->reset();
    prime(*stretcher, lead, silence, scratch);
}

void TimePitchUnit::Stream::keepDry(const float* const (&samples)[channelCount], std::uint32_t frames) noexcept
{
    const std::size_t length = dryLeft.size();
    const std::size_t start = dryWritten & (length - 1);
    const std::size_t first = std::min<std::size_t>(length - start, frames);
    float* const rings[channelCount] = {dryLeft.data(), dryRight.data()};
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        std::memcpy(rings[c] + start, samples[c], first * bytesPerSample);
        std::memcpy(rings[c], samples[c] + first, (frames - first) * bytesPerSample);
    }
    dryWritten += frames;
}

// Crossfades the processed output of the render that just kept `frames`
// dry frames with the dry input `latency` frames earlier, ramping the
// processed share from the last render's to `target` across the block.
void TimePitchUnit::Stream::mixDry(
    float* const (&output)[channelCount], std::uint32_t frames, AudioUnitParameterValue target) noexcept
{
    const AudioUnitParameterValue from = blend;
    blend = target;
    if (from == 1 && target == 1)
        return;
    const std::uint64_t mask = dryLeft.size() - 1;
    const std::uint64_t first = dryWritten - frames - latency;
    const float* const rings[channelCount] = {dryLeft.data(), dryRight.data()};
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float wet = from + (target - from) * static_cast<float>(i + 1) / static_cast<float>(frames);
        const std::size_t slot = (first + i) & mask;
        for (std::uint32_t c = 0; c < channelCount; ++c)
            output[c][i] = wet * output[c][i] + (1 - wet) * rings[c][slot];
    }
}

TimePitchUnit::TimePitchUnit()
    : inputFormat(planarStereoFormat(defaultSampleRate)), outputFormat(planarStereoFormat(defaultSampleRate))
{
}

TimePitchUnit::~TimePitchUnit() = default;

OSStatus TimePitchUnit::setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element,
    const void* data, std::uint32_t dataSize)
{
    std::uint32_t size = 0;
    if (OSStatus status = checkAddress(property, scope, element, size))
        return status;
    if (data == nullptr || dataSize != size)
        return kAudio_ParamError;
    if (stream != nullptr)
        return kAudioUnitErr_Initialized;

    switch (property) {
    case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof(format));
        if (!isSupportedFormat(format))
            return kAudioUnitErr_FormatNotSupported;
        (scope == kAudioUnitScope_Input ? inputFormat : outputFormat) = format;
        return kAudio_NoError;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return setMaximumFramesPerSlice(data, largestMaximumFramesPerSlice, maximumFrames);
    default: // kAudioUnitProperty_SetRenderCallback
        std::memcpy(&inputCallback, data, sizeof(inputCallback));
        return kAudio_NoError;
    }
}

OSStatus TimePitchUnit::getProperty(
    AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data, std::uint32_t& dataSize)
{
    std::uint32_t size = 0;
    if (OSStatus status = checkAddress(property, scope, element, size))
        return status;
    if (data == nullptr || dataSize < size)
        return kAudio_ParamError;

    switch (property) {
    case kAudioUnitProperty_StreamFormat:
        return answerProperty(scope == kAudioUnitScope_Input ? inputFormat : outputFormat, data, dataSize);
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return answerProperty(maximumFrames, data, dataSize);
    default: // kAudioUnitProperty_SetRenderCallback
        return answerProperty(inputCallback, data, dataSize);
    }
}

OSStatus TimePitchUnit::setParameter(
    AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element, AudioUnitParameterValue value)
{
    if (parameter != kTimePitchParam_Pitch && parameter != kTimePitchParam_EffectBlend)
        return kAudioUnitErr_InvalidParameter;
    if (OSStatus status = checkGlobalMain(scope, element))
        return status;
    if (parameter == kTimePitchParam_EffectBlend) {
        if (!(value >= 0 && value <= fullBlend))
            return kAudioUnitErr_InvalidPropertyValue;
        blendPercent.store(value, std::memory_order_relaxed);
        return kAudio_NoError;
    }
    if (!(value >= -largestCents && value <= largestCents))
        return kAudioUnitErr_InvalidPropertyValue;
    if (stream != nullptr)
        return kAudioUnitErr_Initialized;
    pitchCents = value;
    return kAudio_NoError;
}

OSStatus TimePitchUnit::getParameter(
    AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element, AudioUnitParameterValue& value)
{
    if (parameter != kTimePitchParam_Pitch && parameter != kTimePitchParam_EffectBlend)
        return kAudioUnitErr_InvalidParameter;
    if (OSStatus status = checkGlobalMain(scope, element))
        return status;
    value = parameter == kTimePitchParam_Pitch ? pitchCents : blendPercent.load(std::memory_order_relaxed);
    return kAudio_NoError;
}

OSStatus TimePitchUnit::initialize()
{
    if (stream != nullptr)
        return kAudio_NoError;
    // No rate conversion here.
    if (inputFormat.mSampleRate != outputFormat.mSampleRate)
        return kAudioUnitErr_FormatNotSupported;
    const double sampleRate = inputFormat.mSampleRate;
    const double pitchScale = std::exp2(static_cast<double>(pitchCents) / 1200);
    try {
        auto next = std::make_unique<Stream>();
        next->pieceFrames = std::min(maximumFrames, largestPiece);
        next->stretcher = std::make_unique<RubberBandStretcher>(static_cast<std::size_t>(std::lround(sampleRate)),
            channelCount, std::make_shared<SilentLogger>(), stretcherOptions, 1.0, pitchScale);
        RubberBandStretcher& stretcher = *next->stretcher;
        stretcher.setMaxProcessSize(next->pieceFrames);

        next->silence.assign(next->pieceFrames, 0.0f);
        next->cleanLeft.assign(next->pieceFrames, 0.0f);
        next->cleanRight.assign(next->pieceFrames, 0.0f);
        next->ownLeft.assign(maximumFrames, 0.0f);
        next->ownRight.assign(maximumFrames, 0.0f);
        float* const scratch[channelCount] = {next->ownLeft.data(), next->ownRight.data()};

        const Calibration calibration = calibrate(stretcher, sampleRate, pitchScale, next->silence, scratch);
        stretcher.reset();
        next->lead = static_cast<std::uint64_t>(calibration.lag) + calibrationStep + lagHeadroom;
        const std::uint64_t primed = prime(stretcher, next->lead, next->silence, scratch);
        next->latency = static_cast<std::uint32_t>(
            std::max<double>(0, std::round(static_cast<double>(primed) + calibration.delayError)));

        const std::size_t dryLength = std::bit_ceil(std::size_t(next->latency) + maximumFrames);
        next->dryLeft.assign(dryLength, 0.0f);
        next->dryRight.assign(dryLength, 0.0f);
        next->blend = blendPercent.load(std::memory_order_relaxed) / fullBlend;
        stream = std::move(next);
    } catch (const std::exception&) {
        return kAudioUnitErr_FailedInitialization;
    }
    return kAudio_NoError;
}

OSStatus TimePitchUnit::uninitialize()
{
    stream.reset();
    return kAudio_NoError;
}

OSStatus TimePitchUnit::render(AudioUnitRenderActionFlags&, const AudioTimeStamp& timeStamp,
    std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList& data) noexcept
{
    Stream* const s = stream.get();
    if (s == nullptr)
        return kAudioUnitErr_Uninitialized;
    if (outputBusNumber != 0)
        return kAudioUnitErr_InvalidElement;
    if (numberFrames > maximumFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    const std::uint32_t bytes = numberFrames * bytesPerSample;
    if (data.mNumberBuffers != channelCount)
        return kAudio_ParamError;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const AudioBuffer& buffer = data.mBuffers[c];
        if (buffer.mNumberChannels != 1 || (buffer.mData != nullptr && buffer.mDataByteSize < bytes))
            return kAudio_ParamError;
    }
    if (inputCallback.inputProc == nullptr)
        return kAudioUnitErr_NoConnection;

    float* const own[channelCount] = {s->ownLeft.data(), s->ownRight.data()};
    float* output[channelCount];
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        AudioBuffer& buffer = data.mBuffers[c];
        if (buffer.mData == nullptr)
            buffer.mData = own[c];
        buffer.mDataByteSize = bytes;
        output[c] = static_cast<float*>(buffer.mData);
    }
    if (numberFrames == 0)
        return kAudio_NoError;

    // Exactly numberFrames in, exactly numberFrames out: the priming at
    // initialise keeps the stretcher that far ahead.
    OSStatus status = kAudio_NoError;
    std::uint32_t written = 0;
    for (std::uint32_t pulled = 0; pulled < numberFrames;) {
        const std::uint32_t piece = std::min(numberFrames - pulled, s->pieceFrames);
        const float* samples[channelCount] = {s->silence.data(), s->silence.data()};
        if (status == kAudio_NoError)
            status = pull(inputCallback, timeStamp, pulled, piece, samples);
        s->clean(samples, piece);
        const float* const cleaned[channelCount] = {s->cleanLeft.data(), s->cleanRight.data()};
        s->stretcher->process(cleaned, piece, false);
        s->keepDry(cleaned, piece);
        written += take(*s->stretcher, output, written, numberFrames - written);
        pulled += piece;
    }
    if (!allFinite(output[0], written) || !allFinite(output[1], written)) {
        s->restart();
        written = 0;
    }
    for (std::uint32_t c = 0; c < channelCount; ++c)
        std::fill(output[c] + written, output[c] + numberFrames, 0.0f);
    s->mixDry(output, numberFrames, blendPercent.load(std::memory_order_relaxed) / fullBlend);
    return status;
}

} // namespace hal
