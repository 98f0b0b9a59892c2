#pragma once
// Where the panes of the image and power spectrum views lie, which part of the picture each one
// shows at its zoom, and the conversions between client and picture pixels. Widget-free: every
// rectangle is a RECT whose right and bottom edges lie outside it.
#include "platform/WinTypes.h"

#include <vector>

/// Zoom steps, the zoom tools and the zoom window keep the zoom within these bounds; every zoom
/// a view applies is at least kMinZoom, so no conversion divides by zero.
constexpr double kMinZoom = 0.05;
constexpr double kMaxZoom = 8.0;
/// The free border between a pane's edge and its picture, on every side; the fit zooms leave it.
constexpr int kPaneInset = 2;

/// z limited to kMinZoom..kMaxZoom; a value that is not a number gives kMinZoom.
double LimitZoom(double z);
/// z raised to kMinZoom when below it (or not a number); larger values stay.
double AtLeastMinZoom(double z);
/// The percent the status bar shows: int(z x 100 + 0.1).
int ZoomPercent(double z);
/// z rounded down to hundredths as the zoom window does it: z - 0.005 printed with two decimals
/// (independent of the locale), read back and held in single precision, then limited.
double ZoomWindowRound(double z);

/// One pane: its zoom, its rectangle and the part of the picture it shows where.
struct CViewPane
{
    /// The zoom readers take: the smaller of the two factors.
    double Zoom() const { return m_dZoomX < m_dZoomY ? m_dZoomX : m_dZoomY; }
    /// Source and destination for the zoom; both become the pane rectangle without a picture or
    /// with a zoom that is not a positive finite number.
    void FitImage(double zx, double zy);
    /// Sets both factors and refits.
    void SetZoom(double z)
    {
        m_dZoomX = m_dZoomY = z;
        FitImage(z, z);
    }

    double m_dZoomX = 1.0;
    double m_dZoomY = 1.0;
    RECT m_rcPane{};   ///< client pixels
    RECT m_rcSource{}; ///< picture pixels shown; right and bottom are the last shown pixel
    RECT m_rcDest{};   ///< client pixels the shown part is drawn to, at the zoom's own scale
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
};

/// The panes of a view in one grid, owned, in row-major order.
class CPaneLayout
{
public:
    CPaneLayout() = default;
    ~CPaneLayout();
    CPaneLayout(const CPaneLayout&) = delete;
    CPaneLayout& operator=(const CPaneLayout&) = delete;

    /// New m_nRows x m_nColumns panes (zoom 1, no picture), then Arrange.
    void CreatePanes();
    /// Places the panes in m_rcClient with 4-pixel margins and gaps and refits each at its zoom.
    /// An area whose cells are 4 pixels or less wide or high keeps the previous rectangles.
    void Arrange();
    /// No panes, empty area, one row and one column.
    void Clear();
    /// A resize: when area differs from *pLast by more than 1 pixel in width or height it becomes
    /// m_rcClient and the panes are arranged (true). *pLast becomes area in either case.
    bool Resize(const RECT& area, RECT* pLast);

    int PaneCount() const { return static_cast<int>(m_vPanes.size()); }
    /// Pane i; null when i is not a valid index.
    CViewPane* Pane(int i) const;

    /// Fit zooms of pane i: the whole picture, its width, its height. 1.0 without pane i or
    /// without a picture; never below kMinZoom (a pane of 4 pixels or less would give 0 or less).
    double GetFitZoom(int i) const;
    double GetFitWidthZoom(int i) const;
    double GetFitHeightZoom(int i) const;
    /// First pane whose rectangle holds the point strictly inside its edges; -1 when none.
    int PaneFromPoint(POINT pt) const;
    /// 1 + the first pane whose destination holds the point, edges included; 0 when none.
    int ImageFromPoint(POINT pt) const;
    /// Client point to picture pixel of pane i (not clamped); unchanged without pane i.
    void ClientToImage(int i, POINT* pPoint) const;
    /// ClientToImage clamped into the picture; false (point unchanged) without pane i.
    bool ClientToImageClamped(int i, POINT* pPoint) const;
    /// Orders the rectangle in place and converts both corners, clamped; false (only ordered)
    /// without pane i.
    bool ClientRectToImage(int i, RECT* pRect) const;
    /// Moves pane i's shown part by dx, dy picture pixels along the axes where the zoomed
    /// picture is larger than the pane; a positive dx moves the picture right on screen.
    void ScrollPane(int i, int dx, int dy);
    /// Scrolls every pane so the picture point comes to the middle of the shown part, as far as
    /// the edges allow (meant right after a refit, which centres the shown part).
    void CenterOnImagePoint(POINT pt);
    /// Every pane gets zoom z and is refitted.
    void SetZoomAll(double z);
    /// Every pane's picture size becomes width x height.
    void SetImageSize(int width, int height);
    /// The zoom and picture centre for zooming pane nActive to the client rectangle rc (ordered):
    /// false without pane nActive or when rc has no width or height.
    bool ZoomWindowTarget(int nActive, const RECT& rc, double* pZoom, POINT* pCentre) const;

    RECT m_rcClient{};
    int m_nRows = 1;
    int m_nColumns = 1;
    std::vector<CViewPane*> m_vPanes;

private:
    void DeletePanes();
    void ClampToPicture(int i, POINT* pPoint) const;
};
