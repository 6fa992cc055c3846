#pragma once
// The time-pitch effect unit ('aufx'/'tmpt'/'appl'): shifts the pitch of a
// planar stereo stream without changing its tempo, on Rubber Band's R3
// engine in real-time mode (short window, high-quality pitch, no threads).
//
// Every render pulls exactly as many frames through the input callback as it
// returns, so the stream passes with a constant latency: the output starts
// with that many frames of silence, then follows the input. The latency is
// measured at initialise (a few thousand frames at 48 kHz; it depends on the
// rate and the pitch).
//
// The output is always finite: a non-finite input sample counts as silence
// and a finite one is limited to ±1000 (on both the processed and the dry
// path). Should the stretcher still put out a non-finite value, that render
// is silent and the stream restarts at once, allocation-free: silence for
// one latency, then the input again. Rubber Band's messages are dropped (it
// would write them to standard error, also from the audio thread); at rates
// above 192 kHz it warns at set-up but shifts correctly.
//
// Properties (sizes: set exact, get at least; set only while uninitialised,
// else -10849):
//   StreamFormat          input/0, output/0: planar 32-bit float stereo ('lpcm',
//                         flags 0x29, 4 bytes per frame and packet, 1 frame per
//                         packet, 32 bits) at 8 000…384 000 Hz, else -10868;
//                         both scopes at the same rate (checked at initialise,
//                         -10868). Default: 44 100 Hz.
//   MaximumFramesPerSlice uint32 1…65 536 (else -50), global/0. Default 4096.
//   SetRenderCallback     input/0: supplies the input (see render()).
// Parameters (global/0; an unknown id -10878, a value outside the range or
// NaN -10851):
//   kTimePitchParam_Pitch        cents, -2400…2400, default 0. Fixed while
//                                initialised (setting it then: -10849): the
//                                stretcher is built and warmed up for it.
//   kTimePitchParam_EffectBlend  percent processed, 0…100, default 100. May
//                                change any time, also during a render on
//                                another thread; the next render ramps to it.
//                                Below 100 the dry input, delayed by the same
//                                latency, is mixed in.
//
// Threads: every method on the main thread, except render() (the client's
// audio thread, one render at a time) and setParameter/getParameter for the
// blend (any thread). Initialise and uninitialise never while a render runs.

#include "platform/units/AudioUnitInstance.h"

#include <atomic>
#include <memory>

namespace hal {

class TimePitchUnit final : public AudioUnitInstance {
public:
    TimePitchUnit();
    ~TimePitchUnit() override;
    TimePitchUnit(const TimePitchUnit&) = delete;
    TimePitchUnit& operator=(const TimePitchUnit&) = delete;

    OSStatus setProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, const void* data,
        std::uint32_t dataSize) override;
    OSStatus getProperty(AudioUnitPropertyID property, AudioUnitScope scope, AudioUnitElement element, void* data,
        std::uint32_t& dataSize) override;
    OSStatus setParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue value) override;
    OSStatus getParameter(AudioUnitParameterID parameter, AudioUnitScope scope, AudioUnitElement element,
        AudioUnitParameterValue& value) override;

    // Builds the stretcher and every buffer, warms it up at the pitch in
    // use, measures the latency and primes the stream with it. Fails with
    // -10868 for different rates on the two scopes, -10875 when memory is
    // exhausted. Allocates; main thread.
    OSStatus initialize() override;
    OSStatus uninitialize() override;

    // Audio thread: renders `numberFrames` frames into `data` (two buffers
    // of one channel; buffers without memory are pointed at the unit's
    // own). Pulls exactly `numberFrames` frames through the input callback,
    // in pieces of at most 4096, each call asking for one piece: bus 0, the
    // render's time stamp with the sample time advanced by the frames
    // already pulled, and two one-channel buffers without memory (mData
    // null, mDataByteSize the piece's bytes) that the callback points at its
    // samples (or gives memory of its own and fills). Statuses: -10867 when
    // uninitialised, -10877 for a bus other than 0, -10874 for more frames
    // than MaximumFramesPerSlice, -50 for a list that is not two one-channel
    // buffers or a buffer too small, -10876 without an input callback;
    // otherwise the first failing status of the input callback (-50 when it
    // leaves its buffers unusable), whose missing frames count as silence so
    // that the latency stays the same. Real-time safe.
    OSStatus render(AudioUnitRenderActionFlags& actionFlags, const AudioTimeStamp& timeStamp,
        std::uint32_t outputBusNumber, std::uint32_t numberFrames, AudioBufferList& data) noexcept override;

    static constexpr double defaultSampleRate = 44100;
    static constexpr std::uint32_t defaultMaximumFramesPerSlice = 4096;
    static constexpr std::uint32_t largestMaximumFramesPerSlice = 65536;

private:
    struct Stream;

    // Main thread; fixed while initialised.
    AudioStreamBasicDescription inputFormat;
    AudioStreamBasicDescription outputFormat;
    std::uint32_t maximumFrames = defaultMaximumFramesPerSlice;
    AURenderCallbackStruct inputCallback;
    AudioUnitParameterValue pitchCents = 0;
    // Written by any thread, read once per render.
    std::atomic<AudioUnitParameterValue> blendPercent{100};
    // Built at initialise; the audio thread's while initialised.
    std::unique_ptr<Stream> stream;
};

} // namespace hal
