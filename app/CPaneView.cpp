#include "app/CPaneView.h"

#include "app/CommandIds.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

QColor ColorRef(unsigned colorRef)
{
    return QColor(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}

namespace {
QRect ToQRect(const RECT& rc)
{
    return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

/// A one-pixel frame just inside the rectangle's edges.
void FrameRect(QPainter& painter, const RECT& rc, const QColor& colour)
{
    const int width = rc.right - rc.left;
    const int height = rc.bottom - rc.top;
    if (width <= 0 || height <= 0)
        return;
    painter.fillRect(rc.left, rc.top, width, 1, colour);
    painter.fillRect(rc.left, rc.bottom - 1, width, 1, colour);
    painter.fillRect(rc.left, rc.top, 1, height, colour);
    painter.fillRect(rc.right - 1, rc.top, 1, height, colour);
}
} // namespace

CPaneView::CPaneView(CFremoraDoc& doc, QWidget* pParent) : CView(doc, pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    // Moves without a button publish the status-bar values.
    setMouseTracking(true);
    m_fontCaption = QFont(QStringLiteral("Verdana"));
    m_fontCaption.setPixelSize(12);
    m_fontCaption.setWeight(QFont::Normal);
    const QFontMetrics metrics(m_fontCaption);
    m_sizeCaption = SIZE{metrics.horizontalAdvance(QStringLiteral("Original")), metrics.height()};
}

CPaneView::~CPaneView()
{
    delete m_pRgnDisplay;
}

void CPaneView::Invalidate(bool)
{
    Repaint();
    // The picture under a resting mouse may have changed (another frame, an undone step, a
    // final image): its value changes with it, not only once the mouse moves.
    PublishStatusAgain();
}

void CPaneView::Repaint()
{
    m_bPanesStale = true;
    update();
}

RECT CPaneView::PaneArea() const
{
    return RECT{0, CaptionHeight() + 6, width(), height()};
}

void CPaneView::ScrollPane(int i, int dx, int dy)
{
    m_bZoomAuto = false;
    m_layout.ScrollPane(i, dx, dy);
    Repaint();
}

void CPaneView::CenterOnImagePoint(POINT pt)
{
    m_bZoomAuto = false;
    m_layout.CenterOnImagePoint(pt);
    Repaint();
}

void CPaneView::ZoomToWindowRect()
{
    if (!m_layout.Pane(m_nActivePane)) {
        Repaint();
        return;
    }
    double z = 1.0;
    POINT centre{};
    if (!m_layout.ZoomWindowTarget(m_nActivePane, m_rcZoomWindow, &z, &centre)) {
        Repaint();
        return;
    }
    ApplyZoom(m_nActivePane, z, false);
    CenterOnImagePoint(centre);
}

void CPaneView::StartOutlineTimer()
{
    m_timerOutline.start(kSelectionOutlineTimerMs, this);
}

void CPaneView::StartZoomWindowTimer()
{
    m_timerZoomWindow.start(kZoomWindowTimerMs, this);
}

void CPaneView::StopZoomWindowTimer()
{
    m_timerZoomWindow.stop();
}

void CPaneView::OnTimer(int nIDEvent)
{
    if (!isVisible() || m_bDynamicZoom)
        return;
    if (nIDEvent == TIMER_ZOOM_WINDOW) {
        if (HasOverlayBuffers()) {
            m_nAntsPhase = (m_nAntsPhase + 1) % 12;
            update();
        }
        return;
    }
    if (SelectionEmpty()) {
        m_timerOutline.stop();
        return;
    }
    m_nAntsPhase = (m_nAntsPhase + 1) % 12;
    update();
}

void CPaneView::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_timerZoomWindow.timerId())
        OnTimer(TIMER_ZOOM_WINDOW);
    else if (pEvent->timerId() == m_timerOutline.timerId())
        OnTimer(TIMER_SELECTION_OUTLINE);
    else
        CView::timerEvent(pEvent);
}

void CPaneView::OnDeselect()
{
    RECT empty{};
    m_rgnSelection.SetRectangle(&empty);
    DeleteDisplayCopy();
    Repaint();
}

void CPaneView::OnInvertSelection()
{
    m_rgnSelection.Invert();
    DeleteDisplayCopy();
    if (m_rgnSelection.m_nPoints != 0)
        StartOutlineTimer();
}

void CPaneView::DeleteDisplayCopy()
{
    delete m_pRgnDisplay;
    m_pRgnDisplay = nullptr;
    update();
}

bool CPaneView::OutlineHidden() const
{
    return m_bPanning || m_bZoomWindow || m_bDynamicZoom;
}

