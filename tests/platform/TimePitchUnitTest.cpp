/*
 * Drives a pitch-shifting effect unit through the AudioUnit C calls, from component lookup and
 * set-up to rendering. The usual path is initialisedUnit, which configures a unit and connects it
 * to a Source, then render or renderAll, during which the unit pulls its input back out of that
 * Source through a callback. Formats, frame limit, callback and pitch have to be set before
 * AudioUnitInitialize; the blend may change later. A Source is registered by raw address and keeps
 * a read position, so it has to stay in place while its unit renders, and two units compared with
 * each other need a Source apiece. Expected signals come from a second unit fed the same samples
 * or from mixing the dry and processed outputs.
 */
#include "platform/dsp/TimePitchUnit.h"
#include "platform/AudioThread.h"
#include "platform/Status.h"
#include "platform/units/AudioUnit.h"

#include "tests/support/AudioThreadCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace hal {
namespace {

// Shared by the formats and the signal generators, so a frame index divided by this is a time in
// seconds: frame 4800 is at 0.1 s.
constexpr double kRate = 48000;

// Puts a check on the disposal status into the destruction of every owned unit. unique_ptr doesn't
// call its deleter for null, so a unit that was never created causes no second failure here.
struct Disposer {
    void operator()(AudioUnitInstance* unit) const { EXPECT_EQ(AudioComponentInstanceDispose(unit), kAudio_NoError); }
};
using UnitPtr = std::unique_ptr<AudioUnitInstance, Disposer>;

// With type, subtype and manufacturer all given, a search matches this one effect; a zero in one
// of these fields would match anything.
constexpr AudioComponentDescription kTimePitch{
    kAudioUnitType_Effect, kAudioUnitSubType_TimePitch, kAudioUnitManufacturer_Apple, 0, 0};

// Returns a unit that is still uninitialised, which is the state in which properties can be set.
// The check is an EXPECT because the fatal ASSERT macros need a function returning void.
UnitPtr makeUnit()
{
    AudioUnit unit = nullptr;
    EXPECT_EQ(AudioComponentInstanceNew(AudioComponentFindNext(nullptr, &kTimePitch), &unit), kAudio_NoError);
    return UnitPtr(unit);
}

// In a planar format the byte counts describe one channel's buffer, not the whole frame: 32 bits
// are 4 bytes per frame even with two channels. Interleaved stereo would need 8.
AudioStreamBasicDescription planarStereo(double sampleRate)
{
    AudioStreamBasicDescription format;
    format.mSampleRate = sampleRate;
    format.mFormatID = kAudioFormatLinearPCM;
    // Float, packed and non-interleaved: 0x1 + 0x8 + 0x20. The format cases below drop 0x20 to get
    // interleaved samples (0x9) and swap 0x1 for 0x4 to get integers (0x2c).
    format.mFormatFlags = 0x29;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return format;
}

OSStatus setFormat(AudioUnit unit, AudioUnitScope scope, const AudioStreamBasicDescription& format)
{
    return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof(format));
}

OSStatus setMaximumFrames(AudioUnit unit, std::uint32_t frames)
{
    return AudioUnitSetProperty(
        unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, sizeof(frames));
}

// The unit's input: a planar stereo signal handed out by pointer (or copied
// into buffers that come with memory). Records every request.
struct Source {
    // Both channels need the same length, since the callback checks the end against `left` alone.
    std::vector<float> left, right;
    // The next frame to hand out. It moves only when a request succeeds, so after a failed one the
    // signal resumes where it stopped.
    std::size_t position = 0;
    // Refused requests are recorded too. The vector grows inside the render call, so a caller that
    // counts allocations must reserve room beforehand.
    std::vector<std::uint32_t> requests;
    // Runs parallel to `requests`: entry i is the time stamp that came with request i.
    std::vector<double> sampleTimes;
    // Requests with these indices return `failure` at once.
    std::vector<std::size_t> failing;
    OSStatus failure = 0;

    static OSStatus callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* time,
        std::uint32_t busNumber, std::uint32_t frames, AudioBufferList* data) noexcept
    {
        auto& source = *static_cast<Source*>(refCon);
        EXPECT_EQ(busNumber, 0u);
        source.requests.push_back(frames);
        source.sampleTimes.push_back(time->mSampleTime);
        // The current request is already recorded, so its index is size() - 1: with `failing` =
        // {3} it is the fourth request that fails.
        if (std::find(source.failing.begin(), source.failing.end(), source.requests.size() - 1) != source.failing.end())
            return source.failure; // with 0: success, without pointing the buffers anywhere
        // Reading past the end is an error and not silence, so a unit that pulls more than it
        // should fails its render instead of passing unnoticed.
        if (data == nullptr || data->mNumberBuffers != 2 || source.position + frames > source.left.size())
            return kAudio_ParamError;
        // A buffer without memory receives these addresses directly, so the vectors must not be
        // resized while the unit may still read from them.
        float* const channels[2] = {source.left.data() + source.position, source.right.data() + source.position};
        for (std::uint32_t c = 0; c < 2; ++c) {
            AudioBuffer& buffer = data->mBuffers[c];
            if (buffer.mData != nullptr)
                std::copy_n(channels[c], frames, static_cast<float*>(buffer.mData));
            else
                buffer.mData = channels[c];
            // One float per frame and channel: 256 frames make 1024 bytes.
            buffer.mDataByteSize = frames * 4;
        }
        // Moves on after both channels are served, so left and right stay aligned.
        source.position += frames;
        return kAudio_NoError;
    }
};

