#pragma once
// The set-up of the window's tests: the virtual audio system (manual clock
// unless asked otherwise) with the platform's main thread on Qt's event
// loop, and the routing engine the window is given. settle() lets queued
// work run: permission answers, device-list notifications and the window's
// comparison passes.

#include "platform/virtual/VirtualAudioSystem.h"
#include "routing/MixerRouting.h"
#include "tests/support/InstalledVirtualSystem.h"

#include <memory>
#include <string_view>

namespace ovelith::test {

inline constexpr std::string_view kMicrophone = "virtual-microphone";
inline constexpr std::string_view kInterface = "virtual-interface";
inline constexpr std::string_view kHeadphones = "virtual-headphones";

class UiFixture {
public:
    explicit UiFixture(hal::VirtualClock clock = hal::VirtualClock::manual);
    // Stops the mixer, as the application does before it ends.
    ~UiFixture();

    // Runs what is queued on the event loop, and what that queues, until
    // nothing is left.
    static void settle();

    hal::VirtualAudioSystem& audio() const { return *installed; }
    // The device with `uid`; kAudioObjectUnknown when there is none.
    hal::AudioObjectID device(std::string_view uid) const;

    InstalledVirtualSystem installed;
    std::unique_ptr<MixerRouting> routing;
};

} // namespace ovelith::test
