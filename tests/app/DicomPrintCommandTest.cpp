// DICOM Print and the printers' Echo against the DCMTK servers and a scripted printer on
// 127.0.0.1, through the program's commands with scripted dialog answers.
#include "AllocationFaults.h"
#include "AppTestUtil.h"
#include "NetServiceTestUtil.h"
#include "PrintScript.h"
#include "ScriptedPeer.h"
#include "app/CCommandRouter.h"
#include "app/CDlgDICOMPrint.h"
#include "app/CDlgDICOMPrinterSetup.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraDoc.h"
#include "app/CFremoraView.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "netprint/MCPrintSCU.h"
#include "pixel/image/MCImage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef FREMORA_HAVE_XCB
#include <xcb/xcb.h>
#endif

using namespace std::chrono_literals;

namespace {
class DicomPrintCommandTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(m_data.isValid());
        SetLogFolder(m_data.path() + QStringLiteral("/logs"));
        MCNetEnvironment& env = NetEnvironment();
        env.limits.echoReceive = 5s;
        env.limits.echoOverall = 10s;
        env.limits.printReceive = 20s;
        env.limits.printOverall = 20s;
        env.limits.printAction = 20s;
    }
    void TearDown() override
    {
        m_server.Stop();
        ResetNetEnvironment();
        SetLogFolder(QString());
        AppTest::TearDown();
    }

    void SetPrinter(const QString& strTitle, int nPort)
    {
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
        settings.setValue(QStringLiteral("Network/Server1"),
                          QStringLiteral("/%1 /127.0.0.1 /%2").arg(strTitle).arg(nPort));
        settings.sync();
    }

    /// The print server with its own database folder and a free port.
    void StartPrintServer()
    {
        m_strDatabase = m_data.path() + QStringLiteral("/db");
        ASSERT_TRUE(QDir().mkpath(m_strDatabase));
        m_nPort = FindFreePort();
        const QString config = m_data.path() + QStringLiteral("/print.cfg");
        ASSERT_TRUE(WritePrintServerConfig(config, m_strDatabase, m_nPort));
        ASSERT_TRUE(m_server.Start({"dcmprscp", "-c", config.toStdString()}, m_nPort));
        SetPrinter(QStringLiteral("TESTPRN"), m_nPort);
    }

    /// A printer that answers the one-film session of a print with two image boxes a film, each
    /// answer after pause; the request of step nStalled (of printscript::OneFilm) goes unanswered.
    void PlayPrinter(ScriptedPeer& peer, std::chrono::milliseconds pause, std::size_t nStalled = SIZE_MAX)
    {
        using namespace printscript;
        const std::vector<Step> steps = OneFilm();
        const std::vector<Bytes> responses = Responses(steps, 1);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
                peer.ReadPdu();
            if (i == nStalled)
                return;
            peer.Pause(pause).Send(responses[i]);
        }
    }
    /// Prints on the printer with two image boxes a film, as PlayPrinter scripts it.
    void AnswerPrintDialogForPlayedPrinter()
    {
        m_desktop.m_onDialog = [](QDialog& dlg) {
            auto& print = dynamic_cast<CDlgDICOMPrint&>(dlg);
            print.m_ctlImageDisplayFormat.setCurrentIndex(1);
            print.m_ctlPrint.click();
            return print.result();
        };
    }
    /// Runs command while onTick runs every 20 ms on this thread; returns the command's result.
    static bool RunWatched(const std::function<bool()>& command, const std::function<void()>& onTick)
    {
        QTimer timer;
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, onTick);
        timer.start();
        const bool result = command();
        timer.stop();
        return result;
    }
    /// The n of "HEADLINE: step n of m"; 0 for another text.
    static int StepOf(const QString& strLabel)
    {
        const QRegularExpression step(QStringLiteral(": step (\\d+) of \\d+$"));
        const QRegularExpressionMatch match = step.match(strLabel);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }
    /// The step the running progress dialog shows; 0 when none shows one.
    static int ShownStep()
    {
        const CDlgNetProgress* pProgress = CDlgNetProgress::Running();
        return pProgress && pProgress->isVisible() ? StepOf(pProgress->m_ctlText.text()) : 0;
    }

    /// What the print server stored, read by an independent reader.
    QJsonObject Stored() const { return ReadPrintStore(m_strDatabase); }

    /// Answers the print dialog: Print with the colour mode, or Cancel.
    void AnswerPrintDialog(bool bPrint, int nColorMode = 0)
    {
        m_desktop.m_onDialog = [=, this](QDialog& dlg) {
            auto& print = dynamic_cast<CDlgDICOMPrint&>(dlg);
            print.m_ctlColorMode.setCurrentIndex(nColorMode);
            if (bPrint)
                print.m_ctlPrint.click();
            else
                print.m_ctlCancel.click();
            return print.result();
        };
    }

    QTemporaryDir m_data;
    PeerProcess m_server;
    QString m_strDatabase;
    int m_nPort = 0;
};

