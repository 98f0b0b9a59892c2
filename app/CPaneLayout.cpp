/*
 * Lays out a grid of panes and maps each pane between client pixels and picture pixels.
 * CreatePanes allocates rows × columns panes and calls Arrange, which cuts m_rcClient into cells
 * and refits every pane through FitImage. FitImage runs FitAxis once per axis to set m_rcSource
 * (picture pixels shown) and m_rcDest (where they are drawn). The conversions read those two
 * rectangles with the pane's zoom, and ScrollPane moves only m_rcSource, so a scroll lasts until
 * the next refit by Arrange or SetZoom. Sums of coordinates are widened to long long and brought
 * back through ToInt or clamps, so extreme rectangles cannot overflow int.
 */
#include "app/CPaneLayout.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

namespace {
/// Truncation toward zero that never leaves the int range (not a number gives 0).
int ToInt(double v)
{
    // NaN is checked first because every comparison with it is false and converting it to int is
    // undefined.
    if (std::isnan(v))
        return 0;
    // Converting a double outside the int range to int is undefined, so out-of-range values
    // saturate before the cast.
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(v);
}

bool UsableZoom(double z)
{
    return std::isfinite(z) && z > 0.0;
}

/// One axis of FitImage: the shown part [src0, src1] of a picture of n pixels and where it goes
/// inside the pane edges [lo, hi). The picture keeps its scale at every zoom: the 2-pixel inset
/// on each side lies around it, so a picture that fits is drawn exactly n x z pixels wide,
/// centred, and a larger one fills the pane less the inset.
void FitAxis(int n, double z, LONG lo, LONG hi, LONG& src0, LONG& src1, LONG& dst0, LONG& dst1)
{
    // Widened so hi - lo of extreme LONG edges cannot overflow.
    const long long extent = static_cast<long long>(hi) - lo;
    const long long inner = std::max(extent - 2 * kPaneInset, 0LL);
    // A picture keeps at least one screen pixel: one 65535 pixels wide and 2 high stays visible
    // at the smallest zoom, where its height would round to nothing.
    const int zoomed = std::max(ToInt(n * z + 0.5), n > 0 ? 1 : 0);
    // Fitting case, e.g. n = 100, z = 0.5, pane 0..200: zoomed 50, inner 196, so dst 75..125 and
    // the whole picture 0..99 is shown.
    if (zoomed <= inner) {
        src0 = 0;
        src1 = n - 1;
        dst0 = static_cast<LONG>(lo + (extent - zoomed) / 2);
        dst1 = dst0 + zoomed;
    } else {
        // Larger case, e.g. n = 1000, z = 1, pane 0..200: dst 2..198, visible 196, first (1000 -
        // 196) / 2 = 402, so source 402..597 is the middle of the picture. The min with extent / 2
        // keeps dst0 inside a pane narrower than twice the inset.
        dst0 = static_cast<LONG>(lo + std::min<long long>(kPaneInset, extent / 2));
        dst1 = static_cast<LONG>(dst0 + inner);
        const int visible = ToInt(static_cast<double>(inner) / z + 0.5);
        const int first = n > visible ? (n - visible) / 2 : 0;
        src0 = first;
        src1 = first + visible - 1;
    }
}
} // namespace

double LimitZoom(double z)
{
    if (std::isnan(z) || z < kMinZoom)
        return kMinZoom;
    return z > kMaxZoom ? kMaxZoom : z;
}

double AtLeastMinZoom(double z)
{
    return std::isnan(z) || z < kMinZoom ? kMinZoom : z;
}

int ZoomPercent(double z)
{
    // The 0.1 absorbs binary error: 0.29 × 100 is 28.999…, which truncates to 29 only after the
    // addition.
    return ToInt(z * 100.0 + 0.1);
}

double ZoomWindowRound(double z)
{
    // Printing and parsing with to_chars and from_chars keep the C locale's decimal point
    // whatever locale the program runs in.
    char text[64];
    // Subtracting 0.005 before rounding to two decimals rounds down in effect: 1.237 becomes 1.232
    // and prints as "1.23".
    const auto printed = std::to_chars(text, text + sizeof text, z - 0.005, std::chars_format::fixed, 2);
    // If printing or parsing fails, the unrounded zoom is only limited.
    if (printed.ec != std::errc())
        return LimitZoom(z);
    double parsed = 0.0;
    const auto read = std::from_chars(text, printed.ptr, parsed);
    if (read.ec != std::errc())
        return LimitZoom(z);
    // The cast through float keeps the single-precision value the rounding is defined with.
    return LimitZoom(static_cast<float>(parsed));
}

