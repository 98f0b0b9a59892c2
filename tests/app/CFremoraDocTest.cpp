// The document: opening, reverting and saving without losing anything, and the commands that
// move the history of steps.
#include "AllocationFaults.h"
#include "AppTestUtil.h"
#include "DecisionFiles.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "dicom/DicomTags.h"
#include "app/CFremoraView.h"
#include "app/CMainFrame.h"
#include "app/CPowerSpectrumView.h"
#include "app/CommandIds.h"
#include "app/SampleImage.h"
#include "dicom/CDicomHeader.h"
#include "engine/FFTFilter.h"
#include "pixel/file/DerivedSeries.h"
#include "pixel/image/MCImage.h"
#include "ui/CDlgFFTBand.h"
#include "ui/CDlgFFTLoHi.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

using namespace cmd;

namespace {
enum class Outcome { Loaded, NotReadable, TooLarge, OverMemory, UncountedFrames };

struct OpenCase
{
    const char* name;
    std::function<QString(const QString& folder)> make;
    Outcome outcome;
    bool bColor;
    int workWidth, workHeight;
    const char* reason = nullptr; ///< why a NotReadable file is refused, after its name
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

QString Truncated(const QString& path)
{
    WriteDicom(path, DicomKind::Gray8, 64, 64);
    QFile file(path);
    file.resize(file.size() / 2);
    return path;
}

QString Decision(const char* name, const QString& folder)
{
    const QString path = folder + "/" + name + ".dcm";
    return WriteDecisionFile(name, path.toStdString()) ? path : QString();
}

// clang-format off
const OpenCase kOpenCases[] = {
    {"Gray8Dicom", [](const QString& d) { return WriteDicom(d + "/g8.dcm", DicomKind::Gray8, 300, 200); }, Outcome::Loaded, false, 512, 256},
    {"Signed16Dicom", [](const QString& d) { return WriteDicom(d + "/s16.dcm", DicomKind::Signed16, 40, 30); }, Outcome::Loaded, false, 64, 32},
    {"PaletteDicom", [](const QString& d) { return WriteDicom(d + "/pal.dcm", DicomKind::Palette8, 16, 16); }, Outcome::Loaded, true, 16, 16},
    {"RgbDicom", [](const QString& d) { return WriteDicom(d + "/rgb.dcm", DicomKind::Rgb, 20, 10); }, Outcome::Loaded, true, 32, 16},
    {"TwoFrameDicom", [](const QString& d) { return WriteDicom(d + "/two.dcm", DicomKind::Gray8, 8, 8, 2); }, Outcome::Loaded, false, 8, 8},
    // A length of 1 is a power of two: one-pixel rows and columns open.
    {"OneColumnDicom", [](const QString& d) { return WriteDicom(d + "/1xN.dcm", DicomKind::Gray8, 1, 16); }, Outcome::Loaded, false, 1, 16},
    {"OnePixelPng", [](const QString& d) { return WriteColourImage(d + "/1x1.png", 1, 1); }, Outcome::Loaded, true, 1, 1},
    {"ColourPng", [](const QString& d) { return WriteColourImage(d + "/c.png", 300, 200); }, Outcome::Loaded, true, 512, 256},
    {"GrayPalettePng", [](const QString& d) { return WriteGrayPaletteImage(d + "/g.png", 33, 17); }, Outcome::Loaded, false, 64, 32},
    {"ColourGif", [](const QString& d) { return WriteColourGif(d + "/c.gif", 12, 6); }, Outcome::Loaded, true, 16, 8},
    {"OneBitBmp", [](const QString& d) { return WriteMonoBmp(d + "/mono.bmp", 17, 9); }, Outcome::NotReadable, false, 0, 0,
     "its pixels are 1-bit, fewer than 8 bits"},
    {"TruncatedDicom", [](const QString& d) { return Truncated(d + "/cut.dcm"); }, Outcome::NotReadable, false, 0, 0,
     "its DICOM data set holds no image that can be read"},
    // The header probe of the batch decides alike on these (DecisionFiles.h).
    {"FramesAfterPixelData", [](const QString& d) { return Decision("FramesAfterPixelData", d); }, Outcome::Loaded, false, 32, 32},
    // Frames counted by the millions would pass the memory budget: refused before they are read.
    {"ManyFramesOneFragment", [](const QString& d) { return Decision("ManyFramesOneFragment", d); }, Outcome::OverMemory, false, 0, 0},
    {"OverTwoGiB", [](const QString& d) { return Decision("OverTwoGiB", d); }, Outcome::TooLarge, false, 0, 0},
    // Frames the pixel data hold beyond those counted before them are never dropped.
    {"AgreeingFramesAfterPixelData", [](const QString& d) { return Decision("AgreeingFramesAfterPixelData", d); }, Outcome::Loaded, false, 32, 32},
    {"UncountedFrames", [](const QString& d) { return Decision("UncountedFrames", d); }, Outcome::UncountedFrames, false, 0, 0},
};
// clang-format on

class OpenTest : public AppTest, public ::testing::WithParamInterface<OpenCase>
{};

} // namespace

TEST_P(OpenTest, OpensOrKeepsThePreviousImage)
{
    const OpenCase& c = GetParam();
    CFremoraApp& app = Start({WriteColourImage(Path("before.png"), 20, 20)});
    CFremoraDoc& doc = *app.Document();
    // A history of two steps that a failed open must not lose.
    doc.PrepareWorkStep();
    doc.CreateFinalImage();
    const Snapshot before(doc);
    const QString path = c.make(m_filesDir.path());

    const bool bOpened = app.OpenDocumentFile(path);
    if (c.outcome == Outcome::OverMemory) {
        // What reading it would take and the budget, in MiB.
        const QRegularExpression expected(
            QStringLiteral("^The file is too large to open\n") + QRegularExpression::escape(path)
            + QStringLiteral(": reading it would need \\d+ MiB, more than the program may use: the budget is \\d+ MiB "
                             "\\(half of the physical memory\\)$"));
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(expected.match(m_desktop.m_listMessages[0]).hasMatch())
            << m_desktop.m_listMessages[0].toStdString();
        m_desktop.m_listMessages.clear();
    }
    const QStringList expectedMessages =
        c.outcome == Outcome::Loaded || c.outcome == Outcome::OverMemory ? QStringList{}
        : c.outcome == Outcome::UncountedFrames
            ? QStringList{QStringLiteral(
                              "The file is not readable: its pixel data hold 2 frames, 1 counted before them\n")
                          + path}
        : c.outcome == Outcome::TooLarge
            ? QStringList{QStringLiteral("The file is too large to open\n") + path
                          + QStringLiteral(": it is larger than 2 GiB, the most the program reads")}
            : QStringList{QStringLiteral("The file is not readable\n") + path + QStringLiteral(": ")
                          + QString::fromUtf8(c.reason)};
    EXPECT_EQ(m_desktop.m_listMessages.join(u'|').toStdString(), expectedMessages.join(u'|').toStdString());
    EXPECT_EQ(bOpened, c.outcome == Outcome::Loaded);
    if (!bOpened) {
        EXPECT_TRUE(Snapshot(doc) == before);
        EXPECT_EQ(app.RecentFiles().size(), 1);
        return;
    }
    EXPECT_EQ(doc.GetTitle(), QFileInfo(path).fileName());
    ASSERT_EQ(doc.m_vSteps.size(), 1u);
    EXPECT_EQ(doc.m_nCurrentStep, 0u);
    EXPECT_EQ(doc.m_vSteps[0]->bColor, c.bColor);
    EXPECT_EQ(int(doc.m_nWidth), c.workWidth);
    EXPECT_EQ(int(doc.m_nHeight), c.workHeight);
    EXPECT_EQ(doc.m_vSteps[0]->pResultBitmap->size(), doc.m_pBitmap->size());
    EXPECT_EQ(doc.m_pDicomFile != nullptr, path.endsWith(QStringLiteral(".dcm")));

    // Revert applies the same rules: the same file comes back at step 0 ...
    doc.PrepareWorkStep();
    doc.CreateFinalImage();
    app.Router()->Execute(kFileRevert);
    EXPECT_EQ(doc.m_vSteps.size(), 1u);
    EXPECT_EQ(int(doc.m_nWidth), c.workWidth);
    // ... and a file that became unreadable leaves the image as it was, with the message.
    const Snapshot loaded(doc);
    std::ofstream(path.toStdString(), std::ios::trunc) << "no image";
    app.Router()->Execute(kFileRevert);
    EXPECT_EQ(m_desktop.m_listMessages.join(u'|').toStdString(),
              (QStringLiteral("The file is not readable\n") + path
               + QStringLiteral(": it is no DICOM file and no picture of a format the program reads"))
                  .toStdString());
    EXPECT_TRUE(Snapshot(doc) == loaded);
}

INSTANTIATE_TEST_SUITE_P(Files, OpenTest, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Number of Frames after the pixel data: the file opens as the one frame it holds, and its
// filtered step saves as one frame, its Number of Frames saying so.
TEST_F(AppTest, FramesAfterPixelDataSaveAsOneFrame)
{
    CFremoraApp& app = Start({Decision("FramesAfterPixelData", m_filesDir.path())});
    CFremoraDoc& doc = *app.Document();
    ASSERT_NE(doc.m_pBitmap, nullptr);
    ASSERT_TRUE(doc.PrepareWorkStep());
    ASSERT_TRUE(doc.CreateFinalImage());
    EXPECT_TRUE(doc.OnSaveDocument(Path("saved.dcm")));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    CDicomFile saved;
    ASSERT_TRUE(saved.Open(Path("saved.dcm"), true));
    EXPECT_EQ(saved.m_nFrames, 1u);
    const CDicomTag* pFrames = saved.FindTag(dicomtag::kNumberOfFrames);
    EXPECT_TRUE(!pFrames || pFrames->GetInt() == 1);
}

namespace {
/// Runs a design dialog: sets what the person chose, then OK (or Cancel).
std::function<int(QDialog&)> ChooseFilter(int nCutOff, int nDim, int nDirection, bool bOK = true)
{
    return [=](QDialog& dlg) {
        if (auto* pLoHi = dynamic_cast<CDlgFFTLoHi*>(&dlg)) {
            pLoHi->m_nCutOff = nCutOff;
            pLoHi->m_nFilterDim = nDim;
            pLoHi->m_nRowsColumns = nDirection;
        }
        return int(bOK ? QDialog::Accepted : QDialog::Rejected);
    };
}

bool SamePlane(const double* a, const double* b, std::size_t n)
{
    return a && b && std::memcmp(a, b, n * sizeof(double)) == 0;
}
} // namespace

// A new user's first filter dialogs open on the starting design: degree 2, two-dimensional,
// over rows and columns, a cut-off at a quarter of the highest frequency and a band from a third
// to two thirds of it, as their graphs' titles say.
TEST_F(AppTest, FirstFilterDialogsShowTheStartingDesign)
{
    CFremoraApp& app = Start({WriteColourImage(Path("c.png"), 16, 16)});
    app.Router()->Execute(kViewPowerSpectrumWindow);
    QStringList shown;
    m_desktop.m_onDialog = [&](QDialog& dlg) {
        const auto& design = dynamic_cast<const CFilterDesign&>(dlg);
        shown << QStringLiteral("%1 degree %2 dim %3 dir %4")
                     .arg(design.GraphTitle())
                     .arg(design.m_nDegreeIndex + 1)
                     .arg(design.m_nFilterDim)
                     .arg(design.m_nRowsColumns);
        return int(QDialog::Rejected);
    };
    app.Router()->Execute(kDesignLowPass);
    app.Router()->Execute(kDesignBandPass);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Butterworth Fco = 25 (% of max. frequency) degree 2 dim 0 dir 0"),
                                  QStringLiteral("Butterworth LFco = 33 HFco = 66 (% of max. frequency) degree 2 "
                                                 "dim 0 dir 0")}));
}

