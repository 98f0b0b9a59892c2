// The image view: the zoom chosen for a new image, what it draws where, the display modes, the
// zoom commands and the selection commands.
#include "PaneViewTestUtil.h"
#include "app/CImageView.h"
#include "app/CPowerSpectrumView.h"
#include "app/CCommandRouter.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "engine/FFTFilter.h"

#include <QTest>

using namespace cmd;

namespace {
bool Enabled(CCmdTarget& target, int nID)
{
    CCmdUI ui(nID);
    EXPECT_TRUE(target.RunUpdate(ui)) << nID;
    return ui.m_bEnabled;
}

int Checked(CCmdTarget& target, int nID)
{
    CCmdUI ui(nID);
    EXPECT_TRUE(target.RunUpdate(ui)) << nID;
    return ui.m_nCheck;
}
} // namespace

TEST_F(AppTest, ImageViewChoosesTheZoomForANewImage)
{
    // Larger than the panes: the whole image in each of the two 600 x 700 panes.
    Start({WriteGrayPaletteImage(Path("big.png"), 2000, 1000)});
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 2, 600, 700);
    pView->ResetForImage();
    ASSERT_EQ(pView->m_layout.PaneCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const CViewPane& pane = *pView->m_layout.Pane(i);
        EXPECT_EQ(pane.m_rcPane.right - pane.m_rcPane.left, 600);
        EXPECT_EQ(pane.m_rcPane.bottom - pane.m_rcPane.top, 700);
        EXPECT_DOUBLE_EQ(pane.Zoom(), 0.298); // min(596 / 2000, 696 / 1000)
        EXPECT_EQ(pane.m_rcSource, (RECT{0, 0, 1999, 999}));
    }
    EXPECT_EQ(pView->m_nZoomPercent, 29);
    EXPECT_EQ(pView->m_rgnSelection.m_nWidth, 2000) << "the selection mask has the image's size";

    // Smaller: zoom 1, centred.
    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("small.png"), 100, 100)));
    const CViewPane& pane = *pView->m_layout.Pane(0);
    EXPECT_DOUBLE_EQ(pane.Zoom(), 1.0);
    EXPECT_EQ(pane.m_rcDest.left - pane.m_rcPane.left, 250) << "reset through the document's view list";
    EXPECT_EQ(pane.m_rcDest.top - pane.m_rcPane.top, 300);
    EXPECT_EQ(pView->m_nZoomPercent, 100);
}

TEST_F(AppTest, ImageViewDrawsBackgroundStripsAndPictures)
{
    Start({WriteHalvesImage(Path("halves.png"), 100, 100)});
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 2, 204, 300);
    pView->ResetForImage();
    const QImage shot = Grab(*pView);
    const int h = pView->CaptionHeight();
    for (int i = 0; i < 2; ++i) {
        const CViewPane& pane = *pView->m_layout.Pane(i);
        const RECT& rc = pane.m_rcPane;
        const int dl = pane.m_rcDest.left;
        const int midY = (pane.m_rcDest.top + pane.m_rcDest.bottom) / 2;
        ASSERT_EQ(dl, rc.left + 52);
        EXPECT_EQ(shot.pixel(rc.left + 3, rc.top - h - 4), Rgb(kCaptionStrip)) << "caption strip, pane " << i;
        EXPECT_EQ(shot.pixel(rc.left, rc.bottom - 1), Rgb(kCaptionStrip)) << "outer frame";
        EXPECT_EQ(shot.pixel(rc.left + 1, rc.bottom - 2), Rgb(kCaptionStrip)) << "inner frame";
        EXPECT_EQ(shot.pixel(rc.left + 2, rc.bottom - 3), Rgb(kViewBackground)) << "inside the frames";
        // The picture fills its destination, one screen pixel per picture pixel at zoom 1.
        EXPECT_EQ(shot.pixel(dl - 1, midY), Rgb(kViewBackground));
        EXPECT_EQ(shot.pixel(dl, midY), qRgb(255, 0, 0)) << "pane " << i;
        EXPECT_EQ(shot.pixel(dl + 99, midY), qRgb(0, 0, 255));
        EXPECT_EQ(shot.pixel(dl + 100, midY), Rgb(kViewBackground));
        EXPECT_EQ(shot.pixel(dl + 50, pane.m_rcDest.top - 1), Rgb(kViewBackground));
        EXPECT_NE(shot.pixel(dl + 50, pane.m_rcDest.top), Rgb(kViewBackground));
    }
    EXPECT_EQ(shot.pixel(1, shot.height() - 1), Rgb(kViewBackground)) << "margin";
    EXPECT_EQ(shot.pixel(shot.width() / 2, shot.height() / 2), Rgb(kViewBackground)) << "gap between the panes";
    // Captions: white (antialiased) text inside each strip.
    int nWhite = 0;
    for (int y = 0; y < pView->m_layout.Pane(0)->m_rcPane.top; ++y)
        for (int x = 0; x < shot.width(); ++x)
            nWhite += qGray(shot.pixel(x, y)) > 200;
    EXPECT_GT(nWhite, 40);
}

