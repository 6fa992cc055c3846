// The console in the user's language: which locales get the English
// translation, and the whole window in English under LANGUAGE=en, read
// from every widget and accessible text and checked against the German keys
// of the translation table.

#include "app/Translation.h"
#include "app/OvelithApplication.h"
#include "platform/Localization.h"
#include "tests/ui/UiFixture.h"
#include "ui/ConsoleLook.h"
#include "ui/ConsoleWindow.h"
#include "ui/HardwareStrip.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

#include <memory>

using namespace ovelith;
using namespace ovelith::test;

namespace {

// The German keys whose English differs, as patterns ("%@" stands for
// anything), from the translation table.
QList<QRegularExpression> germanTexts()
{
    QFile file(QStringLiteral(OVELITH_TRANSLATION_TABLE));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the translation table");
    QList<QRegularExpression> patterns;
    QXmlStreamReader xml(&file);
    QString source;
    while (!xml.atEnd()) {
        // readNextStartElement() also returns false on reaching the end tag of the current
        // element, so a false result only means going up one level; atEnd() alone ends the loop.
        if (!xml.readNextStartElement())
            continue;
        // Relies on each entry giving its source before its translation: `source` keeps the last
        // key read until the translation is compared with it. An entry whose two texts are equal
        // gets no pattern, because its correct English would otherwise be reported as
        // untranslated.
        if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation") && xml.readElementText() != source) {
            // The fixed parts are escaped, so that punctuation in a key matches literally, and the
            // gaps become ".*". "Gerät für Input %@" splits into "Gerät für Input " and an empty
            // part, and the joined pattern matches "Gerät für Input 2". The anchors make a key
            // match only a whole text, so a short German word inside a longer text is no hit.
            const auto parts = source.split(QStringLiteral("%@"));
            QStringList escaped;
            for (const auto& part : parts)
                escaped << QRegularExpression::escape(part);
            patterns << QRegularExpression(QLatin1Char('^') + escaped.join(QStringLiteral(".*")) + QLatin1Char('$'));
        }
    }
    return patterns;
}

