// The mouse tools of the views driven by mouse events: pan, the zoom tools, level-window, the
// selection tools with their combine keys, the brush, the status-bar values, the animations and
// ending a drag when a new image arrives.
#include "PaneViewTestUtil.h"
#include "app/CImageView.h"
#include "app/CMainFrame.h"
#include "app/CPowerSpectrumView.h"
#include "app/CommandIds.h"

#include <QMouseEvent>
#include <QTest>

#include <climits>
#include <functional>
#include <vector>

namespace {
/// A client point given relative to the top-left corner of pane i.
QPoint InPane(const CPaneView& view, int dx, int dy, int i = 0)
{
    const RECT& rc = view.m_layout.Pane(i)->m_rcPane;
    return QPoint(rc.left + dx, rc.top + dy);
}

bool Selected(const MCRegion& rgn, int x, int y)
{
    if (!rgn.m_pMask || x < 0 || y < 0 || x >= rgn.m_nWidth || y >= rgn.m_nHeight)
        return false;
    const BYTE b = rgn.m_pMask[std::size_t(y) * std::size_t(rgn.m_nWidth) + std::size_t(x)];
    return b == 255 || b == 128;
}

/// A move with no button held, as the window system sends it.
void HoverTo(QWidget& view, QPoint pt)
{
    QMouseEvent event(QEvent::MouseMove, pt, view.mapToGlobal(pt), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

/// Presses at path[0], moves through the rest and releases at the last point.
void Drag(QWidget& view, const std::vector<QPoint>& path, Qt::KeyboardModifiers keys = {})
{
    QTest::mousePress(&view, Qt::LeftButton, keys, path.front());
    for (std::size_t k = 1; k < path.size(); ++k)
        QTest::mouseMove(&view, path[k]);
    QTest::mouseRelease(&view, Qt::LeftButton, keys, path.back());
}

/// A single-pane image view of 300 x 300 pixels showing a 256 x 256 picture at zoom 1, which
/// lies 22 pixels inside the pane: pane point (22 + x, 22 + y) shows picture pixel (x, y).
std::unique_ptr<CImageView> SinglePaneView(CFremoraDoc& doc)
{
    auto pView = MakeView<CImageView>(doc, 1, 300, 300);
    pView->SetDisplayMode(DISPLAY_ORIGINAL);
    pView->ResetForImage();
    return pView;
}

/// The left half of the picture selected.
void SelectLeftHalf(CImageView& view)
{
    RECT rc{0, 0, 127, 255};
    view.m_rgnSelection.SetRectangle(&rc);
}
} // namespace

TEST_F(AppTest, MouseToolsDragTable)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 256, 256)});
    const QString deep = WriteDicom(Path("deep.dcm"), DicomKind::Unsigned12, 64, 64);
    const QString gray = Path("g.png");

    struct Case
    {
        const char* name;
        int tool;
        std::function<void(CImageView&)> setUp;
        Qt::KeyboardModifiers keys;
        std::vector<QPoint> path; // pane-relative: press, moves, release
        std::function<void(CImageView&)> check;
    };
    int startWidth = 0, startCentre = 0;
    const auto zoom = [](CImageView& v) { return v.m_layout.Pane(0)->Zoom(); };
    const auto header = [this] { return m_pApp->Document()->m_pImage->Header(); };
    // clang-format off
    const Case cases[] = {
        // Zoom 2 shows 148 of 256 columns from column 54 (the pane less its 2-pixel inset). Three
        // 1-pixel moves scroll nothing, two 2-pixel moves one column each; a tool keeping the
        // remainder would scroll 3.
        {"pan keeps whole picture pixels only", TOOL_PAN, [](CImageView& v) { v.SetZoom(0, 2.0, false); }, {},
         {{100, 100}, {101, 100}, {102, 100}, {103, 100}, {105, 100}, {107, 100}},
         [](CImageView& v) {
             EXPECT_EQ(v.m_layout.Pane(0)->m_rcSource.left, 52);
             EXPECT_EQ(v.m_layout.Pane(0)->m_rcSource.top, 54);
             EXPECT_FALSE(v.m_bPanning);
         }},
        {"zoom click at 7.9", TOOL_ZOOM_IN_OUT, [](CImageView& v) { v.SetZoom(0, 7.9, false); }, {},
         {{150, 150}}, [&](CImageView& v) { EXPECT_DOUBLE_EQ(zoom(v), 8.0); }},
        {"ctrl zoom click at 0.1", TOOL_ZOOM_IN_OUT, [](CImageView& v) { v.SetZoom(0, 0.1, false); },
         Qt::ControlModifier, {{150, 150}}, [&](CImageView& v) { EXPECT_DOUBLE_EQ(zoom(v), 0.05); }},
        // At zoom 2 the pane shows columns 54..201 from 2 pixels inside its edge; the column
        // clicked, 54 + 248 / 2 = 178, takes the place of the picture's middle column 128 in the
        // 135 columns 60..194 shown at 2.2: columns 110..244.
        {"zoom click centres the point", TOOL_ZOOM_IN_OUT, [](CImageView& v) { v.SetZoom(0, 2.0, false); }, {},
         {{250, 150}},
         [&](CImageView& v) {
             EXPECT_DOUBLE_EQ(zoom(v), 2.2);
             const RECT& src = v.m_layout.Pane(0)->m_rcSource;
             EXPECT_EQ(src.left, 110);
             EXPECT_EQ(src.right, 244);
         }},
        {"dynamic zoom 50 pixels up", TOOL_DYNAMIC_ZOOM, nullptr, {}, {{150, 150}, {150, 100}},
         [&](CImageView& v) {
             EXPECT_DOUBLE_EQ(zoom(v), 1.5);
             EXPECT_FALSE(v.m_bDynamicZoom);
         }},
        {"dynamic zoom down to its floor", TOOL_DYNAMIC_ZOOM, nullptr, {}, {{150, 150}, {150, 200}, {150, 290}},
         [&](CImageView& v) { EXPECT_DOUBLE_EQ(zoom(v), 0.05); }},
        // Through the caption strip the zoom goes on from where it was instead of from 1.
        {"dynamic zoom across the caption", TOOL_DYNAMIC_ZOOM, [](CImageView& v) { v.SetZoom(0, 3.0, false); },
         {}, {{150, 50}, {150, 20}, {150, -5}}, [&](CImageView& v) { EXPECT_DOUBLE_EQ(zoom(v), 3.55); }},
        {"rectangle dragged back and forth", TOOL_SELECTION_RECTANGLE, nullptr, {},
         {{100, 100}, {50, 120}, {150, 120}},
         [](CImageView& v) {
             EXPECT_EQ(v.m_rgnSelection.m_rcBounds, (RECT{78, 78, 128, 98}));
             EXPECT_EQ(v.m_rcRubberBand, (RECT{-1, -1, -1, -1}));
             EXPECT_TRUE(v.OutlineTimerActive());
         }},
        {"shift adds a rectangle", TOOL_SELECTION_RECTANGLE, SelectLeftHalf, Qt::ShiftModifier,
         {{200, 22}, {250, 72}},
         [](CImageView& v) {
             EXPECT_TRUE(Selected(v.m_rgnSelection, 10, 200));
             EXPECT_TRUE(Selected(v.m_rgnSelection, 200, 20));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 200, 100));
         }},
        {"rectangle from the caption strip is ignored", TOOL_SELECTION_RECTANGLE, SelectLeftHalf, {},
         {{100, -8}, {150, 120}},
         [&](CImageView& v) {
             EXPECT_EQ(v.m_rgnSelection.m_rcBounds, (RECT{0, 0, 127, 255}));
             EXPECT_GT(v.m_rgnSelection.m_nPoints, 0);
         }},
        // 256 + 22 is the right and bottom edge of the picture; the zoom is min(300 / w, 300 / h)
        // rounded down to hundredths.
        {"zoom window limited to the picture", TOOL_ZOOM_WINDOW, nullptr, {}, {{100, 100}, {200, 200}, {290, 295}},
         [](CImageView& v) {
             EXPECT_EQ(v.m_nZoomPercent, 168); // 300 / 178, not 300 / 195
             EXPECT_FALSE(v.ZoomWindowTimerActive());
             EXPECT_FALSE(v.HasOverlayBuffers());
         }},
        {"zoom window outside every pane unlimited", TOOL_ZOOM_WINDOW, nullptr, {}, {{100, 100}, {302, 150}},
         [](CImageView& v) { EXPECT_EQ(v.m_nZoomPercent, 148); }}, // 300 / 202, not 300 / 178
        {"zoom window outside the picture does not start", TOOL_ZOOM_WINDOW, nullptr, {}, {{10, 10}, {200, 200}},
         [&](CImageView& v) { EXPECT_DOUBLE_EQ(zoom(v), 1.0); }},
        // Shift+Ctrl and Ctrl with an ellipse of semi-axes 50 round the picture's middle.
        {"shift+ctrl intersects", TOOL_SELECTION_ELLIPSE, SelectLeftHalf, Qt::ShiftModifier | Qt::ControlModifier,
         {{100, 100}, {130, 140}, {200, 200}},
         [](CImageView& v) {
             EXPECT_TRUE(Selected(v.m_rgnSelection, 100, 128));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 160, 128));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 10, 10));
             EXPECT_EQ(v.m_nEllipseA, 50);
         }},
        {"ctrl subtracts", TOOL_SELECTION_ELLIPSE, SelectLeftHalf, Qt::ControlModifier, {{100, 100}, {200, 200}},
         [](CImageView& v) {
             EXPECT_FALSE(Selected(v.m_rgnSelection, 100, 128));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 160, 128));
             EXPECT_TRUE(Selected(v.m_rgnSelection, 10, 10));
         }},
        {"ellipse centred outside the pane is ignored", TOOL_SELECTION_ELLIPSE, SelectLeftHalf, {},
         {{290, 150}, {330, 170}},
         [](CImageView& v) {
             EXPECT_EQ(v.m_rgnSelection.m_rcBounds, (RECT{0, 0, 127, 255}));
             EXPECT_GT(v.m_rgnSelection.m_nPoints, 0);
         }},
        {"free hand square", TOOL_FREE_HAND, nullptr, {}, {{60, 60}, {160, 60}, {160, 160}, {60, 160}, {62, 70}},
         [](CImageView& v) {
             EXPECT_TRUE(Selected(v.m_rgnSelection, 88, 88));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 10, 10));
             EXPECT_FALSE(Selected(v.m_rgnSelection, 150, 88));
             EXPECT_EQ(v.m_rgnOutline.m_nPoints, 0);
         }},
        // 0..4095: step 8191 / 2048; 100 pixels right widen the window by int(399.95) = 399,
        // 10 pixels down raise the centre by 39.
        {"level-window on a 12-bit frame", TOOL_LEVEL_WINDOW,
         [&](CImageView&) {
             ASSERT_TRUE(m_pApp->OpenDocumentFile(deep));
             ASSERT_EQ(header()->MinValue(), 0);
             ASSERT_EQ(header()->MaxValue(), 4095);
             startWidth = header()->WindowWidth();
             startCentre = header()->WindowCenter();
         },
         {}, {{100, 100}, {150, 105}, {200, 110}},
         [&](CImageView& v) {
             EXPECT_EQ(header()->WindowWidth(), startWidth + 399);
             EXPECT_EQ(header()->WindowCenter(), startCentre + 39);
             EXPECT_FALSE(v.m_bLevelWindow);
             ASSERT_TRUE(m_pApp->OpenDocumentFile(gray));
         }},
        {"level-window leaves an 8-bit image", TOOL_LEVEL_WINDOW, nullptr, {}, {{100, 100}, {200, 110}},
         [](CImageView& v) { EXPECT_FALSE(v.m_bLevelWindow); }},
    };
    // clang-format on
    auto pView = SinglePaneView(*m_pApp->Document());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pView->ResetForImage();
        ASSERT_DOUBLE_EQ(zoom(*pView), 1.0);
        m_pApp->m_nTool = c.tool;
        if (c.setUp)
            c.setUp(*pView);
        std::vector<QPoint> path;
        for (const QPoint& pt : c.path)
            path.push_back(InPane(*pView, pt.x(), pt.y()));
        Drag(*pView, path, c.keys);
        c.check(*pView);
    }
}

