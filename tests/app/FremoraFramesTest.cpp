// Multi-frame images in Fremora: the frame control, each frame's own spectrum and window, Create
// Final Image over every frame against each frame run alone, undo and redo of whole images,
// Cancel, the memory refusal and the saved file.
#include "AppTestUtil.h"
#include "PeerRunner.h"
#include "app/CCommandRouter.h"
#include "app/CFrameControl.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CImageView.h"
#include "app/CursorValue.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "dicom/CDicomHeader.h"
#include "engine/FFTFilter.h"
#include "engine/MCRegion.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace cmd;

namespace {

constexpr int kFrames = 6;
constexpr int kRows = 40;
constexpr int kColumns = 48;

/// The samples of every frame of a DICOM file; empty when it does not open.
std::vector<std::vector<BYTE>> FrameSamples(const QString& path)
{
    CDicomFile file;
    std::vector<std::vector<BYTE>> frames;
    if (!file.Open(path, true))
        return frames;
    for (UINT i = 0; i < file.m_nFrames; ++i) {
        const MCImage* pFrame = file.GetFrame(i);
        if (!pFrame || !pFrame->Header())
            return {};
        const BYTE* p = pFrame->Header()->Pixels();
        frames.emplace_back(p, p + pFrame->Header()->PixelBytes());
    }
    return frames;
}

/// The filter and the hand edit every case makes on the shown frame.
void LowPassAndBrush(CFremoraDoc& doc)
{
    doc.m_nCutOff = 30;
    doc.m_b1DFilter = false;
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    ASSERT_TRUE(doc.ApplyFilter(true, true, true));
    ASSERT_TRUE(doc.EraseDiscGray(doc.m_nWidth / 2 + 3, doc.m_nHeight / 2 + 2, 1));
}

/// A region clear and a brush dab, the region gone before the frames are made.
void RegionAndBrush(CFremoraDoc& doc)
{
    MCRegion region;
    region.Reset(int(doc.m_nWidth), int(doc.m_nHeight));
    RECT rc{int(doc.m_nWidth / 2) + 2, int(doc.m_nHeight / 2) - 3, int(doc.m_nWidth / 2) + 9,
            int(doc.m_nHeight / 2) + 4};
    region.SetRectangle(&rc);
    ASSERT_TRUE(doc.ClearRegionGray(&region));
    ASSERT_TRUE(doc.EraseDiscGray(doc.m_nWidth / 2 - 4, doc.m_nHeight / 2 + 1, 2));
}

bool Enabled(CFremoraDoc& doc, int nID)
{
    CCmdUI ui(nID);
    EXPECT_TRUE(doc.RunUpdate(ui)) << nID;
    return ui.m_bEnabled;
}

class FremoraFramesTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        const PeerRun made = RunCommand(TestScriptCommand(
            "app/multiframe_cases.py", ShellQuote(m_filesDir.path().toStdString()) + " " + std::to_string(kFrames) + " "
                                           + std::to_string(kRows) + " " + std::to_string(kColumns) + " 2>&1"));
        if (!made.Ok())
            GTEST_SKIP() << "pydicom and numpy are needed for the multi-frame files: " << made.output;
    }

    /// Opens the multi-frame file; the progress of long work stays off the screen.
    CFremoraDoc& OpenFrames(CFremoraApp& app)
    {
        CFremoraDoc& doc = *app.Document();
        EXPECT_TRUE(app.OpenDocumentFile(Path("ct.dcm")));
        doc.m_pProgressParent = nullptr;
        return doc;
    }
};

} // namespace

