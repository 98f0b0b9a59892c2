#include "engine/MCRegion.h"

#include "platform/MallocPtr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace region_detail {

constexpr BYTE kOutside = 0;
constexpr BYTE kUndecided = 64;
constexpr BYTE kBorder = 128;
constexpr BYTE kInside = 255;

enum MergeMode : int { kUnion, kSubtract, kIntersect };

using CMaskPtr = CMallocPtr<BYTE>;

// The selected pixels are counted in an int, so no mask holds more than INT_MAX bytes.
std::size_t MaskBytes(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX || width * height > INT_MAX)
        return 0;
    return static_cast<std::size_t>(width * height);
}

CMaskPtr AllocMask(std::size_t bytes, bool zeroed)
{
    if (bytes == 0)
        return nullptr;
    return CMaskPtr(static_cast<BYTE*>(zeroed ? std::calloc(bytes, 1) : std::malloc(bytes)));
}

bool IsSelected(BYTE b)
{
    return b == kInside || b == kBorder;
}

// Gives *ppPoints room for at least `needed` entries, growing geometrically; the old array stays
// valid when memory runs out.
bool GrowPoints(POINT** ppPoints, int* pnCapacity, std::int64_t needed)
{
    if (needed <= *pnCapacity)
        return true;
    if (needed > INT_MAX)
        return false;
    std::int64_t grown = std::max<std::int64_t>({needed, std::int64_t{*pnCapacity} * 2, 16});
    grown = std::min<std::int64_t>(grown, INT_MAX);
    void* p = std::realloc(*ppPoints, static_cast<std::size_t>(grown) * sizeof(POINT));
    if (!p)
        return false;
    *ppPoints = static_cast<POINT*>(p);
    *pnCapacity = static_cast<int>(grown);
    return true;
}

/// A point list built before the region changes; the region adopts its array.
class CPointList
{
public:
    CPointList() = default;
    ~CPointList() { std::free(m_pPoints); }
    CPointList(const CPointList&) = delete;
    CPointList& operator=(const CPointList&) = delete;

    bool Reserve(std::int64_t count) { return GrowPoints(&m_pPoints, &m_nCapacity, count); }
    bool Append(LONG x, LONG y)
    {
        if (m_nCount == m_nCapacity && !Reserve(std::int64_t{m_nCount} + 1))
            return false;
        m_pPoints[m_nCount++] = POINT{x, y};
        return true;
    }
    bool Empty() const { return m_nCount == 0; }
    const POINT& Last() const { return m_pPoints[m_nCount - 1]; }

    POINT* m_pPoints = nullptr;
    int m_nCount = 0;
    int m_nCapacity = 0;
};

RECT WholeBox(int width, int height)
{
    return RECT{0, 0, width - 1, height - 1};
}

// Cuts a box down to the mask; false when nothing of it lies inside.
bool ClampBox(RECT& box, int width, int height)
{
    box.left = std::max<LONG>(box.left, 0);
    box.top = std::max<LONG>(box.top, 0);
    box.right = std::min<LONG>(box.right, width - 1);
    box.bottom = std::min<LONG>(box.bottom, height - 1);
    return box.left <= box.right && box.top <= box.bottom;
}

// Re-marks the border of the selection inside the box and lists it. Neighbours that are 128 count
// as selected, so the order of the passes does not change which pixels become border.
bool TraceInto(BYTE* mask, int width, int height, RECT box, CPointList& out)
{
    if (!mask || MaskBytes(width, height) == 0 || !ClampBox(box, width, height))
        return true;
    const std::size_t stride = static_cast<std::size_t>(width);
    auto row = [&](LONG y) { return mask + static_cast<std::size_t>(y) * stride; };
    for (LONG y = box.top + 1; y < box.bottom; ++y) {
        BYTE* above = row(y - 1);
        BYTE* cur = row(y);
        BYTE* below = row(y + 1);
        for (LONG x = box.left + 1; x < box.right; ++x) {
            if (cur[x] != kInside)
                continue;
            if (above[x] == kOutside || cur[x - 1] == kOutside || cur[x + 1] == kOutside || below[x] == kOutside) {
                cur[x] = kBorder;
                if (!out.Append(x, y))
                    return false;
            }
        }
    }
    auto take = [&](LONG x, LONG y) {
        BYTE& b = row(y)[x];
        if (b != kInside)
            return true;
        b = kBorder;
        return out.Append(x, y);
    };
    for (LONG y = box.top; y <= box.bottom; ++y)
        if (!take(box.left, y) || !take(box.right, y))
            return false;
    for (LONG x = box.left; x <= box.right; ++x)
        if (!take(x, box.top) || !take(x, box.bottom))
            return false;
    return true;
}

void MergeMasks(BYTE* mask, BYTE* shape, int width, int height, const RECT* box, int mode)
{
    const std::size_t bytes = MaskBytes(width, height);
    if (!mask || !shape || bytes == 0)
        return;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (mask[i] == kBorder)
            mask[i] = kInside;
        if (shape[i] == kBorder)
            shape[i] = kInside;
    }
    if (!box)
        return;
    RECT b = *box;
    if (!ClampBox(b, width, height))
        return;
    for (LONG y = b.top; y <= b.bottom; ++y) {
        const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        BYTE* m = mask + base;
        const BYTE* s = shape + base;
        for (LONG x = b.left; x <= b.right; ++x) {
            switch (mode) {
            case kUnion:
                if (s[x] == kInside)
                    m[x] = kInside;
                break;
            case kSubtract:
                if (s[x] == kInside)
                    m[x] = kOutside;
                break;
            default: m[x] = (m[x] == kInside && s[x] == kInside) ? kInside : kOutside; break;
            }
        }
    }
}