// The film holds the gray levels the window shows: the frame through its window in 8 bits, a
// MONOCHROME1 frame's levels inverted as on the screen (sent as MONOCHROME2).
TEST_F(DicomPrintCommandTest, PrintsTheCurrentImageAsEightBitGray)
{
    StartPrintServer();
    const std::pair<const char*, DicomKind> kinds[] = {{"MONOCHROME2", DicomKind::Signed16},
                                                       {"MONOCHROME1", DicomKind::Monochrome1}};
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        m_pApp.reset();
        m_desktop.m_listMessages.clear();
        m_desktop.m_listDialogs.clear();
        CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("%1.dcm").arg(name)), kind, 40, 24)});
        AnswerPrintDialog(true);

        // What the window does while the printer is awaited: WindowStaysAliveWhileThePrinterPrints.
        ASSERT_TRUE(app.Router()->Query(cmd::kFileDicomPrint).m_bEnabled);
        EXPECT_TRUE(app.Router()->Execute(cmd::kFileDicomPrint));

        EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
        EXPECT_EQ(m_desktop.m_listDialogs, QStringList{" DICOM Print"});
        EXPECT_FALSE(IsDicomPrintRunning());
        EXPECT_EQ(m_desktop.m_nWaitDepth, 0);

        // The server holds the gray levels of the picture the window shows.
        const QImage shown = app.Document()->CurrentImageShown();
        ASSERT_EQ(shown.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(shown.size(), QSize(40, 24));
        QByteArray pixels;
        for (int y = 0; y < 24; ++y)
            pixels += QByteArray(reinterpret_cast<const char*>(shown.constScanLine(y)), 40);
        const QJsonObject images = Stored()[QStringLiteral("images")].toObject();
        QStringList md5s;
        for (const QJsonValue& image : images) {
            EXPECT_EQ(image.toObject()[QStringLiteral("rows")].toInt(), 24);
            EXPECT_EQ(image.toObject()[QStringLiteral("columns")].toInt(), 40);
            md5s += image.toObject()[QStringLiteral("md5")].toString();
        }
        EXPECT_TRUE(
            md5s.contains(QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Md5).toHex())))
            << md5s.join(u' ').toStdString();

        // The command is available again once the print is over.
        EXPECT_TRUE(app.Router()->Query(cmd::kFileDicomPrint).m_bEnabled);
        EXPECT_TRUE(app.Router()->Query(cmd::kDicomPrinterSetup).m_bEnabled);
    }
}

