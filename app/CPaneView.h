#pragma once
// What the image view and the power spectrum view share: the panes in a row under caption
// strips, the zoom commands, the selection with its animated outline, the drag state the mouse
// tools keep, and painting from that state (a cached picture of the panes plus an overlay that
// the timers animate).
#include "app/CPaneLayout.h"
#include "app/CView.h"
#include "engine/MCRegion.h"

#include <QBasicTimer>
#include <QFont>
#include <QImage>

#include <span>

class QMouseEvent;
class QPainter;

/// Combine modes of the selection tools, chosen by the keys held at the button-down.
enum : BYTE {
    COMBINE_NEW = 0,
    COMBINE_ADD = 1,
    COMBINE_INTERSECT = 2,
    COMBINE_SUBTRACT = 255,
};

/// The two animations: the zoom-window rectangle and the selection outline.
constexpr int TIMER_ZOOM_WINDOW = 31100;
constexpr int TIMER_SELECTION_OUTLINE = 31101;
constexpr int kZoomWindowTimerMs = 50;
constexpr int kSelectionOutlineTimerMs = 30;

/// Key flags of the mouse handlers, taken from the event's buttons and modifiers.
constexpr UINT MK_LBUTTON = 0x0001;
constexpr UINT MK_SHIFT = 0x0004;
constexpr UINT MK_CONTROL = 0x0008;

/// The phases a mouse tool is called with.
enum : int {
    TRACK_DOWN = 0,
    TRACK_MOVE = 1,
    TRACK_UP = 2,
};

/// Colours of the views: background, frames and caption strips, caption text.
constexpr unsigned kViewBackground = 0x606060; ///< gray 96, 96, 96
constexpr unsigned kCaptionStrip = 0xFF8040;   ///< COLORREF order: red 64, green 128, blue 255

class CPaneView : public CView
{
    Q_OBJECT
public:
    CPaneView(CFremoraDoc& doc, QWidget* pParent);
    ~CPaneView() override;

    /// The document's repaint request: the panes are drawn again from the document, and the
    /// status bar's value under a resting mouse taken again.
    void Invalidate(bool bErase) override;
    void PublishStatusAgain() const override;
    /// Marks the cached panes stale and schedules a paint.
    void Repaint();

    /// Caption text height h; the pane area starts h + 6 below the client top.
    int CaptionHeight() const { return m_sizeCaption.cy; }
    /// The client rectangle with its top at caption height + 6.
    RECT PaneArea() const;

    /// Gives every pane zoom z (raised to kMinZoom when below) refitted, and records the zoom
    /// percent, published to the status bar when the view is in front; bRedraw repaints.
    virtual void ApplyZoom(int i, double z, bool bRedraw) = 0;
    /// Scrolls pane i (see CPaneLayout::ScrollPane) and repaints.
    void ScrollPane(int i, int dx, int dy);
    /// Centres every pane on the picture point and repaints.
    void CenterOnImagePoint(POINT pt);
    /// Zooms the view to m_rcZoomWindow on the active pane and centres on its middle.
    void ZoomToWindowRect();

    /// Starts (or restarts) the outline animation; it stops by itself once the selection is empty.
    void StartOutlineTimer();
    /// Starts or stops the zoom-window animation of a zoom-window drag.
    void StartZoomWindowTimer();
    void StopZoomWindowTimer();
    bool OutlineTimerActive() const { return m_timerOutline.isActive(); }
    /// One tick of a timer (TIMER_ZOOM_WINDOW or TIMER_SELECTION_OUTLINE): advances the phase
    /// and schedules a paint; the outline timer stops on an empty selection. Ticks are ignored
    /// while the view is hidden or a dynamic zoom runs.
    void OnTimer(int nIDEvent);

