/*
 * Checks MCRegion, a selection kept as a row-major byte mask (0 outside, 255 inside, 128 border)
 * together with a list of border points, inclusive bounds and an area count. The helpers read
 * these public members directly. After each operation they check that the point list, bounds and
 * area agree with the mask, and where the border was retraced, that it follows the 4-neighbour
 * rule. Free-hand cases first build an outline region with AppendPoint and then ConnectPoints
 * before passing it to the Set/Add/Intersect/Subtract calls. The scanline fill is checked against
 * a ray-casting reference, and a child process checks that every operation leaves the region as it
 * was when no memory can be had.
 */
#include "engine/MCRegion.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Found by argument-dependent lookup, so failing point lists print as coordinates.
static void PrintTo(const POINT& p, std::ostream* os)
{
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

using PointSet = std::set<std::pair<int, int>>;

// No bounds check: callers must hold a non-null mask and pass 0 <= x < width, 0 <= y < height.
BYTE At(const MCRegion& r, int x, int y)
{
    return r.m_pMask[y * r.m_nWidth + x];
}

// The mask as rows of '.' (0), '#' (255), 'o' (128, border) and '?' (anything else).
std::string Picture(const MCRegion& r)
{
    // An empty region (null mask) still prints its full size in '.' rows, so deselected results
    // compare against a blank picture of the same dimensions.
    std::string s;
    for (int y = 0; y < r.m_nHeight; ++y) {
        for (int x = 0; x < r.m_nWidth; ++x) {
            const BYTE b = r.m_pMask ? At(r, x, y) : 0;
            s += b == 0 ? '.' : b == 255 ? '#' : b == 128 ? 'o' : '?';
        }
        s += '\n';
    }
    return s;
}

// Each row gets a trailing newline, which matches the output of Picture row for row.
std::string Rows(std::initializer_list<const char*> rows)
{
    std::string s;
    for (const char* row : rows)
        s += std::string(row) + '\n';
    return s;
}

// Gives 0 when the mask is null, so empty regions count as having nothing selected.
int CountBytes(const MCRegion& r, std::initializer_list<BYTE> values)
{
    int n = 0;
    for (int i = 0; r.m_pMask && i < r.m_nWidth * r.m_nHeight; ++i)
        n += std::find(values.begin(), values.end(), r.m_pMask[i]) != values.end() ? 1 : 0;
    return n;
}

// Border and inside pixels both count as selected; this is what m_nArea must equal.
int Selected(const MCRegion& r)
{
    return CountBytes(r, {255, 128});
}

// A set drops order and repeats, so it can be compared with a point list that may name a pixel
// more than once.
PointSet BorderPixels(const MCRegion& r)
{
    PointSet s;
    for (int y = 0; r.m_pMask && y < r.m_nHeight; ++y)
        for (int x = 0; x < r.m_nWidth; ++x)
            if (At(r, x, y) == 128)
                s.insert({x, y});
    return s;
}

// As a set, this collapses duplicates. A rectangle lists its corners twice, yet it still equals
// its border set.
PointSet ListedPoints(const MCRegion& r)
{
    PointSet s;
    for (int i = 0; i < r.m_nPoints; ++i)
        s.insert({r.m_pPoints[i].x, r.m_pPoints[i].y});
    return s;
}

// The two states every operation leaves behind: empty, or a settled selection whose point list,
// bounds and area agree with its mask.
void ExpectSettled(const MCRegion& r)
{
    // An empty region must also have its zoom back at 1.0. A freshly built region reports an area
    // of 1, so this check only holds after an operation has run.
    if (!r.m_pMask) {
        EXPECT_EQ(r.m_nPoints, 0);
        EXPECT_EQ(r.m_pPoints, nullptr);
        EXPECT_EQ(r.m_nArea, 0);
        EXPECT_EQ(r.m_dZoom, 1.0);
        return;
    }
    // Only the set of listed points is compared, not their order, so raster-ordered and
    // chain-ordered lists both pass.
    const PointSet border = BorderPixels(r);
    EXPECT_EQ(ListedPoints(r), border);
    // A selection without border points could not be intersected, subtracted or inverted.
    EXPECT_TRUE(Selected(r) == 0 || !border.empty());
    if (!border.empty()) {
        // The box starts inverted so the first border pixel sets all four sides. Its right and
        // bottom are inclusive maxima, not one past.
        RECT box{INT_MAX, INT_MAX, -1, -1};
        for (auto [x, y] : border) {
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x);
            box.bottom = std::max(box.bottom, y);
        }
        EXPECT_EQ(r.m_rcBounds, box);
    }
    // For a 4x5 rectangle this is 20: 14 border pixels plus 6 inside.
    EXPECT_EQ(r.m_nArea, Selected(r));
}

// After a full trace: border pixels are exactly the selected pixels that touch an unselected
// pixel or the edge of the mask.
void ExpectTracedBorder(const MCRegion& r)
{
    // Only up, down, left and right neighbours count, so a pixel touching the outside only at a
    // corner must stay 255. A SetEllipse ring does not meet this rule; only operations that
    // retrace do.
    ASSERT_NE(r.m_pMask, nullptr);
    for (int y = 0; y < r.m_nHeight; ++y)
        for (int x = 0; x < r.m_nWidth; ++x) {
            const BYTE b = At(r, x, y);
            if (b == 0)
                continue;
            // The edge test short-circuits, so the neighbour reads that follow never leave the
            // mask.
            const bool edge = x == 0 || y == 0 || x == r.m_nWidth - 1 || y == r.m_nHeight - 1;
            const bool touches = edge || At(r, x - 1, y) == 0 || At(r, x + 1, y) == 0 || At(r, x, y - 1) == 0
                                 || At(r, x, y + 1) == 0;
            EXPECT_EQ(b, touches ? 128 : 255) << "at " << x << "," << y;
        }
}

// Returns a heap region that the caller owns. Its points are appended as given and are not joined
// until ConnectPoints or JoinPoints runs.
MCRegion* Outline(std::initializer_list<POINT> points)
{
    auto* r = new MCRegion;
    for (const POINT& p : points)
        r->AppendPoint(p.x, p.y);
    return r;
}

// Keeps list order, for tests where the sequence matters and not just the set.
std::vector<POINT> Points(const MCRegion& r)
{
    return std::vector<POINT>(r.m_pPoints, r.m_pPoints + r.m_nPoints);
}

// ---------------------------------------------------------------------------------------------
// Rectangles, ellipses and their combinations, as pictures of small masks

