/*
 * Keeps a heap-allocated std::string behind an opaque pointer that these functions create, read
 * and free.
 */
#include "platform/StringRef.h"

#include "platform/ThreadChecks.h"

#include <new>

namespace hal {

struct StringObject {
    std::string text;
};

StringRef createString(std::string_view text) noexcept
{
    expectNotAudioThread("createString");
    try {
        return new StringObject{std::string(text)};
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void releaseString(StringRef string) noexcept
{
    expectNotAudioThread("releaseString");
    delete string;
}

// The view points into the handle's own text, so it dangles once releaseString has run.
std::string_view stringText(StringRef string) noexcept
{
    return string == nullptr ? std::string_view() : std::string_view(string->text);
}

} // namespace hal
