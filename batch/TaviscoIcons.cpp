/*
 * Draws both window icons with QPainter instead of loading image files. PaintTaviscoIcon draws the
 * base picture, SpectrumPixmap renders it antialiased onto a transparent square, and BusyPixmap
 * paints an hourglass over that result. Each icon bundles 16, 32 and 48 pixel renderings.
 */
#include "batch/TaviscoIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

void PaintTaviscoIcon(QPainter& painter, int nSize)
{
    // The half-pixel inset puts the 1-pixel border on whole pixels: for nSize 16 the rectangle
    // runs from 0.5 to 15.5.
    const QRectF square(0.5, 0.5, nSize - 1.0, nSize - 1.0);
    QRadialGradient glow(square.center(), nSize / 2.0);
    glow.setColorAt(0.0, QColor(0xFF, 0xF4, 0xC0));
    glow.setColorAt(0.25, QColor(0xFF, 0x80, 0x40));
    glow.setColorAt(1.0, QColor(0x10, 0x18, 0x40));
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    painter.setBrush(glow);
    painter.drawRoundedRect(square, nSize / 8.0, nSize / 8.0);
    // The axes of a centred spectrum.
    painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF, 0x90), nSize / 32.0 + 0.5));
    painter.drawLine(QPointF(square.center().x(), square.top() + 2), QPointF(square.center().x(), square.bottom() - 2));
    painter.drawLine(QPointF(square.left() + 2, square.center().y()), QPointF(square.right() - 2, square.center().y()));
}

namespace {

QPixmap SpectrumPixmap(int nSize)
{
    QPixmap pixmap(nSize, nSize);
    // Without this fill, the area outside the rounded corners would hold whatever the new pixmap
    // contained.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    PaintTaviscoIcon(painter, nSize);
    return pixmap;
}

QPixmap BusyPixmap(int nSize)
{
    QPixmap pixmap = SpectrumPixmap(nSize);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = nSize;
    QPainterPath glass;
    // Two triangles meet at (0.70s, 0.70s) in the lower right; at size 32 the hourglass spans x
    // 14.4 to 30.4 and y 12.8 to 31.36.
    glass.moveTo(0.45 * s, 0.40 * s);
    glass.lineTo(0.95 * s, 0.40 * s);
    glass.lineTo(0.70 * s, 0.70 * s);
    glass.lineTo(0.95 * s, 0.98 * s);
    glass.lineTo(0.45 * s, 0.98 * s);
    glass.lineTo(0.70 * s, 0.70 * s);
    glass.closeSubpath();
    painter.setPen(QPen(Qt::black, s / 24.0 + 0.5));
    painter.setBrush(QColor(0xFF, 0xD0, 0x20));
    painter.drawPath(glass);
    return pixmap;
}

} // namespace

QIcon MakeTaviscoIcon()
{
    QIcon icon;
    // Each size is drawn separately, so small icons are never scaled down from a large one.
    for (int size : {16, 32, 48})
        icon.addPixmap(SpectrumPixmap(size));
    return icon;
}

QIcon MakeTaviscoBusyIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(BusyPixmap(size));
    return icon;
}
