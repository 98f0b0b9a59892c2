// The mouse tools both views share: dispatch of the left button, the status-bar values, pan, the
// zoom tools, the selection tools and what their drags draw over the view.
#include "app/CPaneView.h"

#include "app/CFremoraApp.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {
/// The rectangle spanned by two points, left <= right and top <= bottom.
RECT Ordered(POINT a, POINT b)
{
    return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

POINT EventPoint(const QMouseEvent* pEvent)
{
    // position() is fractional; toPoint rounds it to the nearest client pixel.
    const QPoint pt = pEvent->position().toPoint();
    return POINT{pt.x(), pt.y()};
}

UINT EventFlags(const QMouseEvent* pEvent)
{
    // Qt's buttons() is the state after the event. A release therefore no longer carries
    // MK_LBUTTON, and only the left button maps to a flag.
    UINT nFlags = 0;
    if (pEvent->buttons() & Qt::LeftButton)
        nFlags |= MK_LBUTTON;
    if (pEvent->modifiers() & Qt::ShiftModifier)
        nFlags |= MK_SHIFT;
    if (pEvent->modifiers() & Qt::ControlModifier)
        nFlags |= MK_CONTROL;
    return nFlags;
}

// Example: Shift with Ctrl gives COMBINE_INTERSECT, Shift alone COMBINE_ADD, Ctrl alone
// COMBINE_SUBTRACT, and no key COMBINE_NEW.
BYTE CombineModeFromKeys(UINT nFlags)
{
    const bool bShift = nFlags & MK_SHIFT;
    const bool bControl = nFlags & MK_CONTROL;
    if (bShift && bControl)
        return COMBINE_INTERSECT;
    if (bShift)
        return COMBINE_ADD;
    if (bControl)
        return COMBINE_SUBTRACT;
    return COMBINE_NEW;
}

/// A horizontal or vertical run of pixels inverted, as a NOT raster operation draws it.
void InvertRun(QPainter& painter, int x, int y, int width, int height)
{
    // Under RasterOp_NotDestination the fill colour is ignored and the pixels are inverted. A zero
    // or negative extent draws nothing.
    if (width > 0 && height > 0)
        painter.fillRect(x, y, width, height, Qt::black);
}

/// The closed outline through the four corners, each segment without its end pixel, so every
/// pixel of a proper rectangle is inverted once.
void InvertRectOutline(QPainter& painter, const RECT& rc)
{
    // For rc (10, 10, 20, 15) the runs are: the top row x 10..19, the right column y 10..14 at x
    // 20, the bottom row x 11..20 at y 15, and the left column y 11..15 at x 10. Each corner is
    // covered by exactly one run; a pixel inverted twice would vanish.
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    InvertRun(painter, rc.left, rc.top, w, 1);
    InvertRun(painter, rc.right, rc.top, 1, h);
    InvertRun(painter, rc.left + 1, rc.bottom, w, 1);
    InvertRun(painter, rc.left, rc.top + 1, 1, h);
}

/// The ellipse inscribed in the rectangle and two marks of length d along the edges at each
/// corner, d = min(width / 2, height / 2, 10).
void InvertEllipseAndMarks(QPainter& painter, const RECT& rc)
{
    // A zero-width pen is cosmetic, so the ellipse is one pixel thick and inverts like the runs
    // under the caller's NotDestination mode.
    const int w = rc.right - rc.left;
    const int h = rc.bottom - rc.top;
    if (w > 0 && h > 0) {
        painter.setPen(QPen(Qt::black, 0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRect(rc.left, rc.top, w - 1, h - 1));
    }
    // Example: a 100 by 8 rectangle gives d = min(50, 4, 10) = 4. A width or height below 2 gives
    // d = 0 and no marks.
    const int d = std::min({w / 2, h / 2, 10});
    if (d <= 0)
        return;
    InvertRun(painter, rc.left, rc.top, d, 1);
    InvertRun(painter, rc.left, rc.top, 1, d);
    // The right-hand marks end at rc.right itself: with d = 10 and right = 50 they cover x 41..50.
    InvertRun(painter, rc.right - d + 1, rc.top, d, 1);
    InvertRun(painter, rc.right, rc.top, 1, d);
    InvertRun(painter, rc.left, rc.bottom, d, 1);
    InvertRun(painter, rc.left, rc.bottom - d + 1, 1, d);
    InvertRun(painter, rc.right - d + 1, rc.bottom, d, 1);
    InvertRun(painter, rc.right, rc.bottom - d + 1, 1, d);
}
} // namespace

// Each pixel of the border gets a distance s along its path from the top-left pixel, and (s -
// nPhase - 1) mod 12 picks its colour: 0..5 white, 6..11 black. At phase 0, s = 0 gives 11 (black)
// and s = 1..6 give 0..5 (white); at phase 1 the white run is s = 2..7, one pixel further on. The
// +12 and second % keep k non-negative, and the long long arithmetic keeps large coordinates from
// overflowing.
void DrawMarchingRect(QPainter& painter, const RECT& rc, int nPhase)
{
    // The pixels are sorted into two lists, so the whole outline takes two drawPoints calls with
    // two pens.
    std::vector<QPoint> white;
    std::vector<QPoint> black;
    const auto put = [&](int x, int y, long long s) {
        const long long k = ((s - nPhase - 1) % 12 + 12) % 12;
        (k < 6 ? white : black).emplace_back(x, y);
    };
    // Both paths start at the top-left pixel: the top row, then the right column below it; the
    // left column, then the bottom row right of it.
    for (int x = rc.left; x < rc.right; ++x)
        put(x, rc.top, static_cast<long long>(x) - rc.left);
    // The right column continues the count where the top row ended, at x = right - 1. The
    // bottom-right pixel is reached by both paths with the same s, (right - 1 - left) + (bottom -
    // 1 - top), so both paths give it the same colour.
    for (int y = rc.top + 1; y < rc.bottom; ++y)
        put(rc.right - 1, y, static_cast<long long>(rc.right) - 1 - rc.left + y - rc.top);
    // The left column restarts at s = 0, so the top-left pixel is put twice with the same colour.
    // A one-point rectangle, as at the button-down, leaves every loop empty and draws nothing.
    for (int y = rc.top; y < rc.bottom; ++y)
        put(rc.left, y, static_cast<long long>(y) - rc.top);
    for (int x = rc.left + 1; x < rc.right; ++x)
        put(x, rc.bottom - 1, static_cast<long long>(rc.bottom) - 1 - rc.top + x - rc.left);
    // Antialiasing is off so each point covers exactly one pixel. SourceOver draws the dashes as
    // plain colours even if the caller left a raster operation set, and save/restore keeps the
    // pens and the mode from reaching the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 0));
    painter.drawPoints(white.data(), static_cast<int>(white.size()));
    painter.setPen(QPen(QColor(0, 0, 0), 0));
    painter.drawPoints(black.data(), static_cast<int>(black.size()));
    painter.restore();
}

// ---- Events ----

void CPaneView::mousePressEvent(QMouseEvent* pEvent)
{
    // The point is stored before dispatch, so LastMousePoint and PublishStatusAgain see the newest
    // position. Accepting keeps the event from going on to the parent widget.
    m_ptMouse = EventPoint(pEvent);
    m_bMouseKnown = true;
    // Other buttons update the stored point but reach no tool.
    if (pEvent->button() == Qt::LeftButton)
        OnLButtonDown(EventFlags(pEvent), m_ptMouse);
    pEvent->accept();
}

void CPaneView::mouseMoveEvent(QMouseEvent* pEvent)
{
    m_ptMouse = EventPoint(pEvent);
    m_bMouseKnown = true;
    OnMouseMove(EventFlags(pEvent), m_ptMouse);
    pEvent->accept();
}

void CPaneView::mouseReleaseEvent(QMouseEvent* pEvent)
{
    m_ptMouse = EventPoint(pEvent);
    m_bMouseKnown = true;
    if (pEvent->button() == Qt::LeftButton)
        OnLButtonUp(EventFlags(pEvent), m_ptMouse);
    pEvent->accept();
}

void CPaneView::leaveEvent(QEvent* pEvent)
{
    // Once the mouse has left, PublishStatusAgain publishes blank cursor values instead of a stale
    // pixel.
    m_bMouseKnown = false;
    CView::leaveEvent(pEvent);
}

// pKnown must point to a bool; it is written unconditionally.
POINT CPaneView::LastMousePoint(bool* pKnown) const
{
    *pKnown = m_bMouseKnown;
    return m_ptMouse;
}

void CPaneView::PublishStatusAgain() const
{
    // Only the active view speaks for the status bar: a hidden tab's zoom or value is not
    // what the user looks at.
    if (!g_pMainFrame || g_pMainFrame->GetActiveView() != this)
        return;
    // Re-publishes for the resting mouse, so after a zoom or a new picture the status bar shows
    // the pixel now under it.
    bool bKnown = false;
    const POINT pt = LastMousePoint(&bKnown);
    PublishStatus(pt, bKnown);
}

// ---- Dispatch ----

std::span<const CPaneView::MouseTool> CPaneView::MouseTools()
{
    // A move or a button-up goes to the first running drag in this order. The click tools have
    // no drag; zoom in/out still gets its button-up while it is the tool (it does nothing then).
    static const MouseTool aTools[] = {
        {TOOL_PAN, &CPaneView::DragFlag<&CPaneView::m_bPanning>, &CPaneView::TrackPan, false},
        {TOOL_LEVEL_WINDOW, &CPaneView::LevelWindowRunning, &CPaneView::TrackLevelWindow, false},
        {TOOL_ZOOM_WINDOW, &CPaneView::DragFlag<&CPaneView::m_bZoomWindow>, &CPaneView::TrackZoomWindow, false},
        {TOOL_DYNAMIC_ZOOM, &CPaneView::DragFlag<&CPaneView::m_bDynamicZoom>, &CPaneView::TrackDynamicZoom, false},
        {TOOL_SELECTION_RECTANGLE, &CPaneView::DragFlag<&CPaneView::m_bSelectingRect>,
         &CPaneView::TrackSelectionRectangle, true},
        {TOOL_SELECTION_ELLIPSE, &CPaneView::DragFlag<&CPaneView::m_bSelectingEllipse>,
         &CPaneView::TrackSelectionEllipse, true},
        {TOOL_FREE_HAND, &CPaneView::DragFlag<&CPaneView::m_bDrawingFreeHand>, &CPaneView::TrackFreeHand, true},
        {TOOL_ZOOM_IN_OUT, nullptr, &CPaneView::TrackZoomInOut, false},
        {TOOL_BRUSH, nullptr, &CPaneView::TrackBrush, false},
    };
    // The static array lives for the whole program, so the span and the row pointers handed out
    // stay valid.
    return aTools;
}

const CPaneView::MouseTool* CPaneView::FindMouseTool(int nTool)
{
    // Linear search; the first row with the value wins.
    for (const MouseTool& tool : MouseTools())
        if (tool.nTool == nTool)
            return &tool;
    return nullptr;
}

const CPaneView::MouseTool* CPaneView::RunningDrag() const
{
    // Rows without a running test (the click tools) are skipped. If two flags were ever set, the
    // row order decides which drag gets the event.
    for (const MouseTool& tool : MouseTools())
        if (tool.pfnRunning && (this->*tool.pfnRunning)())
            return &tool;
    return nullptr;
}

void CPaneView::TrackBrush(int nPhase, UINT, POINT point)
{
    if (nPhase == TRACK_DOWN)
        BrushAt(point);
}

void CPaneView::OnLButtonDown(UINT nFlags, POINT point)
{
    // m_nActivePane is set for every button-down before any tool runs; the tools later read it as
    // the pane of the button-down.
    m_nActivePane = m_layout.PaneFromPoint(point);
    if (m_nActivePane == -1 && OnLButtonDownOutsidePanes(point))
        return;
    // Without the application object the pan tool is used. A tool value with no row does nothing.
    if (const MouseTool* pTool = FindMouseTool(g_pApp ? g_pApp->m_nTool : int(TOOL_PAN)))
        (this->*pTool->pfnTrack)(TRACK_DOWN, nFlags, point);
}

void CPaneView::OnMouseMove(UINT nFlags, POINT point)
{
    // The status bar is updated on every move, whether or not a drag runs.
    PublishStatus(point, true);
    if (const MouseTool* pDrag = RunningDrag())
        (this->*pDrag->pfnTrack)(TRACK_MOVE, nFlags, point);
}

void CPaneView::OnLButtonUp(UINT nFlags, POINT point)
{
    // A click tool has nothing to finish; a drag begun with another tool before the tool
    // changed still ends here, or it would go on with the button up.
    if (const MouseTool* pTool = g_pApp ? FindMouseTool(g_pApp->m_nTool) : nullptr; pTool && !pTool->pfnRunning)
        (this->*pTool->pfnTrack)(TRACK_UP, nFlags, point);
    // Looked up after the click tool's button-up, so a drag still ends even when the current tool
    // is a click tool.
    const MouseTool* pDrag = RunningDrag();
    if (!pDrag)
        return;
    (this->*pDrag->pfnTrack)(TRACK_UP, nFlags, point);
    // Only the selection rows start the outline timer, so the newly combined selection's outline
    // starts to march.
    if (pDrag->bSelection)
        StartOutlineTimer();
}

void CPaneView::PublishStatus(POINT pt, bool bKnown) const
{
    if (!g_pMainFrame)
        return;
    // When the mouse has left or ImageFromPoint gives 0 for the point, the cursor fields become -1
    // and the value empty; the header calls this blank.
    if (!bKnown || m_layout.ImageFromPoint(pt) == 0) {
        g_pMainFrame->m_nCursorX = -1;
        g_pMainFrame->m_nCursorY = -1;
        g_pMainFrame->m_strCursorValue.clear();
    } else {
        const int nPane = m_layout.PaneFromPoint(pt);
        m_layout.ClientToImage(nPane, &pt);
        // Clamping example: in a picture 512 wide, an image x of 515 becomes 511 and -3 becomes 0.
        // A width of 0 clamps to 0 through the max with 0.
        pt.x = std::max<LONG>(pt.x, 0);
        pt.y = std::max<LONG>(pt.y, 0);
        if (const CViewPane* pPane = m_layout.Pane(nPane)) {
            pt.x = std::min<LONG>(pt.x, std::max(pPane->m_nImageWidth - 1, 0));
            pt.y = std::min<LONG>(pt.y, std::max(pPane->m_nImageHeight - 1, 0));
        }
        g_pMainFrame->m_nCursorX = pt.x;
        g_pMainFrame->m_nCursorY = pt.y;
        g_pMainFrame->m_strCursorValue = CursorValue(nPane, pt);
    }
    // The zoom percent is copied in both branches; it stays -1 until a zoom is recorded.
    g_pMainFrame->m_nZoomPercent = m_nZoomPercent;
}

// ---- Overlay ----

void CPaneView::CreateOverlayBuffers()
{
    // The old snapshot goes first, so a failed copy leaves none rather than a stale one; the drags
    // then run without drawing.
    DeleteOverlayBuffers();
    const QImage& panes = PanesImage();
    if (panes.isNull())
        return;
    // Drawing on a copy leaves the cached panes untouched for the next paint.
    QImage snapshot = panes.copy();
    if (snapshot.isNull())
        return;
    QPainter painter(&snapshot);
    // The outline is drawn once at its current phase, so under the snapshot it stands still for
    // the whole drag.
    DrawOverlay(painter);
    painter.end();
    m_imgSnapshot = std::move(snapshot);
}

void CPaneView::DeleteOverlayBuffers()
{
    m_imgSnapshot = QImage();
}

bool CPaneView::SnapshotShown() const
{
    // After a resize during a drag the snapshot no longer matches the view and the live panes are
    // shown again. The rectangle selection, pan and dynamic zoom never use the snapshot.
    return HasOverlayBuffers() && m_imgSnapshot.size() == size()
           && (m_bZoomWindow || m_bSelectingEllipse || m_bDrawingFreeHand);
}

void CPaneView::DrawDrag(QPainter& painter) const
{
    if (m_bZoomWindow && HasOverlayBuffers())
        DrawMarchingRect(painter, m_rcZoomWindow, m_nAntsPhase);
    // The rubber rectangle is drawn even without a snapshot; the ellipse and the free-hand outline
    // only with one.
    if (!m_bSelectingRect && !(HasOverlayBuffers() && (m_bSelectingEllipse || m_bDrawingFreeHand)))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (m_bSelectingRect || m_bSelectingEllipse) {
        // Inversion keeps the shape visible over any picture colour and needs no saved background.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        if (m_bSelectingRect)
            InvertRectOutline(painter, m_rcRubberBand);
        else
            InvertEllipseAndMarks(painter, m_rcDrag);
    } else if (m_rgnOutline.m_pPoints && m_rgnOutline.m_nPoints > 1) {
        // Reserving avoids reallocation while the client points are copied.
        std::vector<QPoint> points;
        points.reserve(static_cast<std::size_t>(m_rgnOutline.m_nPoints));
        for (int k = 0; k + 1 < m_rgnOutline.m_nPoints; ++k)
            points.emplace_back(m_rgnOutline.m_pPoints[k].x, m_rgnOutline.m_pPoints[k].y);
        painter.setPen(QPen(Qt::black, 0));
        painter.drawPoints(points.data(), static_cast<int>(points.size()));
    }
    painter.restore();
}

void CPaneView::EndDrags()
{
    // With every flag cleared, RunningDrag finds nothing, so later moves and button-ups reach no
    // tool.
    m_bPanning = m_bZoomWindow = m_bDynamicZoom = false;
    m_bSelectingRect = m_bSelectingEllipse = m_bDrawingFreeHand = false;
    StopZoomWindowTimer();
    m_timerOutline.stop();
    DeleteOverlayBuffers();
    // The same -1 rectangle the selection button-ups leave behind.
    m_rcRubberBand = RECT{-1, -1, -1, -1};
    m_rgnOutline.Clear();
    // The grab is released only when this widget holds it.
    if (mouseGrabber() == this)
        releaseMouse();
    unsetCursor();
    update();
}

// ---- Pan and zoom ----

void CPaneView::TrackPan(int nPhase, UINT, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN:
        m_bPanning = true;
        m_ptAnchor = point;
        break;
    case TRACK_MOVE: {
        const CViewPane* pActive = m_layout.Pane(m_nActivePane);
        const double z = pActive ? pActive->Zoom() : 1.0;
        // Truncated: what is left below one picture pixel is dropped at every move.
        const int dx = static_cast<int>((point.x - m_ptAnchor.x) / z);
        const int dy = static_cast<int>((point.y - m_ptAnchor.y) / z);
        m_ptAnchor = point;
        // All panes scroll by the same amount, so they stay in step.
        for (int i = 0; i < m_layout.PaneCount(); ++i)
            ScrollPane(i, dx, dy);
        break;
    }
    case TRACK_UP:
        m_bPanning = false;
        // The button-up ends with one full repaint.
        Repaint();
        break;
    }
}