// A 48 kHz unit with a callback into `source` (if any), initialised.
UnitPtr initialisedUnit(Source* source, float cents, float blend = 100, std::uint32_t maximumFrames = 4096)
{
    UnitPtr unit = makeUnit();
    // Both sides get the same rate because a unit left with 48000 on one side and its default
    // 44100 on the other refuses to initialise.
    EXPECT_EQ(setFormat(unit.get(), kAudioUnitScope_Input, planarStereo(kRate)), kAudio_NoError);
    EXPECT_EQ(setFormat(unit.get(), kAudioUnitScope_Output, planarStereo(kRate)), kAudio_NoError);
    EXPECT_EQ(setMaximumFrames(unit.get(), maximumFrames), kAudio_NoError);
    // Without a source the callback stays unset, which gives the unit that can be initialised but
    // has no connection to render from.
    if (source != nullptr) {
        // The unit gets the bare address of the source back on every pull, so the source must
        // neither move nor be destroyed while the unit renders.
        const AURenderCallbackStruct callback{&Source::callback, source};
        EXPECT_EQ(AudioUnitSetProperty(unit.get(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                      &callback, sizeof(callback)),
            kAudio_NoError);
    }
    // Has to come before AudioUnitInitialize, after which a pitch change is refused.
    EXPECT_EQ(
        AudioUnitSetParameter(unit.get(), kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, cents, 0), kAudio_NoError);
    EXPECT_EQ(AudioUnitSetParameter(unit.get(), kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, blend, 0),
        kAudio_NoError);
    EXPECT_EQ(AudioUnitInitialize(unit.get()), kAudio_NoError);
    return unit;
}

// Renders `frames` frames into `left`/`right` (null: into the unit's own
// memory, reported back through the pointers).
OSStatus render(
    AudioUnit unit, std::uint32_t frames, float*& left, float*& right, double sampleTime = 0, std::uint32_t bus = 0)
{
    // The list is always well formed: two buffers of one channel, each announcing exactly the
    // bytes for `frames`. Tests of malformed lists therefore call AudioUnitRender themselves.
    AudioBufferListPtr list = allocateAudioBufferList(2);
    list->mBuffers[0] = AudioBuffer{1, frames * 4, left};
    list->mBuffers[1] = AudioBuffer{1, frames * 4, right};
    AudioTimeStamp time;
    time.mSampleTime = sampleTime;
    // Declares the sample time as the one valid field of the time stamp.
    time.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus status = AudioUnitRender(unit, &flags, &time, bus, frames, list.get());
    // On failure the caller's pointers stay as they were. On success they are replaced by wherever
    // the output lies, which matters when null went in.
    if (status == kAudio_NoError) {
        EXPECT_EQ(list->mBuffers[0].mDataByteSize, frames * 4);
        EXPECT_EQ(list->mBuffers[1].mDataByteSize, frames * 4);
        left = static_cast<float*>(list->mBuffers[0].mData);
        right = static_cast<float*>(list->mBuffers[1].mData);
    }
    return status;
}

// Two tones: `left` and `right` Hz at half and a third of full scale.
Source toneSource(std::size_t frames, double left, double right)
{
    // The channels differ in frequency, level and phase, so swapping or mixing them would show.
    // The offset of 1 radian also makes the right channel start at 0.3 * sin(1), about 0.25, while
    // the left starts at 0.
    Source source;
    source.left.resize(frames);
    source.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        source.left[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * left * i / kRate));
        source.right[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * right * i / kRate + 1));
    }
    return source;
}

// Indexed by output frame since the first render, so the unit's latency is included: input frame n
// appears at n plus the latency.
struct Output {
    std::vector<float> left, right;
};

// The whole source through the unit in blocks cycling through `blocks`.
Output renderAll(AudioUnit unit, const Source& source, const std::vector<std::uint32_t>& blocks)
{
    // `source` is read for its length alone and must be the one the unit pulls from. As many
    // frames are rendered as the source holds, so its last frames, one latency's worth, stay
    // inside the unit.
    Output out;
    const std::size_t total = source.left.size();
    out.left.resize(total);
    out.right.resize(total);
    for (std::size_t done = 0, k = 0; done < total; ++k) {
        // The last block is cut to what remains: 24000 frames in blocks of 256 are 93 full blocks
        // and one of 192. `blocks` must not be empty, and a size of 0 in it adds no progress.
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[k % blocks.size()], total - done));
        float* left = out.left.data() + done;
        float* right = out.right.data() + done;
        // The sample time continues from block to block, starting at 0.
        EXPECT_EQ(render(unit, frames, left, right, static_cast<double>(done)), kAudio_NoError) << "block " << k;
        done += frames;
    }
    return out;
}

