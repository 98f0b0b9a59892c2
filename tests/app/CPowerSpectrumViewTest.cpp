// The power spectrum view: one pane or three with the channel check boxes, which channels the
// brush and Clear Selected Area edit, the brush radius and the selection commands.
#include "PaneViewTestUtil.h"
#include "app/CPowerSpectrumView.h"
#include "app/CommandIds.h"

using namespace cmd;

namespace {
/// The middle of pane i's picture, in client pixels.
POINT PictureMiddle(const CPowerSpectrumView& view, int i)
{
    const RECT& rc = view.m_layout.Pane(i)->m_rcDest;
    return POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
}

int WhitePixels(const QImage& shot, const CPowerSpectrumView::IconRect& rc)
{
    int n = 0;
    for (int y = rc.y; y < rc.y + rc.height; ++y)
        for (int x = rc.x; x < rc.x + rc.width; ++x)
            n += shot.pixel(x, y) == qRgb(255, 255, 255);
    return n;
}

/// Value at the zero frequency of a spectrum plane of a width x height step.
double Centre(const double* pPlane, std::size_t width, std::size_t height)
{
    return pPlane[(height / 2) * width + width / 2];
}
} // namespace

TEST_F(AppTest, SpectrumViewShowsThreeColourPanesWithCheckBoxesOrOneGrayPane)
{
    Start({WriteColourImage(Path("c.png"), 64, 32)});
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 3, 240, 80);
    pView->ResetForImage();
    ASSERT_EQ(pView->m_layout.PaneCount(), 3);
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(2)->Zoom(), 1.0);
    QImage shot = Grab(*pView);
    const int h = pView->CaptionHeight();
    for (int c = 0; c < 3; ++c) {
        const RECT& pane = pView->m_layout.Pane(c)->m_rcPane;
        const auto& icon = pView->m_rcChannelIcon[c];
        EXPECT_EQ(icon.x, pane.left + 2);
        EXPECT_EQ(icon.y, pane.top - h - 4);
        EXPECT_EQ(icon.width, 16);
        EXPECT_GT(WhitePixels(shot, icon), 4) << "ticked, channel " << c;
        // The spectrum picture: its zero frequency is the brightest point.
        const POINT mid = PictureMiddle(*pView, c);
        EXPECT_NE(shot.pixel(mid.x, mid.y), Rgb(kViewBackground));
    }

    // The check boxes, edges included; the first hit wins, a miss does nothing.
    const auto& green = pView->m_rcChannelIcon[1];
    const auto& blue = pView->m_rcChannelIcon[2];
    struct Toggle
    {
        POINT pt;
        bool red, green, blue;
    };
    const Toggle toggles[] = {
        {{green.x + 8, green.y + 8}, true, false, true},
        {{green.x + green.width, green.y + green.height}, true, true, true},
        {{blue.x, blue.y}, true, true, false},
        {{blue.x + blue.width + 1, blue.y}, true, true, false},
        {{green.x - 1, green.y}, true, true, false},
    };
    for (const Toggle& t : toggles) {
        pView->ToggleChannelAt(t.pt);
        EXPECT_EQ(pView->ChannelRed(), t.red) << t.pt.x << "," << t.pt.y;
        EXPECT_EQ(pView->ChannelGreen(), t.green) << t.pt.x << "," << t.pt.y;
        EXPECT_EQ(pView->ChannelBlue(), t.blue) << t.pt.x << "," << t.pt.y;
    }
    shot = Grab(*pView);
    EXPECT_EQ(WhitePixels(shot, blue), 0) << "unticked";
    EXPECT_GT(WhitePixels(shot, green), 4);
    const CPowerSpectrumView::IconRect greenBefore = green;

    // A gray image: one pane, no check box, and the flags stay as the user left them.
    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("g.png"), 300, 300)));
    ASSERT_EQ(pView->m_layout.PaneCount(), 1);
    EXPECT_FALSE(pView->ChannelBlue());
    // Where no box is drawn nothing can be clicked: not even the drawing of the gray pane brings
    // the colour boxes back.
    Grab(*pView);
    for (const auto& icon : pView->m_rcChannelIcon)
        EXPECT_TRUE(icon.width == 0 && icon.height == 0);
    for (POINT pt : {POINT{greenBefore.x + 8, greenBefore.y + 8}, POINT{0, 0}})
        pView->ToggleChannelAt(pt);
    EXPECT_TRUE(pView->ChannelRed());
    EXPECT_TRUE(pView->ChannelGreen());
    EXPECT_FALSE(pView->ChannelBlue());
    // 512 x 512 spectrum in a 728 x 80 pane: the whole picture.
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 76 / 512.0);
    shot = Grab(*pView);
    const RECT& pane = pView->m_layout.Pane(0)->m_rcPane;
    EXPECT_EQ(shot.pixel(pane.left + 10, pane.top - h - 4 + 8), Rgb(kCaptionStrip));
}