void CPaneView::TrackZoomInOut(int nPhase, UINT nFlags, POINT point)
{
    if (nPhase != TRACK_DOWN)
        return;
    const int p = m_layout.PaneFromPoint(point);
    // The click does nothing when the conversion reports failure; otherwise point now holds the
    // picture pixel under the click.
    if (!m_layout.ClientToImageClamped(p, &point))
        return;
    // Example: zoom 1.0 becomes 1.2, or 0.8 with Ctrl, before LimitZoom brings it into its range.
    const double z = LimitZoom(m_layout.Pane(p)->Zoom() + ((nFlags & MK_CONTROL) ? -0.2 : 0.2));
    // bRedraw is false because CenterOnImagePoint repaints right after, giving a single repaint.
    ApplyZoom(p, z, false);
    CenterOnImagePoint(point);
}

void CPaneView::TrackZoomWindow(int nPhase, UINT, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN:
        // On no picture the flag stays false, so no drag runs and the later events pass this tool
        // by.
        if (m_layout.ImageFromPoint(point) == 0)
            return;
        // The snapshot is taken before the flag is set. The one-point window draws nothing until
        // the first move.
        CreateOverlayBuffers();
        m_rcZoomWindow = RECT{point.x, point.y, point.x, point.y};
        m_nAntsPhase = 0;
        m_bZoomWindow = true;
        m_ptAnchor = point;
        StartZoomWindowTimer();
        update();
        break;
    case TRACK_MOVE: {
        RECT rc = Ordered(m_ptAnchor, point);
        // The clamp uses the pane under the current point, not the anchor's. Over a gap Pane gives
        // null and the rectangle is left unclamped.
        if (const CViewPane* pPane = m_layout.Pane(m_layout.PaneFromPoint(point))) {
            const RECT& dest = pPane->m_rcDest;
            rc.left = std::max(rc.left, dest.left);
            rc.top = std::max(rc.top, dest.top);
            rc.right = std::min(rc.right, dest.right);
            rc.bottom = std::min(rc.bottom, dest.bottom);
        }
        // The timer draws it.
        m_rcZoomWindow = rc;
        break;
    }
    case TRACK_UP:
        m_bZoomWindow = false;
        // The flag and the snapshot go before ZoomToWindowRect, so its repaint shows the new zoom
        // without the marching rectangle.
        DeleteOverlayBuffers();
        StopZoomWindowTimer();
        m_nAntsPhase = 0;
        ZoomToWindowRect();
        break;
    }
}