TEST_F(AppTest, ImageViewDisplayModesRemakeThePanesAndKeepTheSelection)
{
    Start({WriteGrayPaletteImage(Path("g.png"), 300, 300)});
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 2, 200, 200);
    pView->ResetForImage();
    RECT rc{10, 10, 40, 40};
    pView->m_rgnSelection.SetRectangle(&rc);
    const int nPoints = pView->m_rgnSelection.m_nPoints;
    ASSERT_GT(nPoints, 0);
    EXPECT_EQ(Checked(*pView, kViewOriginalAndProcessed), 1);

    struct Case
    {
        int nID;
        BYTE mode;
        int panes;
    };
    for (const Case& c :
         {Case{kViewProcessedImage, DISPLAY_PROCESSED, 1}, Case{kViewOriginalImage, DISPLAY_ORIGINAL, 1},
          Case{kViewOriginalAndProcessed, DISPLAY_BOTH, 2}}) {
        ASSERT_TRUE(pView->RunCommand(c.nID));
        EXPECT_EQ(pView->m_nDisplayMode, c.mode);
        ASSERT_EQ(pView->m_layout.PaneCount(), c.panes);
        EXPECT_EQ(Checked(*pView, c.nID), 1);
        const CViewPane& pane = *pView->m_layout.Pane(0);
        const int paneWidth = pane.m_rcPane.right - pane.m_rcPane.left;
        EXPECT_EQ(paneWidth, c.panes == 1 ? pView->width() - 8 : 200);
        // Fitted again: 300 pixels in 200-pixel panes, the whole width in the single pane.
        EXPECT_DOUBLE_EQ(pane.Zoom(), 196 / 300.0);
        EXPECT_EQ(pView->m_rgnSelection.m_nPoints, nPoints);
    }
}

TEST_F(AppTest, ImageViewZoomCommandsAndTheirLimits)
{
    Start();
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 2, 300, 200);
    pView->ResetForImage();
    EXPECT_FALSE(Enabled(*pView, kZoomIn)) << "no image";

    ASSERT_TRUE(m_pApp->OpenDocumentFile(WriteGrayPaletteImage(Path("g.png"), 600, 200)));
    for (int nID : {kZoomActualSize, kZoomIn, kZoomOut, kZoomFitOnScreen, kZoomFitWidth, kZoomFitHeight})
        EXPECT_TRUE(Enabled(*pView, nID)) << nID;
    struct Case
    {
        double before;
        int nID;
        double after;
    };
    // clang-format off
    const Case cases[] = {
        {7.9, kZoomIn, 8.0},          {0.2, kZoomOut, 0.05},       {1.0, kZoomIn, 1.2},
        {3.0, kZoomActualSize, 1.0},  {1.0, kZoomFitOnScreen, 296 / 600.0}, // min(296 / 600, 196 / 200)
        {1.0, kZoomFitWidth, 296 / 600.0}, {1.0, kZoomFitHeight, 196 / 200.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        pView->SetZoom(0, c.before, false);
        ASSERT_TRUE(pView->RunCommand(c.nID));
        for (int i = 0; i < 2; ++i)
            EXPECT_DOUBLE_EQ(pView->m_layout.Pane(i)->Zoom(), c.after) << c.before << " " << c.nID;
        EXPECT_EQ(pView->m_nZoomPercent, ZoomPercent(c.after));
    }

    // The zoom window: 100 x 50 client pixels in pane 0 (source 152..447 x 2..197 at zoom 1,
    // inside the 2-pixel inset) give min(3, 4); 3 - 0.005 lies just above 2.995 and prints as
    // 3.00. The picture point (250, 75) under the middle comes to the middle of the 99 x 65
    // picture pixels shown.
    pView->SetZoom(0, 1.0, false);
    const int top = pView->m_layout.Pane(0)->m_rcPane.top;
    pView->m_nActivePane = 0;
    pView->m_rcZoomWindow = RECT{54, top + 50, 154, top + 100};
    pView->ZoomToWindowRect();
    for (int i = 0; i < 2; ++i) {
        const CViewPane& pane = *pView->m_layout.Pane(i);
        EXPECT_DOUBLE_EQ(pane.Zoom(), 3.0);
        EXPECT_EQ(pane.m_rcSource, (RECT{200, 42, 298, 106})) << i;
    }
    EXPECT_EQ(pView->m_nZoomPercent, 300);
    pView->m_rcZoomWindow = RECT{54, top + 50, 54, top + 100};
    pView->ZoomToWindowRect();
    EXPECT_DOUBLE_EQ(pView->m_layout.Pane(0)->Zoom(), 3.0) << "a rectangle without width changes nothing";
}