// Each frame of the saved output equals that frame run alone as a one-frame file, and a step
// that changes nothing gives every frame back.
TEST_F(FremoraFramesTest, EveryFrameIsFilteredAsItsOwnFile)
{
    CFremoraApp& app = Start();
    const struct
    {
        const char* name;
        void (*design)(CFremoraDoc&);
    } designs[] = {{"low-pass and brush", LowPassAndBrush}, {"region clear and brush", RegionAndBrush}};
    for (const auto& design : designs) {
        SCOPED_TRACE(design.name);
        CFremoraDoc& doc = OpenFrames(app);
        ASSERT_TRUE(doc.IsMultiFrame());
        EXPECT_EQ(doc.m_nFrames, std::uint32_t(kFrames));
        ASSERT_TRUE(doc.GoToFrame(2)); // designed on another frame than the first
        design.design(doc);
        ASSERT_TRUE(doc.CreateFinalFramesShown());
        ASSERT_TRUE(doc.OnSaveDocument(Path("out.dcm")));
        const auto output = FrameSamples(Path("out.dcm"));
        ASSERT_EQ(output.size(), std::size_t(kFrames));

        for (int i = 0; i < kFrames; ++i) {
            SCOPED_TRACE(i);
            const QString single = Path(QStringLiteral("ct_%1.dcm").arg(i + 1));
            ASSERT_TRUE(app.OpenDocumentFile(single));
            ASSERT_FALSE(doc.IsMultiFrame());
            design.design(doc);
            ASSERT_TRUE(doc.CreateFinalImage());
            const QString out = Path(QStringLiteral("out_%1.dcm").arg(i + 1));
            ASSERT_TRUE(doc.OnSaveDocument(out));
            const auto alone = FrameSamples(out);
            ASSERT_EQ(alone.size(), 1u);
            EXPECT_EQ(alone[0], output[std::size_t(i)]) << "frame " << i + 1 << " differs from the frame alone";
            EXPECT_NE(alone[0], FrameSamples(single)[0]) << "the edits changed nothing";
        }
    }

    // A working step without an edit: every frame comes back as it was.
    CFremoraDoc& again = OpenFrames(app);
    ASSERT_TRUE(again.IsMultiFrame()) << m_desktop.m_listMessages.join(u'|').toStdString();
    ASSERT_TRUE(again.PrepareWorkStep());
    ASSERT_TRUE(again.CreateFinalFramesShown());
    ASSERT_TRUE(again.OnSaveDocument(Path("same.dcm")));
    EXPECT_EQ(FrameSamples(Path("same.dcm")), FrameSamples(Path("ct.dcm")));
}

// Undo and Redo move whole images; Cancel leaves the history, the working step and the redo
// steps as they were.
TEST_F(FremoraFramesTest, UndoRedoAndCancelMoveWholeImages)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    CCommandRouter& router = *app.Router();
    const auto source = FrameSamples(Path("ct.dcm"));
    const auto shown = [&doc] {
        const MCIMAGEHEADER* pHeader = doc.m_pImage->Header();
        return std::vector<BYTE>(pHeader->Pixels(), pHeader->Pixels() + pHeader->PixelBytes());
    };
    // In the window, the frames are made under the progress dialog.
    ASSERT_EQ(doc.m_pProgressParent, nullptr);
    doc.m_pProgressParent = g_pMainFrame;
    LowPassAndBrush(doc);
    ASSERT_TRUE(doc.CreateFinalFramesShown());
    doc.m_pProgressParent = nullptr;
    EXPECT_EQ(doc.HistoryStep(), 1u);
    EXPECT_TRUE(doc.IsModified());
    ASSERT_TRUE(doc.GoToFrame(4));
    const std::vector<BYTE> filtered = shown();
    EXPECT_NE(filtered, source[4]);
    // Only the frames' samples join the history, not their spectra.
    EXPECT_EQ(doc.m_vFrameSteps[1].size(), std::size_t(kFrames));

    router.Execute(kEditUndo);
    EXPECT_EQ(doc.HistoryStep(), 0u);
    EXPECT_EQ(doc.m_nShownFrame, 4u);
    EXPECT_EQ(shown(), source[4]);
    router.Execute(kEditRedo);
    EXPECT_EQ(doc.HistoryStep(), 1u);
    EXPECT_EQ(shown(), filtered);

    // Cancel after two frames: nothing changes.
    router.Execute(kEditUndo);
    LowPassAndBrush(doc);
    const std::uint64_t committed = doc.StepsCommitted();
    int nCalls = 0;
    doc.m_frameProgress = [&nCalls](std::uint32_t) { return ++nCalls < 2; };
    EXPECT_FALSE(doc.CreateFinalFramesShown());
    EXPECT_EQ(doc.HistoryStep(), 0u);
    EXPECT_EQ(doc.m_vFrameSteps.size(), 2u) << "the redo step must stay";
    EXPECT_EQ(doc.StepsCommitted(), committed);
    EXPECT_NE(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(doc.m_vWorkEdits.size(), 2u);
    router.Execute(kEditRedo);
    EXPECT_EQ(shown(), filtered);
}