// Covers the half-open range [from, to), which must not be empty, or the division gives NaN. A
// steady sine of amplitude 0.5 yields about 0.354, the figure behind the level thresholds below.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(TimePitchUnitTest, ComponentTableHasTheEffect)
{
    const AudioComponent found = AudioComponentFindNext(nullptr, &kTimePitch);
    ASSERT_NE(found, nullptr);
    // Searching on from the first match finds nothing, so the effect is registered once.
    EXPECT_EQ(AudioComponentFindNext(found, &kTimePitch), nullptr);
    // Zero subtype and manufacturer act as wildcards, so this asks for the first effect of any
    // kind and expects the same entry.
    const AudioComponentDescription anyEffect{kAudioUnitType_Effect, 0, 0, 0, 0};
    EXPECT_EQ(AudioComponentFindNext(nullptr, &anyEffect), found);

    UnitPtr unit = makeUnit();
    // Shows that the table entry builds this class and not just some unit that answers to the
    // description.
    EXPECT_NE(dynamic_cast<TimePitchUnit*>(unit.get()), nullptr);
}

TEST(TimePitchUnitTest, StreamFormatIsPlanarStereoFloatOnBothScopes)
{
    // Every case starts from the valid format and alters it through `change`; lambdas without
    // captures convert to this plain function pointer.
    struct Case {
        const char* name;
        void (*change)(AudioStreamBasicDescription&);
        OSStatus status;
    };
    // The rate limits are inclusive and tested from both sides: 8000 passes and 7999 fails, 384000
    // passes and 384001 fails. NaN has its own case because it compares false with both limits, so
    // a check that merely rejects values below or above them would let it in.
    const Case cases[] = {
        {"as required", [](AudioStreamBasicDescription&) {}, kAudio_NoError},
        {"lowest rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 8000; }, kAudio_NoError},
        {"highest rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = 384000; }, kAudio_NoError},
        {"interleaved", [](AudioStreamBasicDescription& f) { f.mFormatFlags = 0x9; }, -10868},
        {"integer", [](AudioStreamBasicDescription& f) { f.mFormatFlags = 0x2c; }, -10868},
        {"not PCM", [](AudioStreamBasicDescription& f) { f.mFormatID = fourCharCode("aac "); }, -10868},
        {"mono", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 1; }, -10868},
        {"three channels", [](AudioStreamBasicDescription& f) { f.mChannelsPerFrame = 3; }, -10868},
        {"8-byte frames", [](AudioStreamBasicDescription& f) { f.mBytesPerFrame = f.mBytesPerPacket = 8; }, -10868},
        {"16 bits", [](AudioStreamBasicDescription& f) { f.mBitsPerChannel = 16; }, -10868},
        {"2 frames per packet", [](AudioStreamBasicDescription& f) { f.mFramesPerPacket = 2; }, -10868},
        {"7999 Hz", [](AudioStreamBasicDescription& f) { f.mSampleRate = 7999; }, -10868},
        {"384001 Hz", [](AudioStreamBasicDescription& f) { f.mSampleRate = 384001; }, -10868},
        {"NaN rate", [](AudioStreamBasicDescription& f) { f.mSampleRate = std::nan(""); }, -10868},
    };
    for (const Case& c : cases) {
        for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
            // A new unit per case and scope, so the format read back can't be left over from an
            // earlier accepted case.
            UnitPtr unit = makeUnit();
            AudioStreamBasicDescription format = planarStereo(kRate);
            c.change(format);
            EXPECT_EQ(setFormat(unit.get(), scope, format), c.status) << c.name << ", scope " << scope;
            // Reading back shows that a refused format leaves the previous one whole, here the
            // default planar stereo at 44100 Hz, rather than half overwritten.
            AudioStreamBasicDescription current;
            std::uint32_t size = sizeof(current);
            ASSERT_EQ(AudioUnitGetProperty(unit.get(), kAudioUnitProperty_StreamFormat, scope, 0, &current, &size),
                kAudio_NoError);
            if (c.status == kAudio_NoError)
                EXPECT_EQ(current, format) << c.name;
            else
                EXPECT_EQ(current, planarStereo(44100)) << c.name;
        }
    }

    UnitPtr unit = makeUnit();
    const AudioStreamBasicDescription format = planarStereo(kRate);
    // Three calls with a valid format but a wrong address or size: a scope that has no stream
    // format, an element that doesn't exist, and a size one byte short.
    EXPECT_EQ(AudioUnitSetProperty(
                  unit.get(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Global, 0, &format, sizeof(format)),
        kAudioUnitErr_InvalidScope);
    EXPECT_EQ(AudioUnitSetProperty(
                  unit.get(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 1, &format, sizeof(format)),
        kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitSetProperty(
                  unit.get(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format) - 1),
        kAudio_ParamError);
    // The unit converts no rates.
    EXPECT_EQ(setFormat(unit.get(), kAudioUnitScope_Input, format), kAudio_NoError);
    // Each side accepts its rate on its own, since the caller has to set one before the other. The
    // mismatch of 48000 and 44100 comes up at initialisation.
    EXPECT_EQ(setFormat(unit.get(), kAudioUnitScope_Output, planarStereo(44100)), kAudio_NoError);
    EXPECT_EQ(AudioUnitInitialize(unit.get()), kAudioUnitErr_FormatNotSupported);
}

TEST(TimePitchUnitTest, PropertiesChangeOnlyWhileUninitialised)
{
    struct Case {
        std::uint32_t frames;
        OSStatus status;
    };
    // The accepted range is 1 to 65536 inclusive, with one value just outside each end.
    for (const Case& c : {Case{0, kAudio_ParamError}, Case{1, kAudio_NoError}, Case{65536, kAudio_NoError},
             Case{65537, kAudio_ParamError}}) {
        UnitPtr unit = makeUnit();
        EXPECT_EQ(setMaximumFrames(unit.get(), c.frames), c.status) << c.frames;
        std::uint32_t frames = 0;
        std::uint32_t size = sizeof(frames);
        ASSERT_EQ(AudioUnitGetProperty(
                      unit.get(), kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, &size),
            kAudio_NoError);
        // A refused value leaves the default of 4096.
        EXPECT_EQ(frames, c.status == kAudio_NoError ? c.frames : 4096u);
    }

    // An empty source is enough, because nothing is rendered here and the callback is never
    // called.
    Source source;
    UnitPtr unit = initialisedUnit(&source, 0);
    EXPECT_EQ(setFormat(unit.get(), kAudioUnitScope_Input, planarStereo(44100)), kAudioUnitErr_Initialized);
    EXPECT_EQ(setMaximumFrames(unit.get(), 512), kAudioUnitErr_Initialized);
    // Clearing the callback is refused as well; the read that follows must still return the
    // function and source set before initialisation.
    const AURenderCallbackStruct none{};
    EXPECT_EQ(AudioUnitSetProperty(
                  unit.get(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &none, sizeof(none)),
        kAudioUnitErr_Initialized);
    AURenderCallbackStruct callback{};
    std::uint32_t size = sizeof(callback);
    ASSERT_EQ(AudioUnitGetProperty(
                  unit.get(), kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &callback, &size),
        kAudio_NoError);
    EXPECT_EQ(callback.inputProc, &Source::callback);
    EXPECT_EQ(callback.inputProcRefCon, &source);
    std::uint32_t unknown = 0;
    size = sizeof(unknown);
    // An identifier the unit doesn't know gets its own error, distinct from a wrong scope or
    // element.
    EXPECT_EQ(AudioUnitGetProperty(unit.get(), 2000, kAudioUnitScope_Global, 0, &unknown, &size),
        kAudioUnitErr_InvalidProperty);

    // Uninitialising makes the properties writable again, so the same call that failed above now
    // succeeds.
    ASSERT_EQ(AudioUnitUninitialize(unit.get()), kAudio_NoError);
    EXPECT_EQ(setMaximumFrames(unit.get(), 512), kAudio_NoError);
}

TEST(TimePitchUnitTest, ParametersArePitchInCentsAndBlendInPercent)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        AudioUnitParameterID parameter;
        AudioUnitScope scope;
        AudioUnitElement element;
        float value;
        OSStatus status;
    };
    // Pitch accepts -2400 to 2400 cents, two octaves either way, and blend 0 to 100 percent. The
    // values just outside are fractional where that matters: 2400.5 would slip through if it were
    // truncated to 2400 before the check.
    const Case cases[] = {
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, 700, kAudio_NoError},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, -2400, kAudio_NoError},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, 2400, kAudio_NoError},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, 2400.5f, kAudioUnitErr_InvalidPropertyValue},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, -2401, kAudioUnitErr_InvalidPropertyValue},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, nan, kAudioUnitErr_InvalidPropertyValue},
        {kTimePitchParam_Pitch, kAudioUnitScope_Input, 0, 700, kAudioUnitErr_InvalidScope},
        {kTimePitchParam_Pitch, kAudioUnitScope_Global, 1, 700, kAudioUnitErr_InvalidElement},
        {kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 0, kAudio_NoError},
        {kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 37.5f, kAudio_NoError},
        {kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, -0.1f, kAudioUnitErr_InvalidPropertyValue},
        {kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 100.1f, kAudioUnitErr_InvalidPropertyValue},
        {3, kAudioUnitScope_Global, 0, 0, kAudioUnitErr_InvalidParameter},
    };
    for (const Case& c : cases) {
        UnitPtr unit = makeUnit();
        EXPECT_EQ(AudioUnitSetParameter(unit.get(), c.parameter, c.scope, c.element, c.value, 0), c.status)
            << c.parameter << " = " << c.value;
        // No case expects -1, so a getter that reports success without writing a value is caught.
        float value = -1;
        // Reads from the global scope and element 0 whatever the case wrote to, so a write refused
        // for its scope or element is seen to have changed nothing there.
        const OSStatus read = AudioUnitGetParameter(unit.get(), c.parameter, kAudioUnitScope_Global, 0, &value);
        if (c.parameter == 3) {
            EXPECT_EQ(read, kAudioUnitErr_InvalidParameter);
            continue;
        }
        EXPECT_EQ(read, kAudio_NoError);
        // The defaults of a new unit: no shift, and the processed signal alone.
        const float unchanged = c.parameter == kTimePitchParam_Pitch ? 0.0f : 100.0f;
        EXPECT_EQ(value, c.status == kAudio_NoError ? c.value : unchanged) << c.parameter << " = " << c.value;
    }

    // The stretcher is built for one pitch; the blend may move any time.
    Source source;
    UnitPtr unit = initialisedUnit(&source, 700);
    // Zero would be a valid pitch, so the refusal comes from the unit being initialised. The reads
    // below confirm that 700 stays while the blend moves to 20.
    EXPECT_EQ(AudioUnitSetParameter(unit.get(), kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, 0, 0),
        kAudioUnitErr_Initialized);
    EXPECT_EQ(AudioUnitSetParameter(unit.get(), kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 20, 0),
        kAudio_NoError);
    float pitch = 0, blend = 0;
    EXPECT_EQ(AudioUnitGetParameter(unit.get(), kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, &pitch), 0);
    EXPECT_EQ(AudioUnitGetParameter(unit.get(), kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, &blend), 0);
    EXPECT_EQ(pitch, 700);
    EXPECT_EQ(blend, 20);
}

