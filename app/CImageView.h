#pragma once
// The "Image " tab: the opened image and the processed image (the current step's result), side
// by side or one of them alone, each in a pane under a caption strip, with the user's selection
// on the image.
#include "app/CPaneView.h"

#include <QCursor>

/// Display modes of the image view.
enum : BYTE {
    DISPLAY_PROCESSED = 0, ///< one pane: the processed image
    DISPLAY_ORIGINAL = 1,  ///< one pane: the original image
    DISPLAY_BOTH = 2,      ///< pane 0 the original, pane 1 the processed image
};

/// The window a level-window drag of dx, dy pixels gives from the start window: width and centre
/// move by dx and dy times (2 x (max - min) + 1) / 2048, computed in 64 bits (a 32-bit frame's
/// range does not fit in 32). The width is at least 1; both stay within int.
struct LevelWindowValues
{
    int nCentre;
    int nWidth;
};
LevelWindowValues LevelWindowAfterDrag(int nStartCentre, int nStartWidth, int nMin, int nMax, int dx, int dy);

class CImageView : public CPaneView
{
    Q_OBJECT
public:
    /// A view of doc with two panes in both mode.
    CImageView(CFremoraDoc& doc, QWidget* pParent);
    Kind ViewKind() const override { return Kind::ImageView; }

    /// After a file was opened or reverted: drags ended, selection emptied and sized to the
    /// image, the zoom chosen anew (whole image when larger than the pane, else 1), panes
    /// arranged.
    void ResetForImage() override;
    /// The picture size and zoom chosen anew and the panes arranged, selection kept.
    void RefreshPanes();
    /// Every pane gets zoom z (at least kMinZoom); repaints when bRedraw; records the zoom
    /// percent and publishes the cursor position and zoom to the status bar.
    void SetZoom(int i, double z, bool bRedraw);
    void ApplyZoom(int i, double z, bool bRedraw) override { SetZoom(i, z, bRedraw); }
    /// One of the display modes; the panes are made again and the picture fitted.
    void SetDisplayMode(BYTE nMode);
    void EndDrags() override;

    BYTE m_nDisplayMode = DISPLAY_BOTH;
    bool m_bLevelWindow = false;
    int m_nStartWidth = 0;        ///< window width when a level-window drag began
    int m_nStartCentre = 0;       ///< window centre when a level-window drag began
    QCursor m_hCursorLevelWindow; ///< shown during a level-window drag

    /// Dragging right widens the window of a DICOM frame deeper than 8 bits, dragging down
    /// raises its centre (through the document); nothing for other images.
    void TrackLevelWindow(int nPhase, UINT nFlags, POINT point) override;

protected:
    bool LevelWindowRunning() const override { return m_bLevelWindow; }
    /// The opened image's value, or the processed image's in its pane.
    QString CursorValue(int nPane, POINT pt) const override;
    void DrawPanes(QPainter& painter) override;
    bool SelectionEmpty() const override { return m_rgnSelection.m_nArea == 0; }
    bool ZoomEnabled() const override;
    /// Picture size of the original and the zoom for it, then the pane area arranged.
    void ChooseZoom() override;

private:
    void RegisterCommands();
};