// The frame control: keys and the wheel step the frame, and the spectrum and the window follow
// the frame shown; a single image hides the control.
TEST_F(FremoraFramesTest, KeysAndWheelStepFramesWithTheirSpectrumAndWindow)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    CFrameControl& control = *g_pMainFrame->FrameControl();
    control.Sync();
    EXPECT_FALSE(control.isHidden());
    EXPECT_EQ(control.Text(), QStringLiteral("Frame 1 of 6"));
    EXPECT_EQ(control.SpinBox()->maximum(), kFrames);

    const auto window = [&doc] {
        return std::pair(doc.m_pImage->Header()->WindowCenter(), doc.m_pImage->Header()->WindowWidth());
    };
    // Frame i's own window: centre 40 + 10 i at intercept -1024 + i, width 400 (slope 1).
    EXPECT_EQ(window(), std::pair(1064, 400));
    const QImage firstSpectrum = *doc.CurrentSpectrumPicture();

    g_pMainFrame->show();
    QApplication::setActiveWindow(g_pMainFrame);
    QTest::keyClick(g_pMainFrame, Qt::Key_PageDown);
    QTest::keyClick(g_pMainFrame, Qt::Key_PageDown);
    EXPECT_EQ(doc.m_nShownFrame, 2u);
    EXPECT_EQ(control.Text(), QStringLiteral("Frame 3 of 6"));
    EXPECT_EQ(control.Slider()->value(), 2);
    EXPECT_EQ(window(), std::pair(1064 + 2 * 9, 400));
    EXPECT_NE(*doc.CurrentSpectrumPicture(), firstSpectrum);

    // A notch away from the user is the frame before; the first and last frames stop it.
    QWidget* pImageView = dynamic_cast<QWidget*>(FindImageView(doc));
    ASSERT_NE(pImageView, nullptr);
    const auto wheel = [pImageView](int nDelta) {
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, nDelta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(pImageView, &event);
    };
    wheel(120);
    EXPECT_EQ(doc.m_nShownFrame, 1u);
    wheel(360);
    EXPECT_EQ(doc.m_nShownFrame, 0u);
    EXPECT_EQ(*doc.CurrentSpectrumPicture(), firstSpectrum);
    QTest::keyClick(g_pMainFrame, Qt::Key_PageUp);
    EXPECT_EQ(doc.m_nShownFrame, 0u);

    // The spin box counts from 1; a working step follows the frame shown.
    LowPassAndBrush(doc);
    control.SpinBox()->setValue(6);
    EXPECT_EQ(doc.m_nShownFrame, 5u);
    ASSERT_NE(doc.m_pWorkStep, nullptr);
    EXPECT_EQ(doc.m_vWorkEdits.size(), 2u);

    ASSERT_TRUE(app.OpenDocumentFile(Path("ct_1.dcm")));
    control.Sync();
    EXPECT_TRUE(control.isHidden());
}

// A file whose frames and their history would pass the memory budget is refused from its
// header, with the file and the reason, and the image shown stays.
TEST_F(FremoraFramesTest, FramesOverTheMemoryBudgetAreRefusedBeforeReading)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    ASSERT_TRUE(app.OpenDocumentFile(Path("ct_1.dcm")));
    // One byte short of what the frames and their history take: refused from the header.
    CDicomHeader header;
    ASSERT_TRUE(header.ProbeFile(Path("ct.dcm")));
    const std::uint64_t need = CFremoraDoc::FramesMemory(header);
    ASSERT_GT(need, 2u * kFrames * kRows * kColumns * 2u);
    doc.m_nMemoryBudget = need - 1;
    EXPECT_FALSE(app.OpenDocumentFile(Path("ct.dcm")));
    // What it needs, rounded up, and the budget, rounded down: a byte over reads as more.
    ASSERT_LT(need, std::uint64_t{1} << 20);
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The file is too large to open\n") + Path("ct.dcm")
                          + QStringLiteral(": reading it would need %1 KiB, more than the program may use: the budget "
                                           "is %2 KiB (half of the physical memory)")
                                .arg((need + 1023) / 1024)
                                .arg((need - 1) / 1024)});
    EXPECT_FALSE(doc.IsMultiFrame());
    EXPECT_EQ(doc.GetTitle(), QStringLiteral("ct_1.dcm"));
    doc.m_nMemoryBudget = need;
    EXPECT_TRUE(app.OpenDocumentFile(Path("ct.dcm")));
    EXPECT_TRUE(doc.IsMultiFrame());
}