void CPaneView::DrawOverlay(QPainter& painter)
{
    DrawSelectionOutline(painter);
}

void CPaneView::DrawFrames(QPainter& painter) const
{
    const QColor strip = ColorRef(kCaptionStrip);
    const int h = CaptionHeight();
    for (const CViewPane* pPane : m_layout.m_vPanes) {
        RECT rc = pPane->m_rcPane;
        rc.top -= h + 6;
        FrameRect(painter, rc, strip);
        rc = RECT{rc.left + 1, rc.top + 1, rc.right - 1, rc.bottom - 1};
        FrameRect(painter, rc, strip);
        if (rc.right > rc.left)
            painter.fillRect(rc.left, rc.top, rc.right - rc.left, h + 6, strip);
    }
}

RECT CPaneView::CaptionRect(const CViewPane& pane) const
{
    return RECT{pane.m_rcPane.left, pane.m_rcPane.top - CaptionHeight() - 2, pane.m_rcPane.right, pane.m_rcPane.top};
}

void CPaneView::DrawCaption(QPainter& painter, const RECT& rcText, const QString& strText) const
{
    painter.setFont(m_fontCaption);
    painter.setPen(Qt::white);
    // Centred across, from the top down; text taller than the strip may run past its bottom.
    QRect rc = ToQRect(rcText);
    rc.setHeight(std::max(rc.height(), CaptionHeight()));
    painter.drawText(rc, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, strText);
}

namespace {
/// One axis of a picture's drawing: the picture pixels [s0, s0 + count) of the shown part that
/// exist, and where they go at the zoom's scale, picture pixel srcLo lying at client dstLo (as
/// the conversions of client points take it).
struct DrawAxis
{
    int s0 = 0, count = 0, t0 = 0, length = 0;
};

/// v rounded to the nearest int, held inside the int range (not a number gives 0).
int RoundedInt(double v)
{
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(std::lround(v));
}

DrawAxis PictureAxis(LONG srcLo, LONG srcHi, int n, LONG dstLo, double z)
{
    DrawAxis axis;
    const long long first = std::max<long long>(srcLo, 0);
    const long long last = std::min<long long>(srcHi, static_cast<long long>(n) - 1);
    if (last < first)
        return axis;
    axis.s0 = static_cast<int>(first);
    axis.count = static_cast<int>(last - first + 1);
    axis.t0 = RoundedInt(static_cast<double>(first - srcLo) * z + dstLo);
    // However small the zoom, the part shown takes at least one screen pixel.
    axis.length = std::max(RoundedInt(axis.count * z), 1);
    return axis;
}
} // namespace

void CPaneView::DrawPicture(QPainter& painter, const QImage* pPicture, const CViewPane& pane)
{
    if (!pPicture || pPicture->isNull())
        return;
    const RECT& src = pane.m_rcSource;
    const RECT& dst = pane.m_rcDest;
    const double z = pane.Zoom();
    if (!std::isfinite(z) || z <= 0.0 || dst.right <= dst.left || dst.bottom <= dst.top)
        return;
    // One screen pixel per picture pixel at zoom 1: the shown part keeps the zoom's scale, and
    // whatever of it the destination cannot hold is clipped, never squeezed.
    const DrawAxis x = PictureAxis(src.left, src.right, pPicture->width(), dst.left, z);
    const DrawAxis y = PictureAxis(src.top, src.bottom, pPicture->height(), dst.top, z);
    if (x.count <= 0 || y.count <= 0 || x.length <= 0 || y.length <= 0)
        return;
    painter.save();
    painter.setClipRect(ToQRect(dst), Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(x.t0, y.t0, x.length, y.length), *pPicture, QRect(x.s0, y.s0, x.count, y.count));
    painter.restore();
}

void CPaneView::DrawSelectionOutline(QPainter& painter)
{
    if (OutlineHidden() || m_rgnSelection.m_nPoints == 0)
        return;
    std::vector<QPoint> white;
    std::vector<QPoint> black;
    for (const CViewPane* pPane : m_layout.m_vPanes) {
        const double z = pPane->Zoom();
        if (!m_pRgnDisplay || m_pRgnDisplay->m_dZoom != z) {
            delete m_pRgnDisplay;
            m_pRgnDisplay = m_rgnSelection.Clone();
            if (!m_pRgnDisplay)
                return;
            m_pRgnDisplay->SetZoom(z);
        }
        white.clear();
        black.clear();
        const int offsetX = pPane->m_rcDest.left - static_cast<int>(pPane->m_rcSource.left * z);
        const int offsetY = pPane->m_rcDest.top - static_cast<int>(pPane->m_rcSource.top * z);
        const QRect clip = ToQRect(pPane->m_rcPane);
        for (int k = 0; k < m_pRgnDisplay->m_nPoints; ++k) {
            const POINT& pt = m_pRgnDisplay->m_pPoints[k];
            const long long x = static_cast<long long>(offsetX) + pt.x;
            const long long y = static_cast<long long>(offsetY) + pt.y;
            if (x < clip.left() || x > clip.right() || y < clip.top() || y > clip.bottom())
                continue;
            const long long phase = ((x + y + 6 - m_nAntsPhase) % 12 + 12) % 12;
            (phase < 6 ? white : black).emplace_back(int(x), int(y));
        }
        painter.setPen(Qt::white);
        painter.drawPoints(white.data(), int(white.size()));
        painter.setPen(Qt::black);
        painter.drawPoints(black.data(), int(black.size()));
    }
}