TEST_F(AppTest, SpectrumViewEditsTheClickedChannelAndTheOtherCheckedOnes)
{
    Start({WriteColourImage(Path("c.png"), 64, 64)});
    CFremoraDoc& doc = *m_pApp->Document();
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 3, 100, 80);
    pView->ResetForImage();
    const FFTSTEP& step0 = *doc.m_vSteps[0];
    const std::size_t w = doc.m_nWidth, h = doc.m_nHeight;

    // The clicked pane's own channel unticked: nothing is erased, even with the others ticked.
    pView->m_nActivePane = 1;
    pView->m_bChannelGreen = false;
    pView->BrushAt(PictureMiddle(*pView, 1));
    EXPECT_EQ(doc.m_pWorkStep, nullptr);

    struct Case
    {
        int pane;
        bool red, green, blue;
        std::vector<FFTChannel> order;
    };
    const Case cases[] = {
        {0, true, true, true, {FFTChannel::Red, FFTChannel::Green, FFTChannel::Blue}},
        {1, true, true, false, {FFTChannel::Green, FFTChannel::Red}},
        {2, false, true, true, {FFTChannel::Blue, FFTChannel::Green}},
        {2, true, true, false, {}},
        {-1, true, true, true, {}},
    };
    for (const Case& c : cases) {
        pView->m_nActivePane = c.pane;
        pView->m_bChannelRed = c.red;
        pView->m_bChannelGreen = c.green;
        pView->m_bChannelBlue = c.blue;
        EXPECT_EQ(pView->EditChannels(), c.order) << c.pane;
    }

    // The green pane with red unticked: green and blue lose the point under the brush.
    pView->m_nActivePane = 1;
    pView->m_bChannelRed = false;
    pView->m_bChannelGreen = pView->m_bChannelBlue = true;
    pView->BrushAt(PictureMiddle(*pView, 1));
    ASSERT_NE(doc.m_pWorkStep, nullptr);
    const FFTSTEP& work = *doc.m_pWorkStep;
    EXPECT_EQ(Centre(work.pReRed.get(), w, h), Centre(step0.pReRed.get(), w, h));
    EXPECT_NE(Centre(step0.pReGreen.get(), w, h), 0.0);
    EXPECT_EQ(Centre(work.pReGreen.get(), w, h), 0.0);
    EXPECT_EQ(Centre(work.pReBlue.get(), w, h), 0.0);

    // Clear Selected Area: disabled without a selection; then the red pane's channels.
    CCmdUI ui(kClearSelectedArea);
    ASSERT_TRUE(pView->RunUpdate(ui));
    EXPECT_FALSE(ui.m_bEnabled);
    RECT rc{30, 30, 34, 34};
    pView->m_rgnSelection.SetRectangle(&rc);
    ASSERT_TRUE(pView->RunUpdate(ui));
    EXPECT_TRUE(ui.m_bEnabled);
    pView->m_nActivePane = 0; // red is unticked: nothing
    ASSERT_TRUE(pView->RunCommand(kClearSelectedArea));
    EXPECT_NE(Centre(work.pReRed.get(), w, h), 0.0);
    pView->m_bChannelRed = true;
    ASSERT_TRUE(pView->RunCommand(kClearSelectedArea));
    EXPECT_EQ(Centre(work.pReRed.get(), w, h), 0.0);
    EXPECT_NE(pView->m_rgnSelection.m_nPoints, 0) << "the selection stays";
    ASSERT_TRUE(pView->RunCommand(kDeselect));
    ASSERT_TRUE(pView->RunUpdate(ui));
    EXPECT_FALSE(ui.m_bEnabled);
}