TEST_F(AppTest, FilterChangesOnlyTheChosenChannelsAndCancelNothing)
{
    CFremoraApp& app = Start({WriteColourImage(Path("c.png"), 32, 16)});
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    EXPECT_FALSE(router.Query(kDesignLowPass).m_bEnabled) << "not while the image tab is shown";
    router.Execute(kViewPowerSpectrumWindow);
    ASSERT_TRUE(router.Query(kDesignLowPass).m_bEnabled);

    QString caption;
    m_desktop.m_onDialog = [&](QDialog& dlg) {
        caption = dynamic_cast<CDlgFFTLoHi&>(dlg).m_strTitle;
        return ChooseFilter(10, 0, 0, false)(dlg);
    };
    router.Execute(kDesignLowPass);
    EXPECT_EQ(caption, QStringLiteral("Low-Pass Filter"));
    EXPECT_EQ(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(doc.m_nCutOff, 25) << "Cancel keeps the settings";

    auto* pChannels = dynamic_cast<CPowerSpectrumView*>(doc.FindView(CView::Kind::PowerSpectrumView));
    ASSERT_NE(pChannels, nullptr);
    pChannels->m_bChannelRed = false;
    pChannels->m_bChannelBlue = false;
    m_desktop.m_onDialog = ChooseFilter(10, 0, 0);
    router.Execute(kDesignLowPass);
    EXPECT_EQ(doc.m_nCutOff, 10);
    ASSERT_NE(doc.m_pWorkStep, nullptr);
    const FFTSTEP& step0 = *doc.m_vSteps[0];
    const FFTSTEP& work = *doc.m_pWorkStep;
    const std::size_t n = doc.m_nWidth * doc.m_nHeight;
    EXPECT_TRUE(SamePlane(work.pReRed.get(), step0.pReRed.get(), n));
    EXPECT_TRUE(SamePlane(work.pReBlue.get(), step0.pReBlue.get(), n));
    EXPECT_FALSE(SamePlane(work.pReGreen.get(), step0.pReGreen.get(), n));
    EXPECT_EQ(doc.m_vSteps.size(), 1u) << "a filter makes no step";

    // A 1D filter along rows builds both masks.
    m_desktop.m_onDialog = ChooseFilter(40, 1, 1);
    router.Execute(kDesignHighPass);
    EXPECT_TRUE(doc.m_b1DFilter);
    EXPECT_EQ(doc.m_nRowsColumns, 1);
    EXPECT_NE(doc.m_pRowMask.get(), nullptr);
    EXPECT_NE(doc.m_pColumnMask.get(), nullptr);
    EXPECT_EQ(doc.m_pMask2D.get(), nullptr);
}

// A mask is built again only when the design or the size changes, and always holds the gains
// of the design asked for.
TEST_F(AppTest, FilterMasksFollowTheDesign)
{
    CFremoraApp& app = Start({WriteDicom(Path("a.dcm"), DicomKind::Gray8, 40, 30)});
    CFremoraDoc& doc = *app.Document();
    const auto expect2D = [&](int type, int cut1, int cut2) {
        std::vector<double> mask(doc.m_nWidth * doc.m_nHeight);
        BuildFFTFilter2D(mask.data(), doc.m_nWidth, doc.m_nHeight, type, doc.m_nDegree, cut1, cut2);
        ASSERT_NE(doc.m_pMask2D.get(), nullptr);
        EXPECT_EQ(std::memcmp(doc.m_pMask2D.get(), mask.data(), mask.size() * sizeof(double)), 0);
    };
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    expect2D(FILTER_LOW_PASS, 25, 0);
    const double* const pFirst = doc.m_pMask2D.get();
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    EXPECT_EQ(doc.m_pMask2D.get(), pFirst) << "the same design keeps its mask";
    doc.m_nDegree = 5;
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    expect2D(FILTER_LOW_PASS, 25, 0);
    doc.BuildFilterMasks(FILTER_HIGH_PASS);
    expect2D(FILTER_HIGH_PASS, 25, 0);
    doc.m_nLowCutOff = 10;
    doc.BuildFilterMasks(FILTER_BAND_REJECT);
    expect2D(FILTER_BAND_REJECT, 10, 66);
    doc.m_b1DFilter = true;
    doc.BuildFilterMasks(FILTER_BAND_REJECT);
    EXPECT_EQ(doc.m_pMask2D.get(), nullptr);
    std::vector<double> rows(doc.m_nWidth);
    BuildFFTFilter1D(rows.data(), rows.size(), FILTER_BAND_REJECT, 5, 10, 66);
    ASSERT_NE(doc.m_pRowMask.get(), nullptr);
    EXPECT_EQ(std::memcmp(doc.m_pRowMask.get(), rows.data(), rows.size() * sizeof(double)), 0);
    doc.m_b1DFilter = false;
    doc.BuildFilterMasks(FILTER_BAND_REJECT);
    expect2D(FILTER_BAND_REJECT, 10, 66);

    // Another file of another size: masks of its size.
    ASSERT_TRUE(doc.OnOpenDocument(WriteDicom(Path("b.dcm"), DicomKind::Gray8, 20, 70)));
    doc.BuildFilterMasks(FILTER_BAND_REJECT);
    EXPECT_EQ(doc.m_nWidth * doc.m_nHeight, std::size_t{32 * 128});
    expect2D(FILTER_BAND_REJECT, 10, 66);
}

TEST_F(AppTest, OnePixelImagesFilterAndShow)
{
    for (const QString& path :
         {WriteDicom(Path("1x16.dcm"), DicomKind::Signed16, 1, 16), WriteColourImage(Path("1x1.png"), 1, 1),
          WriteGrayPaletteImage(Path("16x1.png"), 16, 1)}) {
        SCOPED_TRACE(path.toStdString());
        CFremoraApp& app = Start({path});
        CCommandRouter& router = *app.Router();
        ASSERT_EQ(app.Document()->m_vSteps.size(), 1u);
        router.Execute(kViewPowerSpectrumWindow);
        for (int nID : {kDesignLowPass, kDesignBandReject}) {
            m_desktop.m_onDialog = ChooseFilter(30, 0, 0);
            router.Execute(nID);
            router.Execute(kCreateFinalImage);
        }
        EXPECT_EQ(app.Document()->m_vSteps.size(), 3u);
        const QImage* pResult = app.Document()->CurrentPicture();
        ASSERT_NE(pResult, nullptr);
        EXPECT_EQ(pResult->size(), app.Document()->m_pBitmap->size());
        for (CView* pView : app.Document()->Views())
            pView->grab();
        m_pApp.reset();
    }
}

TEST_F(AppTest, ViewsAreInTheirDocumentsListForTheirLifetime)
{
    CFremoraApp& app = Start({WriteColourImage(Path("a.png"), 16, 16)});
    CFremoraDoc& doc = *app.Document();
    // The frame's tab view and its two pages, each showing the document it was made with.
    ASSERT_EQ(doc.Views().size(), 3u);
    for (CView* pView : doc.Views())
        EXPECT_EQ(&pView->GetDocument(), &doc);
    CView* pImage = FindImageView(doc);
    ASSERT_NE(pImage, nullptr);
    {
        // A further view joins at the end, so the frame's own is still the one found; an open
        // resets it with the others (one pane becomes three for a colour image).
        CPowerSpectrumView extra(doc, nullptr);
        ASSERT_EQ(doc.Views().size(), 4u);
        EXPECT_EQ(doc.Views().back(), &extra);
        EXPECT_NE(doc.FindView(CView::Kind::PowerSpectrumView), &extra);
        EXPECT_EQ(extra.m_layout.PaneCount(), 1);
        ASSERT_TRUE(app.OpenDocumentFile(WriteColourImage(Path("b.png"), 16, 16)));
        EXPECT_EQ(extra.m_layout.PaneCount(), 3);
    }
    // It left the list when it went: the next open and repaint reach only views that exist.
    EXPECT_EQ(doc.Views().size(), 3u);
    EXPECT_EQ(FindImageView(doc), pImage);
    ASSERT_TRUE(app.OpenDocumentFile(WriteGrayPaletteImage(Path("c.png"), 16, 16)));
    doc.RefreshViews(true);
}

TEST_F(AppTest, HistoryMovesAsEachCommandSays)
{
    CFremoraApp& app = Start({WriteColourImage(Path("h.png"), 24, 24)});
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    router.Execute(kViewPowerSpectrumWindow);
    m_desktop.m_onDialog = ChooseFilter(30, 0, 0);

    struct Expect
    {
        std::size_t steps, current;
        bool work;
    };
    const auto state = [&] { return Expect{doc.m_vSteps.size(), doc.m_nCurrentStep, doc.m_pWorkStep != nullptr}; };
    const auto check = [&](const char* what, Expect e) {
        SCOPED_TRACE(what);
        const Expect s = state();
        EXPECT_EQ(s.steps, e.steps);
        EXPECT_EQ(s.current, e.current);
        EXPECT_EQ(s.work, e.work);
        // The update rules agree with the state.
        EXPECT_EQ(router.Query(kEditUndo).m_bEnabled, e.current > 0);
        EXPECT_EQ(router.Query(kEditRedo).m_bEnabled, e.current + 1 < e.steps);
        EXPECT_EQ(router.Query(kCreateFinalImage).m_bEnabled, e.work);
        EXPECT_EQ(router.Query(kRestorePowerSpectrum).m_bEnabled, e.work);
        EXPECT_NE(doc.CurrentSpectrumPicture(), nullptr) << "the shown step has its pictures";
    };
    check("opened", {1, 0, false});
    router.Execute(kDesignLowPass);
    check("filtered", {1, 0, true});
    router.Execute(kCreateFinalImage);
    check("final image", {2, 1, false});
    router.Execute(kDesignLowPass);
    router.Execute(kRestorePowerSpectrum);
    check("restored", {2, 1, false});
    router.Execute(kDesignLowPass);
    router.Execute(kCreateFinalImage);
    check("second final image", {3, 2, false});
    router.Execute(kEditUndo);
    router.Execute(kEditUndo);
    check("two undos", {3, 0, false});
    router.Execute(kEditRedo);
    check("redo", {3, 1, false});
    router.Execute(kEditUndo);
    // RGB to YBR after two undos drops the redo steps: two steps, the second converted.
    ASSERT_TRUE(router.Query(kEditRGBToYBR).m_bEnabled);
    EXPECT_FALSE(router.Query(kEditYBRToRGB).m_bEnabled);
    router.Execute(kEditRGBToYBR);
    check("to YBR", {2, 1, false});
    EXPECT_TRUE(doc.m_vSteps[1]->bYBR);
    EXPECT_FALSE(router.Query(kEditRGBToYBR).m_bEnabled);
    router.Execute(kEditYBRToRGB);
    check("back to RGB", {3, 2, false});
    EXPECT_FALSE(doc.m_vSteps[2]->bYBR);
    // Undo discards a pending working step.
    router.Execute(kDesignLowPass);
    router.Execute(kEditUndo);
    check("undo of a filter", {3, 1, false});

    // In the image tab the design and working-step commands are off.
    router.Execute(kViewImageWindow);
    router.Execute(kDesignLowPass);
    EXPECT_EQ(doc.m_pWorkStep, nullptr);
    EXPECT_FALSE(router.Query(kDesignLowPass).m_bEnabled);
}

TEST_F(AppTest, GrayImagesOfferNoColourConversionAndNothingWithoutFile)
{
    CFremoraApp& app = Start();
    CCommandRouter& router = *app.Router();
    router.Execute(kViewPowerSpectrumWindow);
    for (int nID : {kDesignLowPass, kCreateFinalImage, kEditUndo, kEditRedo, kEditCopy, kEditRGBToYBR, kEditYBRToRGB,
                    kFileRevert, kFileSave})
        EXPECT_FALSE(router.Query(nID).m_bEnabled) << nID;
    ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path("g.dcm"), DicomKind::Signed16, 16, 16)));
    EXPECT_TRUE(router.Query(kDesignLowPass).m_bEnabled);
    EXPECT_TRUE(router.Query(kEditCopy).m_bEnabled);
    EXPECT_FALSE(router.Query(kEditRGBToYBR).m_bEnabled);
    EXPECT_FALSE(router.Query(kEditYBRToRGB).m_bEnabled);
}

