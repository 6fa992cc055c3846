#pragma once

#include "devices/AudioInputDevice.h"

#include <string>
#include <variant>

namespace ovelith {

// A source that can feed the mix: System Audio, or one input device.
class MixerInputSource {
public:
    struct SystemPlayback {
        friend bool operator==(const SystemPlayback&, const SystemPlayback&) = default;
    };

    static MixerInputSource systemPlayback() { return MixerInputSource(std::in_place_type<SystemPlayback>); }
    static MixerInputSource device(AudioInputDevice device)
    {
        return MixerInputSource(std::in_place_type<AudioInputDevice>, std::move(device));
    }

    // The device, or null for System Audio.
    const AudioInputDevice* inputDevice() const { return std::get_if<AudioInputDevice>(&value); }

    // The identity in lists: "device:" and the UID, or "system-playback".
    std::string identifier() const;

    friend bool operator==(const MixerInputSource&, const MixerInputSource&) = default;

private:
    template <typename Case, typename... Arguments>
    explicit MixerInputSource(std::in_place_type_t<Case> which, Arguments&&... arguments)
        : value(which, std::forward<Arguments>(arguments)...)
    {
    }
    std::variant<SystemPlayback, AudioInputDevice> value;
};

} // namespace ovelith