// Every text the window shows or hands to a screen reader, with where.
QList<QPair<QString, QString>> shownTexts(QMainWindow& window)
{
    QList<QPair<QString, QString>> texts;
    // Empty texts are dropped here, so the calls below need no checks of their own. The object
    // name and class are kept to help find the widget behind a failure.
    const auto add = [&](const QObject* where, const QString& text) {
        if (!text.isEmpty())
            texts.append(
                {where->objectName() + QLatin1Char('(') + where->metaObject()->className() + QLatin1Char(')'), text});
    };
    add(&window, window.windowTitle());
    // Actions are taken whether or not their menu is open; the visibility check below applies to
    // widgets only.
    for (auto* action : window.findChildren<QAction*>())
        add(action, action->text());
    for (auto* widget : window.findChildren<QWidget*>()) {
        // Visibility is judged relative to the window, so a widget counts as hidden if it or a
        // parent below the window is hidden, whatever the state of the window itself.
        if (!widget->isVisibleTo(&window))
            continue;
        add(widget, widget->toolTip());
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(widget, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(widget, button->text());
        if (auto* field = qobject_cast<QLineEdit*>(widget))
            add(widget, field->placeholderText());
        // Takes every entry of the list, not just the current one, since the others appear as soon
        // as the list opens.
        if (auto* picker = qobject_cast<QComboBox*>(widget))
            for (int index = 0; index < picker->count(); ++index)
                add(widget, picker->itemText(index));
        if (auto* accessible = QAccessible::queryAccessibleInterface(widget)) {
            add(widget, accessible->text(QAccessible::Name));
            add(widget, accessible->text(QAccessible::Description));
        }
    }
    return texts;
}

// Finds translators as children of the application object, so it reaches only those parented to
// it. The list is complete before the loop starts, so deleting a child does not disturb the
// iteration.
void removeTranslations()
{
    for (auto* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

} // namespace

class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { applyConsoleLook(); }
    // Runs after every data row as well as after every test. Without it, the translator from the
    // "en_GB" row would still be installed when the "de_DE" row expects German.
    void cleanup() { removeTranslations(); }

    void theLocaleChoosesTheTexts_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("British English") << "en_GB" << true;
        QTest::newRow("American English") << "en_US" << true;
        QTest::newRow("German") << "de_DE" << false;
        QTest::newRow("Swiss German") << "de_CH" << false;
        QTest::newRow("French, no translation") << "fr_FR" << false;
        QTest::newRow("the C locale") << "C" << false;
    }

    // Checks the return value and the texts together: true has to come with English, false with
    // the German key unchanged. With "fr_FR" the result is false and "Eingang hinzufügen" stays as
    // it is.
    void theLocaleChoosesTheTexts()
    {
        QFETCH(QString, locale);
        QFETCH(bool, english);
        QCOMPARE(installTranslation(QLocale(locale)), english);
        QCOMPARE(QString::fromStdString(localized("Eingang hinzufügen")),
            english ? QStringLiteral("Add input") : QStringLiteral("Eingang hinzufügen"));
        // The placeholder has to be filled in both cases, so the untranslated result is "Gerät für
        // Input 2" and not the raw key with "%@".
        QCOMPARE(QString::fromStdString(localizedFormat("Gerät für Input %@", "2")),
            english ? QStringLiteral("Device for Input 2") : QStringLiteral("Gerät für Input 2"));
    }

    void theWindowIsInEnglishUnderLanguageEn()
    {
        // The variable has to be set by whoever starts the test program; the test only checks it,
        // so a run without it stops here and not at a confusing text mismatch later.
        QCOMPARE(qgetenv("LANGUAGE"), QByteArray("en"));
        QVERIFY(installTranslation());
        // The translation is installed before the fixture and the application are created, so
        // texts fetched while the window is being built are already English.
        UiFixture fixture;
        auto application = std::make_unique<OvelithApplication>();
        application->showWindow();
        UiFixture::settle();
        auto& console = application->console();
        // Adds an input so that a hardware strip and its texts are part of the window being read;
        // "Remove Input 1" in the list below depends on it.
        QTest::mouseClick(console.findChild<QAbstractButton*>("addInputButton"), Qt::LeftButton);
        UiFixture::settle();
        QVERIFY(console.findChild<HardwareStrip*>());

        const auto german = germanTexts();
        // Guards against passing for nothing: with an empty or barely read table no pattern could
        // match, and the search below would find no German text.
        QVERIFY(german.size() > 40);
        const auto texts = shownTexts(application->window());
        QStringList untranslated;
        for (const auto& [where, text] : texts)
            for (const auto& pattern : german)
                if (pattern.match(text).hasMatch())
                    untranslated << where + QStringLiteral(": ") + text;
        QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QLatin1Char('\n'))));

        QStringList all;
        for (const auto& entry : texts)
            all << entry.second;
        // The absence of German is not enough, since a text that is missing altogether would pass
        // too. These samples have to appear exactly as written, among them accessible texts such
        // as "0 decibels".
        for (const char* english : {"Quit Ovelith", "Add input", "Input", "Monitoring off", "Monitoring volume",
                 "Remove Input 1", "Choose device …", "Mute System Audio", "System Audio Gain", "0 decibels",
                 "0 semitones", "Output level RMS", "Clipping"})
            QVERIFY2(all.contains(QString::fromUtf8(english)), english);

        // The picture goes into the working directory and stays there after the test, so the
        // window can be looked at by eye.
        const QString picture = QDir::current().absoluteFilePath(QStringLiteral("english-window.png"));
        QVERIFY(application->window().grab().save(picture));
        qInfo("the window in English: %s", qPrintable(picture));

        // Closing stops the mixer; what the engine held goes on the event loop.
        application->window().close();
        // Destroyed here and not at the end of the scope, so that settle() can still run the event
        // loop afterwards while the fixture exists.
        application.reset();
        UiFixture::settle();
    }
};

QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