TEST_F(DicomPrintCommandTest, WindowRepaintsAndDropsInputWhileThePrinterPrints)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    CMainFrame* pFrame = app.MainFrame();
    pFrame->show();
    // A printer that takes 250 ms over every answer.
    ScriptedPeer peer;
    PlayPrinter(peer, 250ms);
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();

    QStringList labels;
    int nTicks = 0, nPaints = 0;
    bool bActed = false, bClosed = true;
    QImage grabbed;
    struct PaintCounter : QObject
    {
        int* pnPaints;
        explicit PaintCounter(int* p) : pnPaints(p) {}
        bool eventFilter(QObject*, QEvent* pEvent) override
        {
            if (pEvent->type() == QEvent::Paint)
                ++*pnPaints;
            return false;
        }
    } counter(&nPaints);
    const auto onTick = [&] {
        ++nTicks;
        if (ShownStep() == 0)
            return;
        const QString label = CDlgNetProgress::Running()->m_ctlText.text();
        if (labels.isEmpty() || labels.back() != label)
            labels.append(label);
        if (bActed || ShownStep() < 3)
            return;
        // Waiting for the printer: the window resizes and repaints, and every kind of input to
        // it goes nowhere.
        bActed = true;
        pFrame->TabView()->installEventFilter(&counter);
        pFrame->resize(700, 500);
        grabbed = pFrame->grab().toImage();
        QMenuBar* pBar = pFrame->menuBar();
        QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->actionGeometry(pBar->actions().front()).center());
        QTest::mouseClick(pFrame->ToolBar()->widgetForAction(app.Router()->Action(cmd::kFileDicomPrint)),
                          Qt::LeftButton);
        QTest::keyClick(pFrame, Qt::Key_C, Qt::ControlModifier); // Copy
        bClosed = pFrame->close();                               // asked, and answered No
    };
    const auto start = std::chrono::steady_clock::now();
    const bool bDone = RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); }, onTick);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    QTest::qWait(300); // time for anything held back to come out
    pFrame->TabView()->removeEventFilter(&counter);

    EXPECT_TRUE(bDone);
    EXPECT_TRUE(bActed);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    // The UI thread ran throughout, not only while the print action was awaited.
    EXPECT_GE(nTicks, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100);
    EXPECT_GT(nPaints, 0);
    EXPECT_EQ(grabbed.size(), QSize(700, 500));
    EXPECT_EQ(pFrame->size(), QSize(700, 500));
    // The progress went through the steps in order.
    ASSERT_GE(labels.size(), 5) << labels.join(u'|').toStdString();
    std::vector<int> steps;
    for (const QString& label : labels) {
        EXPECT_TRUE(label.startsWith(QStringLiteral("Printing on PRINTER: step "))
                    && label.endsWith(QStringLiteral(" of 10")))
            << label.toStdString();
        steps.push_back(StepOf(label));
    }
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << labels.join(u'|').toStdString();
    EXPECT_EQ(labels.back(), QStringLiteral("Printing on PRINTER: step 10 of 10"));
    // No menu opened, no second print dialog, no copy, no close: not then, nor afterwards.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(m_desktop.m_listDialogs, QStringList{" DICOM Print"});
    EXPECT_TRUE(m_desktop.m_clipboard.isNull());
    EXPECT_EQ(m_desktop.m_listQuestions.size(), 1);
    EXPECT_FALSE(bClosed);
    EXPECT_TRUE(pFrame->isVisible());
    EXPECT_EQ(CDlgNetProgress::Running(), nullptr);
    EXPECT_FALSE(IsDicomPrintRunning());
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_TRUE(peer.ScriptOk());
}

TEST_F(DicomPrintCommandTest, CancelAbortsThePrintWithinASecond)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    ScriptedPeer peer;
    PlayPrinter(peer, 0ms, 4); // the image box is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();

    std::chrono::steady_clock::time_point cancelled{};
    int nWaits = 0;
    RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); },
               [&] {
                   // A few ticks into the wait for the image box's answer.
                   if (ShownStep() != 6 || ++nWaits != 10)
                       return;
                   cancelled = std::chrono::steady_clock::now();
                   QTest::mouseClick(&CDlgNetProgress::Running()->m_ctlCancel, Qt::LeftButton);
               });
    ASSERT_NE(cancelled, std::chrono::steady_clock::time_point{});
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_FALSE(IsDicomPrintRunning());
    EXPECT_TRUE(peer.WaitDone(5s));
    std::vector<int> expected = printscript::Types(printscript::OneFilm(), 5);
    expected.push_back(7); // the association is aborted
    EXPECT_EQ(peer.ReceivedTypes(), expected);
    EXPECT_TRUE(app.Router()->Query(cmd::kFileDicomPrint).m_bEnabled);
}

class DicomPrintCloseTest : public DicomPrintCommandTest, public ::testing::WithParamInterface<bool>
{};