TEST_F(AppTest, ImageViewSelectionCommandsAndOutline)
{
    Start({WriteHalvesImage(Path("halves.png"), 100, 100)});
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 1, 200, 200);
    pView->m_nDisplayMode = DISPLAY_ORIGINAL;
    pView->m_layout.m_nColumns = 1;
    pView->m_layout.CreatePanes();
    pView->ResetForImage();
    EXPECT_FALSE(Enabled(*pView, kDeselect));
    EXPECT_FALSE(Enabled(*pView, kInvertSelection));

    RECT rc{10, 20, 40, 30};
    pView->m_rgnSelection.SetRectangle(&rc);
    EXPECT_TRUE(Enabled(*pView, kDeselect));
    EXPECT_TRUE(Enabled(*pView, kInvertSelection));

    // The outline: dashes of 6 white and 6 black pixels along x + y, moved by the phase.
    const CViewPane& pane = *pView->m_layout.Pane(0);
    for (int phase : {0, 5}) {
        pView->m_nAntsPhase = phase;
        const QImage shot = Grab(*pView);
        for (int px = 10; px <= 40; ++px) {
            const int x = pane.m_rcDest.left + px;
            const int y = pane.m_rcDest.top + 20;
            const bool bWhite = ((x + y + 6 - phase) % 12 + 12) % 12 < 6;
            EXPECT_EQ(shot.pixel(x, y), bWhite ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << px << " phase " << phase;
        }
    }

    // The outline timer advances the phase while there is a selection and stops without one.
    pView->show();
    pView->m_nAntsPhase = 11;
    pView->StartOutlineTimer();
    pView->OnTimer(TIMER_SELECTION_OUTLINE);
    EXPECT_EQ(pView->m_nAntsPhase, 0);
    ASSERT_TRUE(pView->RunCommand(kInvertSelection));
    EXPECT_GT(pView->m_rgnSelection.m_nArea, 100 * 100 - 31 * 11 - 1) << "inverted";
    ASSERT_TRUE(pView->RunCommand(kDeselect));
    EXPECT_FALSE(Enabled(*pView, kDeselect));
    EXPECT_FALSE(Enabled(*pView, kInvertSelection));
    pView->OnTimer(TIMER_SELECTION_OUTLINE);
    EXPECT_FALSE(pView->OutlineTimerActive());
    EXPECT_EQ(Grab(*pView).pixel(pane.m_rcDest.left + 15, pane.m_rcDest.top + 20), qRgb(255, 0, 0))
        << "the outline is gone";
}

TEST_F(AppTest, ImageViewInATinyWindowKeepsAUsableZoom)
{
    CFremoraApp& app = Start({WriteGrayPaletteImage(Path("g.png"), 512, 512)});
    auto pView = std::make_unique<CImageView>(*app.Document(), nullptr);
    for (QSize size :
         {QSize(1, 1), QSize(14, pView->CaptionHeight() + 6 + 9), QSize(300, pView->CaptionHeight() + 10)}) {
        pView->resize(size);
        pView->ResetForImage();
        for (int nID : {kZoomFitOnScreen, kZoomFitWidth, kZoomFitHeight, kZoomOut}) {
            ASSERT_TRUE(pView->RunCommand(nID));
            for (int i = 0; i < pView->m_layout.PaneCount(); ++i)
                EXPECT_GE(pView->m_layout.Pane(i)->Zoom(), kMinZoom) << size.width() << "x" << size.height();
        }
        Grab(*pView);
    }
}

