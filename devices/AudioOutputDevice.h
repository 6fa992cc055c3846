#pragma once

#include "platform/AudioTypes.h"

#include <string>

namespace ovelith {

// An output device the mix can be monitored on.
struct AudioOutputDevice {
    hal::AudioObjectID id = 0;
    std::string uid;
    std::string name;

    friend bool operator==(const AudioOutputDevice&, const AudioOutputDevice&) = default;
};

} // namespace ovelith