TEST(TimePitchUnitTest, RenderRefusesBeforeTouchingTheInput)
{
    Source source = toneSource(4096, 440, 660);
    // One frame more than the unit's limit of 4096, so even the oversized request has real memory
    // behind it.
    std::vector<float> left(4097), right(4097);
    float* l = left.data();
    float* r = right.data();

    UnitPtr fresh = makeUnit();
    EXPECT_EQ(render(fresh.get(), 256, l, r), kAudioUnitErr_Uninitialized);
    UnitPtr unconnected = initialisedUnit(nullptr, 0);
    EXPECT_EQ(render(unconnected.get(), 256, l, r), kAudioUnitErr_NoConnection);

    UnitPtr unit = initialisedUnit(&source, 0);
    // The unit has one output bus, so bus 1 is refused although all else is in order.
    EXPECT_EQ(render(unit.get(), 256, l, r, 0, 1), kAudioUnitErr_InvalidElement);
    // 4097 is one more than the maximum initialisedUnit sets by default.
    EXPECT_EQ(render(unit.get(), 4097, l, r), kAudioUnitErr_TooManyFramesToProcess);
    struct Case {
        const char* name;
        void (*change)(AudioBufferList&);
    };
    // Each case breaks one rule of an otherwise correct list. In the last, the left buffer
    // announces 1020 bytes where 256 frames need 1024.
    const Case badLists[] = {
        {"one buffer", [](AudioBufferList& list) { list.mNumberBuffers = 1; }},
        {"two channels", [](AudioBufferList& list) { list.mBuffers[1].mNumberChannels = 2; }},
        {"too small", [](AudioBufferList& list) { list.mBuffers[0].mDataByteSize -= 4; }},
    };
    for (const Case& c : badLists) {
        // Built anew for each case because `change` damages it.
        AudioBufferListPtr list = allocateAudioBufferList(2);
        list->mBuffers[0] = AudioBuffer{1, 256 * 4, left.data()};
        list->mBuffers[1] = AudioBuffer{1, 256 * 4, right.data()};
        c.change(*list);
        const AudioTimeStamp time{};
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(AudioUnitRender(unit.get(), &flags, &time, 0, 256, list.get()), kAudio_ParamError) << c.name;
    }
    // No refused render has pulled anything, so the source hasn't advanced and the caller loses no
    // input by trying again.
    EXPECT_TRUE(source.requests.empty());

    // Zero frames is a valid request that succeeds without calling the source.
    EXPECT_EQ(render(unit.get(), 0, l, r), kAudio_NoError);
    EXPECT_TRUE(source.requests.empty());
    ASSERT_EQ(AudioUnitUninitialize(unit.get()), kAudio_NoError);
    EXPECT_EQ(render(unit.get(), 256, l, r), kAudioUnitErr_Uninitialized);
}

