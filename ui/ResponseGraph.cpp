/*
 * Paints a gain curve for gains 0 to 1 over 0 to 100 percent of the maximum frequency: background,
 * centred title, axes with labels, a dotted grid, the curve, and dotted guides at each marked
 * cut-off. ResponsePlotFor fixes the plot area from the font heights and widths, and ResponsePlot
 * maps sample indices and gains to pixels. The painter's state is saved at the start and restored
 * at the end.
 */
#include "ui/ResponseGraph.h"

#include "ui/CFilterDesign.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

const QColor kBackground(255, 255, 220);
const QColor kAxis(164, 0, 0);
const QColor kCurve(0, 0, 164);

QFont GraphFont(int nPixelHeight)
{
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(nPixelHeight);
    font.setWeight(QFont::Normal);
    return font;
}

QFont TitleFont()
{
    return GraphFont(12);
}

QFont LabelFont()
{
    return GraphFont(10);
}

QPen SolidPen(const QColor& colour, int nWidth)
{
    QPen pen(colour, nWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

QPen DottedPen(const QColor& colour)
{
    QPen pen(colour, 1, Qt::CustomDashLine, Qt::FlatCap);
    pen.setDashPattern({3, 3});
    return pen;
}

/// Truncation toward zero of v + 0.5.
int Round(double v)
{
    return static_cast<int>(v + 0.5);
}

/// A rectangle given by its edges, right and bottom exclusive.
QRect Edges(int left, int top, int right, int bottom)
{
    // Negative sizes become 0; Edges(10, 0, 5, 8) gives a rectangle 0 pixels wide.
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

/// The plot geometry: the gain axis at x0, the end of the frequency axis at x1, gain 0 at yb and
/// gain 1 at yt.
struct ResponsePlot
{
    int x0 = 0, x1 = 0, yb = 0, yt = 0;
    int ph() const { return yb - yt; }
    /// The x of curve sample j (0 .. 99): the samples spread over the whole axis.
    int SampleX(int j) const;
    /// The y of gain g.
    int GainY(double g) const;
};

int ResponsePlot::SampleX(int j) const
{
    // With x0 = 40 and x1 = 380, s = 340 / 99 ≈ 3.434, so sample 50 lands at 40 + Round(171.7) =
    // 212.
    const double s = (x1 - x0) / 99.0;
    return x0 + Round(j * s);
}

int ResponsePlot::GainY(double g) const
{
    // With yb = 150, ph = 100 and gain 0.707, the result is 150 - Round(70.7) = 79. A gain above 1
    // lands above yt.
    return yb - Round(ph() * g);
}

ResponsePlot ResponsePlotFor(const QPainter& dc, int w, int h)
{
    const int th = QFontMetrics(TitleFont(), dc.device()).height();
    const QFontMetrics labels(LabelFont(), dc.device());
    const int lw = labels.horizontalAdvance(QStringLiteral("0.0000"));
    const int lh = labels.height();
    ResponsePlot plot;
    // The left margin is the width of "0.0000"; the right margin is half of it, room for the
    // centred last frequency label.
    plot.x0 = lw;
    plot.x1 = w - lw / 2;
    plot.yb = h - 2 * lh;
    // The gain-1 line sits 25 pixels below the title height, and the title itself starts at y =
    // 10.
    plot.yt = th + 25;
    return plot;
}

} // namespace

void DrawResponseGraph(QPainter& dc, int w, int h, const QString& strTitle, const double* pProfile,
                       std::span<const int> markers)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing, false);
    dc.fillRect(0, 0, w, h, kBackground);

    const ResponsePlot plot = ResponsePlotFor(dc, w, h);
    const int x0 = plot.x0, x1 = plot.x1, yb = plot.yb, yt = plot.yt, ph = plot.ph();

    // The text colour stays for every label after the title.
    dc.setPen(kAxis);
    dc.setFont(TitleFont());
    const int th = dc.fontMetrics().height();
    dc.drawText(Edges(0, 10, w, th + 10), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, strTitle);

    dc.setFont(LabelFont());
    const QFontMetrics labels = dc.fontMetrics();
    const int lh = labels.height();

    dc.setPen(SolidPen(kAxis, 2));
    dc.drawLine(x0, yb, x1, yb);
    // The gain axis starts at th + 20, 5 pixels above the gain-1 line.
    dc.drawLine(x0, th + 20, x0, yb);

    // With yt = 60 and yb = 160, ph is 100 and the lines fall at 60, 85, 110, 135 and 160.
    const int gainY[5] = {yt, yt + ph / 4, yt + ph / 2, yt + 3 * ph / 4, yb};
    const char* const gainText[5] = {"1.00", "0.75", "0.50", "0.25", "0.00"};
    for (int i = 0; i < 5; ++i) {
        const int y = gainY[i];
        dc.setPen(SolidPen(kAxis, 1));
        dc.drawLine(x0 - 5, y, x0, y);
        dc.setPen(kAxis);
        dc.drawText(Edges(0, y - lh / 2, x0 - 7, y - lh / 2 + lh), Qt::AlignRight | Qt::AlignTop,
                    QString::fromLatin1(gainText[i]));
    }
    dc.setPen(DottedPen(kAxis));
    // Only four lines, since the fifth, gain 0, is the frequency axis.
    for (int i = 0; i < 4; ++i)
        dc.drawLine(x0, gainY[i], x1, gainY[i]);

    int xs[11];
    for (int i = 0; i <= 10; ++i) {
        // With x0 = 40 and x1 = 380, xs[5] = 40 + Round(170) = 210.
        xs[i] = x0 + Round(i * (x1 - x0) / 10.0);
        dc.drawLine(xs[i], yt, xs[i], yb);
    }
    for (int i = 0; i <= 10; ++i) {
        const QString text = QString::number(10 * i);
        const int sw = labels.horizontalAdvance(text);
        const int sh = labels.height();
        dc.setPen(kAxis);
        // The labels sit on the bottom edge, 5 pixels up, centred on their grid line.
        dc.drawText(Edges(xs[i] - sw / 2 - 1, h - sh - 5, xs[i] + sw / 2 + 1, h), Qt::AlignHCenter | Qt::AlignTop,
                    text);
        dc.setPen(SolidPen(kAxis, 1));
        dc.drawLine(xs[i], yb, xs[i], yb + 5);
    }

    if (pProfile) {
        const QPen curvePen = SolidPen(kCurve, 2);
        dc.setPen(curvePen);
        // gain(k) reads sample kProfileCentre + k, the gain at k percent.
        const auto gain = [pProfile](int k) { return pProfile[kProfileCentre + k]; };
        // Each pass draws the segment that ends at sample j, so j from 1 to 99 covers samples 0 to
        // 99.
        for (int j = 1; j <= 99; ++j) {
            const int xa = plot.SampleX(j - 1), ya = plot.GainY(gain(j - 1));
            const int xj = plot.SampleX(j), yj = plot.GainY(gain(j));
            dc.drawLine(xa, ya, xj, yj);
            // Markers match only j from 1 to 99, so a cut-off of 0, or of 100 and above, gets no
            // guide.
            if (std::find(markers.begin(), markers.end(), j) != markers.end()) {
                // The dotted pen is used only for the two guide lines; the curve pen is then set
                // again.
                dc.setPen(DottedPen(kCurve));
                dc.drawLine(xj, yj, xj, yb);
                dc.drawLine(x0, yj, xj, yj);
                dc.setPen(curvePen);
            }
        }
    }
    dc.restore();
}
