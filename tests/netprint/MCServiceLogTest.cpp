/*
 * Checks the log file a service writes: where it goes, how it is named, and what it holds. LogTest
 * makes every host lookup fail, so a requester's Connect stops before any socket and the service
 * writes a short failed log. The tests read that log with OnlyLog and list the day folder with
 * LogFiles. NextLabel predicts the name from the shared service counter, and each test calls it
 * before making the service it names. The LogRootTest cases cover choosing the log root and naming
 * the month folders.
 */
#include "netprint/MCService.h"

#include "NetServiceTestUtil.h"

#include <gtest/gtest.h>

namespace {

/// The label the next service will get.
QString NextLabel()
{
    // All services share this counter, so it is read under its mutex. The label uses the next
    // number in four upper-case hex digits; a counter of 0x1F gives "Service 0020H".
    std::lock_guard lock(g_hServiceNumberMutex);
    return QString::asprintf("093015 - Service %04XH", static_cast<unsigned>(g_nServiceNumber + 1));
}

/// A requester whose connect fails before any socket: the host does not resolve.
void RunUnresolvedService()
{
    MCServiceCU service(QStringLiteral("PRINTER"), kCallingAETitle, QStringLiteral("printer"));
    service.Log().SetServiceName(QStringLiteral("C-ECHO"));
    service.Connect(QStringLiteral("nowhere.invalid"), 104, 1);
}

bool OnlyCrLfLineEnds(const std::string& text)
{
    // A line end counts only as CR immediately followed by LF. A lone LF fails, and so does a CR
    // without an LF after it: "a\r\r\n" fails at its first CR.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return true;
}

class LogTest : public NetTest
{
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // For the whole fixture, every name lookup reports failure.
        NetEnvironment().resolveHost = [](const QString&, std::uint32_t*) { return false; };
    }
};

TEST_F(LogTest, WritesHeaderBodyAndFooterUnderTheDayOfTheService)
{
    const QString label = NextLabel();
    RunUnresolvedService();
    ASSERT_EQ(LogFiles(), QStringList{label + QStringLiteral(" (C-ECHO-SCU) - Failed.txt")});
    // The header is framed by two rules of 65 '=' characters, and every body line starts with "#
    // ".
    const std::string rule(65, '=');
    const std::string expectedStart = rule + "\r\nFremora () - Message Contents\r\nAE Title: FFT1, IP Adrress: ";
    const std::string log = OnlyLog();
    EXPECT_EQ(log.substr(0, expectedStart.size()), expectedStart);
    const std::string expectedEnd = ", Port: 0, Port (TLS): 0\r\n" + rule
                                    + "\r\n\r\n# The host \"nowhere.invalid\" cannot be resolved\r\n"
                                      "# Data received: 0.000 KBytes\r\n# Data sent: 0.000 KBytes\r\n"
                                      "# Connection is closed (Service Duration: 0 sec)\r\n";
    // This guard keeps substr from being asked to start before the beginning of a log shorter than
    // the expected end.
    ASSERT_GE(log.size(), expectedEnd.size());
    EXPECT_EQ(log.substr(log.size() - expectedEnd.size()), expectedEnd);
}

TEST_F(LogTest, WritesUtf8WithCrLfOnly)
{
    const QString label = NextLabel();
    {
        MCServiceCU service(QStringLiteral("PRINTER"), QString::fromUtf8("Zoë"), QStringLiteral("printer"));
        service.Log().SetServiceName(QStringLiteral("C-ECHO"));
        service.Log().SetTrace(true); // trace lines end in a bare LF in memory
        service.Log().TraceStep(QStringLiteral("Sending A-ASSOCIATE-RQ"));
        // Each form of line break is rewritten as CRLF: a bare LF and a bare CR each become
        // "\r\n", and CR CR LF becomes "\r\n\r\n", as the expected text below shows.
        service.Log().AppendLog(QStringLiteral("a\nb\rc\r\r\nd\r\n"));
        service.Connect(QStringLiteral("127.0.0.1"), 104, 1); // the calling title is refused
    }
    const std::string log = OnlyLog();
    EXPECT_NE(log.find("AE Title: Zo\xC3\xAB, IP"), std::string::npos);
    // The trace line, written before Connect, comes first in the file: 26 bytes including its
    // CRLF.
    EXPECT_EQ(log.substr(0, 26), "# Sending A-ASSOCIATE-RQ\r\n");
    EXPECT_NE(log.find("a\r\nb\r\nc\r\n\r\nd\r\n"), std::string::npos);
    EXPECT_TRUE(OnlyCrLfLineEnds(log));
    // The traced rewrites go to the one file the service made.
    EXPECT_EQ(LogFiles(), QStringList{label + QStringLiteral(" (C-ECHO-SCU) - Failed.txt")});
}

