/*
 * Turns the argument list into a CommandLine and supplies the texts for help and version. Parsing
 * runs left to right and stops at the first bad argument. Options read before it stay set in the
 * result, so a caller must look at error before it acts on the other fields.
 */
#include "app/CommandLine.h"

#include "platform/Localization.h"
#include "ui/QtText.h"

namespace ovelith {

CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine line;
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const auto& argument = arguments[index];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            line.help = true;
        } else if (argument == QLatin1String("--version")) {
            line.version = true;
        } else if (argument == QLatin1String("--snapshot")) {
            bool ok = false;
            // Both values must be present: "--snapshot out 5" has size 3 and passes with 0 + 2 <
            // 3, while "--snapshot out" leaves ok false and ends in the error below.
            const double seconds = index + 2 < arguments.size() ? arguments[index + 2].toDouble(&ok) : 0;
            // Written as !(seconds > 0) so that NaN is refused too. The upper bound keeps the
            // milliseconds startSnapshot computes, at most 3600000, within an int.
            if (!ok || !(seconds > 0) || seconds > 3600) {
                line.error = qs(localized("--snapshot erwartet ein Verzeichnis und eine Dauer in Sekunden"));
                return line;
            }
            line.snapshot = SnapshotRequest{arguments[index + 1], seconds};
            // Steps over the two values; the loop's own increment steps over the option.
            index += 2;
        } else {
            line.error = qs(localizedFormat("Unbekannte Option: %@", argument.toStdString()));
            return line;
        }
    }
    return line;
}

QString helpText()
{
    // The whole text is a single lookup key, so changing one character here needs the same change
    // in the translation table.
    return qs(localized("Aufruf: ovelith [Optionen]\n"
                        "\n"
                        "Ovelith, ein Mischpult für System Audio und Hardware-Eingänge.\n"
                        "\n"
                        "Optionen:\n"
                        "  -h, --help                 diese Hilfe zeigen und beenden\n"
                        "  --version                  die Version zeigen und beenden\n"
                        "  --snapshot DIR SECONDS     das Pult SECONDS Sekunden laufen lassen, dann ein\n"
                        "                             Bildschirmfoto (ovelith-screenshot.png) und, auf dem\n"
                        "                             virtuellen Audiosystem, die Aufnahme der Mischung\n"
                        "                             (ovelith-mix.wav) in DIR schreiben und beenden\n"
                        "\n"
                        "Qt-Optionen wie -platform offscreen gelten wie gewohnt.\n"
                        "OVELITH_AUDIO=virtual oder pipewire wählt das Audiosystem; ohne die Variable\n"
                        "wird PipeWire genommen, wenn ein Daemon antwortet, sonst das virtuelle.\n"));
}

QString versionText()
{
    // The literals are joined at compile time, so OVELITH_VERSION has to be a string literal.
    return QStringLiteral("ovelith " OVELITH_VERSION "\n");
}

} // namespace ovelith