// ---- Saving ----

namespace {
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::string TagText(CDicomFile& file, WORD group, WORD element)
{
    const CDicomTag* pTag = file.FindTag(group, element);
    return pTag ? pTag->GetValueText().trimmed().toStdString() : std::string("(none)");
}
} // namespace

TEST_F(AppTest, SavedDicomIsTheSameInstanceUntilItsPixelsChange)
{
    const QString source = WriteDicom(Path("src.dcm"), DicomKind::Signed16, 40, 30);
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();

    // Step 0: the frame's own samples under the same instance.
    ASSERT_TRUE(doc.OnSaveDocument(Path("same.dcm")));
    EXPECT_EQ(OpenFrames(Path("same.dcm")), OpenFrames(source));
    CDicomFile same;
    ASSERT_TRUE(same.Open(Path("same.dcm"), true));
    EXPECT_EQ(TagText(same, 0x0008, 0x0018), "1.2.3.4.5");

    // An edited step: a new instance of the same study in a derived series, its pixels derived.
    doc.PrepareWorkStep();
    std::memset(doc.m_pWorkStep->pReGray.get(), 0, doc.m_nWidth * sizeof(double)); // one row of the spectrum
    ASSERT_TRUE(doc.CreateFinalImage());
    ASSERT_TRUE(doc.OnSaveDocument(Path("edited.dcm")));
    CDicomFile edited;
    ASSERT_TRUE(edited.Open(Path("edited.dcm"), true));
    const std::string uid = TagText(edited, 0x0008, 0x0018);
    EXPECT_NE(uid, "1.2.3.4.5");
    EXPECT_EQ(TagText(edited, 0x0002, 0x0003), uid);
    EXPECT_EQ(TagText(edited, 0x0008, 0x0008), "DERIVED\\PRIMARY");
    EXPECT_EQ(TagText(edited, 0x0020, 0x000D), "1.2.3.4.100");
    // Edited by no filter or brush the step has no words of its own.
    EXPECT_EQ(TagText(edited, 0x0020, 0x000E),
              DerivedSeriesUID(QStringLiteral("1.2.3.4.200"), QStringLiteral("no filter")).toStdString());
    EXPECT_EQ(TagText(edited, 0x0010, 0x0010), "DOE^JANE");
    EXPECT_EQ(edited.m_nRows, 30u);
    EXPECT_EQ(edited.m_nColumns, 40u);

    // The peers read the same new instance in both places.
    const std::string peer = CommandOutput(
        PythonCommand("-c \"import pydicom,sys; d=pydicom.dcmread(sys.argv[1]);"
                      " print(d.SOPInstanceUID, d.file_meta.MediaStorageSOPInstanceUID, d.Rows, d.Columns,"
                      " d.SourceImageSequence[0].ReferencedSOPInstanceUID)\" "
                      + Quoted(Path("edited.dcm"))));
    EXPECT_EQ(peer, uid + " " + uid + " 30 40 1.2.3.4.5\n");
    EXPECT_NE(CommandOutput("dcmdump +P 0008,0018 " + Quoted(Path("edited.dcm"))).find(uid), std::string::npos);
}

