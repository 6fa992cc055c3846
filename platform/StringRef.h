#pragma once
// The platform's string handle: pointer-sized, owned by whoever received it
// from a property read (or created it), who releases it once.
//
// Threads: any thread but an audio thread (creation allocates, release
// frees; both checked in debug builds, see ThreadChecks.h).

#include <memory>
#include <string>
#include <string_view>

namespace hal {

struct StringObject;
using StringRef = const StringObject*;
static_assert(sizeof(StringRef) == 8);

// A new handle holding a copy of `text` (UTF-8). Null only when memory is
// exhausted.
StringRef createString(std::string_view text) noexcept;

// Releases a handle from createString() or a property read; null is ignored.
void releaseString(StringRef string) noexcept;

// The text of a live handle; empty for null.
std::string_view stringText(StringRef string) noexcept;

struct StringReleaser {
    void operator()(StringRef string) const noexcept { releaseString(string); }
};
using OwnedString = std::unique_ptr<const StringObject, StringReleaser>;

} // namespace hal