struct ShapeCase
{
    const char* name;
    int width, height;
    // Gets a region already Reset to width x height; its result is compared through Picture.
    std::function<void(MCRegion&)> run;
    std::string picture;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class RegionShapeTest : public ::testing::TestWithParam<ShapeCase>
{};

TEST_P(RegionShapeTest, GivesPicture)
{
    const ShapeCase& c = GetParam();
    MCRegion r;
    r.Reset(c.width, c.height);
    c.run(r);
    EXPECT_EQ(Picture(r), c.picture);
    ExpectSettled(r);
}

// Two overloads are needed because SetRectangle/AddRectangle return void while
// IntersectRectangle/SubtractRectangle return bool. The rectangle is taken by value because the
// operations may clip it in place.
void Rect(MCRegion& r, void (MCRegion::*op)(RECT*), RECT rc)
{
    (r.*op)(&rc);
}
void Rect(MCRegion& r, bool (MCRegion::*op)(RECT*), RECT rc)
{
    (r.*op)(&rc);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RegionShapeTest, ::testing::Values(
    ShapeCase{"Rectangle", 8, 6, [](MCRegion& r) { Rect(r, &MCRegion::SetRectangle, {1, 1, 4, 3}); },
              Rows({"........", ".oooo...", ".o##o...", ".oooo...", "........", "........"})},
    ShapeCase{"ReversedRectangleIsOrdered", 8, 6, [](MCRegion& r) { Rect(r, &MCRegion::SetRectangle, {4, 3, 1, 1}); },
              Rows({"........", ".oooo...", ".o##o...", ".oooo...", "........", "........"})},
    ShapeCase{"RectanglePastTheMaskIsClipped", 6, 4, [](MCRegion& r) { Rect(r, &MCRegion::SetRectangle, {-3, 2, 9, 20}); },
              Rows({"......", "......", "oooooo", "oooooo"})},
    ShapeCase{"LineRectangleLeavesEmpty", 6, 4, [](MCRegion& r) { Rect(r, &MCRegion::SetRectangle, {2, 0, 2, 3}); },
              Rows({"......", "......", "......", "......"})},
    ShapeCase{"AddRectangle", 8, 6,
              [](MCRegion& r) {
                  // The 4x3 box at x 1..4, y 1..3 joined with x 3..6, y 2..4. Retracing makes the
                  // overlap's inner pixels '#' rather than keeping both old borders.
                  Rect(r, &MCRegion::SetRectangle, {1, 1, 4, 3});
                  Rect(r, &MCRegion::AddRectangle, {3, 2, 6, 4});
              },
              Rows({"........", ".oooo...", ".o###oo.", ".oo###o.", "...oooo.", "........"})},
    // A click without a drag in add mode: the selection stays.
    ShapeCase{"AddRectangleOfNoWidthKeepsSelection", 8, 6,
              [](MCRegion& r) {
                  // left == right: for adding, this adds nothing, although inclusive corners would
                  // make it one column wide.
                  Rect(r, &MCRegion::SetRectangle, {1, 1, 4, 3});
                  Rect(r, &MCRegion::AddRectangle, {6, 1, 6, 4});
              },
              Rows({"........", ".oooo...", ".o##o...", ".oooo...", "........", "........"})},
    ShapeCase{"IntersectRectangle", 8, 6,
              [](MCRegion& r) {
                  // The overlap is x 3..4, y 2..3. At 2x2, every pixel touches the outside, so all
                  // are border.
                  Rect(r, &MCRegion::SetRectangle, {1, 1, 4, 3});
                  Rect(r, &MCRegion::IntersectRectangle, {3, 2, 6, 4});
              },
              Rows({"........", "........", "...oo...", "...oo...", "........", "........"})},
    ShapeCase{"SubtractRectangle", 8, 6,
              [](MCRegion& r) {
                  // Removing x 3..6 from rows 2..3 leaves columns 1..2 there, which are only two
                  // wide and so all border.
                  Rect(r, &MCRegion::SetRectangle, {1, 1, 4, 3});
                  Rect(r, &MCRegion::SubtractRectangle, {3, 2, 6, 4});
              },
              Rows({"........", ".oooo...", ".oo.....", ".oo.....", "........", "........"})},
    ShapeCase{"SubtractSinglePixel", 7, 5,
              [](MCRegion& r) {
                  // Unlike adding, subtracting a one-pixel rectangle does remove (3, 2). Its four
                  // neighbours become border.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 6, 4});
                  Rect(r, &MCRegion::SubtractRectangle, {3, 2, 3, 2});
              },
              Rows({"ooooooo", "o##o##o", "o#o.o#o", "o##o##o", "ooooooo"})},
    // After a select-all something can still be taken away or cut out.
    ShapeCase{"SubtractFromFullSelection", 6, 5,
              [](MCRegion& r) {
                  // All of 6x5, minus columns 0..2, leaves columns 3..5, retraced with a '#'
                  // column at x 4.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 5, 4});
                  Rect(r, &MCRegion::SubtractRectangle, {0, 0, 2, 4});
              },
              Rows({"...ooo", "...o#o", "...o#o", "...o#o", "...ooo"})},
    ShapeCase{"IntersectFullSelection", 6, 5,
              [](MCRegion& r) {
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 5, 4});
                  Rect(r, &MCRegion::IntersectRectangle, {1, 1, 3, 3});
              },
              Rows({"......", ".ooo..", ".o#o..", ".ooo..", "......"})},
    ShapeCase{"IntersectDisjointEmpties", 6, 5,
              [](MCRegion& r) {
                  // The two boxes share no pixel, so the result is empty whether the mask ends
                  // null or all zero.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 1, 1});
                  Rect(r, &MCRegion::IntersectRectangle, {3, 3, 5, 4});
              },
              Rows({"......", "......", "......", "......", "......"})},
    ShapeCase{"EllipseCentreOutsideMask", 6, 5, [](MCRegion& r) { r.SetEllipse(-1, 2, 4, 2); },
              Rows({"......", "o##...", "o##o..", "o##...", "......"})},
    // A semi-axis of 0 (half-width 1) leaves the centre's column, all border; both give the
    // centre alone, which must still be a border pixel.
    ShapeCase{"AddEllipseFlatAlongX", 7, 7, [](MCRegion& r) { r.AddEllipse(3, 3, 1, 3); },
              Rows({".......", "...o...", "...o...", "...o...", "...o...", "...o...", "......."})},
    ShapeCase{"AddEllipseCentreAloneOnEmpty", 5, 5, [](MCRegion& r) { r.AddEllipse(2, 1, 1, 1); },
              Rows({".....", "..o..", ".....", ".....", "....."})},
    ShapeCase{"AddEllipseCentreAloneThenSubtract", 5, 5,
              [](MCRegion& r) {
                  // AddEllipse with half-widths 1 selects the centre alone. The one-pixel
                  // rectangle then takes it away and leaves nothing selected.
                  r.AddEllipse(2, 1, 1, 1);
                  Rect(r, &MCRegion::SubtractRectangle, {2, 1, 2, 1});
              },
              Rows({".....", ".....", ".....", ".....", "....."})},
    ShapeCase{"AddEllipseSemiAxesZero", 5, 5,
              [](MCRegion& r) {
                  // The 2x2 box is all border. The ellipse adds (3, 2) alone, apart from the box.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 1, 1});
                  r.AddEllipse(3, 2, 1, 1);
              },
              Rows({"oo...", "oo...", "...o.", ".....", "....."})},
    ShapeCase{"IntersectEllipseFlat", 7, 5,
              [](MCRegion& r) {
                  // Half-width 1 in y keeps only the centre row. Half-width 4 in x spans 3 +/- 3,
                  // so x 0..6 covers the whole row.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 6, 4});
                  r.IntersectEllipse(3, 2, 4, 1);
              },
              Rows({".......", ".......", "ooooooo", ".......", "......."})},
    ShapeCase{"SubtractEllipse", 9, 9,
              [](MCRegion& r) {
                  // The removed part spans x 2..6 on row 4 and only x 4 on rows 2 and 6. The
                  // remaining pixels around the hole become border.
                  Rect(r, &MCRegion::SetRectangle, {0, 0, 8, 8});
                  r.SubtractEllipse(4, 4, 3, 3);
              },
              Rows({"ooooooooo", "o###o###o", "o##o.o##o", "o#o...o#o", "oo.....oo",
                    "o#o...o#o", "o##o.o##o", "o###o###o", "ooooooooo"})}),
    [](const auto& info) { return std::string(info.param.name); });

// The box x 2..5, y 3..7 holds 4x5 = 20 pixels. Its ring has 2*4 + 2*5 - 4 = 14 pixels. The 18
// listed points are those 14 plus the four corners named twice, once as the end of one edge and
// once as the start of the next: top left to right, down the right side, and ending up the left
// side.
TEST(MCRegionRectangle, ListsEdgeClockwiseWithCornersTwice)
{
    MCRegion r;
    r.Reset(10, 10);
    RECT rc{2, 3, 5, 7};
    r.SetRectangle(&rc);
    const std::vector<POINT> pts = Points(r);
    ASSERT_EQ(pts.size(), 18u);
    const std::vector<POINT> head{{2, 3}, {3, 3}, {4, 3}, {5, 3}, {5, 3}, {5, 4}};
    EXPECT_EQ(std::vector<POINT>(pts.begin(), pts.begin() + 6), head);
    EXPECT_EQ(pts[16], (POINT{2, 4}));
    EXPECT_EQ(pts[17], (POINT{2, 3}));
    EXPECT_EQ(BorderPixels(r).size(), 14u);
    EXPECT_EQ(CountBytes(r, {255}), 6);
    for (int y = 4; y <= 6; ++y)
        for (int x = 3; x <= 4; ++x)
            EXPECT_EQ(At(r, x, y), 255);
    EXPECT_EQ(r.m_nArea, 20);
    EXPECT_EQ(r.m_rcBounds, (RECT{2, 3, 5, 7}));
}