void CViewPane::FitImage(double zx, double zy)
{
    // Without a picture or a usable zoom both rectangles still get defined edges, so later
    // conversions and drawing read real rectangles.
    if (m_nImageWidth <= 0 || m_nImageHeight <= 0 || !UsableZoom(zx) || !UsableZoom(zy)) {
        m_rcSource = m_rcPane;
        m_rcDest = m_rcPane;
        return;
    }
    FitAxis(m_nImageWidth, zx, m_rcPane.left, m_rcPane.right, m_rcSource.left, m_rcSource.right, m_rcDest.left,
            m_rcDest.right);
    FitAxis(m_nImageHeight, zy, m_rcPane.top, m_rcPane.bottom, m_rcSource.top, m_rcSource.bottom, m_rcDest.top,
            m_rcDest.bottom);
}

CPaneLayout::~CPaneLayout()
{
    Clear();
}

void CPaneLayout::DeletePanes()
{
    // The panes are raw pointers the layout owns; they are deleted before the vector is cleared.
    for (CViewPane* pPane : m_vPanes)
        delete pPane;
    m_vPanes.clear();
}

void CPaneLayout::CreatePanes()
{
    DeletePanes();
    // Negative row or column counts count as zero, which gives no panes.
    const int count = std::max(m_nRows, 0) * std::max(m_nColumns, 0);
    for (int i = 0; i < count; ++i)
        m_vPanes.push_back(new CViewPane);
    Arrange();
}

void CPaneLayout::Arrange()
{
    // Also prevents the divisions by m_nColumns and m_nRows below from dividing by zero.
    if (m_nRows < 1 || m_nColumns < 1)
        return;
    const RECT& area = m_rcClient;
    // E.g. an area 404 wide with 2 columns: cell 200, so column 0 spans 4..200 and column 1 spans
    // 204..400. The last column and row end at the area's edge minus 4, which absorbs the
    // remainder of the division.
    const long long cellWidth = (static_cast<long long>(area.right) - area.left - 4) / m_nColumns;
    const long long cellHeight = (static_cast<long long>(area.bottom) - area.top - 4) / m_nRows;
    // A cell of 4 pixels or less would leave its pane no pixel inside the gaps.
    if (cellWidth <= 4 || cellHeight <= 4)
        return;
    for (int r = 0; r < m_nRows; ++r)
        for (int c = 0; c < m_nColumns; ++c) {
            const std::size_t index = static_cast<std::size_t>(r) * m_nColumns + c;
            // Fewer panes than grid cells stops placing at the first cell without a pane.
            if (index >= m_vPanes.size())
                return;
            RECT& rc = m_vPanes[index]->m_rcPane;
            rc.left = static_cast<LONG>(area.left + c * cellWidth + 4);
            rc.top = static_cast<LONG>(area.top + r * cellHeight + 4);
            rc.right = c == m_nColumns - 1 ? area.right - 4 : static_cast<LONG>(area.left + (c + 1) * cellWidth);
            rc.bottom = r == m_nRows - 1 ? area.bottom - 4 : static_cast<LONG>(area.top + (r + 1) * cellHeight);
        }
    // Every refit recentres the shown part, so any scroll is dropped here.
    for (CViewPane* pPane : m_vPanes)
        pPane->FitImage(pPane->Zoom(), pPane->Zoom());
}

void CPaneLayout::Clear()
{
    DeletePanes();
    // Leaves no panes; CreatePanes is needed before the layout shows anything.
    m_rcClient = RECT{};
    m_nRows = 1;
    m_nColumns = 1;
}

bool CPaneLayout::Resize(const RECT& area, RECT* pLast)
{
    const auto extent = [](LONG lo, LONG hi) { return static_cast<long long>(hi) - lo; };
    const long long dw = extent(area.left, area.right) - extent(pLast->left, pLast->right);
    const long long dh = extent(area.top, area.bottom) - extent(pLast->top, pLast->bottom);
    // A change of one pixel or less keeps the rectangles, and with them the scrolled parts, since
    // Arrange would refit.
    const bool bArrange = std::llabs(dw) > 1 || std::llabs(dh) > 1;
    if (bArrange) {
        m_rcClient = area;
        Arrange();
    }
    *pLast = area;
    return bArrange;
}

CViewPane* CPaneLayout::Pane(int i) const
{
    return i >= 0 && i < PaneCount() ? m_vPanes[static_cast<std::size_t>(i)] : nullptr;
}