TEST(LevelWindowTest, StepInSixtyFourBitsAndWidthAtLeastOne)
{
    struct Case
    {
        int centre, width, min, max, dx, dy;
        int wantCentre, wantWidth;
    };
    const Case cases[] = {
        {2048, 4096, 0, 4095, 100, 0, 2048, 4495},  // + int(399.95)
        {2048, 4096, 0, 4095, 0, -100, 1649, 4096}, // truncated toward zero
        {2048, 100, 0, 4095, -1000, 0, 2048, 1},    // never below 1
        {0, 0, 0, 4095, 0, 0, 0, 1},                // a width of 0 goes out as 1
        {0, 0, 5, 5, 2048, 2048, 1, 1},             // one value: step 1 / 2048
        // The whole 32-bit range: 2 x (max - min) + 1 = 2^33 - 1 needs 64 bits.
        {0, 0, INT_MIN, INT_MAX, 1, 1, 4194303, 4194303},
        {0, INT_MAX - 5, INT_MIN, INT_MAX, 2000, -2000, INT_MIN, INT_MAX},
    };
    for (const Case& c : cases) {
        const LevelWindowValues v = LevelWindowAfterDrag(c.centre, c.width, c.min, c.max, c.dx, c.dy);
        EXPECT_EQ(v.nCentre, c.wantCentre) << c.min << ".." << c.max << " by " << c.dx << ", " << c.dy;
        EXPECT_EQ(v.nWidth, c.wantWidth) << c.min << ".." << c.max << " by " << c.dx << ", " << c.dy;
    }
}