TEST_P(DicomPrintCloseTest, ClosingTheWindowAsksWhetherToCancel)
{
    const bool bCancel = GetParam();
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    CMainFrame* pFrame = app.MainFrame();
    pFrame->show();
    ScriptedPeer peer;
    PlayPrinter(peer, 300ms); // long enough for a loaded machine to see step 6
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();
    m_desktop.m_bAnswerYes = bCancel;

    bool bClosedAtOnce = true;
    std::chrono::steady_clock::time_point asked{};
    const bool bDone = RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); },
                                  [&] {
                                      if (ShownStep() != 6 || asked != std::chrono::steady_clock::time_point{})
                                          return;
                                      asked = std::chrono::steady_clock::now();
                                      bClosedAtOnce = pFrame->close();
                                  });
    EXPECT_TRUE(bDone);
    EXPECT_FALSE(bClosedAtOnce); // the print must end first
    EXPECT_EQ(m_desktop.m_listQuestions, QStringList{"The image is being printed on PRINTER. Cancel the print?"});
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_TRUE(peer.WaitDone(5s));
    QTest::qWait(100);
    if (bCancel) {
        // Cancelled at once, and the window closed once the print had ended: with no window
        // left, the program ends.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
        EXPECT_EQ(peer.ReceivedTypes().back(), 7);
        EXPECT_FALSE(pFrame->isVisible());
        for (const QWidget* pWidget : QApplication::topLevelWidgets())
            EXPECT_FALSE(pWidget->isVisible()) << pWidget->metaObject()->className();
    } else {
        EXPECT_TRUE(peer.ScriptOk()); // printed to the end
        EXPECT_TRUE(pFrame->isVisible());
    }
    EXPECT_FALSE(IsDicomPrintRunning());
}

INSTANTIATE_TEST_SUITE_P(Answers, DicomPrintCloseTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Yes" : "No"); });

TEST_F(DicomPrintCommandTest, CloseQuestionGoesWhenThePrintEndsAndTheWindowCloses)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    CMainFrame* pFrame = app.MainFrame();
    pFrame->show();
    ScriptedPeer peer;
    PlayPrinter(peer, 300ms); // long enough for a loaded machine to see step 6
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();
    m_desktop.m_bHoldQuestions = true; // the user leaves the question unanswered

    bool bAsked = false;
    const bool bDone = RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); },
                                  [&] {
                                      if (ShownStep() != 6 || bAsked)
                                          return;
                                      bAsked = true;
                                      pFrame->close(); // returns once the print has ended
                                  });
    EXPECT_TRUE(bDone);
    EXPECT_TRUE(bAsked);
    EXPECT_EQ(m_desktop.m_listQuestions, QStringList{"The image is being printed on PRINTER. Cancel the print?"});
    EXPECT_EQ(m_desktop.m_nQuestionsEnded, 1); // closed by the print's end, not by the 10 s bound
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_TRUE(peer.ScriptOk()); // printed to the end
    // The result first, then the window goes as the user asked.
    EXPECT_EQ(m_desktop.m_listMessages, QStringList{"The image was printed on PRINTER"});
    QTest::qWait(100);
    EXPECT_FALSE(pFrame->isVisible());
    EXPECT_FALSE(IsDicomPrintRunning());
}

// Cancelled while the printer holds the print request and has not answered it: the film may
// still come out, and the user and the log's name say so.
TEST_F(DicomPrintCommandTest, CancelWhileThePrintRequestIsUnansweredSaysTheFilmMayComeOut)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    ScriptedPeer peer;
    PlayPrinter(peer, 0ms, 5); // the print action is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();

    int nWaits = 0;
    RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); },
               [&] {
                   if (ShownStep() != 7 || ++nWaits != 10)
                       return;
                   QTest::mouseClick(&CDlgNetProgress::Running()->m_ctlCancel, Qt::LeftButton);
               });
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    const QStringList lines = m_desktop.m_listMessages[0].split(u'\n');
    ASSERT_EQ(lines.size(), 2) << m_desktop.m_listMessages[0].toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("The print was cancelled after PRINTER had received it: the film may still be "
                                       "printed. Look at the printer before printing again."));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("The log file is /"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" - Cancelled"))) << lines[1].toStdString();
    EXPECT_TRUE(QFileInfo(lines[1].mid(int(std::strlen("The log file is ")))).isFile()) << lines[1].toStdString();
    EXPECT_FALSE(IsDicomPrintRunning());
}