TEST_F(LogTest, NeverReplacesAnEarlierLog)
{
    const QString label = NextLabel();
    // Files are first made under the plain label and under the failed name this service would use.
    // The new log must then take the numbered name " (2)" and leave both files as they were.
    ASSERT_TRUE(QDir().mkpath(DayFolder()));
    for (const QString& name : {label + QStringLiteral(".txt"), label + QStringLiteral(" (C-ECHO-SCU) - Failed.txt")}) {
        QFile old(DayFolder() + u'/' + name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    RunUnresolvedService();
    EXPECT_EQ(LogFiles(),
              (QStringList{label + QStringLiteral(" (C-ECHO-SCU) - Failed (2).txt"),
                           label + QStringLiteral(" (C-ECHO-SCU) - Failed.txt"), label + QStringLiteral(".txt")}));
    for (const QString& name : {label + QStringLiteral(".txt"), label + QStringLiteral(" (C-ECHO-SCU) - Failed.txt")}) {
        QFile old(DayFolder() + u'/' + name);
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray("old"));
    }
}

TEST_F(LogTest, WritesNothingWithoutARoleAndNamesAnEmptyResult)
{
    {
        // A plain MCService has no requester role, so no file is written for it.
        MCService bare(QStringLiteral("PRINTER"), kCallingAETitle, QStringLiteral("printer"));
    }
    EXPECT_TRUE(LogFiles().isEmpty());
    const QString label = NextLabel();
    {
        MCServiceCU service(QStringLiteral("PRINTER"), kCallingAETitle, QStringLiteral("printer"));
        service.Log().SetServiceName(QStringLiteral("PRINT"));
    }
    // The part after " - " is empty because the service ended without a result.
    EXPECT_EQ(LogFiles(), QStringList{label + QStringLiteral(" (PRINT-SCU) - .txt")});
}

TEST(LogRootTest, ResolvesToAnAbsoluteWritableFolder)
{
    QTemporaryDir work, fallback;
    ASSERT_TRUE(work.isValid() && fallback.isValid());
    // The root is the work folder plus "/.Log Files", and the folder is made if it is missing.
    EXPECT_EQ(ResolveLogRoot(work.path(), fallback.path()), work.path() + QStringLiteral("/.Log Files"));
    EXPECT_TRUE(QFileInfo(work.path() + QStringLiteral("/.Log Files")).isDir());

    // A file in the way of the folder sends the logs to the fallback.
    QTemporaryDir blocked;
    // A file with the folder's name blocks it, so ResolveLogRoot falls back. With no fallback
    // given, it returns an empty string.
    QFile file(blocked.path() + QStringLiteral("/.Log Files"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(ResolveLogRoot(blocked.path(), fallback.path()), fallback.path() + QStringLiteral("/.Log Files"));
    EXPECT_EQ(ResolveLogRoot(blocked.path(), QString()), QString());

    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // A relative work folder is resolved against the current folder. The current folder is
    // restored before the check, so later tests see the original one.
    const QString relative = ResolveLogRoot(QStringLiteral("."), QString());
    QDir::setCurrent(cwd);
    EXPECT_EQ(relative, work.path() + QStringLiteral("/.Log Files"));

    // SetLogFolder makes a relative path absolute against the current folder and ends it with a
    // slash; an empty path clears it.
    SetLogFolder(QStringLiteral("logs"));
    EXPECT_EQ(g_strLogFolder, QDir::currentPath() + QStringLiteral("/logs/"));
    SetLogFolder(QString());
    EXPECT_TRUE(g_strLogFolder.isEmpty());
}

TEST(LogRootTest, NamesTheMonthFolders)
{
    // Months 1 to 12 get two digits and a name; numbers outside that range give an empty name.
    EXPECT_EQ(LogMonthFolderName(1), QStringLiteral("01 - January"));
    EXPECT_EQ(LogMonthFolderName(9), QStringLiteral("09 - September"));
    EXPECT_EQ(LogMonthFolderName(12), QStringLiteral("12 - December"));
    EXPECT_EQ(LogMonthFolderName(0), QString());
    EXPECT_EQ(LogMonthFolderName(13), QString());
}

} // namespace