TEST(MCRegionRectangle, ClipsCallersRectangleInPlace)
{
    MCRegion r;
    r.Reset(10, 10);
    // Ordered this becomes {-4, 3, 12, 7}. Clipped to the 10x10 mask it is {0, 3, 9, 7}, that is
    // 10 x 5 = 50 pixels, and the result is written back into the caller's rectangle.
    RECT rc{12, 7, -4, 3};
    r.SetRectangle(&rc);
    EXPECT_EQ(rc, (RECT{0, 3, 9, 7}));
    EXPECT_EQ(r.m_nArea, 50);
}

TEST(MCRegionRectangle, DeselectEmptiesAndKeepsSize)
{
    MCRegion r;
    // A region that was never Reset starts with an area of 1, not 0.
    EXPECT_EQ(r.m_nArea, 1); // the views' initial state
    r.Reset(10, 8);
    RECT rc{1, 1, 5, 5};
    r.SetRectangle(&rc);
    RECT none{0, 0, 0, 0};
    // A rectangle with left == right selects nothing. Setting it drops the mask but keeps the
    // region's size.
    r.SetRectangle(&none);
    ExpectSettled(r);
    EXPECT_EQ(r.m_pMask, nullptr);
    EXPECT_EQ(r.m_nWidth, 10);
    EXPECT_EQ(r.m_nHeight, 8);
}

// With no mask there is nothing to intersect with or subtract from, so each call returns false.
TEST(MCRegionRectangle, IntersectAndSubtractRefuseWithoutSelection)
{
    MCRegion r;
    r.Reset(10, 10);
    RECT rc{1, 1, 4, 4};
    EXPECT_FALSE(r.IntersectRectangle(&rc));
    EXPECT_FALSE(r.SubtractRectangle(&rc));
    EXPECT_FALSE(r.IntersectEllipse(4, 4, 3, 3));
    EXPECT_FALSE(r.SubtractEllipse(4, 4, 3, 3));
    EXPECT_EQ(r.m_pMask, nullptr);
    // Unlike SetRectangle, the refusing calls leave the caller's rectangle untouched.
    EXPECT_EQ(rc, (RECT{1, 1, 4, 4})); // not even clipped
}

TEST(MCRegionRectangle, FullSelectionCanBeReducedByEveryShape)
{
    // Each reduction starts from a fresh 12x12 = 144 selection, so the three results are
    // independent.
    auto full = [] {
        auto r = std::make_unique<MCRegion>();
        r->Reset(12, 12);
        RECT all{0, 0, 11, 11};
        r->SetRectangle(&all);
        EXPECT_EQ(r->m_nArea, 144);
        return r;
    };
    RECT rc{2, 2, 4, 4};
    auto a = full();
    EXPECT_TRUE(a->SubtractRectangle(&rc));
    // The 3x3 box at x 2..4, y 2..4 removes 9 pixels.
    EXPECT_EQ(a->m_nArea, 144 - 9);
    auto b = full();
    EXPECT_TRUE(b->IntersectEllipse(6, 6, 4, 4));
    EXPECT_EQ(b->m_nArea, 29); // semi-axes 3
    auto c = full();
    std::unique_ptr<MCRegion> square(Outline({{2, 2}, {6, 2}, {6, 6}, {2, 6}}));
    square->ConnectPoints();
    EXPECT_TRUE(c->SubtractFreehand(square.get()));
    // The connected square outline spans 2..6, so the free-hand subtraction removes its 5x5 = 25
    // pixels, outline included.
    EXPECT_EQ(c->m_nArea, 144 - 25);
    // All three operations retrace, so the strict 4-neighbour border must hold after each.
    for (auto* r : {a.get(), b.get(), c.get()}) {
        ExpectSettled(*r);
        ExpectTracedBorder(*r);
    }
}

// ---------------------------------------------------------------------------------------------
// Ellipses

TEST(MCRegionEllipse, SetMarksOnlyTheRingAsBorder)
{
    MCRegion r;
    r.Reset(20, 20);
    r.SetEllipse(10, 10, 5, 5);
    // Only 12 of the 81 selected pixels are marked border. The ring here is a sparse set of
    // pixels, not a traced outline.
    EXPECT_EQ(r.m_nArea, 81);
    EXPECT_EQ(Selected(r), 81);
    const PointSet expected{{5, 10}, {15, 10}, {10, 5}, {10, 15}, {7, 6},  {13, 6},
                            {7, 14}, {13, 14}, {6, 7},  {14, 7},  {6, 13}, {14, 13}};
    EXPECT_EQ(BorderPixels(r), expected);
    // 32 entries name just 12 distinct pixels, so SetEllipse's point list repeats pixels.
    // ExpectSettled compares sets and accepts this.
    EXPECT_EQ(r.m_nPoints, 32);
    ExpectSettled(r);
}

TEST(MCRegionEllipse, RingIsTheBandJustInsideTheBoundary)
{
    // Pixels with f < 1.02 of the ellipse equation form the ring: a wider or narrower band
    // moves pixels like (30, 21) in or out of the border and changes the point count.
    MCRegion r;
    r.Reset(41, 41);
    r.SetEllipse(20, 20, 10, 10);
    EXPECT_EQ(r.m_nArea, 325);
    EXPECT_EQ(r.m_nPoints, 40);
    // For centre 20 and half-width 10, this pixel has f = 10*10/100 + 1*1/100 = 1.01. That is
    // below 1.02, so it sits in the ring and is marked 128.
    EXPECT_EQ(At(r, 30, 21), 128);
    ExpectSettled(r);
}

TEST(MCRegionEllipse, AddUsesSemiAxesOneShorter)
{
    MCRegion r;
    r.Reset(20, 20);
    r.AddEllipse(10, 10, 5, 5);
    // Half-widths 5 select 49 pixels here, against 81 for SetEllipse with the same arguments. That
    // is the size of a set ellipse one pixel shorter each way.
    EXPECT_EQ(r.m_nArea, 49);
    EXPECT_EQ(BorderPixels(r).size(), 4u);
    EXPECT_EQ(r.m_nPoints, 16);
    ExpectSettled(r);
}

TEST(MCRegionEllipse, NoHalfWidthLeavesAllZeroMask)
{
    // A zero or negative half-width on either axis selects nothing.
    for (auto [a, b] : {std::pair{5, 0}, std::pair{0, 5}, std::pair{-3, 4}}) {
        MCRegion r;
        r.Reset(10, 10);
        RECT rc{1, 1, 4, 4};
        r.SetRectangle(&rc);
        r.SetEllipse(5, 5, a, b);
        EXPECT_EQ(r.m_nPoints, 0);
        EXPECT_EQ(r.m_nArea, 0);
        // Unlike an empty rectangle, which drops the mask, an empty ellipse leaves an allocated
        // all-zero mask with no points.
        ASSERT_NE(r.m_pMask, nullptr);
        EXPECT_EQ(Selected(r), 0);
        EXPECT_EQ(CountBytes(r, {0}), 100);
    }
}

TEST(MCRegionEllipse, CentreOutsideMaskSelectsInsidePartWithEdgeBorder)
{
    MCRegion r;
    r.Reset(16, 16);
    r.SetEllipse(-3, 8, 9, 6);
    ASSERT_GT(r.m_nArea, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The same ellipse equation, using the centre and half-widths from the call. Pixels
            // with f < 1 must be selected, pixels with f >= 1.02 must not, and the band between
            // may go either way.
            const double f = std::pow(y - 8, 2) / 36.0 + std::pow(x + 3, 2) / 81.0;
            if (f < 1.0) {
                EXPECT_NE(At(r, x, y), 0) << x << "," << y;
                if (x == 0) {
                    // Pixels cut off by the mask's left edge are border, because they touch the
                    // edge of the mask.
                    EXPECT_EQ(At(r, x, y), 128) << "mask edge at row " << y;
                }
            } else if (f >= 1.02) {
                EXPECT_EQ(At(r, x, y), 0) << x << "," << y;
            }
        }
    ExpectSettled(r);
}

