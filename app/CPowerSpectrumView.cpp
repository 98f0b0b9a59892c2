/*
 * Shows the power spectrum of the document's shown step. A gray step gets one pane and a colour
 * step gets three (red, green, blue); ResetForImage rebuilds the panes, selection, brush radius
 * and zoom after a new image. DrawPanes records where each channel's check box was painted in
 * m_rcChannelIcon, and ToggleChannelAt tests clicks only against those rectangles. EditChannels
 * turns the active pane and the channel flags into the channels that BrushAt and
 * OnClearSelectedArea edit in the document. Each edit that reaches the document also notes
 * kHandEditWords.
 */
#include "app/CPowerSpectrumView.h"

#include "app/CFremoraDoc.h"
#include "app/CommandIds.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace {

/// What an edit of the spectrum with the brush or the selection adds to the step's words.
const QString kHandEditWords = QStringLiteral("spectrum edited by hand");
/// The check box pictures: a blue square, with a white tick when checked.
QImage MakeCheckBox(bool bChecked)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 50, 140), 1));
    painter.setBrush(QColor(40, 90, 210));
    painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
    if (bChecked) {
        painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
    }
    return image;
}

// Indexed by brush size minus one, so the sizes 1 to 6 scale the base radius by 0.5 to 4.
constexpr double kBrushFactor[6] = {0.5, 1.0, 1.5, 2.0, 3.0, 4.0};
} // namespace

// Starts with a single pane until an image arrives; the brush size and selection commands are
// registered here, once.
CPowerSpectrumView::CPowerSpectrumView(CFremoraDoc& doc, QWidget* pParent)
    : CPaneView(doc, pParent), m_imgChannelOn(MakeCheckBox(true)), m_imgChannelOff(MakeCheckBox(false))
{
    m_layout.m_nRows = 1;
    m_layout.m_nColumns = 1;
    m_layout.CreatePanes();
    RegisterCommands();
}

const FFTSTEP* CPowerSpectrumView::ShownStep() const
{
    return std::as_const(GetDocument()).ShownStep();
}

const QImage* CPowerSpectrumView::SizePicture(const FFTSTEP* pStep)
{
    if (!pStep)
        return nullptr;
    // A missing or null picture gives null, so callers keep the previous radius and selection
    // size.
    const QImage* pPicture = (pStep->bColor ? pStep->pSpectrumRed : pStep->pSpectrumGray).get();
    return pPicture && !pPicture->isNull() ? pPicture : nullptr;
}

WORD CPowerSpectrumView::BrushRadius(int nSize, int width, int height)
{
    // The clamp keeps the index inside kBrushFactor. Integer division takes whole hundreds of
    // pixels, and the +0.5 rounds. Example: 1024 x 768 at size 3 gives base max(10, 7) = 10, then
    // 10 × 1.5 + 0.5 = 15.5, so the radius is 15. A picture under 100 pixels both ways gives
    // radius 0.
    const int index = std::clamp(nSize, 1, 6) - 1;
    const int base = std::max(width / 100, height / 100);
    return static_cast<WORD>(static_cast<int>(base * kBrushFactor[index] + 0.5));
}

void CPowerSpectrumView::ResetForImage()
{
    // Any drag is ended before the selection is emptied and the display copy dropped, so nothing
    // carries over from the previous image.
    EndDrags();
    m_nActivePane = 0;
    m_nAntsPhase = 0;
    RECT empty{};
    m_rgnSelection.SetRectangle(&empty);
    DeleteDisplayCopy();

    const FFTSTEP* pStep = ShownStep();
    // The check boxes exist again only where the next drawing puts them.
    ForgetChannelIcons();
    m_layout.m_nRows = 1;
    // A colour step gets three columns and anything else gets one; CreatePanes then rebuilds them.
    m_layout.m_nColumns = pStep && pStep->bColor ? 3 : 1;
    m_layout.CreatePanes();
    // Without a picture, the brush radius and selection size stay as they were.
    if (const QImage* pPicture = SizePicture(pStep)) {
        m_nBrushRadius = BrushRadius(m_nBrushSize, pPicture->width(), pPicture->height());
        m_rgnSelection.Reset(pPicture->width(), pPicture->height());
    }
    ChooseZoomNowAndWhenShown();
}

