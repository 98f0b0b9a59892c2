// Pane placement, the part of the picture a zoom shows, scrolling, the zoom window and the
// conversions between client and picture pixels, without any widget.
#include "app/CPaneLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
/// A layout of one row of nColumns panes in area, every pane showing a width x height picture.
struct Layout
{
    CPaneLayout layout;
    Layout(RECT area, int nColumns, int width = 0, int height = 0)
    {
        layout.m_rcClient = area;
        layout.m_nColumns = nColumns;
        layout.CreatePanes();
        layout.SetImageSize(width, height);
    }
    CViewPane& Pane(int i) { return *layout.Pane(i); }
};

/// One pane of exactly 500 x 400 pixels at (4, 4).
Layout Pane500x400(int width, int height)
{
    return Layout(RECT{0, 0, 508, 408}, 1, width, height);
}
} // namespace

TEST(CPaneLayoutTest, ArrangesPanesInARowWithMarginsAndGaps)
{
    struct Case
    {
        RECT area;
        int nColumns;
        std::vector<RECT> panes;
    };
    const Case cases[] = {
        {{0, 20, 508, 428}, 1, {{4, 24, 504, 424}}},
        // Cell width (1212 - 4) / 2 = 604; the last column ends 4 pixels before the edge.
        {{0, 20, 1212, 728}, 2, {{4, 24, 604, 724}, {608, 24, 1208, 724}}},
        {{10, 0, 111, 50}, 3, {{14, 4, 42, 46}, {46, 4, 74, 46}, {78, 4, 107, 46}}},
    };
    for (const Case& c : cases) {
        Layout l(c.area, c.nColumns);
        ASSERT_EQ(l.layout.PaneCount(), c.nColumns);
        for (int i = 0; i < c.nColumns; ++i) {
            EXPECT_EQ(l.Pane(i).m_rcPane, c.panes[size_t(i)]) << "pane " << i << " of " << c.nColumns;
            // A new pane (zoom 1, no picture) shows its rectangle.
            EXPECT_EQ(l.Pane(i).m_rcSource, l.Pane(i).m_rcPane);
            EXPECT_EQ(l.Pane(i).m_rcDest, l.Pane(i).m_rcPane);
        }
    }
}

TEST(CPaneLayoutTest, AreaTooSmallForAPanePixelKeepsThePreviousRectangles)
{
    Layout l(RECT{0, 0, 300, 200}, 2, 50, 50);
    const RECT before0 = l.Pane(0).m_rcPane;
    const RECT before1 = l.Pane(1).m_rcPane;
    // Cells of 4 pixels or less leave no pixel between the margins; negative sizes included.
    for (RECT area :
         {RECT{0, 0, 12, 200}, RECT{0, 0, 300, 8}, RECT{0, 0, 4, 4}, RECT{50, 50, 0, 0}, RECT{0, 0, 13, 9}}) {
        l.layout.m_rcClient = area;
        l.layout.Arrange();
        EXPECT_EQ(l.Pane(0).m_rcPane, before0) << area.right << " x " << area.bottom;
        EXPECT_EQ(l.Pane(1).m_rcPane, before1);
    }
    // Cells of 5 pixels give panes of 1 pixel.
    l.layout.m_rcClient = RECT{0, 0, 14, 9};
    l.layout.Arrange();
    EXPECT_EQ(l.Pane(0).m_rcPane, (RECT{4, 4, 5, 5}));
    EXPECT_EQ(l.Pane(1).m_rcPane, (RECT{9, 4, 10, 5}));
}

TEST(CPaneLayoutTest, FitsTheWorkedExample)
{
    Layout l = Pane500x400(1000, 800);
    const double z = l.layout.GetFitZoom(0);
    EXPECT_DOUBLE_EQ(z, 0.495);
    EXPECT_DOUBLE_EQ(l.layout.GetFitWidthZoom(0), 0.496);
    EXPECT_DOUBLE_EQ(l.layout.GetFitHeightZoom(0), 0.495);
    l.Pane(0).SetZoom(z);
    EXPECT_EQ(l.Pane(0).m_rcSource, (RECT{0, 0, 999, 799}));
    // 495 x 396 pixels, 2 pixels from the pane's left and top edges (pane at 4, 4).
    EXPECT_EQ(l.Pane(0).m_rcDest, (RECT{6, 6, 6 + 495, 6 + 396}));
    EXPECT_EQ(ZoomPercent(z), 49);
}

