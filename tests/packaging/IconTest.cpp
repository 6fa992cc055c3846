// The desktop icon is the console's logo: the SVG's waveform runs through
// the logo's eight points, mapped into the frame the SVG names.

#include "ui/controls/MixerLogo.h"

#include <QFile>
#include <QTest>
#include <QXmlStreamReader>

using namespace ovelith;

class IconTest : public QObject {
    Q_OBJECT

private slots:
    void theIconDrawsTheLogosPath()
    {
        QFile file(QStringLiteral(OVELITH_ICON_SVG));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader svg(&file);
        QList<QPointF> points;
        while (!svg.atEnd()) {
            if (svg.readNext() == QXmlStreamReader::StartElement && svg.name() == QLatin1String("polyline")) {
                for (const auto& pair : svg.attributes().value(QLatin1String("points")).toString().split(' ')) {
                    const auto xy = pair.split(',');
                    points << QPointF(xy.value(0).toDouble(), xy.value(1).toDouble());
                }
            }
        }
        QVERIFY(!svg.hasError());

        // The frame of the header's 58 x 42 proportions that the SVG's comment gives.
        const auto logo = mixerLogoPath(QRectF(20, 32.14, 88, 63.72));
        QCOMPARE(points.size(), logo.elementCount());
        for (int index = 0; index < logo.elementCount(); ++index) {
            const QPointF expected = logo.elementAt(index);
            QVERIFY2(QLineF(points[index], expected).length() < 0.01,
                qPrintable(QStringLiteral("point %1 at (%2, %3), the logo's at (%4, %5)")
                               .arg(index + 1)
                               .arg(points[index].x())
                               .arg(points[index].y())
                               .arg(expected.x())
                               .arg(expected.y())));
        }
    }
};

QTEST_APPLESS_MAIN(IconTest)
#include "IconTest.moc"
