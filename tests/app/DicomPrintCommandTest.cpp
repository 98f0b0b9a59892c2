// DICOM Print and the printers' Echo against the DCMTK servers on 127.0.0.1, through the
// program's commands with scripted dialog answers.
#include "AppTestUtil.h"
#include "NetServiceTestUtil.h"
#include "PrintScript.h"
#include "ScriptedPeer.h"
#include "app/CCommandRouter.h"
#include "app/CDlgDICOMPrint.h"
#include "app/CDlgDICOMPrinterSetup.h"
#include "app/CFremoraDoc.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "netprint/MCPrintSCU.h"
#include "pixel/image/MCImage.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

using namespace std::chrono_literals;

namespace
{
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
        env.limits.printActionPump = 20s;
        env.limits.shutdownGrace = 10ms;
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
        settings.setValue(QStringLiteral("Network/Server1"), QStringLiteral("/%1 /127.0.0.1 /%2").arg(strTitle).arg(nPort));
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

TEST_F(DicomPrintCommandTest, PrintsTheCurrentImageAsEightBitGray)
{
    StartPrintServer();
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    AnswerPrintDialog(true);

    // What the window does while the printer is awaited: WindowStaysAliveWhileThePrinterPrints.
    ASSERT_TRUE(app.Router()->Query(cmd::kFileDicomPrint).m_bEnabled);
    EXPECT_TRUE(app.Router()->Execute(cmd::kFileDicomPrint));

    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_EQ(m_desktop.m_listDialogs, QStringList{" DICOM Print"});
    EXPECT_FALSE(IsDicomPrintRunning());
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);

    // The server holds the frame windowed to 8 bits, as the conversion makes it.
    std::unique_ptr<MCImage> pExpected(CreateCurrentImage());
    ASSERT_TRUE(pExpected);
    ASSERT_NE(pExpected->ConvertTo8Bit(), 0u);
    const QByteArray pixels(reinterpret_cast<const char*>(pExpected->m_pData) + 1066, 40 * 24);
    const QJsonObject images = Stored()[QStringLiteral("images")].toObject();
    ASSERT_EQ(images.size(), 1);
    const QJsonObject image = images.begin()->toObject();
    EXPECT_EQ(image[QStringLiteral("rows")].toInt(), 24);
    EXPECT_EQ(image[QStringLiteral("columns")].toInt(), 40);
    EXPECT_EQ(image[QStringLiteral("md5")].toString(),
              QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Md5).toHex()));

    // The command is available again once the print is over.
    EXPECT_TRUE(app.Router()->Query(cmd::kFileDicomPrint).m_bEnabled);
    EXPECT_TRUE(app.Router()->Query(cmd::kDicomPrinterSetup).m_bEnabled);
}