TEST(CPaneLayoutTest, SmallPictureIsCentredAndDoesNotScroll)
{
    Layout l = Pane500x400(100, 60);
    l.Pane(0).SetZoom(1.0);
    const RECT dest{4 + 200, 4 + 170, 4 + 300, 4 + 230};
    EXPECT_EQ(l.Pane(0).m_rcDest, dest);
    EXPECT_EQ(l.Pane(0).m_rcSource, (RECT{0, 0, 99, 59}));
    l.layout.ScrollPane(0, 30, -30);
    EXPECT_EQ(l.Pane(0).m_rcSource, (RECT{0, 0, 99, 59}));
    EXPECT_EQ(l.Pane(0).m_rcDest, dest);
}

TEST(CPaneLayoutTest, ZoomedPictureShowsItsMiddleAndScrollStopsAtTheEdges)
{
    Layout l = Pane500x400(1000, 100);
    l.Pane(0).SetZoom(2.0);
    // The pane less its 2-pixel inset holds 496 / 2 = 248 picture columns; the middle ones are
    // shown. The 200-pixel-high picture is centred.
    EXPECT_EQ(l.Pane(0).m_rcSource, (RECT{376, 0, 623, 99}));
    EXPECT_EQ(l.Pane(0).m_rcDest, (RECT{6, 104, 502, 304}));

    l.layout.ScrollPane(0, 100, 50); // the picture moves right; vertically it is whole
    EXPECT_EQ(l.Pane(0).m_rcSource, (RECT{276, 0, 523, 99}));
    l.layout.ScrollPane(0, 10000, 0);
    EXPECT_EQ(l.Pane(0).m_rcSource.left, 0);
    EXPECT_EQ(l.Pane(0).m_rcSource.right, 247);
    l.layout.ScrollPane(0, -10000, 0);
    EXPECT_EQ(l.Pane(0).m_rcSource.right, 1000) << "stops when the right edge reaches W";
    EXPECT_EQ(l.Pane(0).m_rcSource.left, 753);
}

TEST(CPaneLayoutTest, CentresOnAPicturePointAfterAZoom)
{
    Layout l = Pane500x400(1000, 1000);
    l.Pane(0).SetZoom(2.0); // 248 x 198 picture pixels shown, from (376, 401)
    l.layout.CenterOnImagePoint(POINT{300, 700});
    const RECT& src = l.Pane(0).m_rcSource;
    EXPECT_EQ(src, (RECT{176, 601, 423, 798}));
    // Near the picture's corner the edge stops it.
    l.Pane(0).SetZoom(2.0);
    l.layout.CenterOnImagePoint(POINT{5, 995});
    EXPECT_EQ(src.left, 0);
    EXPECT_EQ(src.bottom, 1000);
}

TEST(CPaneLayoutTest, ZoomLimitsAndPercent)
{
    struct Case
    {
        double in, limited;
    };
    // clang-format off
    const Case cases[] = {{7.9 + 0.2, 8.0}, {0.2 - 0.2, 0.05}, {0.1 - 0.2, 0.05}, {1.3, 1.3},
                          {std::numeric_limits<double>::quiet_NaN(), 0.05},
                          {std::numeric_limits<double>::infinity(), 8.0}};
    // clang-format on
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(LimitZoom(c.in), c.limited) << c.in;
    EXPECT_EQ(ZoomPercent(0.298), 29);
    EXPECT_EQ(ZoomPercent(0.29999999), 30) << "the 0.1 lifts values just below a percent";
    EXPECT_EQ(ZoomPercent(8.0), 800);
}

