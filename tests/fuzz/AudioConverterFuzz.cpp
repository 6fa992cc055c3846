// The audio converter with input procedures that misbehave in every way the
// contract names: too many frames, no data, the wrong channel count, a short
// buffer, a changed list, failures and empty answers. A fill reports what it
// made, never writes past the frames asked for, answers -50 for a broken
// answer and the procedure's own status for a failure, and its output is
// finite once enough ordinary input has followed a non-finite sample.
// Converters are expensive to build (their warm-up), so a few are built once
// and reused across runs.

#include "platform/Status.h"
#include "platform/dsp/AudioConverter.h"
#include "tests/fuzz/FuzzInput.h"

#include <map>
#include <tuple>
#include <vector>

using namespace hal;
using namespace ovelith::fuzz;

namespace {

// Input frames after the last non-finite one before the output must be
// finite again: well beyond soxr's filter and buffering at any ratio here.
constexpr std::uint64_t kRecoveryFrames = 1 << 16;

struct Converter {
    AudioConverterRef converter = nullptr;
    std::uint32_t channels = 0;
    std::uint64_t cleanSince = kRecoveryFrames;

    Converter() = default;
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // Freed at exit, so that the leak check sees nothing left over.
    ~Converter() { AudioConverterDispose(converter); }
};

Converter& converterFor(double from, double to, std::uint32_t channels)
{
    static std::map<std::tuple<double, double, std::uint32_t>, Converter> converters;
    Converter& c = converters[{from, to, channels}];
    if (c.converter == nullptr) {
        const AudioStreamBasicDescription in = interleavedFloatFormat(from, channels);
        const AudioStreamBasicDescription out = interleavedFloatFormat(to, channels);
        require(AudioConverterNew(&in, &out, &c.converter) == kAudio_NoError, "a valid converter could not be built");
        c.channels = channels;
    }
    return c;
}

enum class Answer { ordinary, tooMany, noData, wrongChannels, shortBuffer, twoBuffers, failure, empty, count };

struct Procedure {
    FuzzInput& in;
    Converter& converter;
    std::vector<float> samples;
    OSStatus expected = kAudio_NoError; // what the fill must answer, once a broken answer was given
    bool answered = false;

    static OSStatus proc(AudioConverterRef, std::uint32_t* packets, AudioBufferList* data,
        AudioStreamPacketDescription** descriptions, void* userData) noexcept
    {
        auto& self = *static_cast<Procedure*>(userData);
        require(*packets >= 1, "the converter asked for no frames");
        require(descriptions != nullptr && *descriptions == nullptr, "the converter passed packet descriptions");
        require(!self.answered, "the converter asked again after a final answer");
        const auto answer = static_cast<Answer>(self.in.below(std::uint32_t(Answer::count) * 4) % 16);
        const std::uint32_t channels = self.converter.channels;
        std::uint32_t frames = 1 + self.in.below(*packets);
        if (answer == Answer::tooMany)
            frames = *packets + 1 + self.in.below(64);
        self.samples.assign(std::size_t(frames) * channels, 0.0f);
        bool clean = true;
        const bool ordinary = self.in.take<std::uint8_t>() % 4 != 0;
        for (std::size_t k = 0; k < self.samples.size(); ++k) {
            self.samples[k] = ordinary ? 0.5f * std::sin(float(k) * 0.05f) : self.in.sample();
            clean &= std::fabs(self.samples[k]) <= 1e30f;
        }
        const std::uint32_t bytes = frames * channels * std::uint32_t(sizeof(float));
        data->mBuffers[0] = {channels, bytes, self.samples.data()};
        *packets = frames;
        switch (answer) {
        case Answer::tooMany:
            self.finish(kAudio_ParamError);
            return kAudio_NoError;
        case Answer::noData:
            data->mBuffers[0].mData = nullptr;
            self.finish(kAudio_ParamError);
            return kAudio_NoError;
        case Answer::wrongChannels:
            data->mBuffers[0].mNumberChannels = channels + 1;
            self.finish(kAudio_ParamError);
            return kAudio_NoError;
        case Answer::shortBuffer:
            data->mBuffers[0].mDataByteSize = bytes - 1;
            self.finish(kAudio_ParamError);
            return kAudio_NoError;
        case Answer::twoBuffers:
            data->mNumberBuffers = 2;
            self.finish(kAudio_ParamError);
            return kAudio_NoError;
        case Answer::failure:
            self.finish(kAudioConverterErr_NoInputNow);
            return kAudioConverterErr_NoInputNow;
        case Answer::empty:
            *packets = 0;
            self.finish(kAudio_NoError);
            return kAudio_NoError;
        default:
            // Counted when handed over: the converter keeps all of it.
            self.converter.cleanSince = clean ? self.converter.cleanSince + frames : 0;
            return kAudio_NoError;
        }
    }

    void finish(OSStatus status)
    {
        expected = status;
        answered = true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const double rates[] = {48000.0, 44100.0, 96000.0, 8000.0};
    const double from = in.pick(rates);
    const double to = in.pick(rates);
    Converter& converter = converterFor(from, to, 1 + in.below(2));
    const std::uint32_t channels = converter.channels;

    for (int fill = 0; fill < 8 && !in.empty(); ++fill) {
        const std::uint32_t wanted = in.below(9000);
        std::vector<float> out(std::size_t(wanted) * channels + 8, kGuard);
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0] = {channels, wanted * channels * std::uint32_t(sizeof(float)), out.data()};
        Procedure procedure{in, converter};
        const bool settled = converter.cleanSince >= kRecoveryFrames;
        std::uint32_t packets = wanted;
        const OSStatus status = AudioConverterFillComplexBuffer(
            converter.converter, Procedure::proc, &procedure, &packets, &list, nullptr);
        require(packets <= wanted, "a fill reported more frames than asked for");
        require(list.mBuffers[0].mDataByteSize == packets * channels * sizeof(float), "a fill misreported its bytes");
        if (procedure.answered)
            require(
                status == procedure.expected, "a fill answered another status than the procedure's answer calls for");
        else
            require(status == kAudio_NoError && packets == wanted, "a fill with ordinary answers came out short");
        for (std::size_t k = std::size_t(wanted) * channels; k < out.size(); ++k)
            require(out[k] == kGuard, "a fill wrote past the frames asked for");
        if (settled && converter.cleanSince >= kRecoveryFrames)
            for (std::size_t k = 0; k < std::size_t(packets) * channels; ++k)
                require(finite(out[k]), "ordinary input came out non-finite");
    }
    return 0;
}