TEST(TimePitchUnitTest, EachRenderPullsAndReturnsExactlyItsFrames)
{
    // Longer than one piece (4096) and shorter than any hop, into buffers
    // with and without memory.
    const std::vector<std::uint32_t> blocks = {1, 37, 256, 4097, 10000, 512, 3, 4096, 700};
    // The nine sizes add up to 19702 frames, so this runs through them twice and into a third
    // round, where the 10000 is cut to the 4205 that remain.
    constexpr std::size_t kFrames = 48000;
    Source varied = toneSource(kFrames, 440, 1234.5);
    Source steady = varied;
    // The limit is 10000 to admit the largest block, which is more than the unit pulls in one
    // piece.
    UnitPtr unit = initialisedUnit(&varied, 700, 100, 10000);
    UnitPtr reference = initialisedUnit(&steady, 700, 100, 10000);

    Output out;
    out.left.resize(kFrames);
    out.right.resize(kFrames);
    for (std::size_t done = 0, k = 0; done < kFrames; ++k) {
        const auto frames
            = static_cast<std::uint32_t>(std::min<std::size_t>(blocks[k % blocks.size()], kFrames - done));
        const std::size_t firstRequest = varied.requests.size();
        // Even blocks bring memory, odd ones leave it to the unit. As the list of sizes has an odd
        // length, a size that came with memory in one round comes without it in the next: the 37
        // is block 1, then block 10.
        float* left = k % 2 == 0 ? out.left.data() + done : nullptr;
        float* right = k % 2 == 0 ? out.right.data() + done : nullptr;
        // Starting at 1000 tells a unit that passes on the caller's time from one that counts
        // frames from 0 itself.
        ASSERT_EQ(render(unit.get(), frames, left, right, 1000.0 + done), kAudio_NoError) << "block " << k;
        // Copied out before the next render can write to the unit's memory again.
        if (k % 2 != 0) {
            std::copy_n(left, frames, out.left.data() + done);
            std::copy_n(right, frames, out.right.data() + done);
        }

        // The requests of one render must join up without a gap: each starts at the block's time
        // plus what was already pulled, and none exceeds 4096 or the remainder. A block of 10000
        // may thus arrive as 4096, 4096 and 1808.
        std::uint32_t pulled = 0;
        for (std::size_t i = firstRequest; i < varied.requests.size(); ++i) {
            EXPECT_EQ(varied.sampleTimes[i], 1000.0 + done + pulled) << "block " << k;
            EXPECT_LE(varied.requests[i], std::min(frames - pulled, 4096u)) << "block " << k;
            pulled += varied.requests[i];
        }
        EXPECT_EQ(pulled, frames) << "block " << k;
        done += frames;
    }
    EXPECT_EQ(varied.position, kFrames);

    // A frame lost or repeated anywhere would shift the rest of the tones
    // by far more than the stretcher's own rounding between block sizes.
    const Output expected = renderAll(reference.get(), steady, {512});
    // 700 cents turn 440 Hz into about 659 Hz, which at amplitude 0.5 moves by up to 0.043 per
    // frame. A shift of one frame would therefore exceed the tolerance about twentyfold.
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(out.left[i], expected.left[i], 2e-3) << "frame " << i;
        ASSERT_NEAR(out.right[i], expected.right[i], 2e-3) << "frame " << i;
    }
    // Two silent outputs would also agree, so this asks for a real tone. The second half is used
    // because the start contains the latency.
    EXPECT_GT(rms(out.left, kFrames / 2, kFrames), 0.3);
}