// The border pixels of a filled shape inside its box, row by row from the top, each row from
// the left.
bool CollectBorder(const BYTE* mask, int width, int height, RECT box, CPointList& out)
{
    if (!ClampBox(box, width, height))
        return true;
    for (LONG y = box.top; y <= box.bottom; ++y) {
        const BYTE* r = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (LONG x = box.left; x <= box.right; ++x) {
            const void* next = std::memchr(r + x, kBorder, static_cast<std::size_t>(box.right - x + 1));
            if (!next)
                break;
            x = static_cast<LONG>(static_cast<const BYTE*>(next) - r);
            if (!out.Append(x, y))
                return false;
        }
    }
    return true;
}

// One term of the ellipse equation, d² / s². A semi-axis of 0 is the limit of a flat ellipse:
// only its own line lies on it.
double EllipseTerm(std::int64_t d, std::int64_t s)
{
    if (s == 0)
        return d == 0 ? 0.0 : std::numeric_limits<double>::infinity();
    const double dd = static_cast<double>(d);
    const double ss = static_cast<double>(s);
    return (dd * dd) / (ss * ss);
}

} // namespace region_detail

using namespace region_detail;

struct MCRegion::Shape
{
    CMaskPtr mask;     // null for an empty free-hand shape
    CPointList points; // the shape's own border points
    RECT box{};        // where the shape may differ from 0
};

MCRegion::MCRegion()
{
    m_nPoints = 0;
    m_pPoints = nullptr;
    m_nWidth = 0;
    m_nHeight = 0;
    m_nArea = 1;
    m_rcBounds = RECT{0, 0, 0, 0};
    m_pMask = nullptr;
    m_dZoom = 1.0;
}

MCRegion::~MCRegion()
{
    std::free(m_pPoints);
    std::free(m_pMask);
}

bool MCRegion::HasMaskSize() const
{
    return MaskBytes(m_nWidth, m_nHeight) != 0;
}

// The region's old points are freed; the list hands over its array and ends empty.
void MCRegion::TakePoints(CPointList& list)
{
    std::free(m_pPoints);
    m_pPoints = std::exchange(list.m_pPoints, nullptr);
    m_nPoints = std::exchange(list.m_nCount, 0);
    m_nCapacity = std::exchange(list.m_nCapacity, 0);
}

// The selection becomes a shape built on its own: its mask, its points and its box, settled.
void MCRegion::AdoptShape(Shape& shape)
{
    Clear();
    m_pMask = shape.mask.release();
    TakePoints(shape.points);
    m_rcBounds = shape.box;
    Settle();
}

void MCRegion::Settle()
{
    UpdateBounds(m_pMask);
    if (!CountArea())
        Clear();
}

void MCRegion::Reset(int width, int height)
{
    Clear();
    m_nWidth = std::max(width, 0);
    m_nHeight = std::max(height, 0);
}

void MCRegion::Clear()
{
    CPointList none;
    TakePoints(none);
    std::free(m_pMask);
    m_pMask = nullptr;
    m_nArea = 0;
    m_dZoom = 1.0;
}

MCRegion* MCRegion::Clone() const
{
    std::unique_ptr<MCRegion> copy(new (std::nothrow) MCRegion);
    if (!copy)
        return nullptr;
    copy->Reset(m_nWidth, m_nHeight);
    copy->m_dZoom = m_dZoom;
    copy->m_nArea = m_nArea;
    copy->m_rcBounds = m_rcBounds;
    if (m_pPoints && m_nPoints > 0) {
        CPointList points;
        if (!points.Reserve(m_nPoints))
            return nullptr;
        std::memcpy(points.m_pPoints, m_pPoints, static_cast<std::size_t>(m_nPoints) * sizeof(POINT));
        points.m_nCount = m_nPoints;
        copy->TakePoints(points);
    }
    if (m_pMask) {
        const std::size_t bytes = MaskBytes(m_nWidth, m_nHeight);
        CMaskPtr mask = AllocMask(bytes, false);
        if (!mask)
            return nullptr;
        std::memcpy(mask.get(), m_pMask, bytes);
        copy->m_pMask = mask.release();
    }
    return copy.release();
}

bool MCRegion::AppendPoint(int x, int y)
{
    if (m_nPoints < 0 || (m_nPoints > 0 && !m_pPoints))
        return false;
    if (!GrowPoints(&m_pPoints, &m_nCapacity, std::int64_t{m_nPoints} + 1))
        return false;
    m_pPoints[m_nPoints++] = POINT{x, y};
    return true;
}

// The merged mask is built in a copy, so a failed allocation leaves the selection untouched.
bool MCRegion::CombineMasks(BYTE* shape, const RECT& box, int mode)
{
    const std::size_t bytes = MaskBytes(m_nWidth, m_nHeight);
    CMaskPtr work = AllocMask(bytes, false);
    if (!work)
        return false;
    std::memcpy(work.get(), m_pMask, bytes);
    MergeMasks(work.get(), shape, m_nWidth, m_nHeight, &box, mode);
    CPointList points;
    if (!TraceInto(work.get(), m_nWidth, m_nHeight, WholeBox(m_nWidth, m_nHeight), points))
        return false;
    std::free(m_pMask);
    m_pMask = work.release();
    TakePoints(points);
    return true;
}