void CPaneView::TrackDynamicZoom(int nPhase, UINT, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN: {
        POINT centre = point;
        // The centre is fixed as the picture pixel of the button-down. Where the conversion fails,
        // no flag is set and no drag starts.
        if (!m_layout.ClientToImageClamped(m_layout.PaneFromPoint(point), &centre))
            return;
        m_ptZoomCentre = centre;
        m_bDynamicZoom = true;
        m_ptAnchor = point;
        break;
    }
    case TRACK_MOVE: {
        // Between the panes the zoom goes on from the pane of the button-down (all panes share
        // one zoom), so crossing a gap or a caption strip does not make it jump.
        int p = m_layout.PaneFromPoint(point);
        if (!m_layout.Pane(p))
            p = m_nActivePane;
        const CViewPane* pPane = m_layout.Pane(p);
        // Example: the anchor at y 300 and the mouse at 280 add 20 × 0.01 = 0.2, so 1.0 becomes
        // 1.2. Since the anchor then moves to 280, returning to 300 subtracts the same 0.2.
        const double z = LimitZoom((pPane ? pPane->Zoom() : 1.0) + (m_ptAnchor.y - point.y) * 0.01);
        ApplyZoom(p, z, false);
        CenterOnImagePoint(m_ptZoomCentre);
        // Only the vertical motion counts; x is never read.
        m_ptAnchor.y = point.y;
        break;
    }
    case TRACK_UP:
        m_bDynamicZoom = false;
        Repaint();
        break;
    }
}

