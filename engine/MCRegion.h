#pragma once
// A selection drawn on the image or the spectrum: a byte mask of the picture's size, the list of
// its border pixels, their bounding box and the number of selected pixels.
#include "platform/WinTypes.h"

namespace region_detail {
class CPointList;
}

/// The plain fields of a selection, in this order. Mask bytes: 0 not selected, 255 selected,
/// 128 selected border pixel, 64 undecided (only inside a fill's work mask). A pixel is selected
/// when its byte is 255 or 128. Every rectangle of a region (m_rcBounds and the rectangles passed
/// to its operations) counts all four edges as inside, unlike the Windows meaning of RECT.
struct _MREGION
{
    int m_nPoints;    ///< entries in m_pPoints
    POINT* m_pPoints; ///< border pixels in the order the last operation produced them; malloc'ed, owned
    int m_nWidth;     ///< mask width in pixels
    int m_nHeight;    ///< mask height in pixels
    int m_nArea;      ///< selected pixels inside m_rcBounds as last counted by CountArea
    RECT m_rcBounds;  ///< box of the border pixels, edges inclusive, mask coordinates
    BYTE* m_pMask;    ///< m_nWidth x m_nHeight bytes row by row, null when nothing is selected; owned
    double m_dZoom;   ///< scale of the mask against the picture: 1.0 except in display copies
};

/// A selection and the operations that build it. After every operation that changes the
/// selection the region is either empty (no points, no mask, m_nArea 0, m_dZoom 1.0; the size
/// is kept) or selected (the 128 bytes of the mask are the border, m_rcBounds holds them and
/// m_nArea > 0); SetEllipse without a half-width is the one operation that leaves an all-zero
/// mask behind. When memory for a mask or a point list cannot be had, an operation leaves the
/// region as it was (the bool operations then return false). Not copyable: use Clone.
class MCRegion : public _MREGION
{
public:
    /// No points, no mask, size 0 x 0, m_nArea 1, bounds (0, 0, 0, 0), zoom 1.0.
    MCRegion();
    virtual ~MCRegion();
    MCRegion(const MCRegion&) = delete;
    MCRegion& operator=(const MCRegion&) = delete;

    /// Empties the region and gives it a mask size of width x height (negative sizes count as 0).
    void Reset(int width, int height);
    /// Frees the points and the mask; m_nPoints and m_nArea 0, m_dZoom 1.0; size and bounds kept.
    void Clear();
    /// An independent copy on the heap, freed by the caller with delete; null without memory.
    MCRegion* Clone() const;
    /// Swaps selected and unselected pixels; nothing without points or mask.
    void Invert();
    /// Appends one point to the point list (the free-hand outline while it is drawn);
    /// false, with the list unchanged, without memory.
    bool AppendPoint(int x, int y);

    /// The selection becomes the rectangle; *rect is ordered and clipped in place. A rectangle
    /// that is a line after clipping leaves the region empty.
    void SetRectangle(RECT* rect);
    /// Union with the rectangle; a rectangle of zero width or height as passed changes nothing.
    void AddRectangle(RECT* rect);
    /// Intersection with the rectangle; false, with nothing changed, when there is no selection.
    bool IntersectRectangle(RECT* rect);
    /// Removes the rectangle (a line or a single pixel counts); false when there is no selection.
    bool SubtractRectangle(RECT* rect);

    /// The selection becomes the ellipse centred at (cx, cy) with half-widths a along x and b
    /// along y. With a or b of 0 or less the region keeps an all-zero mask and nothing selected.
    void SetEllipse(int cx, int cy, int a, int b);
    /// The combining ellipse operations use semi-axes one pixel shorter than SetEllipse; a
    /// half-width of 1 (a semi-axis of 0) gives a flat ellipse: part of the centre's column or
    /// row, or the centre alone, all of it border.
    void AddEllipse(int cx, int cy, int a, int b);
    bool IntersectEllipse(int cx, int cy, int a, int b);
    bool SubtractEllipse(int cx, int cy, int a, int b);

    /// Resamples the mask to the zoomed size by nearest neighbour and re-traces the border.
    /// Nothing without mask or points, with a size of 0 or when zoom equals m_dZoom. A zoom that
    /// gives a side of 0 (or is not a number) leaves the region empty with that size and no mask.
    void SetZoom(double zoom);