// The saved file holds every frame as the peers read it, with its functional groups, and says
// DERIVED in Image Type and every Frame Type.
TEST_F(FremoraFramesTest, TheSavedFileHoldsEveryFrameAndItsFunctionalGroups)
{
    if (!HaveTool("dcmdump"))
        GTEST_SKIP() << "dcmdump (dcmtk) is missing";
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    LowPassAndBrush(doc);
    ASSERT_TRUE(doc.CreateFinalFramesShown());
    ASSERT_TRUE(doc.OnSaveDocument(Path("out.dcm")));
    const std::string dump = RunCommand("dcmdump +P 0028,0008 +P 0008,9007 +P 0028,1050 +P 0008,0008 "
                                        + ShellQuote(Path("out.dcm").toStdString()))
                                 .output;
    EXPECT_NE(dump.find("[6]"), std::string::npos) << dump;
    std::size_t nDerived = 0;
    for (std::size_t at = dump.find("[DERIVED\\PRIMARY\\AXIAL\\NONE]"); at != std::string::npos;
         at = dump.find("[DERIVED\\PRIMARY\\AXIAL\\NONE]", at + 1))
        ++nDerived;
    EXPECT_EQ(nDerived, std::size_t(kFrames) + 1) << dump; // Image Type and each Frame Type
    EXPECT_NE(dump.find("[90.0]"), std::string::npos) << "a per-frame window went: " << dump;
    const PeerRun read = RunCommand(
        PythonCommand("-c "
                      + ShellQuote("import sys, pydicom; d = pydicom.dcmread(sys.argv[1]); "
                                   "print(d.pixel_array.shape, len(d.PerFrameFunctionalGroupsSequence))")
                      + " " + ShellQuote(Path("out.dcm").toStdString()) + " 2>&1"));
    EXPECT_EQ(read.output, "(6, 40, 48) 6\n");
    // GDCM reads every frame, and dciodvfy finds no error the source does not have.
    const PeerRun peers = RunCommand(
        TestScriptCommand("app/multiframe_cases.py", "check " + ShellQuote(Path("out.dcm").toStdString()) + " 6 "
                                                         + ShellQuote(Path("ct.dcm").toStdString()) + " 2>&1"));
    if (peers.status == 77)
        GTEST_SKIP() << peers.output;
    EXPECT_TRUE(peers.Ok() && peers.output.empty()) << peers.output;
}

// A window the user sets on a frame stays with that frame when the user steps away and back,
// through Create Final Image, undo and redo; the other frames keep their own.
TEST_F(FremoraFramesTest, AWindowSetOnAFrameStaysWithThatFrame)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    const auto window = [&doc] {
        return std::pair(doc.m_pImage->Header()->WindowCenter(), doc.m_pImage->Header()->WindowWidth());
    };
    ASSERT_TRUE(doc.GoToFrame(2));
    doc.SetWindowLevel(1500, 123);
    const QImage picture = *doc.CurrentPicture();
    EXPECT_EQ(window(), std::pair(1500, 123));
    ASSERT_TRUE(doc.GoToFrame(3));
    EXPECT_EQ(window(), std::pair(1064 + 3 * 9, 400)) << "another frame takes the window set on frame 3";
    ASSERT_TRUE(doc.GoToFrame(2));
    EXPECT_EQ(window(), std::pair(1500, 123));
    EXPECT_EQ(*doc.CurrentPicture(), picture);
    ASSERT_TRUE(doc.GoToFrame(0));
    EXPECT_EQ(window(), std::pair(1064, 400));

    LowPassAndBrush(doc);
    ASSERT_TRUE(doc.CreateFinalFramesShown());
    for (const int nCommand : {0, kEditUndo, kEditRedo}) {
        SCOPED_TRACE(nCommand);
        if (nCommand != 0)
            app.Router()->Execute(nCommand);
        ASSERT_TRUE(doc.GoToFrame(2));
        EXPECT_EQ(window(), std::pair(1500, 123));
        ASSERT_TRUE(doc.GoToFrame(4));
        EXPECT_EQ(window(), std::pair(1064 + 4 * 9, 400));
    }
    EXPECT_EQ(doc.HistoryStep(), 1u);
}