// ---- Selections ----

template <class NewOp, class AddOp, class IntersectOp, class SubtractOp>
void CPaneView::CombineSelection(NewOp setShape, AddOp addShape, IntersectOp intersectShape, SubtractOp subtractShape)
{
    // The display copy is dropped before the selection changes, so the outline is rebuilt from the
    // new selection.
    DeleteDisplayCopy();
    switch (m_nCombineMode) {
    case COMBINE_ADD: addShape(); break;
    case COMBINE_INTERSECT: intersectShape(); break;
    case COMBINE_SUBTRACT: subtractShape(); break;
    // Any mode other than the three named ones acts as COMBINE_NEW: the selection is emptied, then
    // the shape set.
    default: {
        RECT empty{};
        m_rgnSelection.SetRectangle(&empty);
        setShape();
        break;
    }
    }
    Repaint();
}

void CPaneView::TrackSelectionRectangle(int nPhase, UINT nFlags, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN:
        // Started outside every pane it would have no picture to select on.
        if (!m_layout.Pane(m_layout.PaneFromPoint(point)))
            return;
        // The keys are read only here; pressing or releasing Shift or Ctrl during the drag changes
        // nothing.
        m_nCombineMode = CombineModeFromKeys(nFlags);
        if (m_nCombineMode == COMBINE_NEW) {
            // The old outline goes now; the mask stays until the button-up.
            m_rgnSelection.m_nPoints = 0;
            DeleteDisplayCopy();
            Repaint();
        }
        m_ptAnchor = point;
        m_nAntsPhase = 0;
        m_bSelectingRect = true;
        // A one-point rubber band has zero width and height, so InvertRectOutline draws nothing
        // until the first move.
        m_rcDrag = RECT{point.x, point.y, point.x, point.y};
        m_rcRubberBand = m_rcDrag;
        update();
        break;
    case TRACK_MOVE:
        // Ordering lets the drag run up or left of the anchor.
        m_rcDrag = Ordered(m_ptAnchor, point);
        m_rcRubberBand = m_rcDrag;
        update();
        break;
    case TRACK_UP: {
        m_bSelectingRect = false;
        m_rcRubberBand = RECT{-1, -1, -1, -1};
        m_rcDrag = Ordered(m_ptAnchor, point);
        RECT rc = m_rcDrag;
        // The anchor's pane decides, as the header's reference point. When the conversion to
        // picture pixels fails, the view is only repainted and the selection left as it is.
        if (!m_layout.ClientRectToImage(m_layout.PaneFromPoint(m_ptAnchor), &rc)) {
            Repaint();
            return;
        }
        // Each lambda captures rc by reference; CombineSelection calls exactly one of them.
        CombineSelection([&] { m_rgnSelection.SetRectangle(&rc); }, [&] { m_rgnSelection.AddRectangle(&rc); },
                         [&] { m_rgnSelection.IntersectRectangle(&rc); },
                         [&] { m_rgnSelection.SubtractRectangle(&rc); });
        break;
    }
    }
}