double CPaneLayout::GetFitZoom(int i) const
{
    const CViewPane* pPane = Pane(i);
    // A zero side would make the fit divisions below divide by zero.
    if (!pPane || pPane->m_nImageWidth == 0 || pPane->m_nImageHeight == 0)
        return 1.0;
    // The smaller factor fits both sides: a pane 404 × 304 and a picture 800 × 600 give (400 /
    // 800, 300 / 600), so 0.5.
    return AtLeastMinZoom(std::min(GetFitWidthZoom(i), GetFitHeightZoom(i)));
}

double CPaneLayout::GetFitWidthZoom(int i) const
{
    const CViewPane* pPane = Pane(i);
    if (!pPane || pPane->m_nImageWidth == 0)
        return 1.0;
    const double paneWidth = static_cast<double>(pPane->m_rcPane.right) - pPane->m_rcPane.left;
    return AtLeastMinZoom((paneWidth - 2 * kPaneInset) / pPane->m_nImageWidth);
}

double CPaneLayout::GetFitHeightZoom(int i) const
{
    const CViewPane* pPane = Pane(i);
    if (!pPane || pPane->m_nImageHeight == 0)
        return 1.0;
    const double paneHeight = static_cast<double>(pPane->m_rcPane.bottom) - pPane->m_rcPane.top;
    return AtLeastMinZoom((paneHeight - 2 * kPaneInset) / pPane->m_nImageHeight);
}

int CPaneLayout::PaneFromPoint(POINT pt) const
{
    for (int i = 0; i < PaneCount(); ++i) {
        const RECT& rc = m_vPanes[static_cast<std::size_t>(i)]->m_rcPane;
        // Strict comparisons: the pane's edges and the gaps between panes give -1.
        if (pt.x > rc.left && pt.x < rc.right && pt.y > rc.top && pt.y < rc.bottom)
            return i;
    }
    return -1;
}

int CPaneLayout::ImageFromPoint(POINT pt) const
{
    for (int i = 0; i < PaneCount(); ++i) {
        const RECT& rc = m_vPanes[static_cast<std::size_t>(i)]->m_rcDest;
        // Returning i + 1 lets 0 mean no pane.
        if (pt.x >= rc.left && pt.x <= rc.right && pt.y >= rc.top && pt.y <= rc.bottom)
            return i + 1;
    }
    return 0;
}

void CPaneLayout::ClientToImage(int i, POINT* pPoint) const
{
    const CViewPane* pPane = Pane(i);
    if (!pPane || !pPoint)
        return;
    const double z = pPane->Zoom();
    if (!UsableZoom(z))
        return;
    // E.g. z = 2, dest.left 75, source.left 10: client x 85 gives (85 - 75) / 2 = 5, so picture x
    // 15. The division truncates toward zero.
    const long long x = ToInt((static_cast<double>(pPoint->x) - pPane->m_rcDest.left) / z)
                        + static_cast<long long>(pPane->m_rcSource.left);
    const long long y = ToInt((static_cast<double>(pPoint->y) - pPane->m_rcDest.top) / z)
                        + static_cast<long long>(pPane->m_rcSource.top);
    pPoint->x = static_cast<LONG>(std::clamp<long long>(x, INT_MIN, INT_MAX));
    pPoint->y = static_cast<LONG>(std::clamp<long long>(y, INT_MIN, INT_MAX));
}

void CPaneLayout::ClampToPicture(int i, POINT* pPoint) const
{
    const CViewPane* pPane = Pane(i);
    // Without pane i only the lower bound of 0 applies.
    pPoint->x = std::max<LONG>(pPoint->x, 0);
    pPoint->y = std::max<LONG>(pPoint->y, 0);
    if (pPane) {
        // The max with 0 keeps the upper bound from going negative for a picture without pixels.
        pPoint->x = std::min<LONG>(pPoint->x, std::max(pPane->m_nImageWidth - 1, 0));
        pPoint->y = std::min<LONG>(pPoint->y, std::max(pPane->m_nImageHeight - 1, 0));
    }
}

bool CPaneLayout::ClientToImageClamped(int i, POINT* pPoint) const
{
    if (!Pane(i) || !pPoint)
        return false;
    ClientToImage(i, pPoint);
    ClampToPicture(i, pPoint);
    return true;
}