// The original beside the processed image stays the shown frame as opened, through its own
// window or the user's, after Create Final Image, Undo and Redo: the picture the view paints in
// the "Original Image" pane, and the values the cursor reads there.
TEST_F(FremoraFramesTest, TheOriginalPaneShowsTheFrameAsOpenedAtEveryStep)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    CCommandRouter& router = *app.Router();
    auto* pView = dynamic_cast<CImageView*>(FindImageView(doc));
    ASSERT_NE(pView, nullptr);
    pView->resize(300, 300);
    pView->SetDisplayMode(DISPLAY_ORIGINAL);
    const auto painted = [pView] { return pView->grab().toImage(); };
    const QPoint points[] = {{0, 0}, {kColumns / 2, kRows / 2}, {kColumns - 1, kRows - 1}, {7, 31}};
    const auto values = [&doc, &points](bool bProcessed) {
        QStringList texts;
        for (const QPoint& pt : points)
            texts << CursorValueText(doc, bProcessed, pt.x(), pt.y());
        return texts.join(QStringLiteral("; ")).toStdString();
    };
    struct Opened
    {
        QImage picture;
        QImage view;
        std::string values;
    };
    const int frames[] = {0, 2, 5};
    // A user window on frame 2 is part of how it is seen as opened.
    ASSERT_TRUE(doc.GoToFrame(2));
    doc.SetWindowLevel(1100, 150);
    std::vector<Opened> opened;
    for (const int n : frames) {
        ASSERT_TRUE(doc.GoToFrame(std::uint32_t(n)));
        ASSERT_NE(doc.OriginalPicture(), nullptr);
        opened.push_back({*doc.OriginalPicture(), painted(), values(false)});
        EXPECT_EQ(opened.back().picture, *doc.m_pBitmap) << "a single step's original is the opened bitmap";
    }
    EXPECT_NE(opened[0].picture, opened[1].picture) << "the frames must differ for the test to see a mix-up";

    LowPassAndBrush(doc);
    ASSERT_TRUE(doc.CreateFinalFramesShown());
    const auto expectOpened = [&](const char* when) {
        for (std::size_t i = 0; i < std::size(frames); ++i) {
            SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(frames[i]));
            ASSERT_TRUE(doc.GoToFrame(std::uint32_t(frames[i])));
            ASSERT_NE(doc.OriginalPicture(), nullptr);
            EXPECT_TRUE(*doc.OriginalPicture() == opened[i].picture) << "the original pane shows another picture";
            EXPECT_TRUE(painted() == opened[i].view) << "the view paints another original";
            EXPECT_EQ(values(false), opened[i].values);
            if (doc.HistoryStep() == 0)
                continue;
            // The processed side shows the filtered frame.
            ASSERT_NE(doc.CurrentPicture(), nullptr);
            EXPECT_FALSE(*doc.CurrentPicture() == opened[i].picture) << "the processed pane shows the original";
            EXPECT_NE(values(true), opened[i].values);
        }
    };
    expectOpened("after Create Final Image");
    router.Execute(kEditUndo);
    ASSERT_EQ(doc.HistoryStep(), 0u);
    expectOpened("after Undo");
    router.Execute(kEditRedo);
    ASSERT_EQ(doc.HistoryStep(), 1u);
    expectOpened("after Redo");

    // A window set on a frame of the filtered image shows on its original too, as it does on
    // the opened image.
    ASSERT_TRUE(doc.GoToFrame(3));
    const QImage before = *doc.OriginalPicture();
    doc.SetWindowLevel(1000, 80);
    ASSERT_NE(doc.OriginalPicture(), nullptr);
    const QImage windowed = *doc.OriginalPicture();
    EXPECT_NE(windowed, before);
    router.Execute(kEditUndo);
    ASSERT_EQ(doc.HistoryStep(), 0u);
    ASSERT_EQ(doc.m_nShownFrame, 3u);
    EXPECT_EQ(*doc.OriginalPicture(), windowed);
    EXPECT_EQ(*doc.m_pBitmap, windowed);
}

// Colour frames go the same way: each frame of an RGB cine saved as that frame alone gives.
TEST_F(FremoraFramesTest, ColourFramesAreFilteredAsTheirOwnFile)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = *app.Document();
    doc.m_pProgressParent = nullptr;
    const auto filter = [&doc] {
        doc.m_nCutOff = 30;
        doc.m_b1DFilter = false;
        doc.BuildFilterMasks(FILTER_LOW_PASS);
        ASSERT_TRUE(doc.ApplyFilter(true, false, true));
        ASSERT_TRUE(doc.EraseDiscGreen(doc.m_nWidth / 2 + 1, doc.m_nHeight / 2, 1));
    };
    ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path("one.dcm"), DicomKind::Rgb, 20, 10)));
    filter();
    ASSERT_TRUE(doc.CreateFinalImage());
    ASSERT_TRUE(doc.OnSaveDocument(Path("one_out.dcm")));

    ASSERT_TRUE(app.OpenDocumentFile(WriteDicom(Path("cine.dcm"), DicomKind::Rgb, 20, 10, 3)));
    ASSERT_TRUE(doc.IsMultiFrame());
    doc.m_pProgressParent = nullptr;
    filter();
    ASSERT_TRUE(doc.CreateFinalFramesShown());
    ASSERT_TRUE(doc.GoToFrame(1));
    ASSERT_TRUE(doc.OnSaveDocument(Path("cine_out.dcm")));
    const auto alone = FrameSamples(Path("one_out.dcm"));
    const auto frames = FrameSamples(Path("cine_out.dcm"));
    ASSERT_EQ(alone.size(), 1u);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& frame : frames)
        EXPECT_EQ(frame, alone[0]);
    EXPECT_NE(alone[0], FrameSamples(Path("one.dcm"))[0]);
    // The frame shown from the filtered image is what was saved.
    app.Router()->Execute(kEditUndo);
    app.Router()->Execute(kEditRedo);
    EXPECT_EQ(doc.HistoryStep(), 1u);
    EXPECT_FALSE(doc.CurrentImageRGB().isNull());
}

