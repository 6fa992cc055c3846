#pragma once
// The property listeners of a backend. A change is delivered to every
// listener of the changed address as a task on the main executor; a listener
// removed before its task runs is not called.
//
// Threads: add and remove on the main thread; notify from any thread but an
// audio thread (it allocates). Both checked in debug builds (ThreadChecks.h).

#include "platform/ObjectModel.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace hal {

class PropertyListeners {
public:
    OSStatus add(
        AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerBlock listener);
    // 'nope' when that listener is not registered for the address.
    OSStatus remove(AudioObjectID object, const AudioObjectPropertyAddress& address,
        const AudioObjectPropertyListenerBlock& listener);
    void notify(AudioObjectID object, const AudioObjectPropertyAddress& address);

private:
    struct Entry {
        AudioObjectID object;
        AudioObjectPropertyAddress address;
        AudioObjectPropertyListenerBlock listener;
        // Cleared on removal; queued notifications check it on the main thread.
        std::shared_ptr<std::atomic<bool>> registered;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

} // namespace hal