// ---------------------------------------------------------------------------------------------
// Inversion, zoom and copies

TEST(MCRegionInvert, FullSelectionInvertsToEmpty)
{
    MCRegion r;
    r.Reset(6, 4);
    RECT all{0, 0, 5, 3};
    r.SetRectangle(&all);
    // Inverting a selection that covers the whole mask leaves nothing, so the region must end
    // empty with a null mask.
    r.Invert();
    ExpectSettled(r);
    EXPECT_EQ(r.m_pMask, nullptr);
}

TEST(MCRegionInvert, TwiceGivesSameSelectionWithTracedBorder)
{
    MCRegion r;
    r.Reset(20, 20);
    r.SetEllipse(8, 9, 6, 4); // an untraced border with gaps
    // Only selected versus not is recorded, because inversion retraces and the border bytes
    // change.
    std::vector<bool> before(400);
    for (int i = 0; i < 400; ++i)
        before[i] = r.m_pMask[i] != 0;
    r.Invert();
    ExpectSettled(r);
    // The inverted result is retraced, so it meets the 4-neighbour rule that the ellipse ring did
    // not.
    ExpectTracedBorder(r);
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(r.m_pMask[i] != 0, !before[i]);
    r.Invert();
    ExpectSettled(r);
    ExpectTracedBorder(r);
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(r.m_pMask[i] != 0, before[i]);
}

TEST(MCRegionInvert, WithoutSelectionChangesNothing)
{
    MCRegion r;
    r.Reset(5, 5);
    // With no mask, Invert does not select everything; the region stays empty.
    r.Invert();
    EXPECT_EQ(r.m_pMask, nullptr);
    r.SetEllipse(2, 2, 0, 0); // all-zero mask, no points
    r.Invert();
    // The all-zero mask also stays unselected after Invert: an empty selection is not turned into
    // a full one.
    EXPECT_EQ(Selected(r), 0);
}

TEST(MCRegionZoom, DoublesMaskAndRetraces)
{
    MCRegion r;
    r.Reset(3, 2);
    RECT all{0, 0, 2, 1};
    r.SetRectangle(&all);
    // Each pixel becomes a 2x2 block, so 3x2 becomes 6x4. The border is then retraced around the
    // larger shape, giving four '#' inside.
    r.SetZoom(2.0);
    EXPECT_EQ(r.m_nWidth, 6);
    EXPECT_EQ(r.m_nHeight, 4);
    EXPECT_EQ(r.m_dZoom, 2.0);
    EXPECT_EQ(Picture(r), Rows({"oooooo", "o####o", "o####o", "oooooo"}));
    ExpectSettled(r);
    const std::vector<POINT> pts = Points(r);
    // Asking for the zoom the region already has changes neither its size nor its points.
    r.SetZoom(2.0);
    EXPECT_EQ(r.m_nWidth, 6);
    EXPECT_EQ(Points(r), pts);
}

TEST(MCRegionZoom, HalvesByNearestNeighbour)
{
    MCRegion r;
    r.Reset(8, 8);
    RECT rc{2, 2, 5, 5};
    r.SetRectangle(&rc);
    // The 4x4 box at 2..5 in an 8x8 mask maps to 1..2 in the 4x4 result.
    r.SetZoom(0.5);
    EXPECT_EQ(Picture(r), Rows({"....", ".oo.", ".oo.", "...."}));
    ExpectSettled(r);
}

TEST(MCRegionZoom, EmptyRegionOrZeroSizeChangesNothing)
{
    MCRegion r;
    r.Reset(6, 6);
    // An empty region keeps both its width and its zoom of 1.0 when asked to zoom.
    r.SetZoom(3.0);
    EXPECT_EQ(r.m_nWidth, 6);
    EXPECT_EQ(r.m_dZoom, 1.0);
    MCRegion none;
    none.SetZoom(2.0);
    EXPECT_EQ(none.m_nWidth, 0);
}

TEST(MCRegionZoom, TooSmallOrInvalidZoomEndsEmpty)
{
    // 0.01 of 10 pixels rounds to no mask at all. Zero, negative and NaN zooms also end empty with
    // width 0, not with the old mask.
    for (double zoom : {0.01, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        MCRegion r;
        r.Reset(10, 10);
        RECT rc{1, 1, 8, 8};
        r.SetRectangle(&rc);
        r.SetZoom(zoom);
        ExpectSettled(r);
        EXPECT_EQ(r.m_pMask, nullptr) << zoom;
        EXPECT_EQ(r.m_nWidth, 0) << zoom;
    }
}

TEST(MCRegionClone, CopyIsIndependent)
{
    MCRegion r;
    r.Reset(10, 10);
    RECT rc{1, 1, 6, 6};
    r.SetRectangle(&rc);
    const std::string before = Picture(r);
    const std::vector<POINT> pts = Points(r);
    // The Clone result is owned by the caller. The edits that follow change the copy's size, mask
    // and points and check that the original keeps all three.
    std::unique_ptr<MCRegion> copy(r.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Picture(*copy), before);
    EXPECT_EQ(Points(*copy), pts);
    EXPECT_EQ(copy->m_nArea, r.m_nArea);
    EXPECT_EQ(copy->m_rcBounds, r.m_rcBounds);
    copy->SetZoom(2.0);
    RECT cut{0, 0, 3, 3};
    copy->SubtractRectangle(&cut);
    copy->AppendPoint(1, 1);
    EXPECT_EQ(Picture(r), before);
    EXPECT_EQ(Points(r), pts);
    EXPECT_EQ(r.m_nWidth, 10);
}

// ---------------------------------------------------------------------------------------------
// Outline building

TEST(MCRegionOutline, JoinPointsFillsGapBeforeLastPoint)
{
    std::unique_ptr<MCRegion> o(Outline({{0, 0}, {5, 2}}));
    // Points are inserted one per step of the longer axis, with the other coordinate rounded. For
    // (0,0) to (5,2): x = 1, 2, 3, 4 gives y = 0.4, 0.8, 1.2, 1.6, which rounds to 0, 1, 1, 2.
    o->JoinPoints(0, 1);
    const std::vector<POINT> expected{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}};
    EXPECT_EQ(Points(*o), expected);

    std::unique_ptr<MCRegion> steep(Outline({{4, 0}, {3, 4}}));
    steep->JoinPoints(0, 1);
    const std::vector<POINT> steepExpected{{4, 0}, {4, 1}, {3, 2}, {3, 3}, {3, 4}};
    EXPECT_EQ(Points(*steep), steepExpected);
}

TEST(MCRegionOutline, JoinPointsIgnoresNeighboursAndBadIndices)
{
    std::unique_ptr<MCRegion> o(Outline({{3, 3}, {4, 4}}));
    // Points that already touch as 8-neighbours need nothing. A negative index or one past the end
    // is ignored without change.
    for (auto [i, j] : {std::pair{0, 1}, std::pair{-1, 1}, std::pair{0, 2}, std::pair{5, 0}})
        o->JoinPoints(i, j);
    const std::vector<POINT> expected{{3, 3}, {4, 4}};
    EXPECT_EQ(Points(*o), expected);
    MCRegion none;
    // A region with no points ignores a join.
    none.JoinPoints(0, 0);
    EXPECT_EQ(none.m_nPoints, 0);
}