// Puts a built shape into the selection: the union takes the shape's box, the intersection the
// whole mask, the subtraction the shape's box. A region without a mask takes the shape as it is
// (union) or drops it (intersection, subtraction). Ends by settling the region.
bool MCRegion::ApplyShape(Shape& shape, int mode)
{
    if (mode == kUnion && !m_pMask) {
        AdoptShape(shape);
        return true;
    }
    if (m_pMask) {
        const RECT box = mode == kIntersect ? WholeBox(m_nWidth, m_nHeight) : shape.box;
        if (!CombineMasks(shape.mask.get(), box, mode))
            return false;
    }
    Settle();
    return true;
}

void MCRegion::Invert()
{
    if (m_nPoints == 0 || !m_pPoints || !m_pMask)
        return;
    const std::size_t bytes = MaskBytes(m_nWidth, m_nHeight);
    CMaskPtr work = AllocMask(bytes, false);
    if (!work)
        return;
    BYTE* w = work.get();
    for (std::size_t i = 0; i < bytes; ++i) {
        const BYTE b = m_pMask[i];
        w[i] = IsSelected(b) ? kOutside : (b == kOutside ? kInside : b);
    }
    CPointList points;
    if (!TraceInto(w, m_nWidth, m_nHeight, WholeBox(m_nWidth, m_nHeight), points))
        return;
    std::free(m_pMask);
    m_pMask = work.release();
    TakePoints(points);
    Settle();
}

void MCRegion::ClipRect(RECT* rect) const
{
    if (!rect)
        return;
    if (rect->right < rect->left)
        std::swap(rect->left, rect->right);
    if (rect->bottom < rect->top)
        std::swap(rect->top, rect->bottom);
    auto clamp = [](LONG v, int hi) { return std::max<LONG>(0, std::min<LONG>(v, hi - 1)); };
    rect->left = clamp(rect->left, m_nWidth);
    rect->right = clamp(rect->right, m_nWidth);
    rect->top = clamp(rect->top, m_nHeight);
    rect->bottom = clamp(rect->bottom, m_nHeight);
}

bool MCRegion::UpdateBounds(const BYTE* mask)
{
    const int w = m_nWidth;
    const int h = m_nHeight;
    m_rcBounds = WholeBox(w, h);
    if (!mask || !HasMaskSize())
        return false;
    LONG left = w, top = -1, right = -1, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const BYTE* r = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const void* first = std::memchr(r, kBorder, static_cast<std::size_t>(w));
        if (!first)
            continue;
        const LONG x0 = static_cast<LONG>(static_cast<const BYTE*>(first) - r);
        left = std::min(left, x0);
        for (LONG x = w - 1; x > right && x >= x0; --x)
            if (r[x] == kBorder) {
                right = x;
                break;
            }
        if (top < 0)
            top = y;
        bottom = y;
    }
    if (top < 0)
        return false;
    m_rcBounds = RECT{left, top, right, bottom};
    return true;
}

bool MCRegion::CountArea()
{
    m_nArea = 0;
    RECT box = m_rcBounds;
    if (!m_pMask || !HasMaskSize() || !ClampBox(box, m_nWidth, m_nHeight))
        return false;
    int area = 0;
    for (LONG y = box.top; y <= box.bottom; ++y) {
        const BYTE* r = m_pMask + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_nWidth);
        for (LONG x = box.left; x <= box.right; ++x)
            area += (r[x] == kInside) | (r[x] == kBorder);
    }
    m_nArea = area;
    return area != 0;
}

bool MCRegion::TraceBorder(BYTE* mask, MCRegion* out, const RECT* box) const
{
    if (!out)
        return false;
    CPointList points;
    out->TakePoints(points);
    if (!mask || !box)
        return true;
    if (!TraceInto(mask, m_nWidth, m_nHeight, *box, points))
        return false;
    out->TakePoints(points);
    return true;
}

void MCRegion::MergeUnion(BYTE* mask, BYTE* shape, const RECT* box) const
{
    MergeMasks(mask, shape, m_nWidth, m_nHeight, box, kUnion);
}

void MCRegion::MergeSubtract(BYTE* mask, BYTE* shape, const RECT* box) const
{
    MergeMasks(mask, shape, m_nWidth, m_nHeight, box, kSubtract);
}

void MCRegion::MergeIntersect(BYTE* mask, BYTE* shape, const RECT* box) const
{
    MergeMasks(mask, shape, m_nWidth, m_nHeight, box, kIntersect);
}

// ---------------------------------------------------------------------------------------------
// Rectangles

namespace {

// The rectangle's edge walked clockwise from its top-left corner (each corner twice), edge
// pixels 128, the pixels strictly inside 255. The rectangle lies inside the mask.
bool BuildRectangle(const RECT& r, int width, int height, CMaskPtr& mask, CPointList& points)
{
    mask = AllocMask(MaskBytes(width, height), true);
    if (!mask)
        return false;
    const std::int64_t count = 2 * (std::int64_t{r.right} - r.left + 1) + 2 * (std::int64_t{r.bottom} - r.top + 1);
    if (!points.Reserve(count))
        return false;
    BYTE* m = mask.get();
    const std::size_t stride = static_cast<std::size_t>(width);
    auto mark = [&](LONG x, LONG y) {
        m[static_cast<std::size_t>(y) * stride + x] = kBorder;
        points.Append(x, y); // room reserved above
    };
    for (LONG x = r.left; x <= r.right; ++x)
        mark(x, r.top);
    for (LONG y = r.top; y <= r.bottom; ++y)
        mark(r.right, y);
    for (LONG x = r.right; x >= r.left; --x)
        mark(x, r.bottom);
    for (LONG y = r.bottom; y >= r.top; --y)
        mark(r.left, y);
    for (LONG y = r.top + 1; y < r.bottom; ++y)
        if (r.right - r.left > 1)
            std::memset(m + static_cast<std::size_t>(y) * stride + r.left + 1, kInside,
                        static_cast<std::size_t>(r.right - r.left - 1));
    return true;
}

} // namespace