TEST_F(AppTest, SpectrumViewEditsAGrayStepWhateverTheFlags)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 64, 64)});
    CFremoraDoc& doc = *m_pApp->Document();
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 1, 100, 80);
    pView->ResetForImage();
    pView->m_bChannelRed = pView->m_bChannelGreen = pView->m_bChannelBlue = false;
    pView->BrushAt(PictureMiddle(*pView, 0));
    ASSERT_NE(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(Centre(doc.m_pWorkStep->pReGray.get(), doc.m_nWidth, doc.m_nHeight), 0.0);
}

TEST_F(AppTest, SpectrumViewBrushRadiusFollowsSizeAndSpectrum)
{
    struct Case
    {
        int width, height;
        WORD radius[6];
    };
    const Case cases[] = {{512, 512, {3, 5, 8, 10, 15, 20}},
                          {1024, 512, {5, 10, 15, 20, 30, 40}},
                          {64, 64, {0, 0, 0, 0, 0, 0}},
                          {199, 100, {1, 1, 2, 2, 3, 4}}};
    for (const Case& c : cases)
        for (int s = 1; s <= 6; ++s)
            EXPECT_EQ(CPowerSpectrumView::BrushRadius(s, c.width, c.height), c.radius[s - 1])
                << c.width << "x" << c.height << " size " << s;

    Start({WriteGrayPaletteImage(Path("a.png"), 512, 512)});
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 1, 100, 80);
    pView->ResetForImage();
    EXPECT_EQ(pView->m_nBrushRadius, 5) << "size 2 at start";
    ASSERT_TRUE(pView->RunCommand(kBrushSize3));
    EXPECT_EQ(pView->m_nBrushRadius, 8);
    const int sizes[6] = {kBrushSize1, kBrushSize2, kBrushSize3, kBrushSize4, kBrushSize5, kBrushSize6};
    for (int s = 0; s < 6; ++s) {
        CCmdUI ui(sizes[s]);
        ASSERT_TRUE(pView->RunUpdate(ui));
        EXPECT_EQ(ui.m_nCheck, s == 2 ? 1 : 0);
        EXPECT_FALSE(ui.m_bRadio);
    }
    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("b.png"), 500, 300)));
    EXPECT_EQ(pView->m_nBrushRadius, 8) << "the next 512 x 512 spectrum keeps size 3";
    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("c.png"), 1000, 300)));
    EXPECT_EQ(pView->m_nBrushRadius, 15);
}

TEST_F(AppTest, SpectrumViewZoomCommandsNeedASpectrum)
{
    Start();
    auto pView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 1, 100, 80);
    pView->ResetForImage();
    CCmdUI ui(kZoomIn);
    ASSERT_TRUE(pView->RunUpdate(ui));
    EXPECT_FALSE(ui.m_bEnabled);
    Grab(*pView); // the frame and caption of an empty pane

    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("g.png"), 64, 64)));
    ASSERT_TRUE(pView->RunUpdate(ui));
    EXPECT_TRUE(ui.m_bEnabled);
    pView->ApplyZoom(0, 7.9, false);
    ASSERT_TRUE(pView->RunCommand(kZoomIn));
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 8.0);
    EXPECT_EQ(pView->m_nZoomPercent, 800);
    ASSERT_TRUE(pView->RunCommand(kZoomFitHeight));
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 76 / 64.0);
}