TEST(MCRegionOutline, ConnectPointsMakesClosedChain)
{
    std::unique_ptr<MCRegion> o(Outline({{2, 2}, {6, 2}, {6, 6}, {2, 6}}));
    // The 5x5 square outline has 4*4 = 16 pixels. The closing edge stops short of the start, so
    // the last point is (2, 3) and not a second (2, 2).
    o->ConnectPoints();
    const std::vector<POINT> pts = Points(*o);
    ASSERT_EQ(pts.size(), 16u);
    EXPECT_EQ(pts.front(), (POINT{2, 2}));
    EXPECT_EQ(pts[1], (POINT{3, 2}));
    EXPECT_EQ(pts.back(), (POINT{2, 3}));
    // Connecting only builds the chain; it creates no mask and no area.
    EXPECT_EQ(o->m_nArea, 0);
    EXPECT_EQ(o->m_pMask, nullptr);
}

TEST(MCRegionOutline, ConnectPointsChainIsEightConnectedWithoutRepeats)
{
    // Repeated and closing points as a mouse track gives them.
    std::unique_ptr<MCRegion> o(Outline({{1, 1}, {9, 3}, {9, 3}, {4, 12}, {4, 12}, {0, 7}, {1, 1}}));
    o->ConnectPoints();
    const std::vector<POINT> pts = Points(*o);
    ASSERT_GT(pts.size(), 3u);
    EXPECT_EQ(pts.front(), (POINT{1, 1}));
    // Wrapping to index 0 also checks that the closing step reaches the first point.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const POINT& a = pts[i];
        const POINT& b = pts[(i + 1) % pts.size()];
        EXPECT_FALSE(a == b) << i;
        EXPECT_LE(std::abs(a.x - b.x), 1) << i;
        EXPECT_LE(std::abs(a.y - b.y), 1) << i;
    }
    std::unique_ptr<MCRegion> single(Outline({{4, 4}}));
    single->ConnectPoints();
    // A single point is already a closed chain and stays as it is.
    EXPECT_EQ(Points(*single), std::vector<POINT>{(POINT{4, 4})});
}

// ---------------------------------------------------------------------------------------------
// Free-hand shapes

struct FreehandCase
{
    const char* name;
    int width, height;
    std::vector<POINT> corners;
    // Selected is the expected area, and border is the number of distinct 128 pixels, which can be
    // fewer than the chain points.
    std::size_t outlinePoints; // after ConnectPoints
    int selected;
    int border;
    friend void PrintTo(const FreehandCase& c, std::ostream* os) { *os << c.name; }
};

class FreehandShapeTest : public ::testing::TestWithParam<FreehandCase>
{};

TEST_P(FreehandShapeTest, FillsOutline)
{
    const FreehandCase& c = GetParam();
    MCRegion outline;
    for (const POINT& p : c.corners)
        outline.AppendPoint(p.x, p.y);
    outline.ConnectPoints();
    EXPECT_EQ(static_cast<std::size_t>(outline.m_nPoints), c.outlinePoints);
    const std::vector<POINT> chain = Points(outline);
    MCRegion r;
    r.Reset(c.width, c.height);
    // SetFreehand fills the outline on a region of its own size and uses only the outline's
    // points.
    r.SetFreehand(&outline);
    EXPECT_EQ(r.m_nArea, c.selected);
    EXPECT_EQ(static_cast<int>(BorderPixels(r).size()), c.border);
    ExpectSettled(r);
    // Every chain pixel must be selected, whether it ends up as border or inside.
    for (const POINT& p : chain)
        EXPECT_NE(At(r, p.x, p.y), 0) << p.x << "," << p.y;
}

