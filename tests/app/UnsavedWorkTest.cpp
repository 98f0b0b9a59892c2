// Steps that were never saved are not dropped unasked: opening another file, Revert, Exit and
// closing the window ask "Save changes to NAME?" exactly when work would be lost, and do only
// what the answer says.
#include "AppTestUtil.h"
#include "app/CCommandRouter.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"

#include <fstream>
#include <QDir>
#include <QFile>

using namespace cmd;

namespace {
using Answer = CDesktop::SaveAnswer;

/// A final image made from an unfiltered working step: one more step in the history.
void MakeStep(CFremoraDoc& doc)
{
    ASSERT_TRUE(doc.PrepareWorkStep());
    ASSERT_TRUE(doc.CreateFinalImage());
}

struct UnsavedCase
{
    const char* name;
    std::function<void(CFremoraDoc&, CCommandRouter&)> work;
    bool bAsks;
    friend void PrintTo(const UnsavedCase& c, std::ostream* os) { *os << c.name; }
};

// clang-format off
const UnsavedCase kUnsavedCases[] = {
    {"FreshOpen", [](CFremoraDoc&, CCommandRouter&) {}, false},
    {"AfterAStep", [](CFremoraDoc& doc, CCommandRouter&) { MakeStep(doc); }, true},
    {"AfterAColourConversion", [](CFremoraDoc&, CCommandRouter& router) { router.Execute(kEditRGBToYBR); }, true},
    {"AfterSave", [](CFremoraDoc& doc, CCommandRouter& router) {
         MakeStep(doc);
         router.Execute(kFileSave);
     }, false},
    // The undone step is still there for Redo: dropping it loses work.
    {"AfterUndoToStepZero", [](CFremoraDoc& doc, CCommandRouter& router) {
         MakeStep(doc);
         router.Execute(kEditUndo);
     }, true},
    // The image shown is no longer the one saved.
    {"AfterSaveThenUndo", [](CFremoraDoc& doc, CCommandRouter& router) {
         MakeStep(doc);
         router.Execute(kFileSave);
         router.Execute(kEditUndo);
     }, true},
    {"AfterSaveUndoRedo", [](CFremoraDoc& doc, CCommandRouter& router) {
         MakeStep(doc);
         router.Execute(kFileSave);
         router.Execute(kEditUndo);
         router.Execute(kEditRedo);
     }, false},
    // A step made after the save replaces the saved one, even at the same place in the history.
    {"NewStepWhereTheSavedOneWas", [](CFremoraDoc& doc, CCommandRouter& router) {
         MakeStep(doc);
         router.Execute(kFileSave);
         router.Execute(kEditUndo);
         MakeStep(doc);
     }, true},
    // Filters not yet made a final image are no step.
    {"WorkingStepOnly", [](CFremoraDoc& doc, CCommandRouter&) { ASSERT_TRUE(doc.PrepareWorkStep()); }, false},
};
// clang-format on

class UnsavedWorkTest : public AppTest, public ::testing::WithParamInterface<UnsavedCase>
{};
} // namespace