void CPowerSpectrumView::ChooseZoom()
{
    const QImage* pPicture = SizePicture(ShownStep());
    const int w = pPicture ? pPicture->width() : 0;
    const int h = pPicture ? pPicture->height() : 0;
    // The fit is taken from the panes at the view's present size.
    m_layout.m_rcClient = PaneArea();
    m_layout.Arrange();
    m_layout.SetImageSize(w, h);
    // Each pane decides in turn; the panes share their picture size, so the last one stays.
    double z = 1.0;
    for (int i = 0; i < m_layout.PaneCount(); ++i)
        z = m_layout.GetFitZoom(i) < 1.0 ? m_layout.GetFitZoom(0) : 1.0;
    ApplyZoom(0, z, true);
    // Arranged again so the pane rectangles follow the zoom just set.
    m_layout.Arrange();
    Repaint();
}

void CPowerSpectrumView::ApplyZoom(int, double z, bool bRedraw)
{
    // The pane index is ignored: every pane gets the same zoom, raised to at least the minimum.
    // The status is published even when no redraw is asked.
    z = AtLeastMinZoom(z);
    m_layout.SetZoomAll(z);
    m_nZoomPercent = ZoomPercent(z);
    if (bRedraw)
        Repaint();
    PublishStatusAgain();
}

bool CPowerSpectrumView::ZoomEnabled() const
{
    const FFTSTEP* pStep = ShownStep();
    // True as soon as either picture pointer is set, even if that picture is null.
    return pStep && (pStep->pSpectrumRed || pStep->pSpectrumGray);
}

void CPowerSpectrumView::ForgetChannelIcons()
{
    for (IconRect& rc : m_rcChannelIcon)
        rc = IconRect{};
}

bool CPowerSpectrumView::OnLButtonDownOutsidePanes(POINT pt)
{
    ToggleChannelAt(pt);
    return true;
}

void CPowerSpectrumView::ToggleChannelAt(POINT pt)
{
    bool* flags[3] = {&m_bChannelRed, &m_bChannelGreen, &m_bChannelBlue};
    for (int c = 0; c < 3; ++c) {
        const IconRect& rc = m_rcChannelIcon[c];
        // A zero width or height means the box was not drawn since ForgetChannelIcons.
        if (rc.width <= 0 || rc.height <= 0)
            continue; // not drawn
        // Edges count as hits. A box at x 10 with width 16 accepts x from 10 to 26. Only the first
        // box hit is toggled.
        if (pt.x >= rc.x && pt.x <= rc.x + rc.width && pt.y >= rc.y && pt.y <= rc.y + rc.height) {
            *flags[c] = !*flags[c];
            Repaint();
            return;
        }
    }
}

std::vector<FFTChannel> CPowerSpectrumView::EditChannels() const
{
    const bool checked[3] = {m_bChannelRed, m_bChannelGreen, m_bChannelBlue};
    // Panes 0 to 2 stand for red, green and blue. An unticked active channel yields no channels,
    // so the edit does nothing. Example: with green active and all ticked, the result is Green,
    // Red, Blue.
    if (m_nActivePane < 0 || m_nActivePane > 2 || !checked[m_nActivePane])
        return {};
    // The clicked pane's channel first, then the other checked ones in red, green, blue order.
    std::vector<FFTChannel> channels{static_cast<FFTChannel>(m_nActivePane)};
    for (int c = 0; c < 3; ++c)
        if (c != m_nActivePane && checked[c])
            channels.push_back(static_cast<FFTChannel>(c));
    return channels;
}

void CPowerSpectrumView::BrushAt(POINT pt)
{
    if (!m_layout.Pane(m_nActivePane))
        return;
    CFremoraDoc& doc = GetDocument();
    // The point is converted in place to picture coordinates of the active pane before the disc is
    // centred on it.
    m_layout.ClientToImageClamped(m_nActivePane, &pt);
    const auto x = static_cast<std::size_t>(pt.x);
    const auto y = static_cast<std::size_t>(pt.y);
    const FFTSTEP* pStep = ShownStep();
    // A gray step, or no step at all, is erased in the gray picture.
    if (!pStep || !pStep->bColor) {
        doc.EraseDiscGray(x, y, m_nBrushRadius);
    } else {
        // In an unticked channel's pane the brush edits nothing, so it names nothing either.
        const std::vector<FFTChannel> channels = EditChannels();
        if (channels.empty())
            return;
        for (FFTChannel channel : channels)
            switch (channel) {
            case FFTChannel::Red: doc.EraseDiscRed(x, y, m_nBrushRadius); break;
            case FFTChannel::Green: doc.EraseDiscGreen(x, y, m_nBrushRadius); break;
            case FFTChannel::Blue: doc.EraseDiscBlue(x, y, m_nBrushRadius); break;
            // EditChannels never yields Gray; this case keeps the switch complete.
            case FFTChannel::Gray: break;
            }
    }
    doc.NoteWorkWords(kHandEditWords);
}