TEST(TimePitchUnitTest, ProcessedAndDryPathsShareOneConstantLatency)
{
    // A Hann-windowed burst at 0.1 s, after a first frame that marks the start.
    constexpr std::size_t kFrames = 24000;
    // The burst lasts 0.1 s, which is 44 full cycles at 440 Hz.
    constexpr std::size_t kBurst = 4800, kBurstStart = 4800;
    Source burst;
    burst.left.assign(kFrames, 0.0f);
    burst.right.assign(kFrames, 0.0f);
    // Marks the start in the left channel alone. The right channel holds nothing but the burst, so
    // its energy can be measured without this click.
    burst.left[0] = 0.25f;
    for (std::size_t i = 0; i < kBurst; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kBurst);
        burst.left[kBurstStart + i] = burst.right[kBurstStart + i]
            = static_cast<float>(0.5 * window * std::sin(2 * std::numbers::pi * 440 * i / kRate));
    }
    // One copy per unit, since rendering advances a source's position. The pitch is the same for
    // all three, so the blend is the sole difference between them.
    Source drySource = burst, wetSource = burst, halfSource = burst;
    UnitPtr dryUnit = initialisedUnit(&drySource, 1200, 0);
    UnitPtr wetUnit = initialisedUnit(&wetSource, 1200, 100);
    UnitPtr halfUnit = initialisedUnit(&halfSource, 1200, 50);
    const Output dry = renderAll(dryUnit.get(), drySource, {256});
    const Output wet = renderAll(wetUnit.get(), wetSource, {256});
    const Output half = renderAll(halfUnit.get(), halfSource, {256});

    // Dry only: the input, exactly, after a stretch of silence.
    const auto latency = static_cast<std::size_t>(
        std::find_if(dry.left.begin(), dry.left.end(), [](float x) { return x != 0; }) - dry.left.begin());
    // If the dry output were silent throughout, the search would return kFrames and fail the upper
    // bound. That bound also keeps the burst inside the output: it ends at 9600, so by 13600 at
    // the latest.
    ASSERT_GT(latency, 1000u);
    ASSERT_LT(latency, 4000u);
    // Compared for equality, not nearness: at blend 0 the samples have to pass through unchanged
    // bit for bit, with no trace of the processed signal added.
    for (std::size_t i = latency; i < kFrames; ++i) {
        ASSERT_EQ(dry.left[i], burst.left[i - latency]) << "frame " << i;
        ASSERT_EQ(dry.right[i], burst.right[i - latency]) << "frame " << i;
    }

    // Processed only: silent at first, then the burst with its energy
    // centred where the dry path puts it.
    EXPECT_EQ(rms(wet.left, 0, latency / 4), 0.0);
    // The centre is the mean frame index weighted by the squared sample, which doesn't depend on
    // the pitch and so can be compared across the shift.
    double energy = 0, moment = 0;
    for (std::size_t i = kBurstStart; i < kFrames; ++i) {
        energy += double(wet.right[i]) * wet.right[i];
        moment += static_cast<double>(i) * wet.right[i] * wet.right[i];
    }
    // The window is symmetric, so the input's centre is 4800 + 2400 = 7200. With a latency of
    // 3000, say, the output's would be expected at 10200, give or take 64 frames.
    const double inputCentre = kBurstStart + kBurst / 2.0;
    EXPECT_NEAR(moment / energy, inputCentre + latency, 64.0);
    // An octave up must change neither the length nor the level of the burst, so the level over
    // the whole output stays within 5 percent.
    EXPECT_NEAR(rms(wet.right, 0, kFrames), rms(burst.right, 0, kFrames), 0.05 * rms(burst.right, 0, kFrames));

    // The mix is linear in amplitude: at 50 percent a dry 0.2 and a processed 0.4 give 0.3. It
    // also needs both paths aligned to the frame.
    for (std::size_t i = 0; i < kFrames; ++i) {
        ASSERT_NEAR(half.left[i], 0.5f * (dry.left[i] + wet.left[i]), 1e-6) << "frame " << i;
        ASSERT_NEAR(half.right[i], 0.5f * (dry.right[i] + wet.right[i]), 1e-6) << "frame " << i;
    }

    // A blend changed while running: the next block crossfades.
    Source switchedSource = burst;
    UnitPtr switched = initialisedUnit(&switchedSource, 1200, 100);
    constexpr std::uint32_t kBlock = 256;
    constexpr std::size_t kSwitch = 30;
    std::vector<float> left(kBlock), right(kBlock);
    // Blocks of 256, as in the runs above, so `wet` and `dry` can serve as references frame by
    // frame. The 192 frames left after block 92 aren't rendered.
    for (std::size_t block = 0; block < kFrames / kBlock; ++block) {
        if (block == kSwitch) {
            ASSERT_EQ(
                AudioUnitSetParameter(switched.get(), kTimePitchParam_EffectBlend, kAudioUnitScope_Global, 0, 0, 0),
                kAudio_NoError);
        }
        float* l = left.data();
        float* r = right.data();
        ASSERT_EQ(render(switched.get(), kBlock, l, r), kAudio_NoError);
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const std::size_t t = block * kBlock + i;
            // The processed share is 1 before the switch and 0 after it. Within block 30 it falls
            // linearly from 255/256 at the first frame to exactly 0 at the last, so block 31
            // continues without a step.
            const float share = block < kSwitch ? 1.0f : block > kSwitch ? 0.0f : 1.0f - (i + 1.0f) / kBlock;
            ASSERT_NEAR(left[i], share * wet.left[t] + (1 - share) * dry.left[t], 1e-6) << "frame " << t;
        }
    }
}

