/*
 * Shows the document's original and processed pictures in one or two panes of a pane layout, each
 * with a caption, with a selection region over the image. The zoom comes from how the picture fits
 * the panes and is applied to all panes at once. Changing the display mode rebuilds the panes and
 * fits the picture again. A level-window drag grabs the mouse on press, then on each move and on
 * release turns the offset from the press point into a window centre and width that it writes into
 * the document.
 */
#include "app/CImageView.h"

#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/CursorValue.h"
#include "pixel/image/MCImage.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <climits>

namespace {
/// A circle half white and half black, as for contrast, with its hot spot in the middle.
QCursor MakeLevelWindowCursor()
{
    // The circle has diameter 21 and starts at 5.5, so its centre is 5.5 + 21 / 2 = 16, the hot
    // spot below. Angles are in sixteenths of a degree, so the white half runs from 45° through
    // 225°.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(5.5, 5.5, 21, 21);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPie(circle, 45 * 16, 180 * 16);
    painter.setBrush(Qt::black);
    painter.drawPie(circle, 225 * 16, 180 * 16);
    painter.setPen(QPen(Qt::black, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    painter.end();
    return QCursor(pixmap, 16, 16);
}

/// The DICOM frame of doc the level-window tool works on: deeper than 8 bits; null otherwise.
const MCImage* LevelWindowImage(const CFremoraDoc& doc)
{
    if (!doc.m_pImage || !doc.m_pImage->Header())
        return nullptr;
    // 8-bit frames are left out, so the tool does nothing on them.
    return doc.m_pImage->Header()->Bits() != 8 ? doc.m_pImage : nullptr;
}

int ToInt(long long v)
{
    // Clamped in 64 bits first, so an out-of-range sum saturates instead of wrapping when cast to
    // int.
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
} // namespace

LevelWindowValues LevelWindowAfterDrag(int nStartCentre, int nStartWidth, int nMin, int nMax, int dx, int dy)
{
    // span is at least 1, so a header with max below min still gives a positive step. Example: min
    // 0 and max 4095 give span 8191 and a step of about 3.9995.
    const long long span = std::max(2LL * (static_cast<long long>(nMax) - nMin) + 1, 1LL);
    const double step = static_cast<double>(span) / 2048.0;
    // dx x step stays far inside 64 bits: below 2^31 times below 2^23.
    const long long width = static_cast<long long>(dx * step) + nStartWidth;
    const long long centre = static_cast<long long>(dy * step) + nStartCentre;
    return LevelWindowValues{ToInt(centre), ToInt(std::max(width, 1LL))};
}

CImageView::CImageView(CFremoraDoc& doc, QWidget* pParent)
    : CPaneView(doc, pParent), m_hCursorLevelWindow(MakeLevelWindowCursor())
{
    m_layout.m_nRows = 1;
    m_layout.m_nColumns = 2;
    m_layout.CreatePanes();
    RegisterCommands();
}

void CImageView::ResetForImage()
{
    EndDrags();
    m_nActivePane = 0;
    m_nAntsPhase = 0;
    m_nStartWidth = m_nStartCentre = 0;
    // The selection is emptied first, then sized to the original image only when one is loaded.
    RECT empty{};
    m_rgnSelection.SetRectangle(&empty);
    DeleteDisplayCopy();
    if (const QImage* pOriginal = GetDocument().m_pBitmap.get())
        m_rgnSelection.Reset(pOriginal->width(), pOriginal->height());
    ChooseZoomNowAndWhenShown();
}

void CImageView::RefreshPanes()
{
    ChooseZoom();
}

void CImageView::ChooseZoom()
{
    const QImage* pOriginal = GetDocument().m_pBitmap.get();
    const int w = pOriginal ? pOriginal->width() : 0;
    const int h = pOriginal ? pOriginal->height() : 0;
    // The fit is taken from the panes at the view's present size.
    m_layout.m_rcClient = PaneArea();
    m_layout.Arrange();
    for (int i = 0; i < m_layout.PaneCount(); ++i) {
        m_layout.Pane(i)->m_nImageWidth = w;
        m_layout.Pane(i)->m_nImageHeight = h;
        // A pane the image fits into at 1 or more keeps zoom 1; otherwise the fit of pane 0 is
        // used. SetZoom sets every pane, so the choice made for the last pane is the one that
        // stays.
        const double z = m_layout.GetFitZoom(i) >= 1.0 ? 1.0 : m_layout.GetFitZoom(0);
        SetZoom(i, z, true);
    }
    // Arranged again so the pane geometry follows the zoom just set.
    m_layout.m_rcClient = PaneArea();
    m_layout.Arrange();
    Repaint();
}

void CImageView::SetZoom(int, double z, bool bRedraw)
{
    // The zoom percent is recorded after the clamp, so the status bar shows the zoom in use.
    z = AtLeastMinZoom(z);
    m_layout.SetZoomAll(z);
    if (bRedraw)
        Repaint();
    m_nZoomPercent = ZoomPercent(z);
    PublishStatusAgain();
}

void CImageView::EndDrags()
{
    m_bLevelWindow = false;
    CPaneView::EndDrags();
}

void CImageView::TrackLevelWindow(int nPhase, UINT, POINT point)
{
    // The release clears the cursor, the mouse grab and the flag before the image check, so the
    // drag ends even when the image has no level window.
    if (nPhase == TRACK_UP) {
        unsetCursor();
        if (mouseGrabber() == this)
            releaseMouse();
        m_bLevelWindow = false;
    }
    const MCImage* pImage = LevelWindowImage(GetDocument());
    if (!pImage)
        return;
    const MCIMAGEHEADER& header = *pImage->Header();
    // The start values come from the header at press time. Later phases measure the offset from
    // m_ptAnchor against them, not against the previous move.
    if (nPhase == TRACK_DOWN) {
        grabMouse();
        setCursor(m_hCursorLevelWindow);
        m_bLevelWindow = true;
        m_ptAnchor = point;
        m_nStartCentre = header.WindowCenter();
        m_nStartWidth = header.WindowWidth();
        CreateOverlayBuffers();
        return;
    }
    // In widget coordinates, moving right gives a positive dx and moving down a positive dy.
    const LevelWindowValues window = LevelWindowAfterDrag(m_nStartCentre, m_nStartWidth, header.MinValue(),
                                                          header.MaxValue(), point.x - m_ptAnchor.x,
                                                          point.y - m_ptAnchor.y);
    GetDocument().SetWindowLevel(window.nCentre, window.nWidth);
    if (nPhase == TRACK_UP)
        DeleteOverlayBuffers();
    Repaint();
}

void CImageView::SetDisplayMode(BYTE nMode)
{
    m_nDisplayMode = nMode;
    m_layout.m_nRows = 1;
    m_layout.m_nColumns = nMode == DISPLAY_BOTH ? 2 : 1;
    m_layout.CreatePanes();
    RefreshPanes();
    Repaint();
}

bool CImageView::ZoomEnabled() const
{
    const CFremoraDoc& doc = GetDocument();
    return doc.m_pBitmap && doc.CurrentPicture();
}

QString CImageView::CursorValue(int nPane, POINT pt) const
{
    // Pane 0 shows the processed image only in DISPLAY_PROCESSED. Pane 1 exists only in
    // DISPLAY_BOTH and shows the processed image there.
    const bool bProcessed = (nPane == 0 && m_nDisplayMode == DISPLAY_PROCESSED)
                            || (nPane == 1 && m_nDisplayMode == DISPLAY_BOTH);
    return CursorValueText(GetDocument(), bProcessed, pt.x, pt.y);
}

void CImageView::DrawPanes(QPainter& painter)
{
    const CFremoraDoc& doc = GetDocument();
    DrawFrames(painter);
    for (int i = 0; i < m_layout.PaneCount(); ++i) {
        const CViewPane& pane = *m_layout.Pane(i);
        const bool bProcessed = (i == 0 && m_nDisplayMode == DISPLAY_PROCESSED)
                                || (i == 1 && m_nDisplayMode == DISPLAY_BOTH);
        DrawCaption(painter, CaptionRect(pane),
                    bProcessed ? QStringLiteral("Processed Image") : QStringLiteral("Original Image"));
        DrawPicture(painter, bProcessed ? doc.CurrentPicture() : doc.OriginalPicture(), pane);
    }
}

void CImageView::RegisterCommands()
{
    using namespace cmd;
    RegisterZoomCommands();
    OnCommand(kViewOriginalImage, [this] { SetDisplayMode(DISPLAY_ORIGINAL); });
    OnCommand(kViewProcessedImage, [this] { SetDisplayMode(DISPLAY_PROCESSED); });
    OnCommand(kViewOriginalAndProcessed, [this] { SetDisplayMode(DISPLAY_BOTH); });
    OnUpdate(kViewOriginalImage, [this](CCmdUI& ui) { ui.SetCheck(m_nDisplayMode == DISPLAY_ORIGINAL); });
    OnUpdate(kViewProcessedImage, [this](CCmdUI& ui) { ui.SetCheck(m_nDisplayMode == DISPLAY_PROCESSED); });
    OnUpdate(kViewOriginalAndProcessed, [this](CCmdUI& ui) { ui.SetCheck(m_nDisplayMode == DISPLAY_BOTH); });
    OnCommand(kDeselect, [this] { OnDeselect(); });
    OnCommand(kInvertSelection, [this] { OnInvertSelection(); });
    // Deselect needs a selection with points; inverting also needs its mask.
    OnUpdate(kDeselect, [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0); });
    OnUpdate(kInvertSelection,
             [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0 && m_rgnSelection.m_pMask); });
}
