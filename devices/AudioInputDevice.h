#pragma once

#include "platform/AudioTypes.h"

#include <string>
#include <vector>

namespace ovelith {

// An input device as the window offers it and a hardware strip captures it.
// `id` is valid only while the device exists; `uid` is what selections keep.
struct AudioInputDevice {
    hal::AudioObjectID id = 0;
    std::string uid;
    std::string name;
    // One entry per input channel, in channel order; empty when the device
    // has no name for that channel.
    std::vector<std::string> channelNames;

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};

} // namespace ovelith