TEST_F(AppTest, ImageOpenedBeforeTheWindowShowsIsFittedOnceItShows)
{
    // The command line opens the file while the window is hidden and its views have no size.
    CFremoraApp& app = Start({WriteGrayPaletteImage(Path("g.png"), 1600, 1200)});
    app.MainFrame()->resize(900, 600);
    app.MainFrame()->show();
    QTest::qWait(50);
    auto* pImage = static_cast<CImageView*>(FindImageView(*app.Document()));
    ASSERT_TRUE(pImage->isVisible());
    EXPECT_DOUBLE_EQ(pImage->m_layout.Pane(0)->Zoom(), pImage->m_layout.GetFitZoom(0));
    EXPECT_GT(pImage->m_layout.Pane(0)->Zoom(), 0.1);

    app.Router()->Execute(kViewPowerSpectrumWindow);
    QTest::qWait(50);
    auto* pSpectrum = static_cast<CPaneView*>(app.Document()->FindView(CView::Kind::PowerSpectrumView));
    ASSERT_TRUE(pSpectrum->isVisible());
    EXPECT_DOUBLE_EQ(pSpectrum->m_layout.Pane(0)->Zoom(), pSpectrum->m_layout.GetFitZoom(0));
    EXPECT_GT(pSpectrum->m_layout.Pane(0)->Zoom(), 0.1);
}

namespace {
/// The columns and rows of the view's shot, along the middle row and column of pane 0's
/// destination, whose pixels are not the background: first and count.
struct Drawn
{
    int left = -1, width = 0, top = -1, height = 0;
};

Drawn DrawnPicture(const QImage& shot, const CViewPane& pane)
{
    Drawn d;
    // Inside the pane's two frames, which take the inset's place along its edges.
    const RECT rc{pane.m_rcPane.left + 2, pane.m_rcPane.top + 2, pane.m_rcPane.right - 2, pane.m_rcPane.bottom - 2};
    const int midX = (pane.m_rcDest.left + pane.m_rcDest.right) / 2;
    const int midY = (pane.m_rcDest.top + pane.m_rcDest.bottom) / 2;
    for (int x = rc.left; x < rc.right; ++x)
        if (shot.pixel(x, midY) != Rgb(kViewBackground)) {
            d.left = d.left < 0 ? x : d.left;
            ++d.width;
        }
    for (int y = rc.top; y < rc.bottom; ++y)
        if (shot.pixel(midX, y) != Rgb(kViewBackground)) {
            d.top = d.top < 0 ? y : d.top;
            ++d.height;
        }
    return d;
}
} // namespace

TEST_F(AppTest, ImageViewKeepsThePicturesScaleWithTheInsetAroundIt)
{
    // Red left half (columns 0 to 149), blue right half.
    Start({WriteHalvesImage(Path("h.png"), 300, 200)});
    auto pView = MakeView<CImageView>(*m_pApp->Document(), 2, 400, 300);
    pView->ResetForImage();
    ASSERT_TRUE(pView->RunCommand(kZoomActualSize));
    const CViewPane& pane = *pView->m_layout.Pane(0);
    QImage shot = Grab(*pView);
    Drawn d = DrawnPicture(shot, pane);
    EXPECT_EQ(d.width, 300) << "one screen pixel per picture pixel";
    EXPECT_EQ(d.height, 200);
    EXPECT_EQ(d.left, pane.m_rcDest.left);
    EXPECT_EQ(d.top, pane.m_rcDest.top);

    // Fitted, and zoomed past the pane: the picture fills its destination, which leaves the
    // 2-pixel inset free, and every screen pixel shows the picture pixel the conversions name.
    for (double z : {pView->m_layout.GetFitZoom(0) * 0.5, 2.0, 3.0}) {
        SCOPED_TRACE(z);
        pView->ApplyZoom(0, z, true);
        shot = Grab(*pView);
        d = DrawnPicture(shot, pane);
        EXPECT_EQ(d.left, pane.m_rcDest.left);
        EXPECT_EQ(d.width, pane.m_rcDest.right - pane.m_rcDest.left);
        EXPECT_EQ(d.top, pane.m_rcDest.top);
        EXPECT_EQ(d.height, pane.m_rcDest.bottom - pane.m_rcDest.top);
        EXPECT_GE(pane.m_rcDest.left - pane.m_rcPane.left, 2);
        EXPECT_GE(pane.m_rcPane.bottom - pane.m_rcDest.bottom, 2);
        const int midY = (pane.m_rcDest.top + pane.m_rcDest.bottom) / 2;
        int nWrong = 0;
        for (int x = pane.m_rcDest.left; x < pane.m_rcDest.right; ++x) {
            POINT pt{x, midY};
            pView->m_layout.ClientToImage(0, &pt);
            nWrong += shot.pixel(x, midY) != (pt.x < 150 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
        }
        EXPECT_EQ(nWrong, 0);
    }
}

TEST_F(AppTest, FirstZoomIsChosenAtTheWindowsFinalSize)
{
    // The command line opens the file before the window is shown; the window manager gives the
    // window its maximised size only after it appeared.
    CFremoraApp& app = Start({WriteGrayPaletteImage(Path("g.png"), 2048, 2048)});
    app.MainFrame()->resize(900, 600);
    app.MainFrame()->show();
    QTest::qWait(50);
    auto* pImage = static_cast<CImageView*>(FindImageView(*app.Document()));
    const double zFirst = pImage->m_layout.Pane(0)->Zoom();
    app.MainFrame()->resize(1400, 1000);
    QTest::qWait(50);
    EXPECT_GT(pImage->m_layout.Pane(0)->Zoom(), zFirst);
    EXPECT_DOUBLE_EQ(pImage->m_layout.Pane(0)->Zoom(), pImage->m_layout.GetFitZoom(0));
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, ZoomPercent(pImage->m_layout.GetFitZoom(0)));

    // Once the person chose a zoom, the window's size no longer changes it.
    app.Router()->Execute(kZoomActualSize);
    app.MainFrame()->resize(1000, 700);
    QTest::qWait(50);
    EXPECT_DOUBLE_EQ(pImage->m_layout.Pane(0)->Zoom(), 1.0);

    // The power spectrum, shown for the first time at the final size, is fitted to it.
    app.Router()->Execute(kViewPowerSpectrumWindow);
    QTest::qWait(50);
    auto* pSpectrum = static_cast<CPaneView*>(app.Document()->FindView(CView::Kind::PowerSpectrumView));
    EXPECT_DOUBLE_EQ(pSpectrum->m_layout.Pane(0)->Zoom(), pSpectrum->m_layout.GetFitZoom(0));
}

