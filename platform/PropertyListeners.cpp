/*
 * Keeps registrations in one mutex-guarded list and turns a change into one main-executor task per
 * matching entry. A task carries its own copies of the listener handle, the address and the shared
 * flag, so it stays valid after its entry is erased. The flag is read just before the call.
 */
#include "platform/PropertyListeners.h"

#include "platform/MainExecutor.h"
#include "platform/Status.h"
#include "platform/ThreadChecks.h"

#include <algorithm>

namespace hal {

OSStatus PropertyListeners::add(
    AudioObjectID object, const AudioObjectPropertyAddress& address, AudioObjectPropertyListenerBlock listener)
{
    expectMainThread("PropertyListeners::add");
    std::lock_guard lock(mutex);
    // Duplicates are kept: a listener added twice is called twice per change and needs two
    // removes.
    entries.push_back({object, address, std::move(listener), std::make_shared<std::atomic<bool>>(true)});
    return kAudio_NoError;
}

OSStatus PropertyListeners::remove(
    AudioObjectID object, const AudioObjectPropertyAddress& address, const AudioObjectPropertyListenerBlock& listener)
{
    expectMainThread("PropertyListeners::remove");
    std::lock_guard lock(mutex);
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.object == object && entry.address == address && entry.listener == listener;
    });
    if (found == entries.end())
        return kAudioHardwareIllegalOperationError;
    // Tasks already queued share this flag; erasing the entry alone would still let them call the
    // listener.
    found->registered->store(false);
    entries.erase(found);
    return kAudio_NoError;
}

void PropertyListeners::notify(AudioObjectID object, const AudioObjectPropertyAddress& address)
{
    expectNotAudioThread("PropertyListeners::notify");
    std::lock_guard lock(mutex);
    for (const auto& entry : entries) {
        if (entry.object != object || entry.address != address)
            continue;
        postToMain([listener = entry.listener, registered = entry.registered, address] {
            if (registered->load())
                (*listener)(1, &address);
        });
    }
}

} // namespace hal