// The printer had the print request and the session ended before its answer, without a
// cancel: the film may still come out, so the message warns against printing again at once.
TEST_F(DicomPrintCommandTest, PrintRequestLeftUnansweredSaysTheFilmMayComeOut)
{
    const struct
    {
        const char* name;
        bool bClose; ///< the printer closes the connection; otherwise it stays silent
        const char* reason;
    } cases[] = {
        {"no answer in time", false, "The printer did not answer the N-ACTION request within 1 second"},
        {"connection closed", true, "The printer closed the connection"},
    };
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    NetEnvironment().limits.printAction = 1s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop.m_listMessages.clear();
        ScriptedPeer peer;
        PlayPrinter(peer, 0ms, 5); // reads the print request and never answers it
        if (c.bClose)
            peer.Close();
        ASSERT_NE(peer.Start(), 0);
        SetPrinter(QStringLiteral("PRINTER"), peer.Port());
        AnswerPrintDialogForPlayedPrinter();
        app.Router()->Execute(cmd::kFileDicomPrint);
        ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
        const QStringList lines = m_desktop.m_listMessages[0].split(u'\n');
        ASSERT_EQ(lines.size(), 2) << m_desktop.m_listMessages[0].toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("PRINTER (127.0.0.1 port %1) received the print request but did not "
                                           "confirm the print: the film may still be printed. Look at the printer "
                                           "before printing again.")
                                .arg(peer.Port()));
        EXPECT_TRUE(lines[1].startsWith(QLatin1String(c.reason))) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QStringLiteral(" (see the log file /"))) << lines[1].toStdString();
        EXPECT_FALSE(lines[1].contains(QStringLiteral("try again"))) << lines[1].toStdString();
        EXPECT_FALSE(IsDicomPrintRunning());
    }
}

TEST_F(DicomPrintCommandTest, CancelAfterTheFilmIsPrintedReportsItPrinted)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    ScriptedPeer peer;
    PlayPrinter(peer, 0ms, 6); // the film box deletion is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    AnswerPrintDialogForPlayedPrinter();

    QString workDone;
    bool bCancelEnabled = true;
    int nWaits = 0;
    const bool bDone = RunWatched([&] { return app.Router()->Execute(cmd::kFileDicomPrint); },
                                  [&] {
                                      if (ShownStep() != 8 || ++nWaits != 10)
                                          return;
                                      CDlgNetProgress* pProgress = CDlgNetProgress::Running();
                                      if (pProgress->m_ctlWorkDone.isVisible())
                                          workDone = pProgress->m_ctlWorkDone.text();
                                      // Nothing of the print is left to cancel: the button is
                                      // grey, and Escape still cuts the clean-up short.
                                      bCancelEnabled = pProgress->m_ctlCancel.isEnabled();
                                      QTest::keyClick(pProgress, Qt::Key_Escape);
                                  });
    EXPECT_TRUE(bDone);
    EXPECT_EQ(workDone, QStringLiteral("The film was printed."));
    EXPECT_FALSE(bCancelEnabled);
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{"The image was printed on PRINTER before the print could be cancelled"});
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_EQ(peer.ReceivedTypes().back(), 7); // the clean-up is aborted
    EXPECT_FALSE(IsDicomPrintRunning());
}

TEST_F(DicomPrintCommandTest, ClosingTheWindowDuringAnEchoFromThePrintDialogAsks)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    CMainFrame* pFrame = app.MainFrame();
    pFrame->show();
    ScriptedPeer peer;
    peer.ReadPdu().Send(AssociateAC()).ReadPdu(); // the echo is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    m_desktop.m_bAnswerYes = true;
    bool bAsked = false;
    m_desktop.m_onDialog = [&](QDialog& dlg) {
        auto& print = dynamic_cast<CDlgDICOMPrint&>(dlg);
        print.show();
        RunWatched(
            [&] {
                print.m_ctlEcho.click();
                return true;
            },
            [&] {
                if (ShownStep() != 3 || bAsked)
                    return;
                bAsked = true;
                pFrame->close();
            });
        return print.isVisible() ? int(QDialog::Accepted) : print.result();
    };
    app.Router()->Execute(cmd::kFileDicomPrint);
    EXPECT_TRUE(bAsked);
    EXPECT_EQ(m_desktop.m_listQuestions, QStringList{"PRINTER is being tested. Cancel the Echo?"});
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 7}));
    // The print dialog went with the echo, nothing was printed, and the window closes as asked.
    QTest::qWait(200);
    EXPECT_FALSE(pFrame->isVisible());
    EXPECT_FALSE(IsDicomPrintRunning());
}