TEST(DrawMarchingRectTest, DashesRunFromTheTopLeftCornerByPhase)
{
    EnsureApplication();
    const QRgb gray = qRgb(128, 128, 128);
    // Rectangle (2, 2)-(18, 10): the top row is s = 0..15, the left column s = 0..7; the
    // bottom-right pixel is s = 22 along both paths.
    const struct
    {
        int phase;
        const char* top; // W white, B black
        const char* left;
        char corner;
    } cases[] = {{0, "BWWWWWWBBBBBBWWW", "BWWWWWWB", 'B'},
                 {1, "BBWWWWWWBBBBBBWW", "BBWWWWWW", 'B'},
                 {5, "BBBBBBWWWWWWBBBB", "BBBBBBWW", 'W'}};
    for (const auto& c : cases) {
        QImage image(20, 12, QImage::Format_RGB32);
        image.fill(gray);
        QPainter painter(&image);
        DrawMarchingRect(painter, RECT{2, 2, 18, 10}, c.phase);
        painter.end();
        const auto colour = [](char ch) { return ch == 'W' ? qRgb(255, 255, 255) : qRgb(0, 0, 0); };
        for (int s = 0; s < 16; ++s)
            EXPECT_EQ(image.pixel(2 + s, 2), colour(c.top[s])) << "top " << s << " phase " << c.phase;
        for (int s = 0; s < 8; ++s)
            EXPECT_EQ(image.pixel(2, 2 + s), colour(c.left[s])) << "left " << s << " phase " << c.phase;
        EXPECT_EQ(image.pixel(17, 9), colour(c.corner)) << "phase " << c.phase;
        int changed = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                changed += image.pixel(x, y) != gray;
        EXPECT_EQ(changed, 2 * 16 + 2 * 8 - 4) << "the outline only";
    }
}