INSTANTIATE_TEST_SUITE_P(
    Outlines, FreehandShapeTest,
    ::testing::Values(FreehandCase{"Square", 10, 10, {{2, 2}, {6, 2}, {6, 6}, {2, 6}}, 16, 25, 16},
                      // Rays must not slip between the diagonal steps.
                      FreehandCase{"Diamond", 14, 14, {{6, 1}, {11, 6}, {6, 11}, {1, 6}}, 20, 61, 20},
                      // The two diagonals share the crossing pixel, so 32 chain points are 31 pixels.
                      FreehandCase{"FigureOfEight", 12, 12, {{1, 1}, {9, 9}, {9, 1}, {1, 9}}, 32, 49, 31},
                      // The spur's pixels above the bottom edge touch no outside pixel.
                      FreehandCase{
                          "Spur", 11, 11, {{2, 2}, {8, 2}, {8, 8}, {5, 8}, {5, 5}, {5, 8}, {2, 8}}, 30, 49, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MCRegionFreehand, SquareBorderIsItsEdge)
{
    std::unique_ptr<MCRegion> o(Outline({{2, 2}, {6, 2}, {6, 6}, {2, 6}}));
    o->ConnectPoints();
    MCRegion r;
    r.Reset(10, 10);
    r.SetFreehand(o.get());
    EXPECT_EQ(Picture(r), Rows({"..........", "..........", "..ooooo...", "..o###o...", "..o###o...", "..o###o...",
                                "..ooooo...", "..........", "..........", ".........."}));
    // Unlike the chain, the traced point list runs in raster order: five points along row 2, then
    // (2, 3) at index 5.
    const std::vector<POINT> pts = Points(r);
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.front(), (POINT{2, 2})); // row by row from the top
    EXPECT_EQ(pts[5], (POINT{2, 3}));
}

TEST(MCRegionFreehand, FigureOfEightKeepsCrossingAsBorder)
{
    std::unique_ptr<MCRegion> o(Outline({{1, 1}, {9, 9}, {9, 1}, {1, 9}}));
    o->ConnectPoints();
    MCRegion r;
    r.Reset(12, 12);
    r.SetFreehand(o.get());
    // The crossing pixel stays border. The two lobes left and right fill, while the wedges above
    // and below the crossing lie outside.
    EXPECT_EQ(At(r, 5, 5), 128);
    EXPECT_EQ(At(r, 3, 5), 255); // left lobe
    EXPECT_EQ(At(r, 7, 5), 255); // right lobe
    EXPECT_EQ(At(r, 5, 3), 0);
    EXPECT_EQ(At(r, 5, 7), 0);
}

TEST(MCRegionFreehand, SpurPixelsAboveBottomAreInside)
{
    std::unique_ptr<MCRegion> o(Outline({{2, 2}, {8, 2}, {8, 8}, {5, 8}, {5, 5}, {5, 8}, {2, 8}}));
    o->ConnectPoints();
    MCRegion r;
    r.Reset(11, 11);
    r.SetFreehand(o.get());
    // The spur's column between y 5 and 7 has outside-free neighbours, so it becomes 255. Only its
    // foot on the bottom edge stays border.
    for (int y = 5; y <= 7; ++y)
        EXPECT_EQ(At(r, 5, y), 255) << y;
    EXPECT_EQ(At(r, 5, 8), 128);
}

TEST(MCRegionFreehand, ShortOutlines)
{
    std::unique_ptr<MCRegion> four(Outline({{1, 1}, {5, 1}, {5, 5}, {1, 5}}));
    MCRegion r;
    r.Reset(8, 8);
    RECT rc{0, 0, 3, 3};
    r.SetRectangle(&rc);
    // The four corners were never connected, so the outline has gaps. The set ends with no
    // selection, and the earlier rectangle is dropped too.
    r.SetFreehand(four.get());
    ExpectSettled(r);
    EXPECT_EQ(r.m_pMask, nullptr);

    std::unique_ptr<MCRegion> one(Outline({{4, 3}}));
    MCRegion s;
    s.Reset(8, 8);
    // A one-point outline selects that pixel alone, as border, and it is its only listed point.
    s.AddFreehand(one.get());
    EXPECT_EQ(Selected(s), 1);
    EXPECT_EQ(At(s, 4, 3), 128);
    EXPECT_EQ(Points(s), std::vector<POINT>{(POINT{4, 3})});
    ExpectSettled(s);

    MCRegion none;
    none.Reset(8, 8);
    // Null outlines are ignored by Set and Add. IntersectFreehand refuses and returns false.
    none.SetFreehand(nullptr);
    none.AddFreehand(nullptr);
    EXPECT_FALSE(none.IntersectFreehand(nullptr));
    MCRegion empty;
    s.AddFreehand(&empty); // an outline without points adds nothing
    EXPECT_EQ(Selected(s), 1);
}

TEST(MCRegionFreehand, OutlinePartlyOutsideIsClampedToEdge)
{
    std::unique_ptr<MCRegion> o(Outline({{-5, 2}, {6, 2}, {6, 12}, {-5, 12}}));
    o->ConnectPoints();
    MCRegion r;
    r.Reset(10, 8);
    r.SetFreehand(o.get());
    // The outline's own points are clamped in place into the 10x8 mask, so x >= 0 and y <= 7
    // afterwards.
    for (int i = 0; i < o->m_nPoints; ++i) {
        EXPECT_GE(o->m_pPoints[i].x, 0);
        EXPECT_LE(o->m_pPoints[i].y, 7);
    }
    // After clamping, the box is x 0..6 and y 2..7, that is 7 x 6 = 42 pixels. Column 0 lies on
    // the mask edge and is border all the way down.
    EXPECT_EQ(r.m_nArea, 7 * 6); // x 0..6, y 2..7
    for (int y = 2; y <= 7; ++y)
        EXPECT_EQ(At(r, 0, y), 128);
    ExpectSettled(r);
}

TEST(MCRegionFreehand, CombinesWithSelection)
{
    auto square = [] {
        auto* o = Outline({{2, 2}, {6, 2}, {6, 6}, {2, 6}});
        o->ConnectPoints();
        return std::unique_ptr<MCRegion>(o);
    };
    MCRegion r;
    r.Reset(10, 10);
    RECT rc{4, 4, 8, 8};
    r.SetRectangle(&rc);
    auto o = square();
    r.AddFreehand(o.get());
    // The box 4..8 and the square 2..6 are each 25 pixels and overlap in the 3x3 at 4..6, so the
    // union is 25 + 25 - 9 = 41.
    EXPECT_EQ(r.m_nArea, 25 + 25 - 9);
    ExpectTracedBorder(r);
    ExpectSettled(r);

    r.SetRectangle(&rc);
    // Each operation uses a fresh square, because the free-hand calls may clamp the outline they
    // are given.
    o = square();
    EXPECT_TRUE(r.IntersectFreehand(o.get()));
    EXPECT_EQ(r.m_nArea, 9);
    ExpectSettled(r);

    // The rectangle is restored before reuse, since SetRectangle can rewrite its argument in
    // place.
    rc = RECT{4, 4, 8, 8};
    r.SetRectangle(&rc);
    o = square();
    EXPECT_TRUE(r.SubtractFreehand(o.get()));
    EXPECT_EQ(r.m_nArea, 25 - 9);
    ExpectTracedBorder(r);
    ExpectSettled(r);

    MCRegion empty;
    empty.Reset(10, 10);
    o = square();
    o->m_pPoints[0].x = -7; // refused before the outline is clamped
    // With nothing selected, the subtraction refuses before it touches the outline, so the
    // out-of-range point is left as it was.
    EXPECT_FALSE(empty.SubtractFreehand(o.get()));
    EXPECT_EQ(o->m_pPoints[0].x, -7);
}

// ---------------------------------------------------------------------------------------------
// Random simple polygons

struct Polygon
{
    std::vector<POINT> corners;
};

// A star-shaped polygon around a centre: vertices at increasing angles, radii not too different,
// so no two edges come close and every outline pixel can see the outside.
Polygon RandomStar(std::mt19937& rng, int size)
{
    // Between 5 and 11 vertices. The centre lies in the middle 40% of the square. maxR is the
    // distance to the nearest side of the 0..size-1 box, so every vertex stays inside: for size 24
    // and centre 12, maxR = min(12, 12, 11, 11) = 11.
    std::uniform_int_distribution<int> count(5, 11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = count(rng);
    const double cx = size * (0.3 + 0.4 * unit(rng));
    const double cy = size * (0.3 + 0.4 * unit(rng));
    const double maxR = std::min({cx, cy, size - 1 - cx, size - 1 - cy});
    Polygon p;
    for (int i = 0; i < n; ++i) {
        // The jitter is less than a third of a step, so the angles keep rising and the vertices go
        // round in order.
        const double angle = (i + 0.3 * unit(rng)) * 2 * std::numbers::pi / n;
        const double radius = maxR * (0.7 + 0.3 * unit(rng));
        p.corners.push_back(POINT{static_cast<LONG>(std::lround(cx + radius * std::cos(angle))),
                                  static_cast<LONG>(std::lround(cy + radius * std::sin(angle)))});
    }
    return p;
}

double DistanceToSegment(double px, double py, const POINT& a, const POINT& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // The projection is clamped to the segment's ends. A zero-length segment gives the distance to
    // its single point.
    double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

bool InsidePolygon(double px, double py, const std::vector<POINT>& c)
{
    bool inside = false;
    // Even-odd crossing test with j trailing i, starting at the last vertex so the closing edge is
    // included. The division runs only when the two ends' y differ, which the first condition
    // ensures.
    for (std::size_t i = 0, j = c.size() - 1; i < c.size(); j = i++)
        if ((c[i].y > py) != (c[j].y > py) && px < (c[j].x - c[i].x) * (py - c[i].y) / double(c[j].y - c[i].y) + c[i].x)
            inside = !inside;
    return inside;
}

TEST(MCRegionFreehandProperty, RandomStarsFillInsideOnlyWithOutlineAsBorder)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        // The masks grow from 24 to 201 pixels across, so stars of many sizes are rasterised.
        const int size = 24 + round * 3;
        const Polygon poly = RandomStar(rng, size);
        MCRegion outline;
        for (const POINT& p : poly.corners)
            outline.AppendPoint(p.x, p.y);
        outline.ConnectPoints();
        const std::vector<POINT> chain = Points(outline);
        MCRegion r;
        r.Reset(size, size);
        r.SetFreehand(&outline);
        ASSERT_NE(r.m_pMask, nullptr) << round;
        ExpectSettled(r);
        PointSet onChain;
        for (const POINT& p : chain) {
            onChain.insert({p.x, p.y});
            // Convex-ish stars have no interior outline pixels, so every chain pixel must touch
            // the outside and be border.
            EXPECT_EQ(At(r, p.x, p.y), 128) << "round " << round << " outline pixel " << p.x << "," << p.y;
        }
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                if (onChain.count({x, y}))
                    continue;
                double nearest = 1e9;
                for (std::size_t i = 0; i < poly.corners.size(); ++i)
                    nearest = std::min(
                        nearest, DistanceToSegment(x, y, poly.corners[i], poly.corners[(i + 1) % poly.corners.size()]));
                // Pixels within one unit of a true edge are skipped, since rounding may put them
                // on either side of the drawn outline.
                if (nearest < 1.0)
                    continue; // the rasterised outline may fall either side
                const bool inside = InsidePolygon(x, y, poly.corners);
                EXPECT_EQ(At(r, x, y) != 0, inside) << "round " << round << " pixel " << x << "," << y;
            }
    }
}

