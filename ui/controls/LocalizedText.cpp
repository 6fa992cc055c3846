/*
 * Bridges the std::string message lookup to QString, converting through UTF-8 in both directions.
 */
#include "ui/controls/LocalizedText.h"

#include "platform/Localization.h"

namespace ovelith {

QString localizedText(std::string_view germanText)
{
    return QString::fromStdString(localized(germanText));
}

QString localizedText(std::string_view germanFormat, const QString& argument)
{
    return QString::fromStdString(localizedFormat(germanFormat, argument.toStdString()));
}

} // namespace ovelith