void MCRegion::SetRectangle(RECT* rect)
{
    if (!rect)
        return;
    ClipRect(rect);
    if (!HasMaskSize() || rect->right == rect->left || rect->bottom == rect->top) {
        Clear(); // Deselect passes an empty rectangle
        return;
    }
    Shape shape;
    if (!BuildRectangle(*rect, m_nWidth, m_nHeight, shape.mask, shape.points))
        return;
    shape.box = *rect;
    AdoptShape(shape);
}

bool MCRegion::CombineRectangle(RECT* rect, int mode)
{
    if (!rect || !HasMaskSize())
        return false;
    ClipRect(rect);
    Shape shape;
    if (!BuildRectangle(*rect, m_nWidth, m_nHeight, shape.mask, shape.points))
        return false;
    shape.box = *rect;
    return ApplyShape(shape, mode);
}

void MCRegion::AddRectangle(RECT* rect)
{
    // A click without a drag gives a rectangle of no width or height: nothing to add.
    if (!rect || rect->right == rect->left || rect->bottom == rect->top)
        return;
    CombineRectangle(rect, kUnion);
}

bool MCRegion::IntersectRectangle(RECT* rect)
{
    if (m_nPoints == 0)
        return false;
    return CombineRectangle(rect, kIntersect);
}

bool MCRegion::SubtractRectangle(RECT* rect)
{
    if (m_nPoints == 0)
        return false;
    return CombineRectangle(rect, kSubtract);
}

// ---------------------------------------------------------------------------------------------
// Ellipses

// Walks outward from the centre's row and column, so each walk ends at the first pixel of the
// thin ring 1 <= f < 1.02; pixels with f < 1 are inside, or border where they touch the clip box.
bool MCRegion::BuildEllipseShape(int cx, int cy, int a, int b, long long p, long long q, Shape& shape) const
{
    const int w = m_nWidth;
    const int h = m_nHeight;
    shape.mask = AllocMask(MaskBytes(w, h), true);
    if (!shape.mask)
        return false;
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{cx} - a);
    const std::int64_t x1 = std::int64_t{cx} + a < w ? std::int64_t{cx} + a : w - 1;
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{cy} - b);
    const std::int64_t y1 = std::int64_t{cy} + b < h ? std::int64_t{cy} + b : h - 1;
    // Held in ints: a box beyond the mask only has to stay empty.
    const LONG X0 = static_cast<LONG>(std::min<std::int64_t>(x0, w));
    const LONG X1 = static_cast<LONG>(std::max<std::int64_t>(x1, -1));
    const LONG Y0 = static_cast<LONG>(std::min<std::int64_t>(y0, h));
    const LONG Y1 = static_cast<LONG>(std::max<std::int64_t>(y1, -1));
    shape.box = RECT{X0, Y0, X1, Y1};

    BYTE* m = shape.mask.get();
    bool ok = true;
    // A flat ellipse is a line (or its centre alone): it has no inside, so all of it is border.
    // Otherwise a lone centre pixel would be selected with no border pixel to list.
    const bool flat = p == 0 || q == 0;
    // Returns true when the walk ends at this pixel.
    auto visit = [&](LONG x, LONG y) {
        const double f = EllipseTerm(std::int64_t{y} - cy, q) + EllipseTerm(std::int64_t{x} - cx, p);
        BYTE& byte = m[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x];
        if (f < 1.0) {
            if (!flat && X0 < x && x < X1 && Y0 < y && y < Y1) {
                byte = kInside;
            } else {
                byte = kBorder;
                ok = ok && shape.points.Append(x, y);
            }
            return false;
        }
        if (f < 1.02) {
            byte = kBorder;
            ok = ok && shape.points.Append(x, y);
            return true;
        }
        return false;
    };
    // Walks skip coordinates outside the clip box without ending, so each starts at the first
    // coordinate inside it.
    auto walkColumn = [&](LONG x) {
        for (LONG y = std::min(cy, Y1); y >= Y0; --y)
            if (visit(x, y))
                break;
        for (LONG y = std::max(cy, Y0); y <= Y1; ++y)
            if (visit(x, y))
                break;
    };
    auto walkRow = [&](LONG y) {
        for (LONG x = std::min(cx, X1); x >= X0; --x)
            if (visit(x, y))
                break;
        for (LONG x = std::max(cx, X0); x <= X1; ++x)
            if (visit(x, y))
                break;
    };
    for (LONG x = std::min(cx, X1); x >= X0; --x)
        walkColumn(x);
    for (LONG x = std::max(cx, X0); x <= X1; ++x)
        walkColumn(x);
    for (LONG y = std::min(cy, Y1); y >= Y0; --y)
        walkRow(y);
    for (LONG y = std::max(cy, Y0); y <= Y1; ++y)
        walkRow(y);
    return ok;
}