TEST_F(AppTest, MouseMovesPublishTheStatusBarValues)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 256, 256)});
    auto pView = SinglePaneView(*m_pApp->Document());
    // Only the view in front speaks for the status bar.
    struct InFront
    {
        explicit InFront(CView* pView) : pBefore(g_pMainFrame->GetActiveView()) { g_pMainFrame->SetActiveView(pView); }
        ~InFront() { g_pMainFrame->SetActiveView(pBefore); }
        CView* pBefore;
    } inFront(pView.get());
    pView->SetZoom(0, 2.0, false);
    struct Case
    {
        QPoint pt; // pane-relative
        int x, y;
    };
    // At zoom 2 the pane shows columns and rows from 54 on, two client pixels each, from 2 pixels
    // inside its edges: the inset shows no picture.
    const Case cases[] = {
        {{2, 2}, 54, 54}, {{1, 1}, -1, -1}, {{102, 12}, 104, 59}, {{-3, 100}, -1, -1}, {{150, -10}, -1, -1}};
    for (const Case& c : cases) {
        HoverTo(*pView, InPane(*pView, c.pt.x(), c.pt.y()));
        EXPECT_EQ(g_pMainFrame->m_nCursorX, c.x) << c.pt.x() << "," << c.pt.y();
        EXPECT_EQ(g_pMainFrame->m_nCursorY, c.y) << c.pt.x() << "," << c.pt.y();
        EXPECT_EQ(g_pMainFrame->m_nZoomPercent, 200);
    }
    // A zoom command publishes at the last point the mouse was seen, not the screen cursor's.
    HoverTo(*pView, InPane(*pView, 102, 40));
    ASSERT_TRUE(pView->RunCommand(cmd::kZoomActualSize));
    EXPECT_EQ(g_pMainFrame->m_nCursorX, 80);
    EXPECT_EQ(g_pMainFrame->m_nCursorY, 18);
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, 100);
}

