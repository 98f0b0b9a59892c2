/*
 * Draws the picture of each named command with vector shapes in a 32 x 32 unit square, so one
 * drawing serves both a pixmap icon and a scaled painter. A table built on first use maps each
 * name to a drawing: either its own lambda or a shared helper (a page, letters, an arrow, a
 * magnifier, a landscape, a spectrum, a printer) that several drawings combine. PaintCommandIcon
 * looks a name up and paints with the caller's painter, and MakeCommandIcon paints into a
 * transparent antialiased pixmap. Helpers set the pen, brush and font on the painter and leave
 * them set, so a drawing sets what it needs before it paints.
 */
#include "app/CommandIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>
#include <map>

namespace {
using Draw = std::function<void(QPainter&)>;

// A sheet with its top-right corner folded: the top edge stops at x = 20, a diagonal runs to (26,
// 9), and the outline closes down the left side at x = 7.
void Page(QPainter& p, const QColor& fill)
{
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(fill);
    QPainterPath path;
    path.moveTo(7, 3);
    path.lineTo(20, 3);
    path.lineTo(26, 9);
    path.lineTo(26, 29);
    path.lineTo(7, 29);
    path.closeSubpath();
    p.drawPath(path);
}

// Centres the text in the whole 32 x 32 square in a bold font of nPixel pixels; the font and pen
// stay set on the painter afterwards.
void Letters(QPainter& p, const QString& text, const QColor& colour, int nPixel = 13)
{
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(nPixel);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, text);
}

// A curved arrow: with bLeft it bends from the lower right up and over to a head pointing left at
// (7, 14); the other branch mirrors every x about 16, so 26 becomes 6, 8 becomes 24 and the head's
// tip 7 becomes 25.
void Arrow(QPainter& p, bool bLeft)
{
    p.setPen(QPen(QColor(30, 90, 180), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    if (bLeft) {
        path.moveTo(26, 24);
        path.cubicTo(26, 10, 16, 10, 8, 14);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(7, 14), QPointF(13, 19)}));
    } else {
        path.moveTo(6, 24);
        path.cubicTo(6, 10, 16, 10, 24, 14);
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(20, 8), QPointF(25, 14), QPointF(19, 19)}));
    }
}

// A lens 17 units wide at (4, 4), with a handle toward the square's lower-right corner; sign is
// centred in the lens, whose centre is (12.5, 12.5), and an empty sign leaves the lens plain.
void Magnifier(QPainter& p, const QString& sign)
{
    p.setPen(QPen(QColor(50, 50, 50), 2.5));
    p.setBrush(QColor(220, 235, 255));
    p.drawEllipse(QRectF(4, 4, 17, 17));
    p.setPen(QPen(QColor(120, 80, 30), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(19, 19), QPointF(28, 28));
    p.setPen(QColor(20, 20, 20));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(11);
    p.setFont(font);
    p.drawText(QRectF(4, 4, 17, 17), Qt::AlignCenter, sign);
}

// Sky, then hills, then sun, each painted over the one before; the hills' base at y = 25 stays
// inside the frame, which ends at y = 26.
void Landscape(QPainter& p)
{
    p.setPen(QPen(QColor(50, 50, 50), 1.5));
    p.setBrush(QColor(170, 210, 250));
    p.drawRect(QRectF(3, 6, 26, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 150, 60));
    p.drawPolygon(QPolygonF({QPointF(4, 25), QPointF(13, 13), QPointF(19, 20), QPointF(23, 16), QPointF(28, 25)}));
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QRectF(20, 8, 5, 5));
}

// Five ellipses from r = 9 down to 1, so each smaller one lies over the larger; level = 255 - r *
// 22 rises toward the centre, from 57 at r = 9 to 233 at r = 1, always with full blue, and each
// ellipse is 0.8 times as tall as it is wide.
void Spectrum(QPainter& p)
{
    p.setPen(QPen(QColor(50, 50, 50), 1.5));
    p.setBrush(QColor(10, 10, 30));
    p.drawRect(QRectF(3, 6, 26, 20));
    for (int r = 9; r >= 1; r -= 2) {
        const int level = 255 - r * 22;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(level, level, 255));
        p.drawEllipse(QPointF(16, 16), r, r * 0.8);
    }
}

// Input sheet, body and output sheet are painted in that order, so the body (from y = 12) hides
// the bottom of the input sheet (4 to 14) and the output sheet lies over the body's lower edge;
// bNetwork adds a green dot at the lower-right corner.
void Printer(QPainter& p, bool bNetwork)
{
    p.setPen(QPen(QColor(50, 50, 50), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 4, 14, 10));
    p.setBrush(QColor(190, 190, 190));
    p.drawRoundedRect(QRectF(4, 12, 24, 11), 2, 2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 20, 14, 8));
    if (bNetwork) {
        p.setBrush(QColor(40, 140, 60));
        p.drawEllipse(QRectF(21, 21, 9, 9));
    }
}

