#include "app/Translation.h"

#include "platform/Localization.h"

#include <QCoreApplication>
#include <QTranslator>

namespace ovelith {

namespace {
// Every text is looked up in this one context of the translation table.
constexpr const char* context = "Ovelith";
} // namespace

bool installTranslation(const QLocale& locale)
{
    setTranslator([](std::string_view german) {
        const std::string key(german);
        return QCoreApplication::translate(context, key.c_str()).toStdString();
    });
    // In the order the user prefers; the first language that is German or
    // has a translation wins, so "de:en" stays German.
    for (const QString& language : locale.uiLanguages()) {
        if (language.startsWith(QLatin1String("de")))
            return false;
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QStringLiteral(":/translations/ovelith_") + QString(language).replace('-', '_'))
            || translator->load(QStringLiteral(":/translations/ovelith_") + language.section('-', 0, 0))) {
            QCoreApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}

} // namespace ovelith