void MCRegion::SetEllipse(int cx, int cy, int a, int b)
{
    if (!HasMaskSize()) {
        Clear();
        return;
    }
    Shape shape;
    if (a <= 0 || b <= 0) {
        shape.mask = AllocMask(MaskBytes(m_nWidth, m_nHeight), true);
        if (!shape.mask)
            return;
        Clear();
        m_pMask = shape.mask.release(); // no selection, but an all-zero mask
        return;
    }
    if (!BuildEllipseShape(cx, cy, a, b, a, b, shape))
        return;
    AdoptShape(shape);
}

bool MCRegion::CombineEllipse(int cx, int cy, int a, int b, int mode)
{
    if (!HasMaskSize())
        return false;
    Shape shape;
    if (!BuildEllipseShape(cx, cy, a, b, std::int64_t{a} - 1, std::int64_t{b} - 1, shape))
        return false;
    return ApplyShape(shape, mode);
}

void MCRegion::AddEllipse(int cx, int cy, int a, int b)
{
    CombineEllipse(cx, cy, a, b, kUnion);
}

bool MCRegion::IntersectEllipse(int cx, int cy, int a, int b)
{
    if (m_nPoints == 0)
        return false;
    return CombineEllipse(cx, cy, a, b, kIntersect);
}

bool MCRegion::SubtractEllipse(int cx, int cy, int a, int b)
{
    if (m_nPoints == 0)
        return false;
    return CombineEllipse(cx, cy, a, b, kSubtract);
}

// ---------------------------------------------------------------------------------------------
// Zoom

void MCRegion::SetZoom(double zoom)
{
    if (!m_pMask || zoom == m_dZoom || m_nWidth == 0 || m_nHeight == 0 || m_nPoints == 0)
        return;
    const int w = m_nWidth;
    const int h = m_nHeight;
    const double newW = std::trunc(w * zoom + 0.5);
    const double newH = std::trunc(h * zoom + 0.5);
    if (!(newW >= 1.0) || !(newH >= 1.0)) {
        // Too small to show anything (or not a zoom at all): the copy ends empty.
        Clear();
        m_nWidth = newW >= 1.0 ? static_cast<int>(std::min(newW, double{INT_MAX})) : 0;
        m_nHeight = newH >= 1.0 ? static_cast<int>(std::min(newH, double{INT_MAX})) : 0;
        return;
    }
    if (newW > INT_MAX || newH > INT_MAX)
        return;
    const int zw = static_cast<int>(newW);
    const int zh = static_cast<int>(newH);
    const std::size_t zoomedBytes = MaskBytes(zw, zh);
    CMaskPtr zoomed = AllocMask(zoomedBytes, false);
    std::unique_ptr<int[]> sourceColumn(new (std::nothrow) int[static_cast<std::size_t>(zw)]);
    if (!zoomed || !sourceColumn)
        return;

    // The source's border bytes count as selected; every nonzero byte becomes 255 below, which
    // is the same as first turning the 128 bytes into 255.
    const double stepX = static_cast<double>(w) / zw;
    const double stepY = static_cast<double>(h) / zh;
    for (int j = 0; j < zw; ++j)
        sourceColumn[j] = std::min(static_cast<int>(std::trunc(j * stepX + 0.5)), w - 1);
    for (int i = 0; i < zh; ++i) {
        const int sy = std::min(static_cast<int>(std::trunc(stepY * i + 0.5)), h - 1);
        const BYTE* src = m_pMask + static_cast<std::size_t>(sy) * static_cast<std::size_t>(w);
        BYTE* dst = zoomed.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(zw);
        for (int j = 0; j < zw; ++j)
            dst[j] = src[sourceColumn[j]] ? kInside : kOutside;
    }
    CPointList points;
    if (!TraceInto(zoomed.get(), zw, zh, WholeBox(zw, zh), points))
        return;
    std::free(m_pMask);
    m_pMask = zoomed.release();
    TakePoints(points);
    m_nWidth = zw;
    m_nHeight = zh;
    m_dZoom = zoom;
    Settle();
}

// ---------------------------------------------------------------------------------------------
// Free-hand outlines

void MCRegion::JoinPoints(int i, int j)
{
    const int n = m_nPoints;
    if (!m_pPoints || n <= 0 || i < 0 || j < 0 || i >= n || j >= n)
        return;
    const POINT P = m_pPoints[i];
    const POINT Q = m_pPoints[j];
    const std::int64_t dx = std::int64_t{Q.x} - P.x;
    const std::int64_t dy = std::int64_t{Q.y} - P.y;
    const std::int64_t adx = dx < 0 ? -dx : dx;
    const std::int64_t ady = dy < 0 ? -dy : dy;
    if (adx <= 1 && ady <= 1)
        return;
    const bool xMajor = ady < adx;
    const std::int64_t count = (xMajor ? adx : ady) - 1;
    if (!GrowPoints(&m_pPoints, &m_nCapacity, std::int64_t{n} + count))
        return;

    // The new points go just before the last point of the list.
    const POINT last = m_pPoints[n - 1];
    const int sx = dx < 0 ? -1 : 1;
    const int sy = dy < 0 ? -1 : 1;
    const LONG loX = std::min(P.x, Q.x), hiX = std::max(P.x, Q.x);
    const LONG loY = std::min(P.y, Q.y), hiY = std::max(P.y, Q.y);
    POINT* out = m_pPoints + (n - 1);
    for (std::int64_t s = 1; s <= count; ++s) {
        if (xMajor) {
            const std::int64_t off = static_cast<std::int64_t>(std::trunc(static_cast<double>(ady) / adx * s + 0.5));
            out->x = static_cast<LONG>(P.x + sx * s);
            out->y = static_cast<LONG>(std::clamp<std::int64_t>(P.y + sy * off, loY, hiY));
        } else {
            const std::int64_t off = static_cast<std::int64_t>(std::trunc(static_cast<double>(adx) / ady * s + 0.5));
            out->y = static_cast<LONG>(P.y + sy * s);
            out->x = static_cast<LONG>(std::clamp<std::int64_t>(P.x + sx * off, loX, hiX));
        }
        ++out;
    }
    *out = last;
    m_nPoints = static_cast<int>(std::int64_t{n} + count);
}

