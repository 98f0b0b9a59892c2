// File > Send to Archive through the program's commands: the filtered image arrives in storescp
// as a derived series, a scripted archive's refusal is put into words, and Cancel stops a send
// the archive never answers.
#include "AppTestUtil.h"
#include "NetServiceTestUtil.h"
#include "ScriptedPeer.h"
#include "app/CCommandRouter.h"
#include "app/CDlgNetProgress.h"
#include "app/CFremoraDoc.h"
#include "app/CommandIds.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCStoreSCU.h"
#include "ui/CDlgFFTLoHi.h"

#include <QDirIterator>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Fixture for the send tests: a temporary folder for logs and received files, network limits
// raised for the run, and a helper that sets up one archive at a chosen local port.
class ArchiveSendCommandTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Logs and storescp's folder live under m_data, so without it the later paths would point
        // nowhere.
        ASSERT_TRUE(m_data.isValid());
        SetLogFolder(m_data.path() + QStringLiteral("/logs"));
        // Both limits are raised to 20 seconds so a slow peer does not end a send early. The
        // cancel test clicks Cancel about 300 ms in, long before either limit.
        NetEnvironment().limits.printReceive = 20s;
        NetEnvironment().limits.printOverall = 20s;
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order: first the raised limits, then the log folder, then the
        // base fixture.
        ResetNetEnvironment();
        SetLogFolder(QString());
        AppTest::TearDown();
    }
    void SetArchive(int nPort)
    {
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
        WriteArchives(settings, {{QStringLiteral("Test"), QStringLiteral("ARCHIVE"), QStringLiteral("127.0.0.1"), nPort,
                                  QStringLiteral("FREMORA")}});
        // Flushes the settings before the send command reads them through its own QSettings.
        settings.sync();
    }
    /// Opens a 16-bit image and makes a low-pass final image of it.
    CFremoraApp& StartFiltered()
    {
        // A 40 x 24 signed 16-bit frame. Design and final image leave two history steps, which the
        // first test asserts.
        CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
        app.Router()->Execute(cmd::kViewPowerSpectrumWindow);
        // Answers the low-pass design dialog with a cut-off of 30 percent. That figure reappears
        // in the sent series as "cut-off 30%".
        m_desktop.m_onDialog = [](QDialog& dlg) {
            if (auto* pLoHi = dynamic_cast<CDlgFFTLoHi*>(&dlg))
                pLoHi->m_nCutOff = 30;
            return int(QDialog::Accepted);
        };
        app.Router()->Execute(cmd::kDesignLowPass);
        app.Router()->Execute(cmd::kCreateFinalImage);
        // Cleared so that no later dialog in the test is answered by this handler.
        m_desktop.m_onDialog = nullptr;
        return app;
    }
    QTemporaryDir m_data;
};

TEST_F(ArchiveSendCommandTest, TheFilteredImageArrivesAsADerivedSeries)
{
    // A machine without dcmtk skips the test instead of failing it.
    if (!HaveTool("storescp") || !HaveTool("dcmdump"))
        GTEST_SKIP() << "storescp and dcmdump (dcmtk) are missing";
    CFremoraApp& app = StartFiltered();
    ASSERT_EQ(app.Document()->m_vSteps.size(), 2u);
    const QString store = m_data.path() + QStringLiteral("/store");
    ASSERT_TRUE(QDir().mkpath(store));
    const int port = FindFreePort();
    PeerProcess storescp;
    ASSERT_TRUE(
        storescp.Start({"storescp", "-aet", "ARCHIVE", "-od", store.toStdString(), std::to_string(port)}, port));
    SetArchive(port);

    // The command must be enabled once an archive is set and a final image exists.
    ASSERT_TRUE(app.Router()->Query(cmd::kFileSendToArchive).m_bEnabled);
    app.Router()->Execute(cmd::kFileSendToArchive);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_EQ(m_desktop.m_listMessages.front(), QStringLiteral("The image was sent to Test (ARCHIVE@127.0.0.1:%1): "
                                                               "stored")
                                                    .arg(port));
    // Only the first stored file is examined, since one image is sent.
    QDirIterator files(store, QDir::Files);
    ASSERT_TRUE(files.hasNext());
    const std::string dump = RunCommand("dcmdump " + Quoted(files.next())).output;
    EXPECT_NE(dump.find("(filtered: low-pass Butterworth, degree 2, cut-off 30%)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("SourceImageSequence"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0020,0011) IS [1000]"), std::string::npos) << dump; // the source has none
    // The UID root 2.25 is the one DICOM defines for UIDs made from a UUID, so the new instance or
    // series carries such a UID.
    EXPECT_NE(dump.find("UI [2.25."), std::string::npos) << dump;
}

