#pragma once
// The message lookup's answers as QStrings.
//
// Threads: main thread, as the lookup.

#include <QString>

#include <string>

namespace ovelith {

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace ovelith
