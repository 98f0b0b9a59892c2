// Build step: the programs' icons for the desktop's icon theme, as PNG files at the theme's
// usual sizes, drawn by the same code that draws the programs' window icons.
#include "app/CommandIcons.h"
#include "batch/TaviscoIcons.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <functional>

namespace {

constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool WriteIcon(const QString& strRoot, const QString& strName, int nSize, const std::function<void(QPainter&)>& paint)
{
    const QString strDir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(strRoot).arg(nSize);
    if (!QDir().mkpath(strDir))
        return false;
    QImage image(nSize, nSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    painter.end();
    return image.save(QStringLiteral("%1/%2.png").arg(strDir, strName), "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: program_icons <out folder> <Fremora icon name> <Tavisco icon name>\n");
        return 2;
    }
    // A build step never has a screen; the letters of Fremora's icon still need Qt's fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& strText) {
        if (type == QtWarningMsg && strText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(strText));
    });
    QGuiApplication app(argc, argv);
    const QString strRoot = QString::fromLocal8Bit(argv[1]);
    const QString strFremora = QString::fromLocal8Bit(argv[2]);
    const QString strTavisco = QString::fromLocal8Bit(argv[3]);
    for (const int nSize : kSizes) {
        // Fremora's icon is drawn on a 32-unit square.
        const bool bFremora = WriteIcon(strRoot, strFremora, nSize, [nSize](QPainter& painter) {
            painter.scale(nSize / 32.0, nSize / 32.0);
            PaintCommandIcon(painter, QStringLiteral("app"));
        });
        const bool bTavisco = WriteIcon(strRoot, strTavisco, nSize,
                                        [nSize](QPainter& painter) { PaintTaviscoIcon(painter, nSize); });
        if (!bFremora || !bTavisco) {
            std::fprintf(stderr, "program_icons: cannot write the %dx%d icons under %s\n", nSize, nSize, argv[1]);
            return 1;
        }
    }
    return 0;
}
