// The command line sending its outputs to a scripted archive that misbehaves: a stop reaches a
// send or a release in progress, an output an earlier run could not send is sent on resume, an
// archive entry of the settings file is checked before anything is written, and the sends' logs
// stay out of the source tree.
#include "ScriptedPeer.h"
#include "TaviscoRun.h"
#include "batch/CBatchCommand.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCServiceLog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kExplicit = "1.2.840.10008.1.2.1";
/// The A-ASSOCIATE-AC of an archive that takes the output in its own syntax.
const Bytes kAccept = AssociateAC({AcContext{1, 0, kExplicit}});
constexpr int kAssociateRQ = 0x01;
constexpr int kReleaseRQ = 0x05;

/// Files below folder, its hidden folders too.
QStringList FilesBelow(const QString& strFolder)
{
    QStringList files;
    QDirIterator it(strFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

/// The report's file lines by input file name.
std::map<QString, QJsonObject> ReportLines(const QString& strPath)
{
    std::map<QString, QJsonObject> lines;
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("input")))
            lines[QFileInfo(object.value(QLatin1String("input")).toString()).fileName()] = object;
    }
    return lines;
}

/// Waits at most bound for the peer to have received a PDU of type nType.
bool WaitForPdu(const ScriptedPeer& peer, int nType, std::chrono::milliseconds bound = 10s)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        for (int type : peer.ReceivedTypes())
            if (type == nType)
                return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class BatchSendTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_tree.Root().empty());
        m_tree.Write("src/IM1.dcm", Gray(16, 16, 1));
        // The archive's limits long enough that waiting them out fails every bound below.
        m_savedLimits = NetEnvironment().limits;
        NetEnvironment().limits.printReceive = 30s;
        NetEnvironment().limits.printOverall = 30s;
        SetLogFolder(m_tree.Path("logs"));
    }
    void TearDown() override
    {
        NetEnvironment().limits = m_savedLimits;
        RequestBatchStop(0);
        SetLogFolder(QString());
    }
    QStringList Args(int nPort, const QStringList& extra = {}) const
    {
        return QStringList{QStringLiteral("--send"),    QStringLiteral("ARCHIVE@127.0.0.1:%1").arg(nPort),
                           QStringLiteral("--threads"), QStringLiteral("1"),
                           QStringLiteral("--output"),  m_tree.Path("out"),
                           QStringLiteral("--report"),  m_tree.Path("report.jsonl")}
               + extra + QStringList{m_tree.Path("src")};
    }
    /// Runs the command line on a thread of its own.
    std::future<RunResult> Start(const QStringList& args) const
    {
        return std::async(std::launch::async, [args] { return RunTavisco(args); });
    }
    /// Asks the running batch to stop as SIGTERM does; the seconds until it ended.
    static double StopAndWait(std::future<RunResult>& run, RunResult& result)
    {
        const auto stop = std::chrono::steady_clock::now();
        RequestBatchStop(SIGTERM);
        run.wait();
        result = run.get();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count();
    }

    TempTree m_tree;
    MCNetTimeLimits m_savedLimits;
};

