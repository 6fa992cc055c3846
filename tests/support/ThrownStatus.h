#pragma once

#include "platform/AudioDeviceError.h"

namespace ovelith::test {

// The status of the AudioDeviceError that `call` throws; 0 when it throws
// none.
template <typename Call> hal::OSStatus thrownStatus(const Call& call)
{
    try {
        call();
    } catch (const AudioDeviceError& error) {
        return error.status();
    }
    return 0;
}

} // namespace ovelith::test