    /// Orders a rectangle (swaps left/right and top/bottom when reversed) and clamps it into the
    /// mask, in place.
    void ClipRect(RECT* rect) const;
    /// m_rcBounds from the 128 bytes of a mask of this region's size; with no mask or no 128 byte
    /// the whole mask and false.
    bool UpdateBounds(const BYTE* mask);
    /// Recounts m_nArea (bytes 255 and 128 inside m_rcBounds); true when it is not 0.
    bool CountArea();
    /// Turns every 255 byte of the box that has a 0 neighbour, or lies on the box's edge, into 128
    /// and lists those pixels in out's point list, which is replaced. The mask has this region's
    /// size; the box is clamped into it. False, with out's list emptied, without memory.
    bool TraceBorder(BYTE* mask, MCRegion* out, const RECT* box) const;
    /// Combine a shape mask into a mask, both of this region's size: first every 128 byte of both
    /// becomes 255, then inside the box (edges included) a shape byte 255 selects the pixel (union)
    /// or unselects it (subtraction), or the pixel stays selected only where both are (intersection).
    void MergeUnion(BYTE* mask, BYTE* shape, const RECT* box) const;
    void MergeSubtract(BYTE* mask, BYTE* shape, const RECT* box) const;
    void MergeIntersect(BYTE* mask, BYTE* shape, const RECT* box) const;

    /// Inserts the pixels between points i and j of the list just before its last point, so a
    /// mouse track has no gaps; nothing for indices out of range or neighbouring points.
    void JoinPoints(int i, int j);
    /// Closes the point list and replaces it by an 8-connected chain that starts at the first
    /// point, does not repeat it at the end and has no two equal consecutive points; everything
    /// else is cleared. Nothing when there are no points.
    void ConnectPoints();
    /// The free-hand operations clamp the outline's points into the mask (changing the outline)
    /// and fill the closed outline. A null outline, or fewer than 5 points for SetFreehand,
    /// gives no shape; the intersect and subtract forms return false without a selection.
    void SetFreehand(MCRegion* outline);
    void AddFreehand(MCRegion* outline);
    bool IntersectFreehand(MCRegion* outline);
    bool SubtractFreehand(MCRegion* outline);

    /// Decides every 64 byte of a work mask of this region's size inside the box m_rcBounds:
    /// bytes reachable from the box's edge by 4-connected steps that never cross a 128 byte become
    /// 0, the rest of the box is selected with its border as 128, and every 64 byte outside the
    /// box becomes 0. The outline must keep two pixels away from the box's edge, as the free-hand
    /// operations arrange. False, with the mask partly decided, when memory runs out.
    bool FillInterior(BYTE* mask);
    /// Casts a ray (see CastRay) from (x, y) to every pixel of the box's edge from (L, T) to
    /// (R - 1, B - 1); false without a mask.
    bool CastRaysFrom(BYTE* mask, int x, int y);
    /// Marks the 64 bytes along the straight line from (x0, y0) towards (x1, y1) as 0. The ray
    /// stops at a 128 byte and where it steps diagonally past a 128 byte one step back along its
    /// major axis, so it never slips between the diagonal steps of an 8-connected outline.
    void CastRay(BYTE* mask, int x0, int y0, int x1, int y1);

private:
    struct Shape; // a shape mask with its points and box, built before the region changes

    bool HasMaskSize() const;
    void Settle();
    void TakePoints(region_detail::CPointList& list);
    void AdoptShape(Shape& shape);
    bool CombineMasks(BYTE* shape, const RECT& box, int mode);
    bool ApplyShape(Shape& shape, int mode);
    bool BuildEllipseShape(int cx, int cy, int a, int b, long long p, long long q, Shape& shape) const;
    bool CombineRectangle(RECT* rect, int mode);
    bool CombineEllipse(int cx, int cy, int a, int b, int mode);
    void ClampOutline(MCRegion* outline) const;
    bool BuildFreehandShape(MCRegion* outline, Shape& shape);
    bool CombineFreehand(MCRegion* outline, int mode);
    bool FloodOutside(BYTE* mask, const RECT& box) const;

    int m_nCapacity = 0; ///< entries m_pPoints has room for; the list grows geometrically
};