TEST(CPaneLayoutTest, ZoomWindowRoundsDownToHundredths)
{
    struct Case
    {
        RECT rc;
        double zoom;
        int percent;
    };
    // In a 500 x 400 pane at zoom 1.
    const Case cases[] = {
        {{100, 100, 200, 150}, 5.0, 500},  // min(5, 8) = 5; 4.995 prints as 5.00
        {{100, 50, 400, 350}, 1.33f, 133}, // 1.333...; 1.328... prints as 1.33
        {{4, 4, 504, 404}, 0.99f, 99},     // exactly 1; 0.995 lies just below and prints as 0.99
        {{0, 0, 2, 1}, 8.0, 800},          // limited
    };
    for (const Case& c : cases) {
        Layout l = Pane500x400(1000, 800);
        double z = 0;
        POINT centre{};
        ASSERT_TRUE(l.layout.ZoomWindowTarget(0, c.rc, &z, &centre));
        EXPECT_DOUBLE_EQ(z, c.zoom) << c.rc.right;
        EXPECT_EQ(ZoomPercent(z), c.percent);
    }
    Layout l = Pane500x400(1000, 800);
    double z = 0;
    POINT centre{};
    EXPECT_FALSE(l.layout.ZoomWindowTarget(0, RECT{100, 100, 100, 300}, &z, &centre)) << "zero width";
    EXPECT_FALSE(l.layout.ZoomWindowTarget(0, RECT{100, 100, 300, 100}, &z, &centre)) << "zero height";
    EXPECT_FALSE(l.layout.ZoomWindowTarget(1, RECT{100, 100, 300, 300}, &z, &centre)) << "no such pane";
}

TEST(CPaneLayoutTest, ZoomWindowCentreIsThePicturePointUnderTheRectangleMiddle)
{
    Layout l = Pane500x400(100, 100); // at zoom 1 the picture lies at (204, 154)..(304, 254)
    l.Pane(0).SetZoom(1.0);
    double z = 0;
    POINT centre{};
    ASSERT_TRUE(l.layout.ZoomWindowTarget(0, RECT{214, 164, 234, 184}, &z, &centre));
    EXPECT_EQ(centre, (POINT{20, 20}));
    // A rectangle reaching past the picture has its centre clamped into it.
    ASSERT_TRUE(l.layout.ZoomWindowTarget(0, RECT{400, 300, 500, 400}, &z, &centre));
    EXPECT_EQ(centre, (POINT{99, 99}));
}

TEST(CPaneLayoutTest, ResizeByOnePixelKeepsTheLayoutAndByTwoRearranges)
{
    Layout l(RECT{0, 20, 1212, 728}, 2, 2000, 1000);
    l.layout.SetZoomAll(0.25);
    RECT last = l.layout.m_rcClient;
    const RECT pane1 = l.Pane(1).m_rcPane;

    EXPECT_FALSE(l.layout.Resize(RECT{0, 20, 1213, 727}, &last));
    EXPECT_EQ(l.Pane(1).m_rcPane, pane1);
    EXPECT_EQ(last, (RECT{0, 20, 1213, 727})) << "the area is remembered either way";

    EXPECT_TRUE(l.layout.Resize(RECT{0, 20, 1215, 727}, &last));
    EXPECT_EQ(l.Pane(1).m_rcPane.right, 1211);
    for (int i = 0; i < 2; ++i) {
        EXPECT_DOUBLE_EQ(l.Pane(i).Zoom(), 0.25);
        EXPECT_EQ(l.Pane(i).m_rcDest.right - l.Pane(i).m_rcDest.left, 500);
    }
}