// The derived series names everything the saved image went through: a filter applied again is
// named again (its pixels differ from one applied once), a colour conversion keeps the words of
// the filters before it, and hand edits are named once however many there were.
TEST_F(AppTest, SavedSeriesNamesEveryFilterTheImageWentThrough)
{
    enum class Op { LowPass, Edit, UntickedEdit, Final, ToYBR, ToRGB };
    const QString lowPass = QStringLiteral("low-pass Butterworth, degree 2, cut-off 25%");
    const QString twice = lowPass + QStringLiteral("; ") + lowPass;
    const QString edited = QStringLiteral("spectrum edited by hand");
    const struct
    {
        const char* name;
        DicomKind kind;
        int frames;
        std::vector<Op> ops;
        QString words;
    } cases[] = {
        {"low-pass once", DicomKind::Signed16, 1, {Op::LowPass, Op::Final}, lowPass},
        {"low-pass twice in one step", DicomKind::Signed16, 1, {Op::LowPass, Op::LowPass, Op::Final}, twice},
        {"low-pass in two steps", DicomKind::Signed16, 1, {Op::LowPass, Op::Final, Op::LowPass, Op::Final}, twice},
        {"hand edits", DicomKind::Signed16, 1, {Op::Edit, Op::Edit, Op::Final, Op::Edit, Op::Final}, edited},
        {"filtered in YBR", DicomKind::Rgb, 1, {Op::ToYBR, Op::LowPass, Op::Final, Op::ToRGB}, lowPass},
        {"converted after the filter", DicomKind::Rgb, 1, {Op::LowPass, Op::Final, Op::ToYBR}, lowPass},
        {"frames filtered in YBR", DicomKind::Rgb, 2, {Op::ToYBR, Op::LowPass, Op::Final, Op::ToRGB}, lowPass},
        // A clear in the pane of an unticked channel edits nothing and so names nothing.
        {"no edit in an unticked channel", DicomKind::Rgb, 1, {Op::LowPass, Op::UntickedEdit, Op::Final}, lowPass},
    };
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    router.Execute(kViewPowerSpectrumWindow);
    m_desktop.m_onDialog = ChooseFilter(25, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'));
        ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path(name + QStringLiteral(".dcm")), c.kind, 16, 16, c.frames)));
        router.Execute(kViewPowerSpectrumWindow);
        auto* pView = dynamic_cast<CPowerSpectrumView*>(doc.FindView(CView::Kind::PowerSpectrumView));
        ASSERT_NE(pView, nullptr);
        for (const Op op : c.ops)
            switch (op) {
            case Op::LowPass: router.Execute(kDesignLowPass); break;
            case Op::Edit:
            case Op::UntickedEdit: {
                RECT rc{2, 2, 3, 3};
                pView->m_rgnSelection.SetRectangle(&rc);
                pView->m_bChannelRed = op == Op::Edit; // the red pane is the active one
                router.Execute(kClearSelectedArea);
                pView->m_bChannelRed = true;
                break;
            }
            case Op::Final: router.Execute(kCreateFinalImage); break;
            case Op::ToYBR: router.Execute(kEditRGBToYBR); break;
            case Op::ToRGB: router.Execute(kEditYBRToRGB); break;
            }
        ASSERT_EQ(doc.HistoryStep(), std::size_t(std::count_if(c.ops.begin(), c.ops.end(), [](Op op) {
                      return op == Op::Final || op == Op::ToYBR || op == Op::ToRGB;
                  })));
        ASSERT_TRUE(doc.OnSaveDocument(Path(name + QStringLiteral("_out.dcm"))));
        CDicomFile saved;
        ASSERT_TRUE(saved.Open(Path(name + QStringLiteral("_out.dcm")), true));
        EXPECT_EQ(TagText(saved, 0x0008, 0x103E), DerivedSeriesDescription(QString(), c.words).toStdString());
        EXPECT_EQ(TagText(saved, 0x0020, 0x000E),
                  DerivedSeriesUID(QStringLiteral("1.2.3.4.200"), c.words).toStdString());
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
}

