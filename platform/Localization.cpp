#include "platform/Localization.h"

#include "platform/ThreadChecks.h"

#include <utility>

namespace ovelith {
namespace {

Translator& installedTranslator()
{
    static Translator translator;
    return translator;
}

} // namespace

void setTranslator(Translator translator)
{
    hal::expectMainThread("setTranslator");
    installedTranslator() = std::move(translator);
}

std::string localized(std::string_view germanText)
{
    hal::expectMainThread("localized");
    const Translator& translator = installedTranslator();
    return translator ? translator(germanText) : std::string(germanText);
}

std::string localizedFormat(std::string_view format, std::string_view argument)
{
    hal::expectMainThread("localizedFormat");
    std::string text = localized(format);
    // Only the format's own placeholder is filled; an argument that happens
    // to contain "%@" is inserted as it is.
    if (const auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

} // namespace ovelith