TEST_F(AppTest, SelectionOutlineRunsAfterADragUntilDeselect)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 256, 256)});
    auto pView = SinglePaneView(*m_pApp->Document());
    pView->show();
    m_pApp->m_nTool = TOOL_SELECTION_RECTANGLE;
    EXPECT_FALSE(pView->OutlineTimerActive());
    Drag(*pView, {InPane(*pView, 50, 50), InPane(*pView, 120, 90)});
    EXPECT_TRUE(pView->OutlineTimerActive());
    pView->OnTimer(TIMER_SELECTION_OUTLINE);
    EXPECT_TRUE(pView->OutlineTimerActive());
    ASSERT_TRUE(pView->RunCommand(cmd::kDeselect));
    pView->OnTimer(TIMER_SELECTION_OUTLINE);
    EXPECT_FALSE(pView->OutlineTimerActive());
}

TEST_F(AppTest, NewImageDuringADragEndsIt)
{
    // Each new image is another file: the file that is open is not loaded again.
    Start({WriteGrayPaletteImage(Path("g.png"), 256, 256)});
    const QString gray = WriteGrayPaletteImage(Path("g2.png"), 256, 256);
    const QString deep = WriteDicom(Path("deep.dcm"), DicomKind::Unsigned12, 64, 64);
    const QString deep2 = WriteDicom(Path("deep2.dcm"), DicomKind::Unsigned12, 64, 64);
    auto pView = SinglePaneView(*m_pApp->Document());
    pView->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pView.get()));

    // Zoom window: timer, snapshot and the rectangle all go; the button-up zooms nothing.
    m_pApp->m_nTool = TOOL_ZOOM_WINDOW;
    QTest::mousePress(pView.get(), Qt::LeftButton, {}, InPane(*pView, 100, 100));
    QTest::mouseMove(pView.get(), InPane(*pView, 160, 150));
    ASSERT_TRUE(pView->ZoomWindowTimerActive());
    ASSERT_TRUE(pView->HasOverlayBuffers());
    ASSERT_TRUE(m_pApp->OpenDocumentFile(gray));
    EXPECT_FALSE(pView->ZoomWindowTimerActive());
    EXPECT_FALSE(pView->OutlineTimerActive());
    EXPECT_FALSE(pView->HasOverlayBuffers());
    EXPECT_FALSE(pView->m_bZoomWindow);
    QTest::mouseRelease(pView.get(), Qt::LeftButton, {}, InPane(*pView, 160, 150));
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 1.0);

    // Level-window: the grab and the cursor are given back.
    ASSERT_TRUE(m_pApp->OpenDocumentFile(deep));
    m_pApp->m_nTool = TOOL_LEVEL_WINDOW;
    QTest::mousePress(pView.get(), Qt::LeftButton, {}, InPane(*pView, 100, 100));
    ASSERT_TRUE(pView->m_bLevelWindow);
    EXPECT_EQ(pView->cursor().shape(), Qt::BitmapCursor);
    ASSERT_TRUE(m_pApp->OpenDocumentFile(deep2));
    EXPECT_FALSE(pView->m_bLevelWindow);
    EXPECT_NE(QWidget::mouseGrabber(), pView.get());
    EXPECT_EQ(pView->cursor().shape(), Qt::ArrowCursor);
    const int width = m_pApp->Document()->m_pImage->Header()->WindowWidth();
    QTest::mouseRelease(pView.get(), Qt::LeftButton, {}, InPane(*pView, 200, 100));
    EXPECT_EQ(m_pApp->Document()->m_pImage->Header()->WindowWidth(), width) << "the ended drag changes nothing";
}

