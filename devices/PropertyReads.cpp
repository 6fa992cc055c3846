/*
 * Turns raw property calls into C++ values. Object ids take two calls, one for the size and one
 * for the data, while a string arrives as a single handle whose text is copied out.
 */
#include "devices/PropertyReads.h"

#include "platform/AudioDeviceError.h"
#include "platform/ObjectModel.h"
#include "platform/StringRef.h"

namespace ovelith {

std::vector<hal::AudioObjectID> readObjectIDs(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address)
{
    std::uint32_t size = 0;
    throwIfError(hal::AudioObjectGetPropertyDataSize(object, &address, 0, nullptr, &size));
    if (size < sizeof(hal::AudioObjectID))
        return {};
    std::vector<hal::AudioObjectID> ids(size / sizeof(hal::AudioObjectID), 0);
    throwIfError(hal::AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, ids.data()));
    // The list may have shrunk since its size was asked for.
    ids.resize(std::min<std::size_t>(ids.size(), size / sizeof(hal::AudioObjectID)));
    return ids;
}

std::string readString(hal::AudioObjectID object, const hal::AudioObjectPropertyAddress& address)
{
    hal::StringRef string = nullptr;
    std::uint32_t size = sizeof string;
    const auto status = hal::AudioObjectGetPropertyData(object, &address, 0, nullptr, &size, &string);
    // Ownership is taken before the status is checked, so a handle is released even if the next
    // line throws. It also lasts until the text has been copied.
    const hal::OwnedString owned(string);
    throwIfError(status);
    return std::string(hal::stringText(string));
}

} // namespace ovelith