void CPaneView::TrackSelectionEllipse(int nPhase, UINT nFlags, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN:
        // The selection and its outline stay under the snapshot until the button-up, so a
        // drag whose ellipse turns out to lie between the panes leaves them as they were.
        m_nCombineMode = CombineModeFromKeys(nFlags);
        m_ptAnchor = point;
        // The snapshot freezes the current selection outline under the drag.
        CreateOverlayBuffers();
        m_bSelectingEllipse = true;
        m_rcDrag = RECT{point.x, point.y, point.x, point.y};
        update();
        break;
    case TRACK_MOVE:
        m_rcDrag = Ordered(m_ptAnchor, point);
        m_rcRubberBand = m_rcDrag;
        update();
        break;
    case TRACK_UP: {
        m_bSelectingEllipse = false;
        m_rcRubberBand = RECT{-1, -1, -1, -1};
        DeleteOverlayBuffers();
        // Example: a drag over (100, 50)-(141, 80) gives a = 20 (odd widths round down), b = 15
        // and a centre of (120, 65).
        const int a = (m_rcDrag.right - m_rcDrag.left) / 2;
        const int b = (m_rcDrag.bottom - m_rcDrag.top) / 2;
        POINT centre{m_rcDrag.left + a, m_rcDrag.top + b};
        // Only the centre chooses the pane; the ellipse may reach past its picture.
        const CViewPane* pPane = m_layout.Pane(m_layout.PaneFromPoint(centre));
        if (!pPane) {
            Repaint();
            return;
        }
        const double z = pPane->Zoom();
        // At zoom 2 the example gives ea = int(10 + 0.5) = 10 and eb = int(7.5 + 0.5) = 8. With
        // dest.left 100 and source.left 30 the centre x becomes int(20 / 2) + 30 = 40; the radii
        // round while the centre truncates.
        m_nEllipseA = static_cast<int>(a / z + 0.5);
        m_nEllipseB = static_cast<int>(b / z + 0.5);
        centre.x = static_cast<int>((centre.x - pPane->m_rcDest.left) / z) + pPane->m_rcSource.left;
        centre.y = static_cast<int>((centre.y - pPane->m_rcDest.top) / z) + pPane->m_rcSource.top;
        // Plain copies, so the lambdas read fixed values.
        const int cx = centre.x, cy = centre.y, ea = m_nEllipseA, eb = m_nEllipseB;
        CombineSelection([&] { m_rgnSelection.SetEllipse(cx, cy, ea, eb); },
                         [&] { m_rgnSelection.AddEllipse(cx, cy, ea, eb); },
                         [&] { m_rgnSelection.IntersectEllipse(cx, cy, ea, eb); },
                         [&] { m_rgnSelection.SubtractEllipse(cx, cy, ea, eb); });
        break;
    }
    }
}