TEST_F(AppTest, SpectrumViewClicksBrushInPanesAndToggleCheckBoxes)
{
    Start({WriteColourImage(Path("c.png"), 64, 64)});
    CFremoraDoc& doc = *m_pApp->Document();
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 3, 100, 80);
    pView->ResetForImage();
    Grab(*pView); // places the check boxes
    m_pApp->m_nTool = TOOL_BRUSH;
    const std::size_t w = doc.m_nWidth, h = doc.m_nHeight;
    const std::size_t centre = (h / 2) * w + w / 2;

    // A check box takes the click whatever the tool: green unticked, nothing erased.
    const auto& green = pView->m_rcChannelIcon[1];
    QTest::mouseClick(pView.get(), Qt::LeftButton, {}, QPoint(green.x + 8, green.y + 8));
    EXPECT_FALSE(pView->ChannelGreen());
    EXPECT_EQ(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(pView->m_nActivePane, -1);

    // The brush in the red pane: red and blue lose the zero frequency, green keeps it.
    const RECT& dest = pView->m_layout.Pane(0)->m_rcDest;
    QTest::mouseClick(pView.get(), Qt::LeftButton, {},
                      QPoint((dest.left + dest.right) / 2, (dest.top + dest.bottom) / 2));
    ASSERT_NE(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(doc.m_pWorkStep->pReRed[centre], 0.0);
    EXPECT_EQ(doc.m_pWorkStep->pReBlue[centre], 0.0);
    EXPECT_NE(doc.m_pWorkStep->pReGreen[centre], 0.0);
    EXPECT_EQ(doc.m_pWorkStep->pReGreen[centre], doc.m_vSteps[0]->pReGreen[centre]);
}

TEST_F(AppTest, ButtonUpEndsADragAfterTheToolChanged)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 256, 256)});
    auto pView = SinglePaneView(*m_pApp->Document());
    pView->SetZoom(0, 2.0, false);
    m_pApp->m_nTool = TOOL_PAN;
    QTest::mousePress(pView.get(), Qt::LeftButton, {}, InPane(*pView, 100, 100));
    m_pApp->m_nTool = TOOL_ZOOM_IN_OUT; // from the menu, with the button held
    QTest::mouseRelease(pView.get(), Qt::LeftButton, {}, InPane(*pView, 100, 100));
    EXPECT_FALSE(pView->m_bPanning);
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 2.0) << "the release zooms nothing";
    const RECT before = pView->m_layout.Pane(0)->m_rcSource;
    HoverTo(*pView, InPane(*pView, 140, 100));
    EXPECT_EQ(pView->m_layout.Pane(0)->m_rcSource, before) << "a move without the button pans nothing";
}