// The scanline fill decides exactly what the outside rays reach when they are cast again from
// every undecided pixel next to the outside; compared on small work masks.
void RayFill(MCRegion& r, BYTE* mask)
{
    // The reference fill works on bytes where 64 is undecided, 128 is outline and 0 is known
    // outside; rays turn the 64s they reach into 0. It casts from the four corners of the bounds,
    // then sweeps again and again, casting from each undecided pixel next to the outside, until a
    // full sweep casts nothing.
    const RECT box = r.m_rcBounds;
    const int w = r.m_nWidth, h = r.m_nHeight;
    auto at = [&](int x, int y) -> BYTE& { return mask[y * w + x]; };
    r.CastRaysFrom(mask, box.left, box.top);
    r.CastRaysFrom(mask, box.left, box.bottom);
    r.CastRaysFrom(mask, box.right, box.top);
    r.CastRaysFrom(mask, box.right, box.bottom);
    for (bool cast = true; cast;) {
        cast = false;
        for (int y = box.top + 1; y < box.bottom; ++y)
            for (int x = box.left + 1; x < box.right; ++x)
                if (at(x, y) == 64 && (!at(x, y - 1) || !at(x - 1, y) || !at(x + 1, y) || !at(x, y + 1))) {
                    r.CastRaysFrom(mask, x, y);
                    cast = true;
                }
    }
    // Whatever the rays never reached is inside. Outline and undecided pixels in the box become
    // 255.
    for (int y = box.top; y <= box.bottom; ++y)
        for (int x = box.left; x <= box.right; ++x)
            if (at(x, y) == 64 || at(x, y) == 128)
                at(x, y) = 255;
    // Within the box, inside pixels that touch the outside become border.
    for (int y = box.top + 1; y < box.bottom; ++y)
        for (int x = box.left + 1; x < box.right; ++x)
            if (at(x, y) == 255 && (!at(x, y - 1) || !at(x - 1, y) || !at(x + 1, y) || !at(x, y + 1)))
                at(x, y) = 128;
    // Undecided pixels left outside the box count as outside.
    for (int i = 0; i < w * h; ++i)
        if (mask[i] == 64)
            mask[i] = 0;
    // Away from the mask's one-pixel margin, any 255 pixel that still touches an outside pixel is
    // cleared to 0. This makes the reference end in the same state the fill is expected to give.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
            if (at(x, y) == 255 && (!at(x, y - 1) || !at(x - 1, y) || !at(x + 1, y) || !at(x, y + 1)))
                at(x, y) = 0;
}

TEST(MCRegionFillInterior, MatchesRaysOnRandomOutlines)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> coord(0, 27);
    std::uniform_int_distribution<int> corners(3, 9);
    for (int round = 0; round < 80; ++round) {
        // Any track, self-crossing included, clamped and closed as the free-hand tool does.
        MCRegion outline;
        const int n = corners(rng);
        for (int i = 0; i < n; ++i)
            outline.AppendPoint(coord(rng) - 2, coord(rng) - 2);
        outline.ConnectPoints();
        // The work mask has a 2-pixel margin on each side, so the outline, shifted by 2, never
        // touches the work mask's edge.
        const int w = 24, h = 24, ww = w + 4, wh = h + 4;
        std::vector<BYTE> fast(ww * wh, 64);
        for (int i = 0; i < outline.m_nPoints; ++i) {
            const int x = std::clamp<int>(outline.m_pPoints[i].x, 0, w - 1);
            const int y = std::clamp<int>(outline.m_pPoints[i].y, 0, h - 1);
            fast[(y + 2) * ww + x + 2] = 128;
        }
        std::vector<BYTE> rays = fast;
        MCRegion work;
        work.Reset(ww, wh);
        // On the 1..4, 1..3 case at the end of the file, UpdateBounds gives the box of the 128
        // pixels and fails on an all-255 mask. Here that is the outline's box, grown by 2 into the
        // margin so that rays start outside the outline.
        ASSERT_TRUE(work.UpdateBounds(fast.data()));
        work.m_rcBounds = RECT{work.m_rcBounds.left - 2, work.m_rcBounds.top - 2, work.m_rcBounds.right + 2,
                               work.m_rcBounds.bottom + 2};
        ASSERT_TRUE(work.FillInterior(fast.data()));
        RayFill(work, rays.data());
        // Only the 24x24 area is compared; the margin is scaffolding for the rays.
        for (int y = 2; y < h + 2; ++y)
            for (int x = 2; x < w + 2; ++x)
                ASSERT_EQ(fast[y * ww + x], rays[y * ww + x]) << "round " << round << " at " << x - 2 << "," << y - 2;
    }
}

TEST(MCRegionFillInterior, RayStopsAtDiagonalStepOfOutline)
{
    // An anti-diagonal outline from (4, 0) to (0, 4); a ray along the main diagonal meets it
    // between two of its pixels.
    MCRegion r;
    r.Reset(6, 6);
    std::vector<BYTE> mask(36, 64);
    for (int i = 0; i <= 4; ++i)
        mask[i * 6 + (4 - i)] = 128;
    // (0,0) and (1,1) are reached. (2,2) lies on the outline, where 4 - 2 = 2, so the ray stops
    // and (3,3) stays undecided.
    r.CastRay(mask.data(), 0, 0, 5, 5);
    EXPECT_EQ(mask[0], 0);
    EXPECT_EQ(mask[1 * 6 + 1], 0);
    // (2, 2) is an outline pixel; beyond it the ray has stopped.
    EXPECT_EQ(mask[3 * 6 + 3], 64);
    std::vector<BYTE> between(36, 64);
    between[0 * 6 + 1] = 128; // outline steps from (1, 0) to (0, 1)
    between[1 * 6 + 0] = 128;
    // (1,0) and (0,1) touch only at a corner, yet together they must block the diagonal step to
    // (1,1).
    r.CastRay(between.data(), 0, 0, 4, 4);
    EXPECT_EQ(between[0], 0);
    EXPECT_EQ(between[1 * 6 + 1], 64) << "ray slipped between the diagonal step";
}

// ---------------------------------------------------------------------------------------------
// Bad input never crashes or reads outside the mask