    // The mouse tools. The handlers read the application's tool at every button-down and call
    // the tool with TRACK_DOWN; moves and the button-up go to the drag that runs. Points are
    // client points of the events. Which tool value calls which operation, which flag says its
    // drag runs and in which order the drags are looked for is one table (CPaneView_Tools.cpp).
    void OnLButtonDown(UINT nFlags, POINT point);
    /// Publishes the status-bar values, then moves the running drag.
    void OnMouseMove(UINT nFlags, POINT point);
    void OnLButtonUp(UINT nFlags, POINT point);
    /// Scrolls every pane by the whole picture pixels the mouse moved; the rest is dropped.
    virtual void TrackPan(int nPhase, UINT nFlags, POINT point);
    /// One click: the zoom of the pane under the point + 0.2 (- 0.2 with MK_CONTROL), centred on
    /// the picture pixel clicked.
    virtual void TrackZoomInOut(int nPhase, UINT nFlags, POINT point);
    /// Drags the marching rectangle (limited to the picture of the pane under the mouse) and
    /// zooms to it at the button-up. Starts only on a picture.
    virtual void TrackZoomWindow(int nPhase, UINT nFlags, POINT point);
    /// Each pixel the mouse moves up raises the zoom by 0.01, centred on the picture pixel of
    /// the button-down. Starts only inside a pane.
    virtual void TrackDynamicZoom(int nPhase, UINT nFlags, POINT point);
    /// The selection tools combine their shape with the selection by the keys held at the
    /// button-down (m_nCombineMode). A shape whose reference point (rectangle: the anchor; free
    /// hand: the button-down; ellipse: its centre) lies outside every pane is ignored.
    virtual void TrackSelectionRectangle(int nPhase, UINT nFlags, POINT point);
    virtual void TrackSelectionEllipse(int nPhase, UINT nFlags, POINT point);
    virtual void TrackFreeHand(int nPhase, UINT nFlags, POINT point);

    /// Takes the snapshot the drags draw over: the panes and the selection outline as they are
    /// now. Without memory for it the drags run without drawing.
    void CreateOverlayBuffers();
    void DeleteOverlayBuffers();
    bool HasOverlayBuffers() const { return !m_imgSnapshot.isNull(); }
    bool ZoomWindowTimerActive() const { return m_timerZoomWindow.isActive(); }
    /// Ends every drag: flags cleared, both timers stopped, the snapshot and the outline being
    /// drawn dropped, grab and cursor released.
    virtual void EndDrags();

    /// The selection is dropped (an empty rectangle) and the view repainted.
    void OnDeselect();
    /// The selection is inverted; the outline timer shows the new outline.
    void OnInvertSelection();
    /// The selected outline changed: the zoomed display copy is dropped.
    void DeleteDisplayCopy();

    CPaneLayout m_layout;
    QFont m_fontCaption;
    SIZE m_sizeCaption;
    bool m_bPanning = false;
    bool m_bZoomWindow = false;
    bool m_bDynamicZoom = false;
    bool m_bSelectingRect = false;
    bool m_bSelectingEllipse = false;
    bool m_bDrawingFreeHand = false;
    int m_nActivePane = 0; ///< pane under the last left-button-down; -1 outside every pane
    int m_nAntsPhase = 0;  ///< 0..11
    POINT m_ptAnchor{};
    POINT m_ptZoomCentre{};
    RECT m_rcZoomWindow{};
    RECT m_rcDrag{};
    RECT m_rcRubberBand{};
    int m_nEllipseA = 0;
    int m_nEllipseB = 0;
    BYTE m_nCombineMode = COMBINE_NEW;
    MCRegion m_rgnSelection;           ///< in picture pixels
    MCRegion m_rgnOutline;             ///< the free-hand outline being drawn
    MCRegion* m_pRgnDisplay = nullptr; ///< the selection scaled to the zoom, for its outline; owned
    RECT m_rcLastClient{};
    int m_nZoomPercent = -1;

protected:
    /// The button-down outside every pane, before the tool; true when the view handled it (the
    /// tool then does nothing).
    virtual bool OnLButtonDownOutsidePanes(POINT) { return false; }
    /// Tools only one of the views has.
    virtual void TrackLevelWindow(int, UINT, POINT) {}
    virtual bool LevelWindowRunning() const { return false; }
    virtual void BrushAt(POINT) {}
    /// The cursor position and zoom for the status bar: the picture pixel under the point
    /// (clamped into the picture) or blank outside every picture; blank also when bKnown is false.
    void PublishStatus(POINT pt, bool bKnown) const;
    /// The value at picture pixel pt of pane nPane for the status bar; empty shows none.
    virtual QString CursorValue(int, POINT) const { return {}; }
    /// The last point a mouse event brought; bKnown false once the mouse left the view.
    POINT LastMousePoint(bool* pKnown) const;

    /// Frames, caption strips, captions and pictures of every pane, drawn onto the background.
    virtual void DrawPanes(QPainter& painter) = 0;
    /// What moves over the panes; here the selection outline.
    virtual void DrawOverlay(QPainter& painter);
    /// Whether the outline timer should stop.
    virtual bool SelectionEmpty() const = 0;
    /// Drags during which the outline is not drawn.
    virtual bool OutlineHidden() const;