// Built once, on the first call, and kept for the rest of the program; a function-local static is
// initialised only once, even when it is first reached from several threads. Lookups match the
// exact name.
const std::map<QString, Draw>& Painters()
{
    static const std::map<QString, Draw> painters = {
        {"open",
         [](QPainter& p) {
             p.setPen(QPen(QColor(120, 90, 20), 1.5));
             p.setBrush(QColor(240, 200, 90));
             p.drawRect(QRectF(3, 9, 24, 18));
             p.setBrush(QColor(250, 220, 120));
             p.drawPolygon(QPolygonF({QPointF(3, 27), QPointF(9, 15), QPointF(30, 15), QPointF(27, 27)}));
         }},
        {"save",
         [](QPainter& p) {
             p.setPen(QPen(QColor(30, 30, 80), 1.5));
             p.setBrush(QColor(60, 90, 170));
             p.drawRect(QRectF(4, 4, 24, 24));
             p.setBrush(Qt::white);
             p.drawRect(QRectF(9, 4, 14, 9));
             p.setBrush(QColor(200, 200, 200));
             p.drawRect(QRectF(8, 18, 16, 10));
         }},
        {"revert",
         [](QPainter& p) {
             Page(p, Qt::white);
             Arrow(p, true);
         }},
        {"print", [](QPainter& p) { Printer(p, false); }},
        {"dicomprint", [](QPainter& p) { Printer(p, true); }},
        {"sendarchive",
         [](QPainter& p) {
             // A stack of disks with an arrow into it: an archive that takes the image.
             p.setPen(QPen(QColor(40, 60, 90), 1.5));
             p.setBrush(QColor(170, 190, 220));
             // Disks are drawn from the bottom one (i = 2, y = 22) upward, so the top disk at y =
             // 12 is painted last and shows whole, with each lower disk peeking out 5 units below
             // the one above it.
             for (int i = 2; i >= 0; --i)
                 p.drawEllipse(QRectF(4, 12 + 5 * i, 24, 8));
             // The shaft and both head strokes end at (16, 12), the top disk's upper edge, so the
             // arrow points down into the stack.
             p.setPen(QPen(QColor(40, 140, 60), 3));
             p.drawLine(QPointF(16, 2), QPointF(16, 12));
             p.drawLine(QPointF(11, 7), QPointF(16, 12));
             p.drawLine(QPointF(21, 7), QPointF(16, 12));
         }},
        {"printersetup",
         [](QPainter& p) {
             Printer(p, true);
             Letters(p, "*", QColor(200, 0, 0), 16);
         }},
        {"undo", [](QPainter& p) { Arrow(p, true); }},
        {"redo", [](QPainter& p) { Arrow(p, false); }},
        {"copy",
         [](QPainter& p) {
             // The second translate adds to the first, so the back page is offset by (-3, -1) and
             // the front page, drawn last and on top, by (3, 2).
             p.translate(-3, -1);
             Page(p, QColor(230, 230, 230));
             p.translate(6, 3);
             Page(p, Qt::white);
         }},
        {"actualsize", [](QPainter& p) { Magnifier(p, "1:1"); }},
        {"fit",
         [](QPainter& p) {
             p.setPen(QPen(QColor(50, 50, 50), 2));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(4, 4, 24, 24));
             p.setBrush(QColor(120, 170, 230));
             p.drawRect(QRectF(9, 9, 14, 14));
         }},
        {"pan",
         [](QPainter& p) {
             p.setPen(QPen(QColor(120, 80, 40), 1.5));
             p.setBrush(QColor(250, 215, 170));
             // Four fingers 4.5 units apart, starting at x = 8; the outer two (i = 0 and 3) start
             // 3 units lower, at y = 7, and the palm drawn after them covers their lower ends from
             // y = 14.
             for (int i = 0; i < 4; ++i)
                 p.drawRoundedRect(QRectF(8 + i * 4.5, 4 + (i == 0 || i == 3 ? 3 : 0), 4, 14), 2, 2);
             p.drawRoundedRect(QRectF(8, 14, 18, 14), 5, 5);
         }},
        {"level",
         [](QPainter& p) {
             // The gradient runs from x = 4 to x = 28, the rectangle's own left and right edges,
             // so black and white fall exactly on its sides.
             QLinearGradient gradient(4, 0, 28, 0);
             gradient.setColorAt(0, Qt::black);
             gradient.setColorAt(1, Qt::white);
             p.setPen(QPen(QColor(50, 50, 50), 1.5));
             p.setBrush(gradient);
             p.drawRect(QRectF(4, 8, 24, 16));
         }},
        {"brush",
         [](QPainter& p) {
             p.setPen(QPen(QColor(120, 80, 30), 4, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(26, 5), QPointF(14, 17));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(200, 30, 30));
             p.drawEllipse(QRectF(5, 17, 11, 11));
         }},
        {"zoominout", [](QPainter& p) { Magnifier(p, "\u00B1"); }},
        {"zoomwindow",
         [](QPainter& p) {
             // With an empty sign the lens stays clear for the dashed rectangle, which spans 8 to
             // 17 and so sits around the lens centre at 12.5.
             Magnifier(p, "");
             p.setPen(QPen(QColor(200, 0, 0), 1.5, Qt::DashLine));
             p.setBrush(Qt::NoBrush);
             p.drawRect(QRectF(8, 8, 9, 9));
         }},
        {"dynzoom", [](QPainter& p) { Magnifier(p, "\u2195"); }},
        {"selrect",
         [](QPainter& p) {
             p.setPen(QPen(QColor(20, 20, 20), 2, Qt::DashLine));
             p.setBrush(QColor(255, 255, 255, 190)); // seen on dark toolbars too
             p.drawRect(QRectF(5, 8, 22, 16));
         }},
        {"selellipse",
         [](QPainter& p) {
             p.setPen(QPen(QColor(20, 20, 20), 2, Qt::DashLine));
             p.setBrush(QColor(255, 255, 255, 190)); // seen on dark toolbars too
             p.drawEllipse(QRectF(4, 7, 24, 18));
         }},
        {"freehand",
         [](QPainter& p) {
             p.setPen(QPen(QColor(20, 20, 20), 2, Qt::DashLine));
             p.setBrush(QColor(255, 255, 255, 190)); // seen on dark toolbars too
             QPainterPath path;
             path.moveTo(6, 18);
             // The three cubics end back at the starting point (6, 18), so the outline is closed
             // and the fill covers the whole loop without closeSubpath.
             path.cubicTo(2, 4, 20, 2, 26, 10);
             path.cubicTo(31, 18, 22, 30, 14, 26);
             path.cubicTo(10, 24, 9, 21, 6, 18);
             p.drawPath(path);
         }},
        {"imagewindow", Landscape},
        {"spectrumwindow", Spectrum},
        {"manual",
         [](QPainter& p) {
             Page(p, QColor(255, 250, 220));
             Letters(p, "?", QColor(30, 60, 160), 16);
         }},
        {"about",
         [](QPainter& p) {
             // The circle has no outline; Letters then sets a white pen, so the letter shows
             // against the blue.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(30, 90, 180));
             p.drawEllipse(QRectF(3, 3, 26, 26));
             Letters(p, "i", Qt::white, 20);
         }},
        {"mail",
         [](QPainter& p) {
             p.setPen(QPen(QColor(60, 60, 60), 1.5));
             p.setBrush(Qt::white);
             p.drawRect(QRectF(3, 8, 26, 17));
             p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(16, 18), QPointF(29, 8)}));
         }},
        {"web",
         [](QPainter& p) {
             p.setPen(QPen(QColor(20, 80, 160), 1.5));
             p.setBrush(QColor(170, 210, 250));
             p.drawEllipse(QRectF(4, 4, 24, 24));
             p.setBrush(Qt::NoBrush);
             // The narrower ellipse and the horizontal line through the centre draw a meridian and
             // the equator over the globe.
             p.drawEllipse(QRectF(11, 4, 10, 24));
             p.drawLine(QPointF(4, 16), QPointF(28, 16));
         }},
        {"app",
         [](QPainter& p) {
             Spectrum(p);
             Letters(p, "F", QColor(255, 140, 0), 16);
         }},
    };
    return painters;
}
} // namespace

// Looks the name up once and calls its drawing with the painter as the caller set it up, so any
// transform, scale or render hint applies; an unknown name leaves the painter untouched.
bool PaintCommandIcon(QPainter& painter, const QString& strName)
{
    const auto it = Painters().find(strName);
    if (it == Painters().end())
        return false;
    it->second(painter);
    return true;
}

QIcon MakeCommandIcon(const QString& strName)
{
    // An unknown name returns a null icon before any pixmap is made, rather than a blank 32 x 32
    // picture.
    if (Painters().find(strName) == Painters().end())
        return {};
    QPixmap pixmap(32, 32);
    // A new pixmap's contents are undefined, so it is cleared to transparent to make the icon's
    // background see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Antialiasing is set only here; PaintCommandIcon leaves render hints to its caller.
    painter.setRenderHint(QPainter::Antialiasing);
    PaintCommandIcon(painter, strName);
    // The painter has to be done with the pixmap before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}
