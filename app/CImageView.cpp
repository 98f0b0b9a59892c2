#include "app/CImageView.h"

#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"

#include <QCursor>
#include <QPainter>

#include <algorithm>

namespace
{
/// The current step's result; null without one.
const QImage* ProcessedPicture()
{
    if (!g_pDoc || g_pDoc->m_nCurrentStep >= g_pDoc->m_vSteps.size())
        return nullptr;
    const FFTSTEP* pStep = g_pDoc->m_vSteps[g_pDoc->m_nCurrentStep];
    return pStep ? pStep->pResultBitmap : nullptr;
}
} // namespace

CImageView::CImageView(QWidget* pParent) : CPaneView(pParent)
{
    m_layout.m_nRows = 1;
    m_layout.m_nColumns = 2;
    m_layout.CreatePanes();
    RegisterCommands();
    if (g_pDoc)
        g_pDoc->m_vViews.push_back(this);
}

void CImageView::ResetForImage()
{
    m_bPanning = m_bLevelWindow = m_bZoomWindow = m_bDynamicZoom = false;
    m_bSelectingRect = m_bSelectingEllipse = m_bDrawingFreeHand = false;
    m_nActivePane = 0;
    m_nAntsPhase = 0;
    m_nStartWidth = m_nStartCentre = 0;
    RECT empty{};
    m_rgnSelection.SetRectangle(&empty);
    DeleteDisplayCopy();
    if (g_pDoc && g_pDoc->m_pBitmap)
        m_rgnSelection.Reset(g_pDoc->m_pBitmap->width(), g_pDoc->m_pBitmap->height());
    ChooseZoomNowAndWhenShown();
}

void CImageView::RefreshPanes()
{
    ChooseZoom();
}

void CImageView::ChooseZoom()
{
    const QImage* pOriginal = g_pDoc ? g_pDoc->m_pBitmap : nullptr;
    const int w = pOriginal ? pOriginal->width() : 0;
    const int h = pOriginal ? pOriginal->height() : 0;
    // The fit is taken from the panes at the view's present size.
    m_layout.m_rcClient = PaneArea();
    m_layout.Arrange();
    for (int i = 0; i < m_layout.PaneCount(); ++i)
    {
        m_layout.Pane(i)->m_nImageWidth = w;
        m_layout.Pane(i)->m_nImageHeight = h;
        const double z = m_layout.GetFitZoom(i) >= 1.0 ? 1.0 : m_layout.GetFitZoom(0);
        SetZoom(i, z, true);
    }
    m_layout.m_rcClient = PaneArea();
    m_layout.Arrange();
    Repaint();
}

void CImageView::SetZoom(int, double z, bool bRedraw)
{
    z = AtLeastMinZoom(z);
    m_layout.SetZoomAll(z);
    if (bRedraw)
        Repaint();
    m_nZoomPercent = ZoomPercent(z);
    if (!g_pMainFrame)
        return;
    const QPoint cursor = mapFromGlobal(QCursor::pos());
    POINT pt{cursor.x(), cursor.y()};
    if (m_layout.ImageFromPoint(pt) == 0)
    {
        g_pMainFrame->m_nCursorX = -1;
        g_pMainFrame->m_nCursorY = -1;
    }
    else
    {
        const int nPane = m_layout.PaneFromPoint(pt);
        m_layout.ClientToImage(nPane, &pt);
        const CViewPane* pPane = m_layout.Pane(nPane);
        pt.x = std::max<LONG>(pt.x, 0);
        pt.y = std::max<LONG>(pt.y, 0);
        if (pPane)
        {
            pt.x = std::min<LONG>(pt.x, std::max(pPane->m_nImageWidth - 1, 0));
            pt.y = std::min<LONG>(pt.y, std::max(pPane->m_nImageHeight - 1, 0));
        }
        g_pMainFrame->m_nCursorX = pt.x;
        g_pMainFrame->m_nCursorY = pt.y;
    }
    g_pMainFrame->m_nZoomPercent = m_nZoomPercent;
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
    return g_pDoc && g_pDoc->m_pBitmap && ProcessedPicture();
}

void CImageView::DrawPanes(QPainter& painter)
{
    if (!g_pDoc)
        return;
    DrawFrames(painter);
    for (int i = 0; i < m_layout.PaneCount(); ++i)
    {
        const CViewPane& pane = *m_layout.Pane(i);
        const bool bProcessed =
            (i == 0 && m_nDisplayMode == DISPLAY_PROCESSED) || (i == 1 && m_nDisplayMode == DISPLAY_BOTH);
        DrawCaption(painter, CaptionRect(pane),
                    bProcessed ? QStringLiteral("Processed Image") : QStringLiteral("Original Image"));
        DrawPicture(painter, bProcessed ? ProcessedPicture() : g_pDoc->m_pBitmap, pane);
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
    OnUpdate(kDeselect, [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0); });
    OnUpdate(kInvertSelection,
             [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0 && m_rgnSelection.m_pMask); });
}