bool CPaneLayout::ClientRectToImage(int i, RECT* pRect) const
{
    if (!pRect)
        return false;
    // Corners are ordered before the pane check, so even a false result leaves the rectangle
    // ordered.
    if (pRect->left > pRect->right)
        std::swap(pRect->left, pRect->right);
    if (pRect->top > pRect->bottom)
        std::swap(pRect->top, pRect->bottom);
    if (!Pane(i))
        return false;
    POINT topLeft{pRect->left, pRect->top};
    POINT bottomRight{pRect->right, pRect->bottom};
    ClientToImageClamped(i, &topLeft);
    ClientToImageClamped(i, &bottomRight);
    *pRect = RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    return true;
}

void CPaneLayout::ScrollPane(int i, int dx, int dy)
{
    CViewPane* pPane = Pane(i);
    if (!pPane)
        return;
    const double z = pPane->Zoom();
    RECT& src = pPane->m_rcSource;
    // Only an axis whose zoom is above its fit zoom scrolls. E.g. source.left 402 and dx 500: 402
    // - 500 < 0, so m becomes 402 and the source starts at 0.
    if (z > GetFitWidthZoom(i)) {
        long long m = dx;
        if (src.left - m < 0)
            m = src.left;
        // The shift is cut so the shown part stops at the picture's far edge.
        if (src.right - m > pPane->m_nImageWidth)
            m = static_cast<long long>(src.right) - pPane->m_nImageWidth;
        src.left = static_cast<LONG>(src.left - m);
        src.right = static_cast<LONG>(src.right - m);
    }
    if (z > GetFitHeightZoom(i)) {
        long long m = dy;
        if (src.top - m < 0)
            m = src.top;
        if (src.bottom - m > pPane->m_nImageHeight)
            m = static_cast<long long>(src.bottom) - pPane->m_nImageHeight;
        src.top = static_cast<LONG>(src.top - m);
        src.bottom = static_cast<LONG>(src.bottom - m);
    }
}

void CPaneLayout::CenterOnImagePoint(POINT pt)
{
    for (int i = 0; i < PaneCount(); ++i) {
        const CViewPane* pPane = m_vPanes[static_cast<std::size_t>(i)];
        // After a refit the shown part is centred on n / 2, so shifting by n / 2 - pt brings pt to
        // the middle: width 1000 and pt.x 700 give dx = -200.
        const long long dx = pPane->m_nImageWidth / 2 - static_cast<long long>(pt.x);
        const long long dy = pPane->m_nImageHeight / 2 - static_cast<long long>(pt.y);
        ScrollPane(i, static_cast<int>(std::clamp<long long>(dx, INT_MIN, INT_MAX)),
                   static_cast<int>(std::clamp<long long>(dy, INT_MIN, INT_MAX)));
    }
}

void CPaneLayout::SetZoomAll(double z)
{
    // SetZoom refits each pane, which also drops its scroll.
    for (CViewPane* pPane : m_vPanes)
        pPane->SetZoom(z);
}

void CPaneLayout::SetImageSize(int width, int height)
{
    for (CViewPane* pPane : m_vPanes) {
        // Only the sizes change; the rectangles stay until the next refit.
        pPane->m_nImageWidth = std::max(width, 0);
        pPane->m_nImageHeight = std::max(height, 0);
    }
}

bool CPaneLayout::ZoomWindowTarget(int nActive, const RECT& rc, double* pZoom, POINT* pCentre) const
{
    const CViewPane* pPane = Pane(nActive);
    const long long width = static_cast<long long>(rc.right) - rc.left;
    const long long height = static_cast<long long>(rc.bottom) - rc.top;
    if (!pPane || width <= 0 || height <= 0)
        return false;
    // The middle of rc in client pixels is converted to a picture pixel and clamped into the
    // picture.
    POINT centre{ToInt(width * 0.5 + rc.left), ToInt(height * 0.5 + rc.top)};
    ClientToImage(nActive, &centre);
    ClampToPicture(nActive, &centre);
    const double paneWidth = static_cast<double>(pPane->m_rcPane.right) - pPane->m_rcPane.left;
    const double paneHeight = static_cast<double>(pPane->m_rcPane.bottom) - pPane->m_rcPane.top;
    // The rectangle is scaled up to fill the pane on its tighter side: a pane 400 × 300, rc 100 ×
    // 50 and zoom 1 give min(4, 6) = 4 before rounding and limiting.
    const double z = std::min(paneWidth / static_cast<double>(width), paneHeight / static_cast<double>(height))
                     * pPane->Zoom();
    *pZoom = ZoomWindowRound(z);
    *pCentre = centre;
    return true;
}
