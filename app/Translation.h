#pragma once
// The user's language: loads the translation of the console's German texts
// that matches the first language of the user's preference list (LANGUAGE,
// then LC_ALL, LC_MESSAGES, LANG) that the console has texts for, and
// connects the message lookup to it. German, and every language without a
// translation, shows the German texts, which are the keys.
//
// Threads: main thread only, with the QCoreApplication constructed.

#include <QLocale>

namespace ovelith {

// Installs the translation for `locale`'s languages; false when the German
// texts stay. The message lookup is connected either way.
bool installTranslation(const QLocale& locale = QLocale::system());

} // namespace ovelith