const QImage& CPaneView::PanesImage()
{
    if (m_bPanesStale || m_imgPanes.size() != size()) {
        m_imgPanes = QImage(size(), QImage::Format_RGB32);
        if (!m_imgPanes.isNull()) {
            m_imgPanes.fill(ColorRef(kViewBackground));
            QPainter painter(&m_imgPanes);
            DrawPanes(painter);
        }
        m_bPanesStale = m_imgPanes.isNull();
    }
    return m_imgPanes;
}

void CPaneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (SnapshotShown())
        painter.drawImage(0, 0, m_imgSnapshot);
    else {
        const QImage& panes = PanesImage();
        if (panes.isNull()) {
            // No memory for the cached panes: draw them straight onto the screen.
            painter.fillRect(rect(), ColorRef(kViewBackground));
            DrawPanes(painter);
        } else
            painter.drawImage(0, 0, panes);
        DrawOverlay(painter);
    }
    DrawDrag(painter);
}

void CPaneView::resizeEvent(QResizeEvent* pEvent)
{
    CView::resizeEvent(pEvent);
    const bool bArranged = m_layout.Resize(PaneArea(), &m_rcLastClient);
    // The zoom chosen for the picture follows the view's size until the picture is zoomed or
    // scrolled: a window that reaches its final size only after the file was opened (a
    // maximised start, where the window manager sizes the window later) shows it fitted to
    // that size.
    if (isVisible() && (m_bZoomPending || (bArranged && m_bZoomAuto))) {
        m_bZoomPending = false;
        ChooseZoom();
    }
    Repaint();
}

void CPaneView::showEvent(QShowEvent* pEvent)
{
    CView::showEvent(pEvent);
    // A tab page is shown before its tab widget gives it its size; choose once the layouts
    // have run (or at the resize they cause, whichever comes first).
    if (m_bZoomPending)
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_bZoomPending && isVisible()) {
                    m_bZoomPending = false;
                    ChooseZoom();
                }
            },
            Qt::QueuedConnection);
}

void CPaneView::ChooseZoomNowAndWhenShown()
{
    m_bZoomPending = !isVisible();
    m_bZoomAuto = true;
    ChooseZoom();
}

void CPaneView::UserZoom(int i, double z)
{
    m_bZoomAuto = false;
    ApplyZoom(i, z, true);
}

double CPaneView::ActiveZoom() const
{
    const CViewPane* pPane = m_layout.Pane(m_nActivePane);
    return pPane ? pPane->Zoom() : 1.0;
}

void CPaneView::OnZoomFit(double (CPaneLayout::*fit)(int) const)
{
    // Each pane's fit in turn; the panes share their picture size, so the last one stays.
    for (int i = 0; i < m_layout.PaneCount(); ++i)
        UserZoom(i, (m_layout.*fit)(i));
}

void CPaneView::RegisterZoomCommands()
{
    using namespace cmd;
    OnCommand(kZoomActualSize, [this] { UserZoom(m_nActivePane, 1.0); });
    OnCommand(kZoomIn, [this] { UserZoom(m_nActivePane, LimitZoom(ActiveZoom() + 0.2)); });
    OnCommand(kZoomOut, [this] { UserZoom(m_nActivePane, LimitZoom(ActiveZoom() - 0.2)); });
    OnCommand(kZoomFitOnScreen, [this] { OnZoomFit(&CPaneLayout::GetFitZoom); });
    OnCommand(kZoomFitWidth, [this] { OnZoomFit(&CPaneLayout::GetFitWidthZoom); });
    OnCommand(kZoomFitHeight, [this] { OnZoomFit(&CPaneLayout::GetFitHeightZoom); });
    OnUpdateRange(kZoomActualSize, kZoomFitHeight, [this](CCmdUI& ui) { ui.Enable(ZoomEnabled()); });
}