// Gray steps keep their pictures in one byte a pixel: the views draw them as they drew the wider
// pictures they replace. At the picture's own scale every picture draws the same; at any zoom the
// rendered frames (24-bit before) draw the same. (Qt picks the source rows of a zoomed 32-bit
// picture by a route of its own, which even depends on the part repainted, so a zoomed spectrum
// picture may show a row the 32-bit one showed one screen row later.)
TEST_F(AppTest, ViewsDrawOneBytePicturesAsTheWiderOnesTheyReplace)
{
    CFremoraApp& app = Start({WriteDicom(Path("s16.dcm"), DicomKind::Signed16, 40, 30)});
    CFremoraDoc& doc = *app.Document();
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    ASSERT_TRUE(doc.ApplyFilter(true, true, true));
    ASSERT_TRUE(doc.CreateFinalImage());
    FFTSTEP& step = *doc.m_vSteps[1];
    ASSERT_EQ(step.pResultBitmap->format(), QImage::Format_Grayscale8);
    ASSERT_EQ(step.pSpectrumGray->format(), QImage::Format_Grayscale8);
    ASSERT_EQ(doc.m_pBitmap->format(), QImage::Format_Grayscale8);

    auto pImageView = MakeView<CImageView>(*m_pApp->Document(), 2, 120, 100);
    auto pSpectrumView = MakeView<CPowerSpectrumView>(*m_pApp->Document(), 1, 120, 100);
    pImageView->ResetForImage();
    pSpectrumView->ResetForImage();
    const auto shots = [&](double zoom) {
        pImageView->SetZoom(0, zoom, false);
        pSpectrumView->ApplyZoom(0, zoom, false);
        return std::pair{Grab(*pImageView), Grab(*pSpectrumView)};
    };
    // The pictures as they were kept before: frames rendered in 24 bits, the resized result and
    // the spectrum in 32.
    const QImage opened = *doc.m_pBitmap;
    const QImage result = *step.pResultBitmap;
    const QImage spectrum = *step.pSpectrumGray;
    const auto wide = [&](bool bWide, bool bRenderingsOnly) {
        *doc.m_pBitmap = bWide ? opened.convertToFormat(QImage::Format_BGR888) : opened;
        const bool bAll = bWide && !bRenderingsOnly;
        *step.pResultBitmap = bAll ? result.convertToFormat(QImage::Format_RGB32) : result;
        *step.pSpectrumGray = bAll ? spectrum.convertToFormat(QImage::Format_RGB32) : spectrum;
    };
    const auto atOwnScale = shots(1.0);
    wide(true, false);
    const auto before = shots(1.0);
    wide(false, false);
    EXPECT_EQ(atOwnScale.first, before.first);
    EXPECT_EQ(atOwnScale.second, before.second);
    for (const double zoom : {0.37, 0.5, 1.7, 2.25, 3.33, 6.1}) {
        const auto now = shots(zoom);
        wide(true, true);
        const auto renderings = shots(zoom);
        wide(false, false);
        EXPECT_EQ(now.first, renderings.first) << "zoom " << zoom; // the opened frame's pane
    }
}