namespace {

/// The compressed and colour multi-frame kinds, each with every frame alone beside it.
class FremoraCodedFramesTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        const PeerRun made = RunCommand(TestScriptCommand(
            "app/multiframe_cases.py", "kinds " + ShellQuote(m_filesDir.path().toStdString()) + " 2>&1"));
        if (made.status == 77 || !made.Ok())
            GTEST_SKIP() << "the coded multi-frame files cannot be made: " << made.output;
    }

    /// Opens NAME.dcm (frames true) or NAME_i.dcm; the progress stays off the screen.
    CFremoraDoc& Open(CFremoraApp& app, const QString& name, int i = 0)
    {
        CFremoraDoc& doc = *app.Document();
        const QString file = i == 0 ? name + QStringLiteral(".dcm") : QStringLiteral("%1_%2.dcm").arg(name).arg(i);
        EXPECT_TRUE(app.OpenDocumentFile(Path(file))) << m_desktop.m_listMessages.join(u'|').toStdString();
        doc.m_pProgressParent = nullptr;
        return doc;
    }

    /// The peers' problems with a saved file of n frames; empty when they read every frame.
    std::string PeerProblems(const QString& file, int n)
    {
        const PeerRun run = RunCommand(
            TestScriptCommand("app/multiframe_cases.py",
                              "check " + ShellQuote(Path(file).toStdString()) + " " + std::to_string(n) + " 2>&1"));
        return run.status == 77 ? std::string()
               : run.Ok()       ? run.output
                                : "status " + std::to_string(run.status) + run.output;
    }
};

/// A low-pass on every channel and a dab on the first, on a gray or colour image.
void LowPassAndDab(CFremoraDoc& doc)
{
    doc.m_nCutOff = 25;
    doc.m_b1DFilter = false;
    doc.BuildFilterMasks(FILTER_LOW_PASS);
    ASSERT_TRUE(doc.ApplyFilter(true, true, true));
    const bool bColour = doc.CurrentStep() && doc.CurrentStep()->bColor;
    const std::size_t x = doc.m_nWidth / 2 + 2, y = doc.m_nHeight / 2 + 1;
    ASSERT_TRUE(bColour ? doc.EraseDiscRed(x, y, 1) : doc.EraseDiscGray(x, y, 1));
}

} // namespace

// Coded multi-frame files open at frame 1 of N, step frames, and each frame of the saved file
// equals that frame run alone as a one-frame file coded by the same tool; the peers read N frames.
TEST_F(FremoraCodedFramesTest, CodedFramesAreFilteredAsTheirOwnFiles)
{
    CFremoraApp& app = Start();
    CFrameControl& control = *g_pMainFrame->FrameControl();
    const struct
    {
        const char* name;
        int frames;
        bool lossless;
    } kinds[] = {{"cine_rgb", 30, true}, {"cine_jpeg", 30, false}, {"xa_rle", 8, true}, {"rgb_rle", 2, true},
                 {"nm16", 10, true},     {"jls16", 4, true},       {"j2k16", 3, true}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString name = QString::fromLatin1(kind.name);
        CFremoraDoc& doc = Open(app, name);
        ASSERT_TRUE(doc.IsMultiFrame());
        ASSERT_EQ(doc.m_nFrames, std::uint32_t(kind.frames));
        control.Sync();
        EXPECT_EQ(control.Text(), QStringLiteral("Frame 1 of %1").arg(kind.frames));
        ASSERT_TRUE(doc.StepFrame(2));
        const int nShown = std::min(3, kind.frames);
        control.Sync();
        EXPECT_EQ(control.Text(), QStringLiteral("Frame %1 of %2").arg(nShown).arg(kind.frames));
        LowPassAndDab(doc);
        ASSERT_TRUE(doc.CreateFinalFramesShown());
        const QString out = name + QStringLiteral("_out.dcm");
        ASSERT_TRUE(doc.OnSaveDocument(Path(out)));
        const auto frames = FrameSamples(Path(out));
        ASSERT_EQ(frames.size(), std::size_t(kind.frames));
        EXPECT_EQ(PeerProblems(out, kind.frames), "");

        for (int i = 1; i <= kind.frames; ++i) {
            SCOPED_TRACE(i);
            CFremoraDoc& single = Open(app, name, i);
            ASSERT_FALSE(single.IsMultiFrame());
            LowPassAndDab(single);
            ASSERT_TRUE(single.CreateFinalImage());
            const QString alone = QStringLiteral("%1_out_%2.dcm").arg(name).arg(i);
            ASSERT_TRUE(single.OnSaveDocument(Path(alone)));
            const auto one = FrameSamples(Path(alone));
            ASSERT_EQ(one.size(), 1u);
            EXPECT_EQ(one[0], frames[std::size_t(i - 1)]) << "frame " << i << " differs from the frame alone";
        }

        // A step that changes nothing gives every frame of a lossless file back.
        if (!kind.lossless)
            continue;
        CFremoraDoc& again = Open(app, name);
        ASSERT_TRUE(again.PrepareWorkStep());
        ASSERT_TRUE(again.CreateFinalFramesShown());
        const QString same = name + QStringLiteral("_same.dcm");
        ASSERT_TRUE(again.OnSaveDocument(Path(same)));
        EXPECT_EQ(FrameSamples(Path(same)), FrameSamples(Path(name + QStringLiteral(".dcm"))));
    }
}