// A stop while an output is being sent, or while the archive is asked to release, ends the send
// at once: nothing is offered again after it, the output stays written, its send says it was
// cancelled, and no file is claimed to be left when none was.
TEST_F(BatchSendTest, AStopEndsASendOrAReleaseInProgressAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedPeer&)> script; ///< after the association request was read
        int nStopAfter;                            ///< the PDU the stop waits for
        bool bSent;
    };
    const Case cases[] = {
        {"NoAnswerToTheStore", [](ScriptedPeer& p) { p.Send(kAccept); }, 0x04, false},
        {"NoAnswerToTheRelease", [](ScriptedPeer& p) { p.Send(kAccept).ReadPdu().ReadPdu().Send(StoreResponse(1, 0)); },
         kReleaseRQ, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestBatchStop(0);
        QDir(m_tree.Path("out")).removeRecursively();
        QDir(m_tree.Path("logs")).removeRecursively();
        QFile::remove(m_tree.Path("report.jsonl"));
        ScriptedPeer peer;
        peer.ReadPdu();
        c.script(peer);
        const int port = peer.Start();
        std::future<RunResult> run = Start(Args(port));
        ASSERT_TRUE(WaitForPdu(peer, c.nStopAfter));
        std::this_thread::sleep_for(200ms); // the client is waiting for the answer now
        RunResult result;
        const double seconds = StopAndWait(run, result);
        EXPECT_LT(seconds, 10.0) << "the stop waited for the archive";
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
        EXPECT_TRUE(fs::exists(m_tree.Root() / "out/IM1_flt.dcm"));
        EXPECT_NE(result.err.find("Tavisco: stopped"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("files not started were left"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("not sent: not sent"), std::string::npos) << result.err;
        const QJsonObject line = ReportLines(m_tree.Path("report.jsonl"))[QStringLiteral("IM1.dcm")];
        EXPECT_EQ(line.value(QLatin1String("sent")).toBool(), c.bSent);
        if (c.bSent) {
            EXPECT_NE(result.out.find("IM1.dcm - sent: stored"), std::string::npos) << result.out;
        } else {
            // The image had gone out: only the archive's answer was cut short.
            EXPECT_EQ(line.value(QLatin1String("send_status")).toString(), QLatin1String(kNotConfirmedText));
            EXPECT_NE(result.err.find("IM1.dcm not confirmed: cancelled after the image was sent"), std::string::npos)
                << result.err;
            EXPECT_NE(result.err.find(", 0 not sent, 1 not confirmed"), std::string::npos) << result.err;
        }
        // One association, one log: nothing was offered again after the stop.
        EXPECT_TRUE(peer.WaitDone(5s));
        EXPECT_EQ(FilesBelow(m_tree.Path("logs")).size(), 1)
            << FilesBelow(m_tree.Path("logs")).join(u' ').toStdString();
    }
}

// --skip-existing with --send: an output an earlier run wrote but could not send is sent now,
// and the run fails when it still cannot be sent.
TEST_F(BatchSendTest, ResumingSendsTheOutputsAnEarlierRunCouldNotSend)
{
    struct Case
    {
        const char* name;
        bool bArchiveUp;
        int nStatus;
    };
    for (const Case& c : {Case{"ArchiveUp", true, 0}, Case{"ArchiveStillDown", false, 1}}) {
        SCOPED_TRACE(c.name);
        QDir(m_tree.Path("out")).removeRecursively();
        QFile::remove(m_tree.Path("report.jsonl"));
        {
            ClosedPort down;
            const RunResult first = RunTavisco(Args(down.Port()));
            ASSERT_EQ(first.status, 1) << first.err;
            ASSERT_TRUE(fs::exists(m_tree.Root() / "out/IM1_flt.dcm"));
            EXPECT_NE(first.err.find("IM1.dcm not sent: The connection"), std::string::npos) << first.err;
        }
        ScriptedPeer peer;
        ClosedPort down;
        peer.ReadPdu().Send(kAccept).ReadPdu().ReadPdu().Send(StoreResponse(1, 0)).ReadPdu().Send(ReleaseRP());
        const int port = c.bArchiveUp ? peer.Start() : down.Port();
        QFile::remove(m_tree.Path("report.jsonl"));
        const RunResult second = RunTavisco(Args(port, {QStringLiteral("--skip-existing")}));
        EXPECT_EQ(second.status, c.nStatus) << second.err;
        const QJsonObject line = ReportLines(m_tree.Path("report.jsonl"))[QStringLiteral("IM1.dcm")];
        EXPECT_EQ(line.value(QLatin1String("outcome")).toString(), QStringLiteral("existing"));
        EXPECT_EQ(line.value(QLatin1String("sent")).toBool(), c.bArchiveUp);
        if (c.bArchiveUp) {
            EXPECT_TRUE(peer.WaitDone());
            EXPECT_TRUE(peer.ScriptOk());
            EXPECT_NE(second.out.find("IM1.dcm - sent: stored"), std::string::npos) << second.out;
            EXPECT_NE(second.err.find("1 sent to ARCHIVE@127.0.0.1"), std::string::npos) << second.err;
        } else {
            EXPECT_NE(second.err.find("0 sent to ARCHIVE@127.0.0.1"), std::string::npos) << second.err;
            EXPECT_NE(second.err.find(", 1 not sent"), std::string::npos) << second.err;
        }
    }
}

// An archive of the settings file is checked as an address given in full is: a bad entry stops
// the run before anything is written.
TEST_F(BatchSendTest, ABadArchiveEntryIsRefusedBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* name;
        const char* entry;
        const char* words;
    };
    const Case cases[] = {
        {"PortOutOfRange", "1\\AETitle=ARCHIVE\n1\\Host=127.0.0.1\n1\\Port=81970\n", "port"},
        {"PortNoNumber", "1\\AETitle=ARCHIVE\n1\\Host=127.0.0.1\n1\\Port=abc\n", "port"},
        {"TitleTooLong", "1\\AETitle=ARCHIVE6789ABCDEFG\n1\\Host=127.0.0.1\n1\\Port=104\n", "longer than 16"},
        {"TitleNotAscii", "1\\AETitle=ARCH\xc3\x84V\n1\\Host=127.0.0.1\n1\\Port=104\n", "printable ASCII"},
        {"CallingTitleEmpty", "1\\AETitle=ARCHIVE\n1\\Host=127.0.0.1\n1\\Port=104\n1\\CallingAETitle=\n",
         "this computer's AE title"},
    };
    const std::string settings = m_tree.Path("filter.conf").toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(settings) << "[Settings]\nFilter Degree=3\nCut Off Frequency=30\n\n[Archives]\nsize=1\n"
                                << "1\\Name=Lab\n"
                                << c.entry;
        const RunResult result = RunTavisco({QStringLiteral("--settings"), QString::fromStdString(settings),
                                             QStringLiteral("--send"), QStringLiteral("Lab"),
                                             QStringLiteral("--output"), m_tree.Path("out"), m_tree.Path("src")});
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_NE(result.err.find("Tavisco: --send Lab: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.words), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(m_tree.Root() / "out"));
    }
}

// Started inside the source tree, the command line leaves its sends' logs in this user's own
// log folder: never in the tree, where the next run would take them for inputs.
TEST_F(BatchSendTest, StartedInTheSourceTreeTheLogsGoElsewhere)
{
    SetLogFolder(QString()); // resolved from the working folder, as in a fresh process
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_tree.Path("data").toLocal8Bit());
    const fs::path oldWorking = fs::current_path();
    fs::current_path(m_tree.Root() / "src");
    ScriptedPeer peer;
    peer.ReadPdu().Send(kAccept).ReadPdu().ReadPdu().Send(StoreResponse(1, 0)).ReadPdu().Send(ReleaseRP());
    const int port = peer.Start();
    const RunResult result = RunTavisco(Args(port));
    fs::current_path(oldWorking);
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(FilesBelow(m_tree.Path("src")), QStringList{m_tree.Path("src/IM1.dcm")})
        << FilesBelow(m_tree.Path("src")).join(u' ').toStdString();
    EXPECT_EQ(FilesBelow(m_tree.Path("data/Quorvalen/Fremora/.Log Files")).size(), 1);
}

} // namespace