#ifdef FREMORA_HAVE_XCB
/// Asks, as an X11 window manager does, that the window be closed (WM_DELETE_WINDOW).
void SendWindowManagerClose(QWidget* pWindow)
{
    auto* pX11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* pConnection = pX11->connection();
    const auto atom = [pConnection](const char* pszName) {
        xcb_intern_atom_reply_t* pReply = xcb_intern_atom_reply(
            pConnection, xcb_intern_atom(pConnection, 0, static_cast<uint16_t>(std::strlen(pszName)), pszName),
            nullptr);
        const xcb_atom_t value = pReply ? pReply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(pReply);
        return value;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(pWindow->winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(pConnection, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(pConnection);
}

// Under X11 only (run the program under xvfb-run with QT_QPA_PLATFORM=xcb): Qt drops the
// window manager's close request for a window under a modal dialog, which the DICOM Print
// dialog is while it runs an Echo.
TEST_F(DicomPrintCommandTest, WindowManagerCloseDuringAnEchoFromTheModalPrintDialogAsks)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the xcb platform";
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    CMainFrame* pFrame = app.MainFrame();
    pFrame->show();
    ScriptedPeer peer;
    peer.ReadPdu().Send(AssociateAC()).ReadPdu(); // the echo is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    m_desktop.m_bAnswerYes = true;
    bool bAsked = false;
    m_desktop.m_onDialog = [&](QDialog& dlg) {
        auto& print = dynamic_cast<CDlgDICOMPrint&>(dlg);
        QTimer::singleShot(0, &print, [&] {
            RunWatched(
                [&] {
                    print.m_ctlEcho.click();
                    return true;
                },
                [&] {
                    if (ShownStep() != 3 || bAsked)
                        return;
                    bAsked = true;
                    SendWindowManagerClose(pFrame);
                });
        });
        QTimer::singleShot(10000, &print, &QDialog::reject); // bounds the test
        return print.exec();                                 // modal, as the program runs it
    };
    app.Router()->Execute(cmd::kFileDicomPrint);
    EXPECT_TRUE(bAsked);
    EXPECT_EQ(m_desktop.m_listQuestions, QStringList{"PRINTER is being tested. Cancel the Echo?"});
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 7}));
    QTest::qWait(200);
    EXPECT_FALSE(pFrame->isVisible());
}
#endif

TEST_F(DicomPrintCommandTest, FailureAndCancelAreReported)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("gray.dcm")), DicomKind::Gray8, 16, 16)});
    // Nothing listens on the printer's port.
    const int nPort = FindFreePort();
    SetPrinter(QStringLiteral("NOBODY"), nPort);
    AnswerPrintDialog(false);
    app.Router()->Execute(cmd::kFileDicomPrint);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());

    AnswerPrintDialog(true);
    app.Router()->Execute(cmd::kFileDicomPrint);
    // A second line says what failed and where the log is.
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    const QStringList lines = m_desktop.m_listMessages.front().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("The images couldn't be printed on NOBODY (127.0.0.1 port %1)").arg(nPort));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("The connection to 127.0.0.1 port "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" was refused - check the printer's host and port")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("(see the log file /"))) << lines[1].toStdString();
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
    EXPECT_FALSE(IsDicomPrintRunning());
}