void MCRegion::ConnectPoints()
{
    if (!m_pPoints || m_nPoints <= 0)
        return;
    const int n = m_nPoints;
    // The closed list is the points followed by the first point again.
    auto closed = [&](int k) { return k < n ? m_pPoints[k] : m_pPoints[0]; };
    std::int64_t total = 0;
    for (int k = 0; k < n; ++k) {
        const POINT P = closed(k), Q = closed(k + 1);
        total += 1 + std::max(std::llabs(std::int64_t{Q.x} - P.x), std::llabs(std::int64_t{Q.y} - P.y));
    }
    CPointList chain;
    if (!chain.Reserve(total))
        return;
    for (int k = 0; k < n; ++k) {
        const POINT P = closed(k), Q = closed(k + 1);
        // A repeated point would put two equal points side by side in the chain.
        if (chain.Empty() || !(chain.Last() == P))
            chain.Append(P.x, P.y);
        if (P == Q)
            continue;
        const std::int64_t dx = std::int64_t{Q.x} - P.x;
        const std::int64_t dy = std::int64_t{Q.y} - P.y;
        const bool xMajor = std::llabs(dy) < std::llabs(dx);
        const std::int64_t major = xMajor ? std::llabs(dx) : std::llabs(dy);
        const std::int64_t minor = xMajor ? std::llabs(dy) : std::llabs(dx);
        const int majorStep = (xMajor ? dx : dy) < 0 ? -1 : 1;
        const int minorStep = (xMajor ? dy : dx) < 0 ? -1 : 1;
        const LONG pMajor = xMajor ? P.x : P.y;
        const LONG pMinor = xMajor ? P.y : P.x;
        const LONG qMinor = xMajor ? Q.y : Q.x;
        const LONG loMinor = std::min(pMinor, qMinor), hiMinor = std::max(pMinor, qMinor);
        for (std::int64_t s = 0; s <= major; ++s) {
            const float t = static_cast<float>(s) / static_cast<float>(major);
            const float scaled = t * static_cast<float>(minor);
            const std::int64_t off = static_cast<std::int64_t>(std::trunc(static_cast<double>(scaled) + 0.5));
            const LONG a = static_cast<LONG>(pMajor + majorStep * s);
            const LONG b = static_cast<LONG>(std::clamp<std::int64_t>(pMinor + minorStep * off, loMinor, hiMinor));
            const POINT pixel = xMajor ? POINT{a, b} : POINT{b, a};
            if (chain.Last() == pixel)
                continue;
            if (pixel == Q)
                break;
            chain.Append(pixel.x, pixel.y);
        }
    }
    // The chain closes on its first point without repeating it.
    while (chain.m_nCount > 1 && chain.Last() == chain.m_pPoints[0])
        --chain.m_nCount;
    Clear();
    TakePoints(chain);
}

void MCRegion::ClampOutline(MCRegion* outline) const
{
    if (!outline->m_pPoints)
        return;
    for (int k = 0; k < outline->m_nPoints; ++k) {
        POINT& pt = outline->m_pPoints[k];
        pt.x = std::max<LONG>(0, std::min<LONG>(pt.x, m_nWidth - 1));
        pt.y = std::max<LONG>(0, std::min<LONG>(pt.y, m_nHeight - 1));
    }
}

// Fills the clamped outline in a work mask with a margin of two pixels on every side, so the
// outside can always be reached around the outline. Returns false only when memory runs out;
// an outline without points gives a shape without mask.
bool MCRegion::BuildFreehandShape(MCRegion* outline, Shape& shape)
{
    const int w = m_nWidth;
    const int h = m_nHeight;
    const std::int64_t workW = std::int64_t{w} + 4;
    const std::int64_t workH = std::int64_t{h} + 4;
    const std::size_t workBytes = MaskBytes(workW, workH);
    if (workBytes == 0)
        return false;
    CMaskPtr work = AllocMask(workBytes, false);
    CMaskPtr result = AllocMask(MaskBytes(w, h), false);
    if (!work || !result)
        return false;
    std::memset(work.get(), kUndecided, workBytes);
    const int count = outline->m_pPoints ? outline->m_nPoints : 0;
    for (int k = 0; k < count; ++k) {
        const POINT& pt = outline->m_pPoints[k];
        work.get()[static_cast<std::size_t>(pt.y + 2) * static_cast<std::size_t>(workW) + (pt.x + 2)] = kBorder;
    }

    const RECT saved = m_rcBounds;
    m_nWidth = static_cast<int>(workW);
    m_nHeight = static_cast<int>(workH);
    if (!UpdateBounds(work.get())) {
        m_nWidth = w;
        m_nHeight = h;
        m_rcBounds = saved;
        shape.mask.reset();
        return true;
    }
    m_rcBounds.left -= 2;
    m_rcBounds.top -= 2;
    m_rcBounds.right += 2;
    m_rcBounds.bottom += 2;
    const bool filled = FillInterior(work.get());
    m_nWidth = w;
    m_nHeight = h;
    // Shifting back by the margin: the outline's box in region coordinates.
    shape.box = RECT{m_rcBounds.left, m_rcBounds.top, m_rcBounds.right - 4, m_rcBounds.bottom - 4};
    m_rcBounds = saved;
    if (!filled)
        return false;
    for (int y = 0; y < h; ++y)
        std::memcpy(result.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w),
                    work.get() + static_cast<std::size_t>(y + 2) * static_cast<std::size_t>(workW) + 2,
                    static_cast<std::size_t>(w));
    shape.mask = std::move(result);
    return true;
}