void CPowerSpectrumView::OnClearSelectedArea()
{
    // Without selected points, nothing is cleared and no words are noted.
    if (m_rgnSelection.m_nPoints == 0)
        return;
    CFremoraDoc& doc = GetDocument();
    const FFTSTEP* pStep = ShownStep();
    if (!pStep || !pStep->bColor) {
        doc.ClearRegionGray(&m_rgnSelection);
    } else {
        const std::vector<FFTChannel> channels = EditChannels();
        if (channels.empty())
            return;
        for (FFTChannel channel : channels)
            switch (channel) {
            case FFTChannel::Red: doc.ClearRegionRed(&m_rgnSelection); break;
            case FFTChannel::Green: doc.ClearRegionGreen(&m_rgnSelection); break;
            case FFTChannel::Blue: doc.ClearRegionBlue(&m_rgnSelection); break;
            case FFTChannel::Gray: break;
            }
    }
    doc.NoteWorkWords(kHandEditWords);
}

void CPowerSpectrumView::SetBrushSize(int nSize)
{
    // Without a picture, the radius keeps its old value until ResetForImage recomputes it.
    m_nBrushSize = static_cast<BYTE>(std::clamp(nSize, 1, 6));
    if (const QImage* pPicture = SizePicture(ShownStep()))
        m_nBrushRadius = BrushRadius(m_nBrushSize, pPicture->width(), pPicture->height());
}

void CPowerSpectrumView::DrawPanes(QPainter& painter)
{
    DrawFrames(painter);
    const FFTSTEP* pStep = ShownStep();
    const bool bColor = pStep && pStep->bColor;
    // Only the boxes drawn now can be clicked: a gray step draws none.
    ForgetChannelIcons();
    for (int i = 0; i < m_layout.PaneCount(); ++i) {
        const CViewPane& pane = *m_layout.Pane(i);
        const RECT rcText = CaptionRect(pane);
        // A gray step's single pane gets a plain caption and no check box.
        if (i == 0 && !bColor) {
            DrawCaption(painter, rcText, QStringLiteral("Power Spectrum"));
            DrawPicture(painter, pStep ? pStep->pSpectrumGray.get() : nullptr, pane);
            continue;
        }
        // The pane index picks the channel: panes 0, 1 and 2 are red, green and blue. Min keeps
        // any further pane on blue.
        const int channel = std::min(i, 2);
        const bool checked[3] = {m_bChannelRed, m_bChannelGreen, m_bChannelBlue};
        const QImage& icon = checked[channel] ? m_imgChannelOn : m_imgChannelOff;
        IconRect& rcIcon = m_rcChannelIcon[channel];
        // The box sits 2 pixels right of and 2 above the caption rectangle, sized by the ticked
        // picture. It is stored so that ToggleChannelAt hits it exactly where it is painted.
        rcIcon = IconRect{rcText.left + 2, rcText.top - 2, m_imgChannelOn.width(), m_imgChannelOn.height()};
        painter.drawImage(QRect(rcIcon.x, rcIcon.y, rcIcon.width, rcIcon.height), icon);
        static const char* const kCaptions[3] = {"Power Spectrum Red Channel", "Power Spectrum Green Channel",
                                                 "Power Spectrum Blue Channel"};
        DrawCaption(painter, rcText, QString::fromLatin1(kCaptions[channel]));
        DrawPicture(painter, pStep ? pStep->Picture(channel).get() : nullptr, pane);
    }
}

void CPowerSpectrumView::RegisterCommands()
{
    using namespace cmd;
    RegisterZoomCommands();
    // Each lambda captures its own s, so command kBrushSizeN sets size N and shows a check while
    // that size is current.
    const int sizes[6] = {kBrushSize1, kBrushSize2, kBrushSize3, kBrushSize4, kBrushSize5, kBrushSize6};
    for (int s = 1; s <= 6; ++s) {
        OnCommand(sizes[s - 1], [this, s] { SetBrushSize(s); });
        OnUpdate(sizes[s - 1], [this, s](CCmdUI& ui) { ui.SetCheck(m_nBrushSize == s); });
    }
    OnCommand(kClearSelectedArea, [this] { OnClearSelectedArea(); });
    OnCommand(kDeselect, [this] { OnDeselect(); });
    OnCommand(kInvertSelection, [this] { OnInvertSelection(); });
    // The selection commands need at least one selected point; Invert also needs the selection's
    // mask.
    OnUpdate(kClearSelectedArea, [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0); });
    OnUpdate(kDeselect, [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0); });
    OnUpdate(kInvertSelection,
             [this](CCmdUI& ui) { ui.Enable(m_rgnSelection.m_nPoints != 0 && m_rgnSelection.m_pMask); });
}