// A print data set that memory ran out for is not sent: the print fails before any connection
// to the printer is tried, which would add a line of its own.
TEST_F(DicomPrintCommandTest, DataSetsMissingAnElementAreNotPrinted)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("gray.dcm")), DicomKind::Gray8, 16, 16)});
    const int nPort = FindFreePort();
    SetPrinter(QStringLiteral("NOBODY"), nPort);
    AnswerPrintDialog(true);
    {
        const FailingValueAllocation failing(8); // the dates of the new data set
        app.Router()->Execute(cmd::kFileDicomPrint);
        EXPECT_GT(failing.Seen(), 0);
    }
    EXPECT_EQ(m_desktop.m_listMessages,
              QStringList{QStringLiteral("The images couldn't be printed on NOBODY (127.0.0.1 port %1): the image "
                                         "could not be made into a print image - the computer may be short of memory")
                              .arg(nPort)});
    EXPECT_FALSE(IsDicomPrintRunning());
}

TEST_F(DicomPrintCommandTest, ColourPrintOnAGrayscalePrinterFails)
{
    // The server offers no colour printing: the colour image goes nowhere and the user is told.
    StartPrintServer();
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("rgb.dcm")), DicomKind::Rgb, 16, 8)});
    AnswerPrintDialog(true, 1);
    app.Router()->Execute(cmd::kFileDicomPrint);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_TRUE(m_desktop.m_listMessages.front().startsWith(
        QStringLiteral("The images couldn't be printed on TESTPRN (127.0.0.1 port %1)\nThe printer does not accept "
                       "Basic Color Print Management: "
                       "abstract syntax not supported - print in Monochrome, or choose a printer that prints in "
                       "colour (see the log file ")
            .arg(m_nPort)))
        << m_desktop.m_listMessages.front().toStdString();
    EXPECT_EQ(Stored()[QStringLiteral("images")].toObject().size(), 0);
}

TEST_F(DicomPrintCommandTest, PrinterSetupEchoShowsItsStepsAndCancels)
{
    ScriptedPeer peer;
    peer.ReadPdu().Send(AssociateAC()).ReadPdu(); // the echo is never answered
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    CDlgDICOMPrinterSetup dlg;
    dlg.show();
    dlg.SelectRow(0);

    QString caption, label;
    std::chrono::steady_clock::time_point cancelled{};
    int nWaits = 0;
    RunWatched(
        [&] {
            dlg.m_ctlEcho.click();
            return true;
        },
        [&] {
            if (ShownStep() != 3 || ++nWaits != 10)
                return;
            CDlgNetProgress* pProgress = CDlgNetProgress::Running();
            caption = pProgress->windowTitle();
            label = pProgress->m_ctlText.text();
            // The set-up takes no input meanwhile.
            QTest::mouseClick(&dlg.m_ctlDelete, Qt::LeftButton);
            cancelled = std::chrono::steady_clock::now();
            QTest::mouseClick(&pProgress->m_ctlCancel, Qt::LeftButton);
        });
    ASSERT_NE(cancelled, std::chrono::steady_clock::time_point{});
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
    EXPECT_EQ(caption, QStringLiteral("Echo C-STORE SCP"));
    EXPECT_EQ(label, QStringLiteral("Echo to PRINTER: step 3 of 4"));
    EXPECT_EQ(dlg.m_ctlList.topLevelItemCount(), 1);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 7}));
}

TEST_F(DicomPrintCommandTest, PrinterSetupEchoReportsTheOutcome)
{
    const int nPort = FindFreePort();
    ASSERT_TRUE(m_server.Start({"storescp", "-od", m_data.path().toStdString(), std::to_string(nPort)}, nPort));
    SetPrinter(QStringLiteral("STORE"), nPort);
    {
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
        settings.setValue(QStringLiteral("Network/Server2"),
                          QStringLiteral("/CLOSED /127.0.0.1 /%1").arg(FindFreePort()));
        settings.sync();
    }
    CDlgDICOMPrinterSetup dlg;
    dlg.SelectRow(0);
    dlg.m_ctlEcho.click();
    dlg.SelectRow(1);
    dlg.m_ctlEcho.click();
    ASSERT_EQ(m_desktop.m_listMessages.size(), 2);
    EXPECT_EQ(m_desktop.m_listMessages[0], QStringLiteral("Successful operation"));
    EXPECT_TRUE(
        m_desktop.m_listMessages[1].startsWith(QStringLiteral("Failed operation\nThe connection to 127.0.0.1 port ")))
        << m_desktop.m_listMessages[1].toStdString();
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
}
} // namespace
