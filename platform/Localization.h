#pragma once
// The one lookup of user-visible texts. Every text is a German literal that
// is also its key; formats carry one "%@" placeholder. The application
// connects a translator (Qt's translation table); unconnected, the German
// text is returned as it stands.
//
// Threads: main thread only (messages are composed where they are shown;
// checked in debug builds, see ThreadChecks.h).

#include <functional>
#include <string>
#include <string_view>

namespace ovelith {

using Translator = std::function<std::string(std::string_view germanText)>;

// Replaces the translator; an empty one restores the German texts.
void setTranslator(Translator translator);

// Marks a key that is looked up later, where it is used: returns it as it
// is, so that the translation tools find the literal.
constexpr std::string_view localizable(std::string_view germanText)
{
    return germanText;
}

// The text for `germanText` in the user's language.
std::string localized(std::string_view germanText);

// localized(format) with its "%@" replaced by `argument`.
std::string localizedFormat(std::string_view format, std::string_view argument);

} // namespace ovelith