TEST(CPaneLayoutTest, PointTestsAndConversions)
{
    Layout l = Pane500x400(1000, 100);
    l.Pane(0).SetZoom(2.0); // source (376, 0)..(623, 99) drawn at (6, 104)..(502, 304)
    struct Hit
    {
        POINT pt;
        int pane, image;
    };
    const Hit hits[] = {
        {{4, 200}, -1, 0},  // on the pane's left edge, in the inset
        {{5, 200}, 0, 0},   // inside the pane, still in the inset
        {{6, 200}, 0, 1},   // the picture's first column
        {{503, 403}, 0, 0}, // inside the pane, below the picture
        {{502, 304}, 0, 1}, // the destination's far corner counts
        {{503, 304}, 0, 0},
    };
    for (const Hit& h : hits) {
        EXPECT_EQ(l.layout.PaneFromPoint(h.pt), h.pane) << h.pt.x << "," << h.pt.y;
        EXPECT_EQ(l.layout.ImageFromPoint(h.pt), h.image) << h.pt.x << "," << h.pt.y;
    }

    POINT pt{9, 105};
    l.layout.ClientToImage(0, &pt);
    EXPECT_EQ(pt, (POINT{377, 0}));
    pt = POINT{0, 0};
    l.layout.ClientToImage(0, &pt); // truncation toward zero: -2 and -52
    EXPECT_EQ(pt, (POINT{373, -52}));
    pt = POINT{0, 0};
    EXPECT_TRUE(l.layout.ClientToImageClamped(0, &pt));
    EXPECT_EQ(pt, (POINT{373, 0}));
    pt = POINT{5000, 5000};
    EXPECT_TRUE(l.layout.ClientToImageClamped(0, &pt));
    EXPECT_EQ(pt, (POINT{999, 99}));
    pt = POINT{7, 7};
    EXPECT_FALSE(l.layout.ClientToImageClamped(1, &pt));
    EXPECT_EQ(pt, (POINT{7, 7}));

    RECT rc{504, 304, 4, 104}; // reversed
    EXPECT_TRUE(l.layout.ClientRectToImage(0, &rc));
    EXPECT_EQ(rc, (RECT{375, 0, 625, 99}));
    rc = RECT{30, 20, 10, 5};
    EXPECT_FALSE(l.layout.ClientRectToImage(-1, &rc));
    EXPECT_EQ(rc, (RECT{10, 5, 30, 20})) << "only ordered without the pane";
}

TEST(CPaneLayoutTest, TinyPanesAndBadZoomsNeitherDivideByZeroNorOverflow)
{
    // A pane of 1 x 1 pixel: the fit zooms would be (1 - 4) / W, below zero.
    Layout l(RECT{0, 0, 9, 9}, 1, 512, 512);
    ASSERT_EQ(l.Pane(0).m_rcPane, (RECT{4, 4, 5, 5}));
    EXPECT_DOUBLE_EQ(l.layout.GetFitZoom(0), kMinZoom);
    EXPECT_DOUBLE_EQ(l.layout.GetFitWidthZoom(0), kMinZoom);
    EXPECT_DOUBLE_EQ(l.layout.GetFitHeightZoom(0), kMinZoom);
    l.Pane(0).SetZoom(l.layout.GetFitZoom(0));
    POINT pt{3, 3};
    EXPECT_TRUE(l.layout.ClientToImageClamped(0, &pt));
    EXPECT_GE(pt.x, 0);
    EXPECT_LE(pt.x, 511);

    // A zoom nobody should set but a pane may still be given.
    for (double z : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        Layout p = Pane500x400(1000, 800);
        p.Pane(0).SetZoom(z);
        EXPECT_EQ(p.Pane(0).m_rcDest, p.Pane(0).m_rcPane) << z;
        pt = POINT{100, 100};
        p.layout.ClientToImage(0, &pt);
        EXPECT_EQ(pt, (POINT{100, 100})) << z;
        p.layout.ScrollPane(0, 10, 10);
        p.layout.CenterOnImagePoint(POINT{1, 1});
    }
    // Huge zooms on a big picture keep every coordinate in range.
    Layout big = Pane500x400(65536, 65536);
    big.Pane(0).SetZoom(1e300);
    pt = POINT{-2000000000, 2000000000};
    big.layout.ClientToImage(0, &pt);
    EXPECT_EQ(big.layout.GetFitZoom(7), 1.0) << "no such pane";
}