    /// The frames and caption strips of every pane.
    void DrawFrames(QPainter& painter) const;
    /// The caption text rectangle of a pane: (left, top - h - 2, right, top).
    RECT CaptionRect(const CViewPane& pane) const;
    void DrawCaption(QPainter& painter, const RECT& rcText, const QString& strText) const;
    /// The shown part of the picture at the pane's zoom, its first pixel at the destination's
    /// top-left corner, clipped to the destination; nearest neighbour.
    static void DrawPicture(QPainter& painter, const QImage* pPicture, const CViewPane& pane);
    /// The selection as dots of 6 white and 6 black pixels, in every pane.
    void DrawSelectionOutline(QPainter& painter);
    /// The zoom commands (Actual Size, In, Out, the fits), enabled by ZoomEnabled.
    void RegisterZoomCommands();
    virtual bool ZoomEnabled() const = 0;
    /// Chooses the zoom for the picture now shown (whole picture, or 1 when it fits) and
    /// arranges the panes. A view that is hidden when its image changes has no final size yet:
    /// it chooses again once it is shown, and again at every change of its size until the
    /// picture is zoomed or scrolled.
    virtual void ChooseZoom() = 0;
    void ChooseZoomNowAndWhenShown();
    /// A zoom the person chose: the view's size no longer decides it.
    void UserZoom(int i, double z);

    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    /// One row of the mouse-tool table: a tool value of m_nTool, whether its drag runs (null for
    /// a click tool without a drag) and its operation, called with the phase.
    struct MouseTool
    {
        int nTool;
        bool (CPaneView::*pfnRunning)() const;
        void (CPaneView::*pfnTrack)(int nPhase, UINT nFlags, POINT point);
        bool bSelection; ///< its button-up starts the outline timer
    };
    /// The rows in the order a move or a button-up looks for the running drag.
    static std::span<const MouseTool> MouseTools();
    /// The row of a tool value; null for a value without a tool.
    static const MouseTool* FindMouseTool(int nTool);
    /// The first row whose drag runs; null when none does.
    const MouseTool* RunningDrag() const;
    /// A drag flag as the table's running test.
    template <bool CPaneView::*pbFlag> bool DragFlag() const { return this->*pbFlag; }
    /// The brush as a tool: BrushAt on the button-down, nothing in the other phases.
    void TrackBrush(int nPhase, UINT nFlags, POINT point);

    void OnZoomFit(double (CPaneLayout::*fit)(int) const);
    double ActiveZoom() const;
    /// The cached panes, drawn again when stale; null without memory.
    const QImage& PanesImage();
    /// What the running drag shows over the view: the marching rectangle, the rubber band, the
    /// ellipse with its corner marks or the free-hand outline.
    void DrawDrag(QPainter& painter) const;
    /// Whether the snapshot stands in for the panes while the drag runs.
    bool SnapshotShown() const;
    /// The combine mode's operation with the shape, preceded by emptying the selection for
    /// COMBINE_NEW.
    template <class NewOp, class AddOp, class IntersectOp, class SubtractOp>
    void CombineSelection(NewOp setShape, AddOp addShape, IntersectOp intersectShape, SubtractOp subtractShape);

    QImage m_imgPanes;           ///< the panes as last drawn
    bool m_bPanesStale = true;   ///< m_imgPanes must be drawn again
    bool m_bZoomPending = false; ///< ChooseZoom runs again when the view is shown
    bool m_bZoomAuto = false;    ///< the zoom is still the chosen one: a resize chooses it anew
    QBasicTimer m_timerZoomWindow;
    QBasicTimer m_timerOutline;
    QImage m_imgSnapshot;       ///< the view at the start of a drag that draws over it
    POINT m_ptMouse{};          ///< where the last mouse event was
    bool m_bMouseKnown = false; ///< m_ptMouse holds a point inside the view
};

/// The marching rectangle: a 1-pixel outline of rc (right and bottom outside) in dashes of 6
/// white and 6 black pixels that run from the top-left corner along both paths round to the
/// bottom-right one; each phase step moves the dashes one pixel away from the top-left corner.
void DrawMarchingRect(QPainter& painter, const RECT& rc, int nPhase);

/// QColor of a COLORREF (0x00BBGGRR).
QColor ColorRef(unsigned colorRef);