TEST(TimePitchUnitTest, AFailedPullFailsItsRenderAndCountsAsSilence)
{
    struct Case {
        const char* name;
        OSStatus failure; // of the callback; 0: success without handing out frames
        OSStatus status; // of the render
    };
    // The second case reports success but leaves the buffers without data. The render must turn
    // that into an error of its own, as there is no status from the callback to pass on.
    const Case cases[] = {
        {"failing callback", static_cast<OSStatus>(fourCharCode("boom")), static_cast<OSStatus>(fourCharCode("boom"))},
        {"no frames handed out", kAudio_NoError, kAudio_ParamError},
    };
    constexpr std::uint32_t kBlock = 256;
    // kFailing is used both as a request index and as a block index, which relies on every
    // 256-frame render making exactly one request.
    constexpr std::size_t kFailing = 3, kBlocks = 40;
    for (const Case& c : cases) {
        Source source = toneSource(kBlocks * kBlock, 440, 660);
        source.failing = {kFailing};
        source.failure = c.failure;
        // What the unit should have processed: the block that failed as
        // silence, and the source resuming where it stopped.
        Source silenced = source;
        // The reference never fails; it receives the silence as real input. The zeros go in at
        // frames 768 to 1023, where block 3 falls, and push the rest of the tone back by one
        // block.
        silenced.failing.clear();
        for (std::vector<float>* channel : {&silenced.left, &silenced.right})
            channel->insert(channel->begin() + kFailing * kBlock, kBlock, 0.0f);
        UnitPtr unit = initialisedUnit(&source, -1200);
        UnitPtr reference = initialisedUnit(&silenced, -1200);

        std::vector<float> left(kBlock), right(kBlock), expectedLeft(kBlock), expectedRight(kBlock);
        for (std::size_t block = 0; block < kBlocks; ++block) {
            float* l = left.data();
            float* r = right.data();
            float* el = expectedLeft.data();
            float* er = expectedRight.data();
            // The callback's own error comes out of the render unchanged.
            const OSStatus expected = block == kFailing ? c.status : kAudio_NoError;
            ASSERT_EQ(render(unit.get(), kBlock, l, r), expected) << c.name << ", block " << block;
            // Rendered for the failing block as well, so both units have taken in the same number
            // of frames.
            ASSERT_EQ(render(reference.get(), kBlock, el, er), kAudio_NoError);
            // The output of a failed render isn't compared. From the next block on the two must
            // match exactly, which holds only if the failed block moved the unit's state on by 256
            // frames of silence.
            if (block != kFailing) {
                EXPECT_EQ(left, expectedLeft) << c.name << ", block " << block;
                EXPECT_EQ(right, expectedRight) << c.name << ", block " << block;
            }
        }
        // Makes sure the last blocks compared held a tone. An octave down from 440 Hz, 256 frames
        // cover little more than one cycle, so the level varies with the phase and the threshold
        // lies well below 0.354.
        EXPECT_GT(rms(expectedLeft, 0, kBlock), 0.2) << c.name;
    }
}

