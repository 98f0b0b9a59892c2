#pragma once
// Shared pieces of the network tests: a fixture that gives every test its own log root, a
// fixed clock and short time limits, a reader for the log files, the runner of the DCMTK test
// servers and the reader of what the print server stored.
#include "PeerRunner.h"
#include "netprint/MCNetEnvironment.h"
#include "netprint/MCService.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/// Keeps the settings of the tests out of the user's own.
class NetSettingsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", m_dir->path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (m_dir->path() + QStringLiteral("/data")).toLocal8Bit());
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

inline void SetClientAETitle(const QString& strTitle)
{
    QSettings settings(QStringLiteral("Quorvalen"), QStringLiteral("Fremora"));
    if (strTitle.isNull())
        settings.remove(QStringLiteral("Network/Client AE Title"));
    else
        settings.setValue(QStringLiteral("Network/Client AE Title"), strTitle);
    settings.sync();
}

/// Writes a print server configuration under which a whole print session succeeds: printer
/// TESTPRN on this port, its database in that folder. False when the file can't be written.
inline bool WritePrintServerConfig(const QString& strPath, const QString& strDatabase, int nPort)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text =
        QStringLiteral(
            "[[GENERAL]]\n[DATABASE]\nDirectory = %1\n[[COMMUNICATION]]\n[TESTPRN]\n"
            "Type = LOCALPRINTER\nAetitle = TESTPRN\nHostname = localhost\nPort = %2\nMaxPDU = 16384\n"
            "DisplayFormat = 1,1\\1,2\\2,2\\2,3\\2,4\\3,3\\3,4\\3,5\\4,4\\4,5\\4,6\\5,6\\5,7\n"
            "FilmSizeID = A4\\8INX10IN\\8_5INX11IN\\10INX12IN\\10INX14IN\\11INX14IN\\11INX17IN\\14INX14IN\\"
            "14INX17IN\\24CMX24CM\\24CMX30CM\\35CMX43CM\\A3\n"
            "MediumType = BLUE FILM\\PAPER\\CLEAR FILM\\MAMMO CLEAR FILM\\MAMMO BLUE FILM\n"
            "FilmDestination = PROCESSOR\\MAGAZINE\\BIN_1\\BIN_2\n"
            "MagnificationType = NONE\\REPLICATE\\BILINEAR\\CUBIC\n"
            "BorderDensity = BLACK\\WHITE\nEmptyImageDensity = BLACK\\WHITE\nResolutionID = STANDARD\\HIGH\n"
            "MaxDensity = 320\nSupportsTrim = true\nConfiguration_1 = ABCDEFGH\n")
            .arg(strDatabase)
            .arg(nPort)
            .toUtf8();
    return file.write(text) == text.size() && file.flush();
}

/// What the print server stored in its database folder, as the independent reader
/// print_store_summary.py sees it; empty (and a test failure) when the reader fails.
inline QJsonObject ReadPrintStore(const QString& strDatabase)
{
    QProcess reader;
    reader.start(QString::fromStdString(PythonProgram()),
                 {QString::fromStdString(TestPath("netprint/print_store_summary.py")), strDatabase});
    if (!reader.waitForFinished(30000) || reader.exitCode() != 0) {
        reader.kill();
        reader.waitForFinished(5000);
        ADD_FAILURE() << reader.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

/// The day and time every service of a test starts at.
inline QDateTime TestClock()
{
    return QDateTime(QDate(2026, 12, 13), QTime(9, 30, 15));
}

class NetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        SetLogFolder(m_root.path());
        MCNetEnvironment& env = NetEnvironment();
        env.now = [] { return TestClock(); };
        // Short enough for quick silence tests, long enough that a loaded machine does not
        // turn the scripted pauses (at most 100 ms) into time-outs.
        env.limits.echoReceive = std::chrono::milliseconds(1000);
        env.limits.echoOverall = std::chrono::milliseconds(2500);
        env.limits.shutdownGrace = std::chrono::milliseconds(10);
        SetClientAETitle(QString());
    }
    void TearDown() override
    {
        ResetNetEnvironment();
        SetLogFolder(QString());
    }

    /// The day folder of TestClock() under the test's log root.
    QString DayFolder() const { return m_root.path() + QStringLiteral("/2026/12 - December/13"); }
    /// The names of the files in the day folder, sorted.
    QStringList LogFiles() const { return QDir(DayFolder()).entryList(QDir::Files, QDir::Name); }
    /// The bytes of the one log file of the day folder; empty when there is not exactly one.
    std::string OnlyLog() const
    {
        const QStringList files = LogFiles();
        if (files.size() != 1)
            return {};
        QFile file(DayFolder() + u'/' + files.front());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll().toStdString();
    }

    QTemporaryDir m_root;
};

/// A DCMTK server run for one test on 127.0.0.1, stopped by its process id.
class PeerProcess
{
public:
    ~PeerProcess() { Stop(); }
    /// Starts argv and waits (at most 5 s) until something listens on nPort. The server's
    /// output goes to strOutput.
    bool Start(const std::vector<std::string>& args, int nPort, const std::string& strOutput = "/dev/null")
    {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, strOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (IsListening(nPort))
                return true;
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

private:
    /// Reads the kernel's table of TCP sockets rather than connecting, which a server
    /// would count as an association attempt.
    static bool IsListening(int nPort)
    {
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                char local[128] = {}, remote[128] = {};
                unsigned state = 0;
                if (std::sscanf(line.c_str(), "%*d: %127s %127s %x", local, remote, &state) != 3)
                    continue;
                const char* colon = std::strrchr(local, ':');
                if (colon && state == 0x0A && std::strtol(colon + 1, nullptr, 16) == nPort)
                    return true;
            }
        }
        return false;
    }

    pid_t m_pid = -1;
};