// Converting a colour multi-frame image to YBR converts every frame as one step of the history:
// undo and redo move it whole, the other frames show it, and each saved frame equals that frame
// converted and filtered alone.
TEST_F(FremoraCodedFramesTest, ColourConversionTakesEveryFrameAsOneStep)
{
    CFremoraApp& app = Start();
    CCommandRouter& router = *app.Router();
    const struct
    {
        const char* name;
        int frames;
    } kinds[] = {{"cine_rgb", 30}, {"rgb_rle", 2}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString name = QString::fromLatin1(kind.name);
        CFremoraDoc& doc = Open(app, name);
        ASSERT_TRUE(doc.IsMultiFrame());
        ASSERT_TRUE(doc.GoToFrame(1));
        ASSERT_TRUE(Enabled(doc, kEditRGBToYBR));
        EXPECT_FALSE(Enabled(doc, kEditYBRToRGB));
        ASSERT_NE(doc.OriginalPicture(), nullptr);
        const QImage opened = *doc.OriginalPicture();
        const std::uint64_t committed = doc.StepsCommitted();
        router.Execute(kEditRGBToYBR);
        ASSERT_EQ(doc.HistoryStep(), 1u);
        ASSERT_NE(doc.OriginalPicture(), nullptr);
        EXPECT_TRUE(*doc.OriginalPicture() == opened) << "the original pane shows the converted frame";
        EXPECT_EQ(doc.StepsCommitted(), committed + 1);
        EXPECT_TRUE(doc.IsModified());
        ASSERT_TRUE(doc.GoToFrame(0));
        ASSERT_TRUE(doc.CurrentStep()->bYBR) << "another frame is not shown converted";
        EXPECT_FALSE(Enabled(doc, kEditRGBToYBR));
        EXPECT_TRUE(Enabled(doc, kEditYBRToRGB));
        const QImage shownRGB = doc.CurrentImageRGB();
        ASSERT_TRUE(doc.OnSaveDocument(Path(name + QStringLiteral("_ybr.dcm"))));

        LowPassAndDab(doc);
        ASSERT_TRUE(doc.CreateFinalFramesShown());
        EXPECT_TRUE(doc.CurrentStep()->bYBR);
        ASSERT_TRUE(doc.OnSaveDocument(Path(name + QStringLiteral("_ybr_out.dcm"))));
        router.Execute(kEditYBRToRGB);
        ASSERT_EQ(doc.HistoryStep(), 3u);
        EXPECT_FALSE(doc.CurrentStep()->bYBR);
        ASSERT_TRUE(doc.OnSaveDocument(Path(name + QStringLiteral("_back.dcm"))));

        // Undo to the source and redo to the conversion: whole images each time.
        for (int n = 0; n < 3; ++n)
            router.Execute(kEditUndo);
        ASSERT_EQ(doc.HistoryStep(), 0u);
        EXPECT_FALSE(doc.CurrentStep()->bYBR);
        EXPECT_TRUE(Enabled(doc, kEditRGBToYBR));
        router.Execute(kEditRedo);
        ASSERT_EQ(doc.HistoryStep(), 1u);
        EXPECT_TRUE(doc.CurrentStep()->bYBR);
        EXPECT_EQ(doc.CurrentImageRGB(), shownRGB);

        // Over the memory budget the conversion is refused with its message; the history and
        // its redo steps stay.
        router.Execute(kEditUndo);
        const std::uint64_t budget = doc.m_nMemoryBudget;
        doc.m_nMemoryBudget = 1;
        m_desktop.m_listMessages.clear();
        router.Execute(kEditRGBToYBR);
        doc.m_nMemoryBudget = budget;
        EXPECT_EQ(m_desktop.m_listMessages.size(), 1);
        EXPECT_EQ(doc.HistoryStep(), 0u);
        EXPECT_EQ(doc.HistorySize(), 4u);
        EXPECT_FALSE(doc.CurrentStep()->bYBR);

        const char* saved[] = {"_ybr", "_ybr_out", "_back"};
        std::vector<std::vector<std::vector<BYTE>>> whole;
        for (const char* suffix : saved) {
            whole.push_back(FrameSamples(Path(name + QLatin1String(suffix) + QStringLiteral(".dcm"))));
            ASSERT_EQ(whole.back().size(), std::size_t(kind.frames)) << suffix;
            EXPECT_EQ(PeerProblems(name + QLatin1String(suffix) + QStringLiteral(".dcm"), kind.frames), "") << suffix;
        }
        for (int i = 1; i <= kind.frames; ++i) {
            SCOPED_TRACE(i);
            CFremoraDoc& single = Open(app, name, i);
            const QString base = QStringLiteral("%1_alone_%2").arg(name).arg(i);
            router.Execute(kEditRGBToYBR);
            ASSERT_TRUE(single.OnSaveDocument(Path(base + QStringLiteral("_ybr.dcm"))));
            LowPassAndDab(single);
            ASSERT_TRUE(single.CreateFinalImage());
            ASSERT_TRUE(single.OnSaveDocument(Path(base + QStringLiteral("_ybr_out.dcm"))));
            router.Execute(kEditYBRToRGB);
            ASSERT_TRUE(single.OnSaveDocument(Path(base + QStringLiteral("_back.dcm"))));
            for (std::size_t s = 0; s < std::size(saved); ++s) {
                const auto alone = FrameSamples(Path(base + QLatin1String(saved[s]) + QStringLiteral(".dcm")));
                ASSERT_EQ(alone.size(), 1u) << saved[s];
                EXPECT_EQ(alone[0], whole[s][std::size_t(i - 1)]) << saved[s] << ": frame " << i << " differs";
            }
        }
        EXPECT_NE(whole[1][0], whole[0][0]) << "the filter changed nothing";
    }
}

