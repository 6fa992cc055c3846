#pragma once
// The two orders in which device names are listed.
//
// Threads: any.

#include <string_view>

namespace ovelith {

// Code-point order of the canonical (NFC) forms: plain, case-sensitive, and
// blind to how a character happens to be composed.
bool codePointLess(std::string_view left, std::string_view right);

// A file browser's order for the user's locale: case-insensitive, runs of
// digits compared by value.
bool localizedStandardLess(std::string_view left, std::string_view right);

} // namespace ovelith