void MCRegion::SetFreehand(MCRegion* outline)
{
    if (!outline)
        return;
    if (!HasMaskSize()) {
        Clear();
        return;
    }
    ClampOutline(outline);
    if (!outline->m_pPoints || outline->m_nPoints < 5) {
        Clear();
        return;
    }
    Shape shape;
    if (!BuildFreehandShape(outline, shape) || !shape.mask)
        return;
    if (!CollectBorder(shape.mask.get(), m_nWidth, m_nHeight, shape.box, shape.points))
        return;
    AdoptShape(shape);
}

bool MCRegion::CombineFreehand(MCRegion* outline, int mode)
{
    if (!outline || !HasMaskSize())
        return false;
    ClampOutline(outline);
    Shape shape;
    if (!BuildFreehandShape(outline, shape))
        return false;
    if (!shape.mask) {
        Settle();
        return true;
    }
    if (mode == kUnion && !m_pMask && !CollectBorder(shape.mask.get(), m_nWidth, m_nHeight, shape.box, shape.points))
        return false;
    return ApplyShape(shape, mode);
}

void MCRegion::AddFreehand(MCRegion* outline)
{
    CombineFreehand(outline, kUnion);
}

bool MCRegion::IntersectFreehand(MCRegion* outline)
{
    if (m_nPoints == 0)
        return false;
    return CombineFreehand(outline, kIntersect);
}

bool MCRegion::SubtractFreehand(MCRegion* outline)
{
    if (m_nPoints == 0)
        return false;
    return CombineFreehand(outline, kSubtract);
}

// ---------------------------------------------------------------------------------------------
// Interior fill