TEST_F(AppTest, ImageFilesAreSavedInTheFormatTheirNameSays)
{
    CFremoraApp& app = Start({WriteColourImage(Path("p.png"), 20, 12)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_TRUE(doc.OnSaveDocument(Path("out.png")));
    EXPECT_TRUE(FileBytes(Path("out.png")).startsWith("\x89PNG"));
    ASSERT_TRUE(doc.OnSaveDocument(Path("out.jpeg")));
    EXPECT_TRUE(FileBytes(Path("out.jpeg")).startsWith("\xFF\xD8"));
    ASSERT_TRUE(doc.OnSaveDocument(Path("out.bmp")));
    EXPECT_TRUE(FileBytes(Path("out.bmp")).startsWith("BM"));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
    EXPECT_EQ(QImage(Path("out.png")).pixel(3, 2), doc.m_pBitmap->pixel(3, 2));
}

// A picture has no form but the one its name says: a name without a picture extension is
// refused with the extensions pictures are written with, and nothing is written.
TEST_F(AppTest, PictureUnderAnotherNameSaysWhichExtensionsItWrites)
{
    CFremoraApp& app = Start({WriteColourImage(Path("p.png"), 20, 12)});
    CFremoraDoc& doc = *app.Document();
    for (const QString& target : {Path("noextension"), Path("picture.xyz")}) {
        SCOPED_TRACE(target.toStdString());
        m_desktop.m_listMessages.clear();
        EXPECT_FALSE(doc.OnSaveDocument(target));
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        const QString message = m_desktop.m_listMessages.front();
        EXPECT_TRUE(message.contains(QFileInfo(target).fileName())) << message.toStdString();
        for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"})
            EXPECT_TRUE(message.contains(QLatin1String(extension))) << message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST_F(AppTest, FailedSavesLeaveTheOldFile)
{
    CFremoraApp& app = Start({WriteColourImage(Path("p.png"), 20, 12)});
    CFremoraDoc& doc = *app.Document();
    std::ofstream(Path("old.xyz").toStdString()) << "old";
    QDir(m_filesDir.path()).mkdir(QStringLiteral("folder.png"));
    const QString targets[] = {Path("missing/new.png"), Path("folder.png"), Path("old.xyz")};
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        m_desktop.m_listMessages.clear();
        EXPECT_FALSE(doc.OnSaveDocument(target));
        EXPECT_EQ(m_desktop.m_listMessages.size(), 1);
    }
    EXPECT_EQ(FileBytes(Path("old.xyz")), QByteArray("old"));
    EXPECT_TRUE(QFileInfo(Path("folder.png")).isDir());

    // Nothing to save: the file is not touched and nothing is said.
    m_pApp.reset();
    CFremoraApp& empty = Start();
    m_desktop.m_listMessages.clear();
    EXPECT_FALSE(empty.Document()->OnSaveDocument(Path("old.xyz")));
    EXPECT_EQ(FileBytes(Path("old.xyz")), QByteArray("old"));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
}

// The document saves a copy of its source; a copy that memory ran out for at one of its values
// is not written, and the user is told why. The file at the target stays as it was, and the
// source stays whole for the next save.
TEST_F(AppTest, CopiesMissingAValueAreNotSaved)
{
    // A value of a group the save writes to is copied (others are lent by the opened data set).
    constexpr std::size_t kValueSize = 5002; // no other value here has this size
    const std::vector<BYTE> value(kValueSize, 0x5A);
    const QString source = WriteDicom(Path("src.dcm"), DicomKind::Gray8, 16, 8);
    {
        CDicomFile file;
        ASSERT_TRUE(file.Open(source, false));
        CDicomTag element(0x0020, 0x4000, static_cast<DWORD>(kValueSize), value.data());
        element.SetVR(QStringLiteral("LT"));
        ASSERT_TRUE(file.SetTag(&element) && file.SaveAs(source));
    }
    CFremoraApp& app = Start({source});
    CFremoraDoc& doc = *app.Document();
    std::ofstream(Path("old.dcm").toStdString()) << "old";
    for (const bool bEdited : {false, true}) {
        SCOPED_TRACE(bEdited ? "edited" : "as opened");
        if (bEdited) {
            doc.PrepareWorkStep();
            std::memset(doc.m_pWorkStep->pReGray.get(), 0, doc.m_nWidth * sizeof(double));
            ASSERT_TRUE(doc.CreateFinalImage());
        }
        m_desktop.m_listMessages.clear();
        {
            const FailingValueAllocation failing(kValueSize);
            EXPECT_FALSE(doc.OnSaveDocument(Path("old.dcm")));
        }
        EXPECT_EQ(FileBytes(Path("old.dcm")), QByteArray("old"));
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(
            m_desktop.m_listMessages.front().endsWith(QLatin1String(": ") + WriteErrorText({ENOMEM, false, false, {}})))
            << m_desktop.m_listMessages.front().toStdString();
    }
    ASSERT_TRUE(doc.OnSaveDocument(Path("old.dcm")));
    CDicomFile written;
    ASSERT_TRUE(written.Open(Path("old.dcm"), true));
    const CDicomTag* pValue = written.FindTag(0x0020, 0x4000);
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(pValue->m_Data.Bytes().size(), kValueSize);
}

TEST_F(AppTest, CopyAndPrintImageAreRgbAndUpright)
{
    CFremoraApp& app = Start({WriteDicom(Path("rgb.dcm"), DicomKind::Rgb, 20, 10)});
    CFremoraDoc& doc = *app.Document();
    const QImage original = doc.m_pBitmap->convertToFormat(QImage::Format_RGB888);
    app.Router()->Execute(kEditRGBToYBR);
    ASSERT_TRUE(doc.m_vSteps.back()->bYBR);

    // The real clipboard of the offscreen platform.
    SetDesktop(nullptr);
    app.Router()->Execute(kEditCopy);
    const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
    SetDesktop(&m_desktop);
    ASSERT_EQ(copied.size(), QSize(20, 10));
    for (const QPoint point : {QPoint(0, 0), QPoint(19, 0), QPoint(3, 9)}) {
        const QColor a = copied.pixelColor(point), b = original.pixelColor(point);
        EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 6)
            << point.x() << "," << point.y();
    }

    // What printing gets is R, G, B at the image's size too.
    std::unique_ptr<MCImage> pPrinted(CreateCurrentImage(*app.Document()));
    ASSERT_NE(pPrinted, nullptr);
    EXPECT_EQ(+pPrinted->Header()->nWidth, 20u);
    EXPECT_EQ(+pPrinted->Header()->nBitsPerPixel, 24);

    // A failing clipboard says so.
    m_desktop.m_bClipboardWorks = false;
    app.Router()->Execute(kEditCopy);
    EXPECT_EQ(m_desktop.m_listMessages, QStringList{QStringLiteral("Clipboard error")});
}

TEST_F(AppTest, ImageFilesHaveNoPrintImage)
{
    CFremoraApp& app = Start({WriteColourImage(Path("p.png"), 20, 12)});
    EXPECT_EQ(CreateCurrentImage(*app.Document()), nullptr);
}

TEST_F(AppTest, SampleImageOpensAsAGrayFrame)
{
    ASSERT_TRUE(WriteSampleImage(Path("sample.dcm")));
    CFremoraApp& app = Start({Path("sample.dcm")});
    ASSERT_NE(app.Document()->m_pImage, nullptr);
    EXPECT_EQ(+app.Document()->m_pImage->Header()->nBitsPerPixel, 16);
    EXPECT_EQ(app.Document()->m_nWidth, 256u);
    EXPECT_FALSE(app.Document()->m_vSteps[0]->bColor);
}

TEST_F(AppTest, WindowLevelRendersDeepFramesOnly)
{
    CFremoraApp& app = Start({WriteDicom(Path("s16.dcm"), DicomKind::Signed16, 16, 8)});
    CFremoraDoc& doc = *app.Document();
    const QImage before = *doc.m_vSteps[0]->pResultBitmap;
    doc.SetWindowLevel(-1000, 10); // almost everything above the window: white
    EXPECT_EQ(+doc.m_pImage->Header()->nWindowCenter, -1000);
    EXPECT_EQ(+doc.m_vSteps[0]->pFFTImage->Header()->nWindowWidth, 10);
    EXPECT_NE(*doc.m_vSteps[0]->pResultBitmap, before);
    EXPECT_EQ(doc.m_vSteps[0]->pResultBitmap->size(), QSize(16, 8));
    EXPECT_EQ(qGray(doc.m_pBitmap->pixel(15, 7)), 255);

    // A working step made before the window changed shows its final image through the window
    // the frame has then.
    ASSERT_TRUE(doc.PrepareWorkStep());
    doc.SetWindowLevel(500, 40);
    EXPECT_EQ(+doc.m_vSteps[0]->pFFTImage->Header()->nWindowCenter, 500);
    ASSERT_TRUE(doc.CreateFinalImage());
    EXPECT_EQ(+doc.m_vSteps[1]->pFFTImage->Header()->nWindowCenter, 500);
    EXPECT_EQ(+doc.m_vSteps[1]->pFFTImage->Header()->nWindowWidth, 40);
    m_pApp.reset();

    CFremoraApp& app8 = Start({WriteDicom(Path("g8.dcm"), DicomKind::Gray8, 16, 8)});
    const QImage before8 = *app8.Document()->m_pBitmap;
    const int centre = app8.Document()->m_pImage->Header()->nWindowCenter;
    app8.Document()->SetWindowLevel(10, 20);
    EXPECT_EQ(*app8.Document()->m_pBitmap, before8);
    EXPECT_EQ(+app8.Document()->m_pImage->Header()->nWindowCenter, centre);
}

// A window set with the Level-Window tool belongs to the frame: whichever step is shown after it
// (Undo, Redo, a final image of a filter made before the window changed), the processed picture
// shown, copied and saved as a PNG is the one of a user who set that window first, and the
// samples of every step stay as they were.
TEST_F(AppTest, AWindowSetOnTheFrameShowsInEveryStep)
{
    enum class Op { Filter, Final, Window, Undo, Redo };
    const struct
    {
        const char* name;
        std::vector<Op> ops;
    } cases[] = {
        {"undo after a final image", {Op::Filter, Op::Final, Op::Window, Op::Undo}},
        {"final image of a filter made before", {Op::Filter, Op::Window, Op::Final}},
        {"redo", {Op::Filter, Op::Final, Op::Undo, Op::Window, Op::Redo}},
        {"undo and redo over two final images",
         {Op::Filter, Op::Final, Op::Filter, Op::Final, Op::Window, Op::Undo, Op::Undo, Op::Redo}},
    };
    // 20 x 12 is worked on at 32 x 16: the shown picture is cut from a mirrored frame.
    const QString source = WriteDicom(Path("ct.dcm"), DicomKind::Signed16, 20, 12);
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    doc.m_nCutOff = 40;
    struct Shown
    {
        QImage picture, copied, saved;
        std::vector<BYTE> samples;
    };
    const auto run = [&](const std::vector<Op>& ops, const QString& png) {
        EXPECT_TRUE(doc.OnOpenDocument(source));
        for (const Op op : ops)
            switch (op) {
            case Op::Filter:
                doc.BuildFilterMasks(FILTER_LOW_PASS);
                EXPECT_TRUE(doc.ApplyFilter(true, true, true));
                break;
            case Op::Final: EXPECT_TRUE(doc.CreateFinalImage()); break;
            case Op::Window: doc.SetWindowLevel(-300, 500); break;
            case Op::Undo: router.Execute(kEditUndo); break;
            case Op::Redo: router.Execute(kEditRedo); break;
            }
        Shown shown;
        if (doc.CurrentPicture())
            shown.picture = doc.CurrentPicture()->convertToFormat(QImage::Format_RGB32);
        router.Execute(kEditCopy);
        shown.copied = m_desktop.m_clipboard;
        EXPECT_TRUE(doc.OnSaveDocument(png));
        shown.saved = QImage(png).convertToFormat(QImage::Format_Grayscale8);
        const std::unique_ptr<MCImage> pFrame(CreateCurrentImage(doc));
        if (pFrame && pFrame->Header())
            shown.samples.assign(pFrame->Header()->Pixels(), pFrame->Header()->Pixels() + 20 * 12 * 2);
        return shown;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same steps, the window set before anything else.
        std::vector<Op> first{Op::Window};
        std::copy_if(c.ops.begin(), c.ops.end(), std::back_inserter(first), [](Op op) { return op != Op::Window; });
        const Shown expected = run(first, Path("expected.png"));
        ASSERT_FALSE(expected.picture.isNull());
        const Shown got = run(c.ops, Path("got.png"));
        EXPECT_EQ(doc.m_pImage->Header()->WindowCenter(), -300);
        EXPECT_TRUE(got.picture == expected.picture) << "the processed pane";
        EXPECT_TRUE(got.copied == expected.copied) << "the clipboard";
        EXPECT_TRUE(got.saved == expected.saved) << "the PNG";
        EXPECT_EQ(got.samples, expected.samples);
        // The original pane and the processed one agree where the image is as opened.
        if (doc.m_nCurrentStep == 0) {
            EXPECT_TRUE(got.picture == doc.m_pBitmap->convertToFormat(QImage::Format_RGB32));
        }
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
}

namespace {
/// Runs the value cases script of the tests with these arguments; its output.
std::string ValueCases(const std::string& arguments)
{
    return CommandOutput(TestScriptCommand("support/value_cases.py", arguments + " 2>&1"));
}

/// Width x height R, G, B bytes from a file.
QImage RawRgb(const QString& path, int width, int height)
{
    const QByteArray bytes = FileBytes(path);
    if (bytes.size() != qsizetype(width) * height * 3)
        return {};
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), bytes.constData() + qsizetype(y) * width * 3, std::size_t(width) * 3);
    return image;
}

/// The largest difference of a colour component between two images of the same size.
int LargestDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    if (x.size() != y.size())
        return 256;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            worst = std::max(worst, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return worst;
}
} // namespace

// What the document saves keeps the image's own values, read back by pydicom and numpy from
// files pydicom made: an unedited final image gives back every sample of signed, colour (with
// and without a window), YBR and palette frames (palette as RGB); a filtered palette image
// shows in a viewer what the document showed. Padded frames, signed and unsigned, of
// power-of-two sides and resampled, with a padding value or a padding range, filter as their
// twins whose padding is the body's minimum (and as numpy filters those where it can), get
// their padding samples and elements back and show it black, also in a new window; a frame
// without padding filters its zeros as data.
TEST_F(AppTest, SavedImagesKeepTheirValues)
{
    ASSERT_EQ(ValueCases("make " + Quoted(m_filesDir.path())), "");
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    const char* const padded[] = {"pad", "upad", "uflat", "spadr", "uflatr", "srange", "urange"};
    const struct
    {
        const char* name;
        bool bLowPass;
    } cases[] = {{"s16", false},   {"rgb", false},        {"rgbwin", false}, {"ybr", false},
                 {"pal", false},   {"pal", true},         {"pad", true},     {"twin", true},
                 {"upad", true},   {"upad_twin", true},   {"uflat", true},   {"uflat_twin", true},
                 {"spadr", true},  {"spadr_twin", true},  {"uflatr", true},  {"uflatr_twin", true},
                 {"srange", true}, {"srange_twin", true}, {"urange", true},  {"urange_twin", true},
                 {"nopad", true}};
    doc.m_nDegree = 3;
    doc.m_nCutOff = 50;
    for (const auto& c : cases) {
        const QString source = Path(QString::fromLatin1(c.name) + ".dcm");
        const QString output = Path(QString::fromLatin1(c.name) + (c.bLowPass ? "_lp.dcm" : "_out.dcm"));
        SCOPED_TRACE(output.toStdString());
        ASSERT_TRUE(doc.OnOpenDocument(source));
        if (c.bLowPass) {
            doc.BuildFilterMasks(FILTER_LOW_PASS);
            ASSERT_TRUE(doc.ApplyFilter(true, true, true));
        } else {
            ASSERT_TRUE(doc.PrepareWorkStep());
        }
        ASSERT_TRUE(doc.CreateFinalImage());
        ASSERT_TRUE(doc.OnSaveDocument(output));
        if (std::find_if(std::begin(padded), std::end(padded), [&](const char* p) { return std::string(p) == c.name; })
            != std::end(padded)) {
            EXPECT_EQ(doc.CurrentPicture()->pixel(0, 0), qRgb(0, 0, 0)); // a corner of the padding
            doc.SetWindowLevel(1000, 500);
            EXPECT_EQ(doc.CurrentPicture()->pixel(0, 0), qRgb(0, 0, 0));
        }
        if (!c.bLowPass)
            EXPECT_EQ(ValueCases("identity " + Quoted(source) + " " + Quoted(output)), "ok\n");
        else if (std::string(c.name) == "pal") {
            ASSERT_EQ(ValueCases("shown " + Quoted(output) + " " + Quoted(Path("pal_lp.rgb"))), "");
            const QImage shown = RawRgb(Path("pal_lp.rgb"), 32, 32);
            ASSERT_FALSE(shown.isNull());
            EXPECT_LE(LargestDifference(shown, doc.CurrentImageRGB()), 2);
        }
    }
    for (const std::string name : padded) {
        const QString stem = QString::fromStdString(name);
        const QString twin = name == "pad" ? Path("twin_lp.dcm") : Path(stem + "_twin_lp.dcm");
        EXPECT_EQ(ValueCases("padded " + Quoted(Path(stem + ".dcm")) + " " + Quoted(Path(stem + "_lp.dcm")) + " "
                             + Quoted(twin) + " 3 50"),
                  "ok\n")
            << name;
    }
    EXPECT_EQ(ValueCases("padded " + Quoted(Path("nopad.dcm")) + " " + Quoted(Path("nopad_lp.dcm")) + " "
                         + Quoted(Path("nopad_lp.dcm")) + " 3 50"),
              "ok\n");
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
}

// Padding renders black whether the frame is MONOCHROME1 or MONOCHROME2 and wherever the
// padding value lies against the body's range.
TEST_F(AppTest, PaddingShowsBlackInBothMonochromeKinds)
{
    ASSERT_EQ(ValueCases("make " + Quoted(m_filesDir.path())), "");
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    for (const char* name : {"m1pad.dcm", "m2pad.dcm"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(doc.OnOpenDocument(Path(QString::fromLatin1(name))));
        const QImage* pShown = doc.CurrentPicture();
        ASSERT_NE(pShown, nullptr);
        EXPECT_EQ(pShown->pixel(0, 0), qRgb(0, 0, 0));
        EXPECT_EQ(pShown->pixel(31, 31), qRgb(0, 0, 0));
        EXPECT_NE(pShown->pixel(16, 16), qRgb(0, 0, 0)); // the body
    }
}

// A name with a picture extension gets that picture of what the image view shows, whatever the
// source: the windowed gray levels of a gray frame, the colours of a colour one. PIL reads them.
TEST_F(AppTest, SaveAsPictureNameWritesThatPicture)
{
    ASSERT_EQ(ValueCases("make " + Quoted(m_filesDir.path())), "");
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    const struct
    {
        const char* source;
        const char* output;
        const char* format; ///< PIL's format and mode
        bool bExact;        ///< the same pixels as shown
    } cases[] = {{"s16.dcm", "s16.png", "PNG L", true},     {"s16.dcm", "s16.tif", "TIFF L", true},
                 {"s16.dcm", "s16.bmp", "BMP ", true},      {"s16.dcm", "s16.jpg", "JPEG L", false},
                 {"rgb.dcm", "rgb.tiff", "TIFF RGB", true}, {"rgb.dcm", "rgb.PNG", "PNG RGB", true},
                 {"pal.dcm", "pal.jpeg", "JPEG RGB", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_TRUE(doc.OnOpenDocument(Path(QString::fromLatin1(c.source))));
        const QString output = Path(QString::fromLatin1(c.output));
        ASSERT_TRUE(doc.OnSaveDocument(output));
        const std::string peer = CommandOutput(PythonCommand(
            "-c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(im.format, im.mode);"
            " im.convert('RGB').save(sys.argv[2], 'PPM')\" "
            + Quoted(output) + " " + Quoted(output + ".ppm")));
        const QImage read(output + ".ppm");
        ASSERT_FALSE(read.isNull()) << peer;
        EXPECT_EQ(peer.substr(0, std::strlen(c.format)), c.format);
        EXPECT_EQ(read.size(), doc.CurrentPicture()->size());
        if (c.bExact) // JPEG is lossy: its format and size are what count
        {
            EXPECT_EQ(LargestDifference(read, *doc.CurrentPicture()), 0);
        }
    }
    // Any other name writes DICOM as before.
    ASSERT_TRUE(doc.OnSaveDocument(Path("again.img")));
    EXPECT_EQ(FileBytes(Path("again.img")).mid(128, 4), QByteArray("DICM"));
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
}

// A small file of millions of empty items would take more than the budget once read: it is
// refused as too large from its header, the file and the reason named, wherever the items stand
// (fewer items against a smaller budget), and the image before stays. A thousand items open.
TEST_F(AppTest, DataSetsOverTheMemoryBudgetAreRefusedBeforeTheyAreRead)
{
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    const struct
    {
        const char* name;
        std::uint32_t items;
        ManyItemsAt where;
        std::uint64_t budget;
        bool opens;
    } cases[] = {
        {"kept", 4'000'000, ManyItemsAt::KeptGroup, 512 * kMiB, false},
        {"passed", 400'000, ManyItemsAt::PassedOverGroup, 64 * kMiB, false},
        {"after", 400'000, ManyItemsAt::AfterPixelData, 64 * kMiB, false},
        {"thousand", 1'000, ManyItemsAt::AfterPixelData, 64 * kMiB, true},
    };
    CFremoraApp& app = Start({WriteColourImage(Path("before.png"), 20, 20)});
    CFremoraDoc& doc = *app.Document();
    doc.PrepareWorkStep();
    doc.CreateFinalImage();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = Path(QStringLiteral("%1.dcm").arg(QLatin1String(c.name)));
        ASSERT_TRUE(WriteManyItemsFile(path.toStdString(), c.items, c.where));
        doc.m_nMemoryBudget = c.budget;
        const Snapshot before(doc);
        m_desktop.m_listMessages.clear();
        EXPECT_EQ(app.OpenDocumentFile(path), c.opens);
        if (c.opens) {
            EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join('|').toStdString();
            EXPECT_EQ(doc.GetTitle(), QFileInfo(path).fileName());
            continue;
        }
        // What the data set would take once read, rounded up, and the budget.
        CDicomHeader header;
        ASSERT_TRUE(header.ProbeFile(path));
        const std::uint64_t need = DataSetMemory(header.m_nFileSize, header.m_nNodeCount);
        EXPECT_EQ(m_desktop.m_listMessages,
                  QStringList{QStringLiteral("The file is too large to open\n") + path
                              + QStringLiteral(": reading it would need %1 MiB, more than the program may use: the "
                                               "budget is %2 MiB (half of the physical memory)")
                                    .arg((need + kMiB - 1) / kMiB)
                                    .arg(c.budget / kMiB)});
        EXPECT_TRUE(Snapshot(doc) == before);
        EXPECT_EQ(doc.m_vSteps.size(), 2u);
    }
}

// Images over the working-size cap are refused with the reason and the limit, not as
// unreadable; the image before stays.
TEST_F(AppTest, ImagesOverTheWorkingSizeAreTooLargeToFilter)
{
    CFremoraApp& app = Start({WriteColourImage(Path("before.png"), 20, 20)});
    const QString before = app.Document()->GetTitle();
    // 8193 x 4097 works at 16384 x 8192, twice the cap; 65537 x 2 has a side beyond it.
    for (const QSize size : {QSize(8193, 4097), QSize(65537, 2)}) {
        SCOPED_TRACE(size.width());
        QImage image(size, QImage::Format_Grayscale8);
        image.fill(90);
        const QString path = Path(QStringLiteral("large%1.png").arg(size.width()));
        ASSERT_TRUE(image.save(path));
        m_desktop.m_listMessages.clear();
        EXPECT_FALSE(app.OpenDocumentFile(path));
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(QStringLiteral("The image is too large to filter")));
        EXPECT_TRUE(m_desktop.m_listMessages[0].contains(QStringLiteral("8192 x 8192")));
        EXPECT_EQ(app.Document()->GetTitle(), before);
    }
}

// A DICOM image over the working size is refused by the sides its header gives, before its
// pixel data are read (which could take gigabytes first): here the file holds four bytes of
// them, which a read would find damaged. Alone or as frames; the image before stays.
TEST_F(AppTest, DicomImagesOverTheWorkingSizeAreRefusedFromTheirHeader)
{
    const struct
    {
        const char* name;
        unsigned rows, columns, bits;
        const char* frames;
    } cases[] = {
        {"20000 x 20000 of 16 bits", 20000, 20000, 16, nullptr},
        {"8193 x 4097 of 8 bits", 4097, 8193, 8, nullptr},
        {"two frames of 9000 x 9000", 9000, 9000, 16, "2"},
    };
    CFremoraApp& app = Start({WriteColourImage(Path("before.png"), 20, 20)});
    const QString before = app.Document()->GetTitle();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t length = std::uint64_t{c.rows} * c.columns * (c.bits / 8)
                                     * (c.frames ? std::strtoul(c.frames, nullptr, 10) : 1);
        const std::string bytes = DicomFileBytes(
            DataSetBytes()
                .Patient()
                .Image(c.rows, c.columns, c.bits, c.frames)
                .LongHeader(0x7FE0, 0x0010, "OW", static_cast<std::uint32_t>(length))
                .Raw(std::string(4, '\0'))
                .Bytes());
        const QString path = Path(QStringLiteral("claims.dcm"));
        std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
        m_desktop.m_listMessages.clear();
        EXPECT_FALSE(app.OpenDocumentFile(path));
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(QStringLiteral("The image is too large to filter")))
            << m_desktop.m_listMessages[0].toStdString();
        EXPECT_TRUE(m_desktop.m_listMessages[0].endsWith(
            QStringLiteral("\n%1: it is %2 x %3 pixels").arg(path).arg(c.columns).arg(c.rows)))
            << m_desktop.m_listMessages[0].toStdString();
        EXPECT_EQ(app.Document()->GetTitle(), before);
    }
}

// A working step or a history step that would take the steps over the memory budget is
// refused with a message before anything is built; the history stays as it was.
TEST_F(AppTest, StepsOverTheMemoryBudgetAreRefusedAsTooLarge)
{
    const QString kTooLarge = QStringLiteral("The image is too large for this computer");
    CFremoraApp& app = Start({WriteColourImage(Path("m.png"), 40, 30)});
    CFremoraDoc& doc = *app.Document();
    ASSERT_EQ(doc.m_vSteps.size(), 1u);
    const std::uint64_t step = CFFTProc::EstimateStepMemory(64, 32, 40, 30, true);
    const std::uint64_t commit = CFFTProc::EstimateStepMemory(64, 32, 40, 30, true, true);

    doc.m_nMemoryBudget = 2 * step - 1; // the history holds one step: no room for another
    EXPECT_FALSE(doc.PrepareWorkStep());
    EXPECT_EQ(doc.m_pWorkStep, nullptr);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(kTooLarge));

    doc.m_nMemoryBudget = 2 * step + commit - 1; // a working step, but no room to commit it
    ASSERT_TRUE(doc.PrepareWorkStep());
    EXPECT_FALSE(doc.CreateFinalImage());
    EXPECT_EQ(doc.m_vSteps.size(), 1u);
    EXPECT_NE(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(m_desktop.m_listMessages.size(), 2);
    doc.m_nMemoryBudget = 2 * step + commit;
    EXPECT_TRUE(doc.CreateFinalImage());
    EXPECT_EQ(doc.m_vSteps.size(), 2u);

    // A file whose first step alone is over the budget does not open.
    m_desktop.m_listMessages.clear();
    doc.m_nMemoryBudget = step - 1;
    EXPECT_FALSE(app.OpenDocumentFile(WriteColourImage(Path("n.png"), 40, 30)));
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(kTooLarge));
    EXPECT_EQ(doc.m_vSteps.size(), 2u);
}

// Undone steps do not keep a new step out: under a budget the history has filled, Undo back to
// the opened image leaves room for a filter, a brush edit made a final image, or a colour
// conversion, which replace the steps Redo could reach. A step refused even so, or one given
// up, leaves those steps to Redo. Gray (a 16-bit frame) and colour.
TEST_F(AppTest, UndoneStepsLeaveRoomForANewStepUnderAFullBudget)
{
    const QString kTooLarge = QStringLiteral("The image is too large for this computer");
    enum class Way { Filter, BrushFinalImage, Convert };
    const struct
    {
        const char* name;
        bool colour;
        Way way;
    } cases[] = {
        {"gray filter", false, Way::Filter},       {"gray brush, final image", false, Way::BrushFinalImage},
        {"colour filter", true, Way::Filter},      {"colour brush, final image", true, Way::BrushFinalImage},
        {"colour conversion", true, Way::Convert},
    };
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    const std::uint64_t budget = doc.m_nMemoryBudget;
    m_desktop.m_onDialog = ChooseFilter(30, 0, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc.m_nMemoryBudget = budget;
        ASSERT_TRUE(app.OpenDocumentFile(c.colour ? WriteColourImage(Path("u.png"), 40, 30)
                                                  : WriteDicom(Path("u.dcm"), DicomKind::Signed16, 40, 30)));
        router.Execute(kViewPowerSpectrumWindow);
        const std::uint64_t step = CFFTProc::EstimateStepMemory(64, 32, 40, 30, c.colour);
        const std::uint64_t commit = CFFTProc::EstimateStepMemory(64, 32, 40, 30, c.colour, true);
        // Four steps fill a budget of room for four, a working step's commit besides: a fifth
        // is refused.
        doc.m_nMemoryBudget = 4 * step + commit;
        for (int i = 0; i < 3; ++i) {
            router.Execute(kDesignLowPass);
            router.Execute(kCreateFinalImage);
        }
        ASSERT_EQ(doc.m_vSteps.size(), 4u);
        m_desktop.m_listMessages.clear();
        router.Execute(kDesignLowPass);
        EXPECT_EQ(doc.m_pWorkStep, nullptr);
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(kTooLarge));
        for (int i = 0; i < 3; ++i)
            router.Execute(kEditUndo);
        ASSERT_EQ(doc.m_nCurrentStep, 0u);

        // The brush edit is made under a larger budget, so that only the commit is judged.
        const auto prepare = [&] {
            if (c.way != Way::BrushFinalImage)
                return true;
            doc.m_nMemoryBudget = budget;
            const bool bDone = c.colour ? doc.EraseDiscRed(32, 16, 2) : doc.EraseDiscGray(32, 16, 2);
            return bDone && doc.m_pWorkStep != nullptr;
        };
        const auto make = [&] {
            router.Execute(c.way == Way::Filter            ? kDesignLowPass
                           : c.way == Way::BrushFinalImage ? kCreateFinalImage
                                                           : kEditRGBToYBR);
        };
        // The opened image's step and the new one; a final image adds its commit.
        const std::uint64_t need = 2 * step + (c.way == Way::BrushFinalImage ? commit : 0);

        // One byte short: refused, the undone steps kept for Redo.
        ASSERT_TRUE(prepare());
        doc.m_nMemoryBudget = need - 1;
        m_desktop.m_listMessages.clear();
        make();
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_TRUE(m_desktop.m_listMessages[0].startsWith(kTooLarge));
        EXPECT_EQ(doc.m_vSteps.size(), 4u);
        EXPECT_EQ(doc.m_nCurrentStep, 0u);
        // A brush edit given up leaves them too.
        router.Execute(kRestorePowerSpectrum);
        EXPECT_EQ(doc.m_pWorkStep, nullptr);
        ASSERT_EQ(doc.m_vSteps.size(), 4u);
        ASSERT_TRUE(router.Query(kEditRedo).m_bEnabled);
        router.Execute(kEditRedo);
        EXPECT_EQ(doc.m_nCurrentStep, 1u);
        router.Execute(kEditUndo);
        ASSERT_EQ(doc.m_nCurrentStep, 0u);

        // With room for the new step beside the opened image's, it is made and replaces them.
        ASSERT_TRUE(prepare());
        doc.m_nMemoryBudget = need;
        m_desktop.m_listMessages.clear();
        make();
        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join('|').toStdString();
        if (c.way == Way::Filter) {
            EXPECT_NE(doc.m_pWorkStep, nullptr);
            EXPECT_EQ(doc.m_vSteps.size(), 1u);
        } else {
            EXPECT_EQ(doc.m_pWorkStep, nullptr);
            EXPECT_EQ(doc.m_vSteps.size(), 2u);
            EXPECT_EQ(doc.m_nCurrentStep, 1u);
        }
    }
}
