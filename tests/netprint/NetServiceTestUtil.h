#pragma once
// Shared pieces of the network tests: a fixture that gives every test its own log root, a
// fixed clock and short time limits, readers for the log files and for what the print server
// stored. The servers themselves run as PeerProcess (PeerRunner.h).
#include "PeerRunner.h"
#include "netprint/MCNetControl.h"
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
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

/// The calling AE title the tests' services pass in.
inline const QString kCallingAETitle = QStringLiteral("FFT1");

/// Writes a print server configuration under which a whole print session succeeds: printer
/// TESTPRN on this port, its database in that folder. False when the file can't be written.
inline bool WritePrintServerConfig(const QString& strPath, const QString& strDatabase, int nPort)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text =
        QStringLiteral("[[GENERAL]]\n[DATABASE]\nDirectory = %1\n[[COMMUNICATION]]\n[TESTPRN]\n"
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

/// How a service run on its own thread and cancelled from the test's thread went.
struct CancelledRun
{
    bool result = true;
    std::vector<int> steps; ///< as reported, in order
    int nSteps = 0;         ///< the number announced with the last step
    std::chrono::steady_clock::duration afterCancel{};
};

/// Runs the service on a thread of its own; once it has reported step nStep (and ready, when
/// given, holds) and has had a moment to start waiting in it, cancels it from here and waits
/// for it to end.
inline CancelledRun RunAndCancelAt(int nStep, const std::function<bool(MCNetControl&)>& service,
                                   const std::function<bool()>& ready = {})
{
    CancelledRun run;
    MCNetControl control;
    std::mutex mutex;
    std::condition_variable reported;
    control.m_onStep = [&](int n, int nSteps) {
        std::lock_guard lock(mutex);
        run.steps.push_back(n);
        run.nSteps = nSteps;
        reported.notify_all();
    };
    std::thread worker([&] { run.result = service(control); });
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock lock(mutex);
        while (!(!run.steps.empty() && run.steps.back() == nStep && (!ready || ready()))
               && std::chrono::steady_clock::now() < deadline)
            reported.wait_for(lock, std::chrono::milliseconds(10));
        EXPECT_TRUE(!run.steps.empty() && run.steps.back() == nStep);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    control.Cancel();
    worker.join();
    run.afterCancel = std::chrono::steady_clock::now() - start;
    return run;
}

/// 1, 2, ... n.
inline std::vector<int> StepsUpTo(int n)
{
    std::vector<int> steps;
    for (int i = 1; i <= n; ++i)
        steps.push_back(i);
    return steps;
}

/// Each text appears in the log, in this order.
inline void ExpectLogInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    std::size_t pos = 0;
    for (const std::string& text : texts) {
        const std::size_t found = log.find(text, pos);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << text << "\n" << log;
        pos = found + text.size();
    }
}