void CPaneView::TrackFreeHand(int nPhase, UINT nFlags, POINT point)
{
    switch (nPhase) {
    case TRACK_DOWN:
        // A button-down while drawing continues the same outline with the same combine mode; only
        // a fresh start checks the pane and reads the keys.
        if (!m_bDrawingFreeHand) {
            // Started outside every pane it would have no picture to select on.
            if (!m_layout.Pane(m_nActivePane))
                return;
            m_nCombineMode = CombineModeFromKeys(nFlags);
            m_rgnOutline.Clear();
        }
        m_ptAnchor = point;
        CreateOverlayBuffers();
        m_bDrawingFreeHand = true;
        m_rgnOutline.AppendPoint(point.x, point.y);
        update();
        break;
    case TRACK_MOVE:
        // JoinPoints is given the indices of the last two points, so each accepted point is linked
        // to the one before it. Where AppendPoint returns false, nothing is joined.
        if (m_rgnOutline.AppendPoint(point.x, point.y) && m_rgnOutline.m_nPoints >= 2)
            m_rgnOutline.JoinPoints(m_rgnOutline.m_nPoints - 2, m_rgnOutline.m_nPoints - 1);
        update();
        break;
    case TRACK_UP: {
        m_bDrawingFreeHand = false;
        DeleteOverlayBuffers();
        // The pane is the one of the last button-down; with none, the outline is thrown away.
        if (!m_layout.Pane(m_nActivePane)) {
            m_rgnOutline.Clear();
            Repaint();
            return;
        }
        // The points are converted in place from client to picture pixels of the active pane and
        // clamped into its picture, so points drawn over other panes land on its edge.
        for (int k = 0; k < m_rgnOutline.m_nPoints; ++k)
            m_layout.ClientToImageClamped(m_nActivePane, &m_rgnOutline.m_pPoints[k]);
        // Runs after the conversion, so it works on picture pixels.
        m_rgnOutline.ConnectPoints();
        CombineSelection([&] { m_rgnSelection.SetFreehand(&m_rgnOutline); },
                         [&] { m_rgnSelection.AddFreehand(&m_rgnOutline); },
                         [&] { m_rgnSelection.IntersectFreehand(&m_rgnOutline); },
                         [&] { m_rgnSelection.SubtractFreehand(&m_rgnOutline); });
        // Cleared only after the combine, because the lambdas read the outline; the next drag then
        // starts empty.
        m_rgnOutline.Clear();
        break;
    }
    }
}