// The status bar speaks for the picture under a mouse at rest and for the view in front: the
// value follows another frame, an undone step and a final image without the mouse moving, and
// the zoom shown is that of the tab in front, also when that tab zooms.
TEST_F(FremoraFramesTest, TheStatusBarFollowsThePictureUnderAMouseAtRest)
{
    CFremoraApp& app = Start();
    CFremoraDoc& doc = OpenFrames(app);
    g_pMainFrame->show();
    auto* pImage = static_cast<CImageView*>(FindImageView(doc));
    ASSERT_NE(pImage, nullptr);
    const int nPane = pImage->m_layout.PaneCount() - 1; // the processed image
    const RECT& rc = pImage->m_layout.Pane(nPane)->m_rcPane;
    const QPoint rest((rc.left + rc.right) / 2 + 3, (rc.top + rc.bottom) / 2 + 2);
    const auto hover = [pImage](QPoint pt) {
        QMouseEvent move(QEvent::MouseMove, pt, pImage->mapToGlobal(pt), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(pImage, &move);
    };
    // What a move to the same point would show now.
    const auto fresh = [&] {
        const QString shown = g_pMainFrame->m_strCursorValue;
        hover(rest + QPoint(1, 0));
        hover(rest);
        const QString moved = g_pMainFrame->m_strCursorValue;
        return std::pair(shown, moved);
    };
    hover(rest);
    const QString first = g_pMainFrame->m_strCursorValue;
    ASSERT_FALSE(first.isEmpty());

    CCommandRouter& router = *app.Router();
    struct Step
    {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"NextFrame",
         [&] {
             QApplication::setActiveWindow(g_pMainFrame);
             QTest::keyClick(g_pMainFrame, Qt::Key_PageDown);
             ASSERT_EQ(doc.m_nShownFrame, 1u);
         }},
        {"FinalImage",
         [&] {
             // Made on the spectrum's tab; the image's tab in front again shows its value.
             doc.GetTabView()->SetActiveTab(1);
             LowPassAndBrush(doc);
             router.Execute(kCreateFinalImage);
             doc.GetTabView()->SetActiveTab(0);
             ASSERT_EQ(doc.HistoryStep(), 1u);
         }},
        {"Undo", [&] { router.Execute(kEditUndo); }},
    };
    QString before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        const auto [shown, moved] = fresh();
        EXPECT_NE(moved, before) << "the step should change the value under the mouse";
        EXPECT_EQ(shown, moved);
        before = moved;
    }

    CFremoraView* pTabs = doc.GetTabView();
    ASSERT_NE(pTabs, nullptr);
    auto* pSpectrum = static_cast<CPaneView*>(pTabs->Page(1));
    pImage->SetZoom(0, 2.0, true);
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, 200);
    pTabs->SetActiveTab(1);
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, pSpectrum->m_nZoomPercent);
    router.Execute(kZoomIn);
    EXPECT_NE(pSpectrum->m_nZoomPercent, 100);
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, pSpectrum->m_nZoomPercent);
    pTabs->SetActiveTab(0);
    EXPECT_EQ(g_pMainFrame->m_nZoomPercent, 200);
}
