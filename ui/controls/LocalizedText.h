#pragma once
// The message lookup for the controls' texts, as QStrings. The German text
// is the key; a format's "%@" is filled with the argument.
//
// Threads: main thread only.

#include <QString>

#include <string_view>

namespace ovelith {

QString localizedText(std::string_view germanText);
QString localizedText(std::string_view germanFormat, const QString& argument);

} // namespace ovelith