// Marks as outside every undecided pixel of the box that 4-connected steps through undecided
// pixels join to the box's edge or to a pixel already outside. Straight rays cast from the
// outside that stop at outline pixels and at the corners of its diagonal steps reach exactly
// these pixels once they are cast again from every undecided pixel next to the outside; a
// scanline fill gets the same set in one pass over the box instead of a ray to every edge pixel
// from every such pixel.
bool MCRegion::FloodOutside(BYTE* mask, const RECT& box) const
{
    struct Span
    {
        LONG y, x0, x1;
    };
    const std::size_t stride = static_cast<std::size_t>(m_nWidth);
    auto row = [&](LONG y) { return mask + static_cast<std::size_t>(y) * stride; };
    const LONG L = box.left, T = box.top, R = box.right, B = box.bottom;
    try {
        std::vector<Span> pending;
        // Turns the run of undecided pixels through (x, y) outside; returns the run's right end.
        auto fillRun = [&](LONG y, LONG x) {
            BYTE* r = row(y);
            LONG lo = x, hi = x;
            while (lo > L && r[lo - 1] == kUndecided)
                --lo;
            while (hi < R && r[hi + 1] == kUndecided)
                ++hi;
            std::memset(r + lo, kOutside, static_cast<std::size_t>(hi - lo + 1));
            pending.push_back(Span{y, lo, hi});
            return hi;
        };
        // Pixels that are already outside pass the outside on to their undecided neighbours.
        for (LONG y = T; y <= B; ++y) {
            const BYTE* r = row(y);
            for (LONG x = L; x <= R; ++x) {
                if (r[x] != kOutside)
                    continue;
                LONG end = x;
                while (end < R && r[end + 1] == kOutside)
                    ++end;
                pending.push_back(Span{y, x, end});
                x = end;
            }
        }
        for (LONG x = L; x <= R; ++x) {
            if (row(T)[x] == kUndecided)
                x = fillRun(T, x);
        }
        for (LONG x = L; x <= R; ++x) {
            if (row(B)[x] == kUndecided)
                x = fillRun(B, x);
        }
        for (LONG y = T + 1; y < B; ++y) {
            if (row(y)[L] == kUndecided)
                fillRun(y, L);
            if (row(y)[R] == kUndecided)
                fillRun(y, R);
        }
        while (!pending.empty()) {
            const Span s = pending.back();
            pending.pop_back();
            if (s.x0 > L && row(s.y)[s.x0 - 1] == kUndecided)
                fillRun(s.y, s.x0 - 1);
            if (s.x1 < R && row(s.y)[s.x1 + 1] == kUndecided)
                fillRun(s.y, s.x1 + 1);
            for (const LONG ny : {s.y - 1, s.y + 1}) {
                if (ny < T || ny > B)
                    continue;
                const BYTE* r = row(ny);
                for (LONG x = s.x0; x <= s.x1; ++x)
                    if (r[x] == kUndecided)
                        x = fillRun(ny, x);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool MCRegion::FillInterior(BYTE* mask)
{
    if (!mask || !HasMaskSize())
        return false;
    const int w = m_nWidth;
    const int h = m_nHeight;
    const std::size_t stride = static_cast<std::size_t>(w);
    auto row = [&](LONG y) { return mask + static_cast<std::size_t>(y) * stride; };
    RECT box = m_rcBounds;
    const bool hasBox = ClampBox(box, w, h);
    const LONG L = box.left, T = box.top, R = box.right, B = box.bottom;
    if (hasBox && !FloodOutside(mask, box))
        return false;
    // Each pass below needs only bytes the earlier passes have finished: the zeros are final
    // once the outside is found, so each row goes through its passes right after the row
    // before it instead of the whole mask going through one pass after another.
    for (LONG y = T; hasBox && y <= B; ++y) {
        BYTE* cur = row(y);
        // What the outside cannot reach is selected: the interior and the outline itself.
        for (LONG x = L; x <= R; ++x) {
            const BYTE v = cur[x];
            cur[x] = (v == kUndecided || v == kBorder) ? kInside : v;
        }
        if (y == T || y == B)
            continue;
        // Selected pixels that touch the outside are the border; an outline spur pointing into
        // the interior touches none and stays inside.
        const BYTE* above = row(y - 1);
        const BYTE* below = row(y + 1);
        for (LONG x = L + 1; x < R; ++x)
            if (cur[x] == kInside
                && (above[x] == kOutside || cur[x - 1] == kOutside || cur[x + 1] == kOutside || below[x] == kOutside))
                cur[x] = kBorder;
    }
    // Whatever is still undecided lies outside the box.
    auto settleRow = [&](int y) {
        BYTE* r = row(y);
        for (int x = 0; x < w; ++x)
            r[x] = r[x] == kUndecided ? kOutside : r[x];
    };
    settleRow(0);
    if (h > 1)
        settleRow(1);
    // Selected pixels left on the box's edge that touch the outside go; in place, so a pixel
    // cleared here counts as outside for the ones after it.
    for (int y = 1; y + 1 < h; ++y) {
        settleRow(y + 1);
        const BYTE* above = row(y - 1);
        BYTE* cur = row(y);
        const BYTE* below = row(y + 1);
        for (int x = 1; x + 1 < w; ++x)
            if (cur[x] == kInside
                && (above[x] == kOutside || cur[x - 1] == kOutside || cur[x + 1] == kOutside || below[x] == kOutside))
                cur[x] = kOutside;
    }
    return true;
}

bool MCRegion::CastRaysFrom(BYTE* mask, int x, int y)
{
    if (!mask)
        return false;
    // Targets beyond the mask could not be reached anyway; the clamp keeps the loops finite.
    RECT box = m_rcBounds;
    if (!ClampBox(box, m_nWidth, m_nHeight))
        return true;
    const LONG L = box.left, T = box.top, R = box.right, B = box.bottom;
    for (LONG k = L; k <= R - 1; ++k)
        CastRay(mask, x, y, k, T);
    for (LONG k = T; k <= B - 1; ++k)
        CastRay(mask, x, y, R - 1, k);
    for (LONG k = R - 1; k >= L; --k)
        CastRay(mask, x, y, k, B - 1);
    for (LONG k = B - 1; k >= T; --k)
        CastRay(mask, x, y, L, k);
    return true;
}

void MCRegion::CastRay(BYTE* mask, int x0, int y0, int x1, int y1)
{
    if (!mask || !HasMaskSize())
        return;
    const int w = m_nWidth;
    const int h = m_nHeight;
    auto inside = [&](std::int64_t x, std::int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
    auto at = [&](std::int64_t x, std::int64_t y) -> BYTE& {
        return mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)];
    };
    if (x0 == x1 && y0 == y1) {
        if (inside(x0, y0) && at(x0, y0) == kUndecided)
            at(x0, y0) = kOutside;
        return;
    }
    const std::int64_t dx = std::int64_t{x1} - x0;
    const std::int64_t dy = std::int64_t{y1} - y0;
    const std::int64_t adx = std::llabs(dx);
    const std::int64_t ady = std::llabs(dy);
    const bool xMajor = ady < adx;
    const std::int64_t n = xMajor ? adx : ady;
    const float slope = adx == 0 ? std::numeric_limits<float>::infinity()
                                 : static_cast<float>(ady) / static_cast<float>(adx);
    const int sx = dx < 0 ? -1 : 1;
    const int sy = dy < 0 ? -1 : 1;
    const std::int64_t loX = std::min(x0, x1), hiX = std::max(x0, x1);
    const std::int64_t loY = std::min(y0, y1), hiY = std::max(y0, y1);
    for (std::int64_t k = 0; k <= n; ++k) {
        const float part = xMajor ? static_cast<float>(k) * slope : static_cast<float>(k) / slope;
        const std::int64_t off = static_cast<std::int64_t>(std::trunc(static_cast<double>(part) + 0.5));
        std::int64_t x, y, backX, backY;
        if (xMajor) {
            x = x0 + sx * k;
            y = y0 + sy * off;
            if (y < loY || y > hiY)
                return;
            backX = x - sx;
            backY = y;
        } else {
            y = y0 + sy * k;
            x = x0 + sx * off;
            if (x < loX || x > hiX)
                return;
            backX = x;
            backY = y - sy;
        }
        if (!inside(x, y))
            return;
        BYTE& b = at(x, y);
        if (b == kBorder)
            return;
        // The corner of a diagonal step: an 8-connected outline passes there.
        if (k >= 1 && inside(backX, backY) && at(backX, backY) == kBorder)
            return;
        if (b == kUndecided)
            b = kOutside;
    }
}