TEST(MCRegionRobustness, ExtremeArgumentsAreSafe)
{
    MCRegion r;
    r.Reset(16, 12);
    // Centres and half-widths at the int limits must still leave a settled region.
    r.SetEllipse(INT_MAX, INT_MIN, INT_MAX, INT_MAX);
    ExpectSettled(r);
    r.AddEllipse(INT_MIN, 5, INT_MIN, 3);
    ExpectSettled(r);
    RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    r.SetRectangle(&huge);
    // The widest possible rectangle is clipped to the whole 16x12 mask, 192 pixels.
    EXPECT_EQ(r.m_nArea, 16 * 12);
    // Returns true because a selection exists, even though the ellipse lies far outside the mask.
    EXPECT_TRUE(r.SubtractEllipse(INT_MAX, INT_MAX, 2, 2));
    r.SetZoom(std::numeric_limits<double>::infinity()); // too big to hold: unchanged
    EXPECT_EQ(r.m_nWidth, 16);
    ExpectSettled(r);

    std::unique_ptr<MCRegion> o(
        Outline({{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {0, INT_MAX}, {3, 3}}));
    // Joining INT_MIN to INT_MAX would need billions of points, so the join is refused and the
    // list stays at 5.
    o->JoinPoints(0, 1); // far too many points: refused
    EXPECT_EQ(o->m_nPoints, 5);
    o->ConnectPoints();
    EXPECT_EQ(o->m_nPoints, 5);
    r.SetFreehand(o.get());
    ExpectSettled(r);
    // The corners clamp to (0,0), (15,0), (15,11), (0,11), and (3,3) stays. Five distinct unjoined
    // pixels give an area of 5.
    EXPECT_EQ(r.m_nArea, 5); // five separate points, clamped into the mask

    std::vector<BYTE> mask(16 * 12, 64);
    // The bounds reach far past the 16x12 mask. The ray calls must stay inside the mask anyway.
    r.m_rcBounds = RECT{-50, -50, 500, 500};
    EXPECT_TRUE(r.CastRaysFrom(mask.data(), -100, 400));
    r.CastRay(mask.data(), INT_MIN, 0, INT_MAX, 3);
    // A null mask is refused, as is TraceBorder with no region to list points into.
    EXPECT_FALSE(r.CastRaysFrom(nullptr, 0, 0));
    EXPECT_FALSE(r.TraceBorder(mask.data(), nullptr, &huge));

    MCRegion big;
    // The mask for INT_MAX x INT_MAX cannot be allocated, so every shape call leaves the mask
    // null.
    big.Reset(INT_MAX, INT_MAX); // no mask of that size can be held
    RECT rc{0, 0, 10, 10};
    big.SetRectangle(&rc);
    EXPECT_EQ(big.m_pMask, nullptr);
    big.AddRectangle(&rc);
    big.AddEllipse(5, 5, 3, 3);
    EXPECT_EQ(big.m_pMask, nullptr);
    MCRegion negative;
    // A negative size is stored as 0, and no mask follows from later calls.
    negative.Reset(-4, 7);
    EXPECT_EQ(negative.m_nWidth, 0);
    negative.SetEllipse(1, 1, 2, 2);
    EXPECT_EQ(negative.m_pMask, nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) // the sanitizer's allocator does not return null
// The process's address space is capped just above what it uses, so no new mask or long point
// list can be had; every operation must then leave the region exactly as it was.
[[noreturn]] void RunEveryOperationWithoutMemory()
{
    {
        MCRegion r;
        r.Reset(2048, 2048);
        RECT rc{10, 20, 1500, 1800};
        r.SetRectangle(&rc);
        // A copy of everything the region holds, taken before the cap, to compare against after
        // each call.
        const std::vector<BYTE> mask(r.m_pMask, r.m_pMask + 2048 * 2048);
        const std::vector<POINT> points = Points(r);
        const BYTE* maskPointer = r.m_pMask;
        const int area = r.m_nArea;
        const RECT bounds = r.m_rcBounds;
        MCRegion outline;
        for (POINT p : {POINT{5, 5}, POINT{2000, 5}, POINT{2000, 2000}, POINT{5, 2000}, POINT{5, 900}})
            outline.AppendPoint(p.x, p.y);
        MCRegion track;
        track.AppendPoint(0, 0);
        // Joining these two points would need about four million points, far more than the capped
        // space allows.
        track.AppendPoint(4000000, 0);

        // The first field of statm is the process's total size in pages. The cap is that size, in
        // 4096-byte pages, plus 1 MiB.
        unsigned long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
        const rlimit limit{cap, cap};
        // Exit code 2 tells EXPECT_EXIT the cap could not be set, which is distinct from a changed
        // region (1).
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            std::_Exit(2);

        bool same = true;
        auto check = [&](const char* what) {
            // The mask pointer must be the same one, not just equal contents, so no operation may
            // have swapped in a new buffer.
            const bool ok = r.m_pMask == maskPointer && std::memcmp(r.m_pMask, mask.data(), mask.size()) == 0
                            && Points(r) == points && r.m_nArea == area && r.m_rcBounds == bounds && r.m_nWidth == 2048
                            && r.m_nHeight == 2048 && r.m_dZoom == 1.0;
            if (!ok)
                std::fprintf(stderr, "changed by %s\n", what);
            same = same && ok;
        };
        RECT other{100, 100, 1900, 1900};
        r.SetRectangle(&other);
        check("SetRectangle");
        other = RECT{100, 100, 1900, 1900};
        r.AddRectangle(&other);
        check("AddRectangle");
        // Calls that return bool must also report failure by returning false, not only leave the
        // region untouched.
        same = !r.IntersectRectangle(&other) && same;
        check("IntersectRectangle");
        same = !r.SubtractRectangle(&other) && same;
        check("SubtractRectangle");
        r.SetEllipse(900, 900, 700, 500);
        check("SetEllipse");
        r.SetEllipse(900, 900, 0, 0);
        check("SetEllipse without half-width");
        r.AddEllipse(900, 900, 700, 500);
        check("AddEllipse");
        same = !r.IntersectEllipse(900, 900, 700, 500) && same;
        check("IntersectEllipse");
        same = !r.SubtractEllipse(900, 900, 700, 500) && same;
        check("SubtractEllipse");
        r.Invert();
        check("Invert");
        r.SetZoom(2.0);
        check("SetZoom");
        // Clone must give null rather than a partial copy.
        same = r.Clone() == nullptr && same;
        r.SetFreehand(&outline);
        check("SetFreehand");
        r.AddFreehand(&outline);
        check("AddFreehand");
        same = !r.IntersectFreehand(&outline) && same;
        check("IntersectFreehand");
        same = !r.SubtractFreehand(&outline) && same;
        check("SubtractFreehand");
        track.JoinPoints(0, 1);
        same = track.m_nPoints == 2 && same;
        track.ConnectPoints();
        same = track.m_nPoints == 2 && track.m_pPoints[1].x == 4000000 && same;
        // std::_Exit ends the child process without running destructors. The whole result is
        // carried in the exit code that EXPECT_EXIT checks.
        std::_Exit(same ? 0 : 1);
    }
}

TEST(MCRegionMemoryDeathTest, WithoutMemoryRegionStaysAsItWas)
{
    // Runs in a child process, so the address-space cap never reaches the rest of the tests.
    EXPECT_EXIT(RunEveryOperationWithoutMemory(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(MCRegionPrimitives, MergesChangeOnlyTheBoxAfterTurningBorderIntoInside)
{
    MCRegion r;
    r.Reset(6, 1);
    // A 6x1 row with the box at x 1..4, so x 0 and x 5 show what happens outside the box.
    const RECT box{1, 0, 4, 0};
    struct Case
    {
        void (MCRegion::*merge)(BYTE*, BYTE*, const RECT*) const;
        std::vector<BYTE> expected;
    };
    for (const Case& c : {Case{&MCRegion::MergeUnion, {255, 255, 255, 255, 255, 0}},
                          Case{&MCRegion::MergeSubtract, {255, 0, 255, 0, 0, 0}},
                          Case{&MCRegion::MergeIntersect, {255, 255, 0, 255, 0, 0}}}) {
        // Both inputs first have 128 turned into 255 over the whole row, which is why the mask's x
        // 0 ends at 255 in every case. Merging then happens only inside the box, so x 5 keeps its
        // 0 even in the union, where the shape has 255.
        std::vector<BYTE> mask{128, 255, 128, 255, 0, 0};
        // Subtract at x 2: the mask's 128 became 255 and the shape has 0 there, so 255 is kept.
        std::vector<BYTE> shape{255, 128, 0, 255, 255, 255};
        (r.*c.merge)(mask.data(), shape.data(), &box);
        EXPECT_EQ(mask, c.expected);
        EXPECT_EQ(shape, (std::vector<BYTE>{255, 255, 0, 255, 255, 255}));
    }
}

TEST(MCRegionPrimitives, TraceBorderAndBoundsOnGivenMask)
{
    MCRegion r;
    r.Reset(5, 4);
    std::vector<BYTE> mask{0, 0,   0,   0,   0,   //
                           0, 255, 255, 255, 0,   //
                           0, 255, 255, 255, 255, //
                           0, 0,   255, 0,   0};
    MCRegion out;
    // The pre-existing (9, 9) must not survive: tracing replaces the output region's points rather
    // than adding to them.
    out.AppendPoint(9, 9);
    const RECT whole{0, 0, 4, 3};
    // A pixel is border when a 4-neighbour is 0 or it lies on the mask edge. Only (2, 2) has all
    // four neighbours selected, so it alone stays 255.
    ASSERT_TRUE(r.TraceBorder(mask.data(), &out, &whole));
    const std::vector<BYTE> traced{0, 0,   0,   0,   0,   //
                                   0, 128, 128, 128, 0,   //
                                   0, 128, 255, 128, 128, //
                                   0, 0,   128, 0,   0};
    EXPECT_EQ(mask, traced);
    // The traced points come out in raster order, row by row.
    const std::vector<POINT> expected{{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {4, 2}, {2, 3}};
    EXPECT_EQ(Points(out), expected);
    EXPECT_TRUE(r.UpdateBounds(mask.data()));
    EXPECT_EQ(r.m_rcBounds, (RECT{1, 1, 4, 3}));
    // The region is pointed at the local vector only for CountArea, which counts 3 + 4 + 1 = 8
    // selected pixels. It is set back to null before the vector goes away.
    r.m_pMask = mask.data();
    EXPECT_TRUE(r.CountArea());
    EXPECT_EQ(r.m_nArea, 8);
    r.m_pMask = nullptr;
    std::vector<BYTE> none(20, 255);
    // A mask with no 128 pixels has no bounds. The call returns false and leaves the earlier box
    // in place.
    EXPECT_FALSE(r.UpdateBounds(none.data()));
    EXPECT_EQ(r.m_rcBounds, whole);
}

} // namespace