TEST_F(ArchiveSendCommandTest, TheArchivesRefusalIsPutIntoWords)
{
    CFremoraApp& app = StartFiltered();
    ScriptedPeer peer;
    // The image refused for lack of room; the association is released after it.
    peer.ReadPdu()
        .Send(AssociateAC({AcContext{1, 0, "1.2.840.10008.1.2.1"}}))
        .ReadPdu()
        .ReadPdu()
        .Send(StoreResponse(1, 0xA700))
        .ReadPdu()
        .Send(ReleaseRP());
    // Start returns the listening port, and 0 means the peer could not listen.
    ASSERT_NE(peer.Start(), 0);
    SetArchive(peer.Port());
    app.Router()->Execute(cmd::kFileSendToArchive);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    const QString message = m_desktop.m_listMessages.front();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The image couldn't be sent to Test"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("refused: the archive is out of resources (status A700H)")))
        << message.toStdString();
    // The refusal must speak of the archive, with no wording about a printer.
    EXPECT_EQ(message.indexOf(QStringLiteral("printer")), -1) << message.toStdString();
    EXPECT_TRUE(peer.WaitDone(5s));
    // These are DICOM PDU types: 1 is the association request, the two 4s are the data PDUs
    // carrying the command and the data set, and 5 is the release request.
    EXPECT_EQ(peer.ReceivedTypes(), (std::vector<int>{1, 4, 4, 5}));
}

// An image that never reached the archive: the message says once that it was not sent.
TEST_F(ArchiveSendCommandTest, AFailureToConnectIsSaidOnce)
{
    CFremoraApp& app = StartFiltered();
    // No one listens on this port, so the send fails before any association.
    ClosedPort closed;
    SetArchive(closed.Port());
    app.Router()->Execute(cmd::kFileSendToArchive);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    const QString message = m_desktop.m_listMessages.front();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The image couldn't be sent to Test ("))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("): The connection to 127.0.0.1"))) << message.toStdString();
    // The connection failure is the whole reason, with no added "not sent".
    EXPECT_EQ(message.indexOf(QStringLiteral("not sent")), -1) << message.toStdString();
}

// Cancel ends a send at once. Cancelled before the image went out, it needs no message; once
// the image went out whole and only the archive's answer was awaited, the archive may have
// stored it, and the user is told so.
TEST_F(ArchiveSendCommandTest, CancelStopsASendTheArchiveNeverAnswers)
{
    struct Case
    {
        const char* name;
        bool bAccept; ///< the archive accepts the association, then never answers the image
        const char* message;
    };
    const Case cases[] = {
        {"NoAnswerToTheAssociation", false, nullptr},
        {"NoAnswerToTheImage", true,
         "The send to Test (ARCHIVE@127.0.0.1:%1) was cancelled after the image was sent: the archive may have "
         "stored it"},
    };
    CFremoraApp& app = StartFiltered();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_desktop.m_listMessages.clear();
        ScriptedPeer peer;
        // The peer only reads the association request. Unless the case accepts, the sender is left
        // waiting for the association answer.
        peer.ReadPdu();
        if (c.bAccept)
            peer.Send(AssociateAC({AcContext{1, 0, "1.2.840.10008.1.2.1"}}));
        ASSERT_NE(peer.Start(), 0);
        SetArchive(peer.Port());
        // The default time point means "not cancelled yet", and the assertion after Execute relies
        // on it.
        std::chrono::steady_clock::time_point cancelled{};
        int nTicks = 0;
        QTimer timer;
        timer.setInterval(20);
        // Ticks count only while the progress dialog is visible, because the check returns before
        // the increment. The 15th visible tick, about 15 x 20 = 300 ms in, clicks Cancel.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            CDlgNetProgress* pProgress = CDlgNetProgress::Running();
            if (!pProgress || !pProgress->isVisible() || ++nTicks != 15)
                return;
            cancelled = std::chrono::steady_clock::now();
            QTest::mouseClick(&pProgress->m_ctlCancel, Qt::LeftButton);
        });
        timer.start();
        // The timer fires inside the event loop the progress dialog runs while the send is under
        // way.
        app.Router()->Execute(cmd::kFileSendToArchive);
        timer.stop();
        ASSERT_NE(cancelled, std::chrono::steady_clock::time_point{});
        // Cancel must end the send within a second, not at the 20-second limits.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
        if (c.message) {
            ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
            EXPECT_EQ(m_desktop.m_listMessages.front(), QString::fromLatin1(c.message).arg(peer.Port()));
        } else {
            EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
        }
        // Waiting for the peer to finish lets its received PDUs be read, and keeps it from running
        // into the next case.
        EXPECT_TRUE(peer.WaitDone(5s));
        const std::vector<int> types = peer.ReceivedTypes();
        if (c.bAccept) {
            ASSERT_FALSE(types.empty());
            EXPECT_EQ(types.back(), 7); // the association is aborted
        }
    }
}

// Nothing here calls SetArchive, so the command has no archive to send to.
TEST_F(ArchiveSendCommandTest, WithoutAnArchiveSetUpItSaysWhereToSetOneUp)
{
    CFremoraApp& app = StartFiltered();
    app.Router()->Execute(cmd::kFileSendToArchive);
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    EXPECT_TRUE(m_desktop.m_listMessages.front().contains(QStringLiteral("DICOM Archive Setup")));
}

} // namespace