TEST_F(DicomPrintCommandTest, WindowStaysAliveWhileThePrinterPrints)
{
    using namespace printscript;
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("ct.dcm")), DicomKind::Signed16, 40, 24)});
    // A printer that takes 3 s to answer the print action.
    const std::vector<Step> steps = OneFilm();
    const std::vector<Bytes> responses = Responses(steps, static_cast<WORD>(g_nMessageID + 1));
    ScriptedPeer peer;
    for (std::size_t i = 0; i < steps.size(); ++i)
    {
        for (int n = 0; n < RequestPdus(steps[i].rq); ++n)
            peer.ReadPdu();
        if (steps[i].rq == Rq::NAction)
            peer.Pause(3s);
        peer.Send(responses[i]);
    }
    ASSERT_NE(peer.Start(), 0);
    SetPrinter(QStringLiteral("PRINTER"), peer.Port());
    m_desktop.m_onDialog = [](QDialog& dlg) {
        auto& print = dynamic_cast<CDlgDICOMPrint&>(dlg);
        print.m_ctlImageDisplayFormat.setCurrentIndex(1); // two image boxes a film, as scripted
        print.m_ctlPrint.click();
        return print.result();
    };

    // The window's own timer ticks during the wait; a second DICOM Print, the printer set-up
    // and closing the window are refused, and the pump the command installed takes no input.
    int nTicks = 0;
    bool bSecondRan = true, bSetupRan = true, bClosed = true, bInputExcluded = false;
    QTimer timer(app.MainFrame());
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (nTicks++ > 0)
            return;
        EXPECT_TRUE(IsDicomPrintRunning());
        bSecondRan = app.Router()->Execute(cmd::kFileDicomPrint);
        bSetupRan = app.Router()->Execute(cmd::kDicomPrinterSetup);
        bClosed = app.MainFrame()->close();
        auto* pPump = NetEnvironment().pumpMessages.target<void (*)()>();
        bInputExcluded = pPump && *pPump == &PumpEventsWithoutUserInput;
    });
    timer.start();
    EXPECT_TRUE(app.Router()->Execute(cmd::kFileDicomPrint));
    timer.stop();

    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty()) << m_desktop.m_listMessages.join(u'|').toStdString();
    EXPECT_GE(nTicks, 10); // 3 s at 50 ms, however loaded the machine
    EXPECT_FALSE(bSecondRan);
    EXPECT_FALSE(bSetupRan);
    EXPECT_FALSE(bClosed);
    EXPECT_TRUE(bInputExcluded);
    EXPECT_FALSE(IsDicomPrintRunning());
    EXPECT_TRUE(peer.WaitDone(5s));
    EXPECT_TRUE(peer.ScriptOk());
}

TEST_F(DicomPrintCommandTest, FailureAndCancelAreReported)
{
    CFremoraApp& app = Start({WriteDicom(Path(QStringLiteral("gray.dcm")), DicomKind::Gray8, 16, 16)});
    // Nothing listens on the printer's port.
    SetPrinter(QStringLiteral("NOBODY"), FindFreePort());
    AnswerPrintDialog(false);
    app.Router()->Execute(cmd::kFileDicomPrint);
    EXPECT_TRUE(m_desktop.m_listMessages.isEmpty());

    AnswerPrintDialog(true);
    app.Router()->Execute(cmd::kFileDicomPrint);
    // A second line says what failed and where the log is.
    ASSERT_EQ(m_desktop.m_listMessages.size(), 1);
    const QStringList lines = m_desktop.m_listMessages.front().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("The images couldn't be printed"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("The connection to 127.0.0.1 port "))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" was refused - check the printer's host and port")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("(see the log file /"))) << lines[1].toStdString();
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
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
        QStringLiteral("The images couldn't be printed\nThe printer does not accept Basic Color Print Management: "
                       "abstract syntax not supported (see the log file ")))
        << m_desktop.m_listMessages.front().toStdString();
    EXPECT_EQ(Stored()[QStringLiteral("images")].toObject().size(), 0);
}

TEST_F(DicomPrintCommandTest, PrinterSetupEchoReportsTheOutcome)
{
    const int nPort = FindFreePort();
    ASSERT_TRUE(m_server.Start({"storescp", "-od", m_data.path().toStdString(), std::to_string(nPort)}, nPort));
    SetPrinter(QStringLiteral("STORE"), nPort);
    {
        QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
        settings.setValue(QStringLiteral("Network/Server2"), QStringLiteral("/CLOSED /127.0.0.1 /%1").arg(FindFreePort()));
        settings.sync();
    }
    CDlgDICOMPrinterSetup dlg;
    dlg.SelectRow(0);
    dlg.m_ctlEcho.click();
    dlg.SelectRow(1);
    dlg.m_ctlEcho.click();
    ASSERT_EQ(m_desktop.m_listMessages.size(), 2);
    EXPECT_EQ(m_desktop.m_listMessages[0], QStringLiteral("Successful operation"));
    EXPECT_TRUE(m_desktop.m_listMessages[1].startsWith(QStringLiteral("Failed operation\nThe connection to 127.0.0.1 port ")))
        << m_desktop.m_listMessages[1].toStdString();
    EXPECT_EQ(m_desktop.m_nWaitDepth, 0);
}
} // namespace