// One bad sample in a steady tone: the output stays finite throughout and
// carries the tone again within one latency of the sample coming out, on the
// audio thread without allocating, locking or writing anything.
TEST(TimePitchUnitTest, NonFiniteOrHugeInputNeverPoisonsTheStream)
{
    constexpr float kLargest = std::numeric_limits<float>::max();
    struct Case {
        const char* name;
        float sample;
    };
    // The last two are finite, but their squares overflow a float, so checking the input for
    // infinity and NaN alone wouldn't cover them.
    const Case cases[] = {{"+inf", std::numeric_limits<float>::infinity()},
        {"NaN", std::numeric_limits<float>::quiet_NaN()}, {"1e38", 1e38f}, {"-FLT_MAX", -kLargest}};
    constexpr std::uint32_t kBlock = 512;
    // 96256 frames, about two seconds. The bad sample falls inside block 23, which starts at frame
    // 11776, with steady tone before and after it.
    constexpr std::size_t kFrames = 188 * kBlock, kBad = 12000;
    // The latency is below 4000 frames (see above): the sample comes out by
    // kBad + 4000, and the stream is back one latency later.
    constexpr std::size_t kRecovered = kBad + 2 * 4000;
    // Rendered once and used for every case, with the same pitch and block size as the units under
    // test.
    Source clean = toneSource(kFrames, 440, 660);
    UnitPtr reference = initialisedUnit(&clean, 700);
    const Output expected = renderAll(reference.get(), clean, {kBlock});
    for (const Case& c : cases) {
        Source source = toneSource(kFrames, 440, 660);
        // The left channel alone is spoilt, but both are checked below, so damage spreading to the
        // right would show.
        source.left[kBad] = c.sample;
        UnitPtr unit = initialisedUnit(&source, 700);
        Output out;
        out.left.resize(kFrames);
        out.right.resize(kFrames);
        // Nothing on the audio thread but the unit may allocate.
        source.requests.reserve(kFrames / kBlock);
        // Room for one request per block, 188 in all. If a render made more, the vectors would
        // grow during the counted call and the growth would show up as an allocation.
        source.sampleTimes.reserve(kFrames / kBlock);
        // Allocated once outside the loop, which is why this doesn't go through render(): that
        // allocates a list on every call.
        AudioBufferListPtr list = allocateAudioBufferList(2);
        AudioTimeStamp time;
        time.mFlags = kAudioTimeStampSampleTimeValid;
        AudioUnitRenderActionFlags flags = 0;
        testing::internal::CaptureStderr();
        const ovelith::test::AudioThreadCounter counter;
        for (std::size_t done = 0; done < kFrames; done += kBlock) {
            // Refilled for each block, since the output position moves on by 512 frames.
            list->mBuffers[0] = AudioBuffer{1, kBlock * 4, out.left.data() + done};
            list->mBuffers[1] = AudioBuffer{1, kBlock * 4, out.right.data() + done};
            time.mSampleTime = double(done);
            OSStatus status = 0;
            {
                // Encloses the render call and nothing else, including the source's callback that
                // runs within it. The status is checked outside, because a failing assertion
                // builds its message in allocated memory.
                const AudioThreadScope audioThread;
                status = AudioUnitRender(unit.get(), &flags, &time, 0, kBlock, list.get());
            }
            ASSERT_EQ(status, kAudio_NoError) << c.name;
        }
        // Taken before the expectations below, which may allocate and write themselves.
        const ovelith::test::AudioThreadCounts counts = counter.counts();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(counts.allocations, 0u) << c.name;
        EXPECT_EQ(counts.locks, 0u) << c.name;
        EXPECT_EQ(counts.systemCalls, 0u) << c.name;
        const auto nonFinite = [](const std::vector<float>& samples) {
            return std::count_if(samples.begin(), samples.end(), [](float x) { return !std::isfinite(x); });
        };
        // Counts over the whole output, including the frames where the bad sample itself would
        // come out.
        EXPECT_EQ(nonFinite(out.left) + nonFinite(out.right), 0) << c.name;
        // Compared by level and not by sample, which leaves the tone free to return with a
        // different phase. The range starts at frame 20000 and leaves more than 76000 frames to
        // average over.
        EXPECT_NEAR(rms(out.left, kRecovered, kFrames), rms(expected.left, kRecovered, kFrames),
            0.05 * rms(expected.left, kRecovered, kFrames))
            << c.name;
        EXPECT_NEAR(rms(out.right, kRecovered, kFrames), rms(expected.right, kRecovered, kFrames),
            0.05 * rms(expected.right, kRecovered, kFrames))
            << c.name;
    }
}

// The library warns about rates above 192 kHz when its stretcher is built;
// the unit keeps that off standard error and still shifts there.
TEST(TimePitchUnitTest, SetUpAtTheHighestRateWritesNothing)
{
    // Capturing starts before the unit exists, so anything written during creation, configuration
    // or initialisation is caught.
    testing::internal::CaptureStderr();
    UnitPtr unit = makeUnit();
    // The highest rate the unit accepts, set on both sides because they have to agree.
    ASSERT_EQ(setFormat(unit.get(), kAudioUnitScope_Input, planarStereo(384000)), kAudio_NoError);
    ASSERT_EQ(setFormat(unit.get(), kAudioUnitScope_Output, planarStereo(384000)), kAudio_NoError);
    ASSERT_EQ(
        AudioUnitSetParameter(unit.get(), kTimePitchParam_Pitch, kAudioUnitScope_Global, 0, 1200, 0), kAudio_NoError);
    // No callback is connected; initialisation doesn't need one, and nothing is rendered here.
    EXPECT_EQ(AudioUnitInitialize(unit.get()), kAudio_NoError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace hal