TEST_P(UnsavedWorkTest, AsksOnlyWhenWorkWouldBeLostAndCancelKeepsIt)
{
    const UnsavedCase& c = GetParam();
    CFremoraApp& app = Start({WriteColourImage(Path("a.png"), 24, 16)});
    CFremoraDoc& doc = *app.Document();
    c.work(doc, *app.Router());
    ASSERT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
    EXPECT_EQ(doc.IsModified(), c.bAsks);

    const Snapshot before(doc);
    m_desktop.m_saveAnswers = {Answer::Cancel};
    const bool bOpened = app.OpenDocumentFile(WriteColourImage(Path("b.png"), 8, 8));
    if (c.bAsks) {
        EXPECT_EQ(m_desktop.m_listQuestions.join(u'|').toStdString(), "Save changes to a.png?");
        EXPECT_FALSE(bOpened);
        EXPECT_EQ(Snapshot(doc), before);
        EXPECT_TRUE(doc.IsModified()) << "Cancel keeps the work unsaved";
    } else {
        EXPECT_TRUE(m_desktop.m_listQuestions.isEmpty());
        EXPECT_TRUE(bOpened);
        EXPECT_EQ(doc.GetTitle(), QStringLiteral("b.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(States, UnsavedWorkTest, ::testing::ValuesIn(kUnsavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way that drops the history asks; Cancel leaves everything, Discard goes on.
TEST_F(AppTest, EveryWayThatDropsTheHistoryAsks)
{
    const QString a = WriteColourImage(Path("a.png"), 24, 16);
    const QString b = WriteColourImage(Path("b.png"), 8, 8);
    CFremoraApp& app = Start({b});
    app.OpenDocumentFile(a); // b heads the recent files after a
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();

    struct Way
    {
        const char* name;
        std::function<void()> run;
        std::function<bool()> wentOn;
    };
    const auto opensB = [&] { return doc.GetTitle() == QStringLiteral("b.png"); };
    const Way ways[] = {
        {"File Open",
         [&] {
             m_desktop.m_openNames = {b};
             router.Execute(kFileOpen);
         },
         opensB},
        {"recent file", [&] { router.Execute(kFileMruFirst + 1); }, opensB},
        {"drop", [&] { DropOnFrame(b); }, opensB},
        {"Revert", [&] { router.Execute(kFileRevert); }, [&] { return doc.m_vSteps.size() == 1; }},
        {"Exit", [&] { router.Execute(kAppExit); }, [&] { return !g_pMainFrame->isVisible(); }},
        {"close box", [&] { g_pMainFrame->close(); }, [&] { return !g_pMainFrame->isVisible(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (doc.GetTitle() != QStringLiteral("a.png")) {
            ASSERT_TRUE(app.OpenDocumentFile(a));
        }
        g_pMainFrame->show();
        MakeStep(doc);
        MakeStep(doc);
        m_desktop.m_listQuestions.clear();

        const Snapshot before(doc);
        m_desktop.m_saveAnswers = {Answer::Cancel};
        way.run();
        EXPECT_EQ(m_desktop.m_listQuestions.join(u'|').toStdString(), "Save changes to a.png?");
        EXPECT_EQ(Snapshot(doc), before);
        EXPECT_TRUE(g_pMainFrame->isVisible());
        EXPECT_FALSE(way.wentOn());

        m_desktop.m_saveAnswers = {Answer::Discard};
        way.run();
        EXPECT_EQ(m_desktop.m_listQuestions.size(), 2);
        EXPECT_TRUE(way.wentOn());
    }
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'\n').toStdString();
}

// File > Open checks the chosen file before it asks: a file that does not open gets its message
// and no question; Cancel on the question changes nothing, not even the tab shown.
TEST_F(AppTest, OpenChecksTheFileFirstAndCancelChangesNothing)
{
    CFremoraApp& app = Start({WriteColourImage(Path("a.png"), 24, 16)});
    CFremoraDoc& doc = *app.Document();
    CCommandRouter& router = *app.Router();
    MakeStep(doc);
    router.Execute(kViewPowerSpectrumWindow);
    ASSERT_EQ(doc.GetTabView()->m_nActiveTab, 1);
    const Snapshot before(doc);

    const QString unreadable = Path("unreadable.dcm");
    std::ofstream(unreadable.toStdString()) << "no image";
    m_desktop.m_openNames = {unreadable};
    m_desktop.m_saveAnswers = {Answer::Discard};
    router.Execute(kFileOpen);
    EXPECT_TRUE(m_desktop.m_listQuestions.isEmpty());
    EXPECT_EQ(m_desktop.m_listMessages.join(u'|'),
              QStringLiteral("The file is not readable\n") + unreadable
                  + QStringLiteral(": it is no DICOM file and no picture of a format the program reads"));
    EXPECT_EQ(Snapshot(doc), before);
    EXPECT_EQ(doc.GetTabView()->m_nActiveTab, 1);

    m_desktop.m_listMessages.clear();
    m_desktop.m_openNames = {WriteColourImage(Path("b.png"), 8, 8)};
    m_desktop.m_saveAnswers = {Answer::Cancel};
    router.Execute(kFileOpen);
    EXPECT_EQ(m_desktop.m_listQuestions.join(u'|').toStdString(), "Save changes to a.png?");
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());
    EXPECT_EQ(Snapshot(doc), before);
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetTabView()->m_nActiveTab, 1);
}

// Save saves as File > Save would, and the program goes on only when the file was written.
TEST_F(AppTest, SaveAnswerGoesOnOnlyOnceSaved)
{
    const QString a = WriteColourImage(Path("a.png"), 24, 16);
    const QString b = WriteColourImage(Path("b.png"), 8, 8);
    CFremoraApp& app = Start({a});
    CFremoraDoc& doc = *app.Document();
    MakeStep(doc);
    doc.m_vSteps[1]->pResultBitmap->fill(Qt::red); // so the saved file shows whose image it holds

    // The file has become a folder: the save fails, says so, and a.png stays open.
    QFile::rename(a, Path("a.old"));
    ASSERT_TRUE(QDir().mkdir(a));
    const Snapshot before(doc);
    m_desktop.m_saveAnswers = {Answer::Save};
    EXPECT_FALSE(app.OpenDocumentFile(b));
    EXPECT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_EQ(Snapshot(doc), before);
    EXPECT_TRUE(doc.IsModified());

    ASSERT_TRUE(QDir().rmdir(a));
    m_desktop.m_saveAnswers = {Answer::Save};
    EXPECT_TRUE(app.OpenDocumentFile(b));
    EXPECT_EQ(m_desktop.m_listQuestions.size(), 2);
    EXPECT_EQ(doc.GetTitle(), QStringLiteral("b.png"));
    EXPECT_EQ(QImage(a).pixel(3, 3), qRgb(255, 0, 0)) << "the processed image was saved";
}
