#pragma once
// The "Power Spectrum " tab: the spectrum picture of a gray step in one pane, or the red, green
// and blue pictures of a colour step in three, each caption with a check box that chooses
// whether its channel takes part in the brush, Clear Selected Area and the filters.
#include "app/CPaneView.h"

#include "engine/CFFTProc.h"

#include <vector>

class CPowerSpectrumView : public CPaneView, public CSpectrumChannels
{
    Q_OBJECT
public:
    /// One pane until an image is opened; all channels checked; brush size 2, radius 10.
    CPowerSpectrumView(CFremoraDoc& doc, QWidget* pParent);
    Kind ViewKind() const override { return Kind::PowerSpectrumView; }
    bool ChannelRed() const override { return m_bChannelRed; }
    bool ChannelGreen() const override { return m_bChannelGreen; }
    bool ChannelBlue() const override { return m_bChannelBlue; }

    /// After a file was opened or reverted: drags ended, selection emptied and sized to the
    /// spectrum, one pane (gray) or three (colour), brush radius for the new size, zoom chosen
    /// anew and panes arranged. Channel flags and brush size stay.
    void ResetForImage() override;
    /// Toggles the channel whose check box (as last drawn, edges included) holds the client
    /// point; nothing elsewhere.
    void ToggleChannelAt(POINT pt);
    /// Erases a disc of the brush radius around the spectrum pixel under the client point in
    /// the active pane, in the channels the active pane chooses.
    void BrushAt(POINT pt) override;
    /// Clears the selected points of the spectrum in the channels the active pane chooses; the
    /// selection stays. Nothing without a selection.
    void OnClearSelectedArea();
    /// Brush size 1 to 6 (1/2x, 1x, 3/2x, 2x, 3x, 4x); the radius follows when the shown step
    /// has its picture.
    void SetBrushSize(int nSize);
    void ApplyZoom(int i, double z, bool bRedraw) override;

    /// The document's working step when there is one, else its current step; null when
    /// neither exists.
    const FFTSTEP* ShownStep() const;
    /// The channels an edit touches on a colour step, in order, by the active pane and flags.
    std::vector<FFTChannel> EditChannels() const;
    /// Brush radius for size nSize on a picture of width x height.
    static WORD BrushRadius(int nSize, int width, int height);

    BYTE m_nBrushSize = 2;
    WORD m_nBrushRadius = 10;
    bool m_bChannelRed = true;
    bool m_bChannelGreen = true;
    bool m_bChannelBlue = true;
    struct IconRect
    {
        int x = 0, y = 0, width = 0, height = 0;
    };
    /// Red, green, blue check boxes where drawn last; empty (and never hit) while not drawn.
    IconRect m_rcChannelIcon[3];
    QImage m_imgChannelOn;  ///< 16 x 16 check box, ticked
    QImage m_imgChannelOff; ///< 16 x 16 check box, empty

protected:
    /// Outside every pane a click only toggles a channel's check box, whatever the tool.
    bool OnLButtonDownOutsidePanes(POINT pt) override;
    void DrawPanes(QPainter& painter) override;
    bool SelectionEmpty() const override { return m_rgnSelection.m_nPoints == 0; }
    bool ZoomEnabled() const override;
    void ChooseZoom() override;

private:
    void RegisterCommands();
    void ForgetChannelIcons();
    /// The red picture of a colour step, the gray picture of a gray step; null without.
    static const QImage* SizePicture(const FFTSTEP* pStep);
};
