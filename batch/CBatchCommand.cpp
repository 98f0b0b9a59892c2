#include "batch/CBatchCommand.h"

#include "batch/BatchNames.h"
#include "batch/BatchOutput.h"
#include "batch/BatchScan.h"
#include "batch/BatchSend.h"
#include "batch/BatchSummary.h"
#include "batch/CBatchFilter.h"
#include "batch/CBatchRunner.h"
#include "batch/CommandFiles.h"
#include "netprint/ArchiveList.h"
#include "netprint/MCServiceLog.h"
#include "platform/FilePath.h"
#include "platform/Version.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_nStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnStopSignal(int nSignal)
{
    g_nStopSignal.store(nSignal);
}

using Clock = std::chrono::steady_clock;

void WriteLine(std::FILE* pFile, const QString& strLine)
{
    const QByteArray bytes = strLine.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), pFile);
    std::fflush(pFile);
}

/// The system's text for an error number, lower case as the log writes reasons.
QString ReasonText(int nErrno)
{
    QString text = QString::fromLocal8Bit(std::strerror(nErrno));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

QString Duration(double dSeconds)
{
    const long long total = std::llround(std::max(dSeconds, 0.0));
    const long long hours = total / 3600;
    const QString minSec = QStringLiteral("%1:%2").arg((total / 60) % 60).arg(total % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minSec.rightJustified(5, QLatin1Char('0'))) : minSec;
}

/// Progress on standard error: one line updated in place on a terminal, otherwise a line at
/// every 5 percent and at least every 10 seconds.
class CProgressLine
{
public:
    CProgressLine(std::FILE* pErr, bool bTerminal) : m_pErr(pErr), m_bTerminal(bTerminal) {}

    void Start(std::size_t nTotal)
    {
        m_nTotal = nTotal;
        m_start = m_lastShown = Clock::now();
    }
    void Update(std::size_t nDone)
    {
        m_nDone = nDone;
        Show(false);
    }
    /// Called often: the time-based lines.
    void Tick() { Show(false); }
    /// Takes the in-place line away before other text is written to the terminal.
    void Clear()
    {
        if (m_bTerminal && m_bShown) {
            std::fputs("\r\033[K", m_pErr);
            std::fflush(m_pErr);
            m_bShown = false;
        }
    }
    void Redraw()
    {
        if (m_bTerminal && m_nTotal > 0 && !m_bFinished)
            Show(true);
    }
    void Finish()
    {
        if (m_nTotal == 0 || m_bFinished)
            return;
        if (m_bTerminal || m_nShownDone != m_nDone)
            Show(true);
        if (m_bTerminal)
            std::fputc('\n', m_pErr);
        std::fflush(m_pErr);
        m_bFinished = true;
    }

private:
    void Show(bool bForce)
    {
        if (m_nTotal == 0 || m_bFinished)
            return;
        const Clock::time_point now = Clock::now();
        const std::size_t step = m_nDone * 20 / m_nTotal; // 5 percent steps
        if (!bForce) {
            if (m_bTerminal) {
                if (now - m_lastShown < std::chrono::milliseconds(200) && m_nDone != m_nTotal && m_bShown)
                    return;
            } else if (step == m_nLastStep && now - m_lastShown < std::chrono::seconds(10)) {
                return;
            }
        }
        m_nLastStep = step;
        m_nShownDone = m_nDone;
        m_lastShown = now;
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        const double rate = elapsed > 0.0 ? static_cast<double>(m_nDone) / elapsed : 0.0;
        QString line = QStringLiteral("Tavisco: %1/%2 files (%3%), %4 files/s")
                           .arg(m_nDone)
                           .arg(m_nTotal)
                           .arg(m_nDone * 100 / m_nTotal)
                           .arg(rate, 0, 'f', 1);
        if (rate > 0.0 && m_nDone < m_nTotal)
            line += QStringLiteral(", %1 left").arg(Duration(static_cast<double>(m_nTotal - m_nDone) / rate));
        const QByteArray bytes = line.toUtf8();
        if (m_bTerminal) {
            std::fputs("\r", m_pErr);
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_pErr);
            std::fputs("\033[K", m_pErr);
            m_bShown = true;
        } else {
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), m_pErr);
            std::fputc('\n', m_pErr);
        }
        std::fflush(m_pErr);
    }

    std::FILE* m_pErr;
    bool m_bTerminal;
    bool m_bShown = false;
    bool m_bFinished = false;
    std::size_t m_nTotal = 0;
    std::size_t m_nDone = 0;
    std::size_t m_nLastStep = 0;
    std::size_t m_nShownDone = static_cast<std::size_t>(-1);
    Clock::time_point m_start;
    Clock::time_point m_lastShown;
};

/// A name that is not UTF-8 shows with U+FFFD in its place, which no longer names the file:
/// its bytes go beside it in base64 under key.
void AddRawName(QJsonObject& line, const QString& key, const QString& strPath)
{
    if (strPath.isEmpty())
        return;
    const QByteArray bytes = EncodeFilePath(strPath);
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        line.insert(key, QString::fromLatin1(bytes.toBase64()));
}

/// The report: one JSON object a line, each written whole with one call as its file ends, so
/// a run killed at any moment leaves a report of complete lines.
class CReportFile
{
public:
    /// Empty when the report is open (see CReportGuard), else the message.
    QString Open(const QString& strPath, const FileIdentity& sourceRoot, const QString& strSettingsFile)
    {
        QString error = m_guard.Open(strPath, sourceRoot, strSettingsFile);
        m_fd = m_guard.Descriptor();
        return error;
    }
    QString CheckOutputs(const std::vector<QString>& outputPaths)
    {
        QString error = m_guard.CheckOutputs(outputPaths);
        m_fd = m_guard.Descriptor();
        return error;
    }
    bool IsOpen() const { return m_fd >= 0; }
    /// False once a line could not be written (nErrno says why).
    bool Add(const QString& strInput, const QString& strOutput, const char* pszOutcome, const QString& strReason,
             double dSeconds, std::uint32_t nFrames = 0, const std::optional<SendResult>& sent = std::nullopt)
    {
        if (m_fd < 0 || m_nErrno != 0)
            return m_nErrno == 0;
        QJsonObject line;
        line.insert(QStringLiteral("input"), DisplayFilePath(strInput));
        line.insert(QStringLiteral("output"),
                    strOutput.isEmpty() ? QJsonValue() : QJsonValue(DisplayFilePath(strOutput)));
        line.insert(QStringLiteral("outcome"), QLatin1String(pszOutcome));
        line.insert(QStringLiteral("reason"), strReason.isEmpty() ? QJsonValue() : QJsonValue(strReason));
        AddRawName(line, QStringLiteral("input_bytes"), strInput);
        AddRawName(line, QStringLiteral("output_bytes"), strOutput);
        line.insert(QStringLiteral("seconds"), std::round(std::max(dSeconds, 0.0) * 1000.0) / 1000.0);
        // The frames of a DICOM image as its header counts them; null where none were counted.
        line.insert(QStringLiteral("frames"), nFrames > 0 ? QJsonValue(static_cast<qint64>(nFrames)) : QJsonValue());
        if (m_bSending) {
            line.insert(QStringLiteral("sent"), sent ? sent->bSent : false);
            line.insert(QStringLiteral("send_status"), sent ? QJsonValue(sent->strStatus) : QJsonValue());
        }
        return WriteBytes(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
    bool WriteBytes(const QByteArray& bytes)
    {
        if (m_fd < 0 || m_nErrno != 0)
            return m_nErrno == 0;
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = write(m_fd, bytes.constData() + written,
                                    static_cast<std::size_t>(bytes.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_nErrno = n < 0 ? errno : EIO;
                CutPartialLine(written);
                return false;
            }
            written += n;
        }
        return true;
    }
    /// A line written in part (a full disk, a size limit) is taken back, so that the report
    /// keeps whole lines and a later run's lines start on their own line.
    void CutPartialLine(qsizetype nWritten) const
    {
        struct stat status
        {};
        if (nWritten > 0 && fstat(m_fd, &status) == 0 && status.st_size >= nWritten)
            (void)ftruncate(m_fd, status.st_size - static_cast<off_t>(nWritten));
    }
    /// One line {"<strName>": object}: the run's head and its summary.
    bool AddObject(const QString& strName, const QJsonObject& object)
    {
        QJsonObject line;
        line.insert(strName, object);
        return WriteBytes(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    }
    int Errno() const { return m_nErrno; }
    /// Lines gain "sent" and "send_status".
    bool m_bSending = false;

private:
    CReportGuard m_guard; // owns the descriptor
    int m_fd = -1;
    int m_nErrno = 0;
};

/// What a run did with the files of its shard, as its report's summary says it.
struct BatchCounts
{
    std::size_t nFiles = 0; ///< every file of the shard the scan met
    std::size_t nWritten = 0;
    std::size_t nExisting = 0;
    std::size_t nNotSaved = 0;
    std::size_t nSkipped = 0;
    bool bComplete = false; ///< every file was handed on: no stop cut the run short
    int nStatus = 0;
};

QJsonObject SummaryObject(const QString& strShard, const BatchCounts& counts)
{
    QJsonObject summary;
    summary.insert(QStringLiteral("shard"), strShard);
    summary.insert(QStringLiteral("files"), static_cast<qint64>(counts.nFiles));
    summary.insert(QStringLiteral("written"), static_cast<qint64>(counts.nWritten));
    summary.insert(QStringLiteral("existing"), static_cast<qint64>(counts.nExisting));
    summary.insert(QStringLiteral("not_saved"), static_cast<qint64>(counts.nNotSaved));
    summary.insert(QStringLiteral("skipped"), static_cast<qint64>(counts.nSkipped));
    summary.insert(QStringLiteral("complete"), counts.bComplete);
    summary.insert(QStringLiteral("status"), counts.nStatus);
    return summary;
}

/// Whether inner is outer or lies below it (both normalised, absolute).
bool IsWithin(const fs::path& inner, const fs::path& outer)
{
    const fs::path relative = inner.lexically_relative(outer);
    return !relative.empty() && *relative.begin() != "..";
}

/// Removes strFolder and the empty folders below it, bottom up; true when nothing is left.
bool RemoveEmptyFolders(const QString& strFolder)
{
    std::error_code ec;
    const fs::path top(EncodeFilePath(strFolder).toStdString());
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            folders.push_back(it->path());
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        ::rmdir(it->c_str());
    return ::rmdir(top.c_str()) == 0;
}

} // namespace

void InstallStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The first signal asks for a stop; the handler is then reset, so a second one ends the
    // process at once.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int PendingStopSignal()
{
    return g_nStopSignal.load();
}

void RequestBatchStop(int nSignal)
{
    g_nStopSignal.store(nSignal);
}

int RunTaviscoCommand(const TaviscoCommand& command, std::FILE* pOut, std::FILE* pErr, bool bTerminal)
{
    const auto usage = [pErr](const QString& strMessage) {
        WriteLine(pErr, strMessage);
        return kExitUsage;
    };

    BatchSettings settings;
    QString error;
    QStringList warnings;
    if (!LoadCommandSettings(command, settings, error, &warnings))
        return usage(error);
    for (const QString& warning : warnings)
        WriteLine(pErr, warning);

    // The archive, when the outputs are sent: named in the settings, or given in full.
    ArchiveAddress archive;
    if (!command.strSend.isEmpty()) {
        QString reason;
        if (!ResolveArchive(command.strSend, LoadCommandArchives(command), QStringLiteral("TAVISCO"), archive, reason))
            return usage(QStringLiteral("Tavisco: --send %1: %2").arg(command.strSend, reason));
    }

    // The folder: it must be a folder this user can list.
    std::error_code ec;
    const fs::path folderArg(EncodeFilePath(command.strFolder).toStdString());
    const fs::path root = fs::absolute(folderArg, ec).lexically_normal();
    if (ec || !fs::is_directory(root, ec))
        return usage(QStringLiteral("Tavisco: %1: no such folder").arg(DisplayFilePath(command.strFolder)));
    if (DIR* pDir = opendir(root.c_str()))
        closedir(pDir);
    else
        return usage(QStringLiteral("Tavisco: %1: %2").arg(DisplayFilePath(command.strFolder), ReasonText(errno)));
    const fs::path realRoot = fs::canonical(root, ec);
    if (ec)
        return usage(QStringLiteral("Tavisco: %1: %2").arg(DisplayFilePath(command.strFolder), ReasonText(ec.value())));

    // The output folder must not lie in the tree that is scanned, or the batch would meet its
    // own outputs (and write into a tree that may be read-only).
    OutputPlace place;
    fs::path outputRoot;
    if (!command.strOutput.isEmpty()) {
        outputRoot = fs::absolute(fs::path(EncodeFilePath(command.strOutput).toStdString()), ec).lexically_normal();
        const fs::path realOutput = ec ? fs::path() : fs::weakly_canonical(outputRoot, ec);
        if (ec)
            return usage(QStringLiteral("Tavisco: --output %1: %2")
                             .arg(DisplayFilePath(command.strOutput), ReasonText(ec.value())));
        if (IsWithin(realOutput, realRoot))
            return usage(QStringLiteral("Tavisco: --output %1 lies inside %2; give a folder outside the source tree")
                             .arg(DisplayFilePath(command.strOutput), DisplayFilePath(command.strFolder)));
        if (fs::exists(outputRoot, ec) && !fs::is_directory(outputRoot, ec))
            return usage(QStringLiteral("Tavisco: --output %1: not a folder").arg(DisplayFilePath(command.strOutput)));
    }
    // The same judged by the folders themselves: a link or a bind mount leads into the tree
    // whatever its path says.
    const std::optional<FileIdentity> rootId = FolderIdentity(DecodeFilePath(root.native()));
    if (!rootId)
        return usage(QStringLiteral("Tavisco: %1: no such folder").arg(DisplayFilePath(command.strFolder)));
    if (!command.strOutput.isEmpty())
        if (const QString error = CheckOutputFolder(DecodeFilePath(outputRoot.native()), *rootId, command.strOutput,
                                                    command.strFolder);
            !error.isEmpty())
            return usage(error);

    // A report that will be refused is known before any folder is made.
    if (!command.strReport.isEmpty())
        if (const QString error = CReportGuard::CheckPlace(command.strReport, *rootId, command.strSettingsFile);
            !error.isEmpty())
            return usage(error);

    // From here on files are made.
    if (!command.strOutput.isEmpty()) {
        fs::create_directories(outputRoot, ec);
        if (ec)
            return usage(QStringLiteral("Tavisco: --output %1: %2")
                             .arg(DisplayFilePath(command.strOutput), ReasonText(ec.value())));
        place.strSourceRoot = DecodeFilePath(root.native());
        place.strOutputRoot = DecodeFilePath(fs::canonical(outputRoot, ec).native());
        if (ec)
            return usage(QStringLiteral("Tavisco: --output %1: %2")
                             .arg(DisplayFilePath(command.strOutput), ReasonText(ec.value())));
    }
    // Outputs that are only sent are written to a folder of their own, removed once confirmed.
    QString sendFolder;
    if (command.bNoFiles) {
        QByteArray pattern = QDir::temp().filePath(QStringLiteral("tavisco-send-XXXXXX")).toLocal8Bit();
        if (!mkdtemp(pattern.data()))
            return usage(QStringLiteral("Tavisco: --no-files: no temporary folder: %1").arg(ReasonText(errno)));
        sendFolder = QString::fromLocal8Bit(pattern);
        place.strSourceRoot = DecodeFilePath(root.native());
        place.strOutputRoot = sendFolder;
    }
    // The output root is held to the folder it leads to now: its name swapped for a link
    // mid-run leads no output elsewhere.
    if (!place.IsBeside() && !KeepOutputRootIdentity(place))
        return usage(QStringLiteral("Tavisco: --output %1: %2")
                         .arg(DisplayFilePath(command.strOutput.isEmpty() ? place.strOutputRoot : command.strOutput),
                              ReasonText(errno)));
    // The sends' association logs go under the working folder, as the window's do, but never
    // into the source tree, where the next run would meet them as inputs: started there, the
    // command line puts them in this user's own log folder. The choice lasts for this run.
    struct LogFolderChoice
    {
        std::optional<QString> strBefore;
        ~LogFolderChoice()
        {
            if (strBefore)
                SetLogFolder(*strBefore);
        }
    } logFolder;
    if (!command.strSend.isEmpty()) {
        const fs::path working = fs::current_path(ec);
        const fs::path realWorking = ec ? fs::path() : fs::weakly_canonical(working, ec);
        if (!ec && IsWithin(realWorking, realRoot))
            if (const QString userLogs = UserLogFolder(); !userLogs.isEmpty()) {
                logFolder.strBefore = LogFolder();
                SetLogFolder(userLogs);
            }
    }
    CReportFile report;
    report.m_bSending = !command.strSend.isEmpty();
    if (!command.strReport.isEmpty())
        if (const QString error = report.Open(command.strReport, *rootId, command.strSettingsFile); !error.isEmpty())
            return usage(error);

    const auto stopStatus = [] { return 128 + PendingStopSignal(); };
    CProgressLine progress(pErr, bTerminal);
    const auto logLine = [&](const QString& strLine) {
        if (command.bQuiet)
            return;
        progress.Clear();
        WriteLine(pOut, strLine);
        progress.Redraw();
    };

    bool bFailed = false;
    bool bReportFailed = false;
    const auto reportFailed = [&] {
        if (bReportFailed)
            return;
        bReportFailed = true;
        progress.Clear();
        WriteLine(pErr, QStringLiteral("Tavisco: --report %1: %2")
                            .arg(DisplayFilePath(command.strReport), ReasonText(report.Errno())));
    };
    const QString shardText = QStringLiteral("%1/%2").arg(command.nShard).arg(command.nShards);
    // The report's first line names the run; it is written once the outputs are known not to
    // fall on the report, so a run refused then leaves the report as it found it.
    bool bRunLine = false;
    const auto writeRunLine = [&] {
        if (std::exchange(bRunLine, true))
            return;
        QJsonObject run;
        run.insert(QStringLiteral("shard"), shardText);
        run.insert(QStringLiteral("folder"), DisplayFilePath(command.strFolder));
        // The folder itself, however it was typed: what tells the shards of one job apart from
        // another job's.
        run.insert(QStringLiteral("folder_path"), DisplayFilePath(DecodeFilePath(realRoot.native())));
        if (report.IsOpen() && !report.AddObject(QStringLiteral("run"), run))
            reportFailed();
    };
    const auto reportLine = [&](const QString& strInput, const QString& strOutput, const char* pszOutcome,
                                const QString& strReason, double dSeconds, std::uint32_t nFrames = 0,
                                const std::optional<SendResult>& sent = std::nullopt) {
        if (report.IsOpen() && !report.Add(strInput, strOutput, pszOutcome, strReason, dSeconds, nFrames, sent))
            reportFailed();
    };

    // Every file of the shard the batch met, by what became of it; the log's summary and the
    // report's count the same way.
    BatchCounts counts;
    BatchJob job;
    job.strFolder = command.strFolder;
    job.place = place;
    job.nShard = command.nShard;
    job.nShards = command.nShards;
    // With --send an output found in place is sent too (an earlier run may have written it
    // without sending it): the sender's processor passes it over instead of the runner.
    job.bSkipExisting = command.bSkipExisting && command.strSend.isEmpty();

    BatchCallbacks callbacks;
    CBatchRunner* pRunner = nullptr;
    // The outputs are sent as each is written, when asked; the sender reports what each came to.
    std::unique_ptr<CBatchSender> sender;
    const auto checkStop = [&] {
        if (PendingStopSignal() == 0)
            return;
        if (pRunner && !pRunner->StopRequested())
            pRunner->SetStopRequested(true);
        if (sender)
            sender->Cancel();
    };
    callbacks.onLogLine = logLine;
    // Files that are not DICOM images are reported too, so they count among the entries done
    // before the runner's own (the scan's unreadable entries and the files).
    std::size_t nOthers = 0;
    callbacks.onProgress = [&](std::size_t nDone, std::size_t nTotal) {
        checkStop();
        if (nDone == 0) {
            progress.Start(nOthers + nTotal);
            if (nOthers > 0)
                progress.Update(nOthers);
        } else {
            progress.Update(nOthers + nDone);
        }
    };
    callbacks.onIdle = [&] {
        checkStop();
        progress.Tick();
    };
    // What the scan could not read may hold images: named in the log (by the runner) and the
    // report, and the batch fails.
    bool bScanSkips = false;
    QString outputError;
    const CBatchRunner::ScanDone scanDone = [&](const BatchScanResult& scan) {
        bScanSkips = !scan.vSkipped.empty();
        bFailed = bFailed || bScanSkips;
        counts.nSkipped += scan.vSkipped.size() + scan.vOthers.size();
        nOthers = scan.vOthers.size();
        counts.nFiles = scan.vSkipped.size() + scan.vOthers.size() + scan.vFiles.size();
        // Before anything is written: no output over the report or the settings file, and no
        // folder of the outputs in the source tree.
        std::vector<QString> outputs;
        outputs.reserve(scan.vFiles.size());
        for (const QString& file : scan.vFiles)
            outputs.push_back(FilteredOutputPath(file, place));
        outputError = report.CheckOutputs(outputs);
        if (outputError.isEmpty())
            outputError = CheckSettingsAmongOutputs(outputs, command.strSettingsFile);
        if (outputError.isEmpty() && !place.IsBeside())
            outputError = CheckOutputFolders(outputs, *rootId, command.strFolder);
        if (!outputError.isEmpty()) {
            if (pRunner)
                pRunner->SetStopRequested(true);
            return;
        }
        writeRunLine();
        for (const ScanSkip& skip : scan.vSkipped)
            reportLine(skip.strPath, QString(), "skipped", skip.strReason, 0.0);
        for (const QString& other : scan.vOthers)
            reportLine(other, QString(), "skipped", QStringLiteral("not a DICOM image"), 0.0);
    };
    std::size_t nSent = 0;
    std::size_t nNotSent = 0;
    std::size_t nNotConfirmed = 0; // cancelled after the image went out: perhaps stored
    // What sending a source's output came to: a stored one gets the window's log line, one not
    // stored a line on standard error, and fails the run.
    const auto takeSend = [&](const QString& strPath) -> std::optional<SendResult> {
        if (!sender)
            return std::nullopt;
        std::optional<SendResult> sent = sender->TakeResult(strPath);
        if (sent && sent->bSent) {
            ++nSent;
            logLine(QStringLiteral("%1 - sent: %2").arg(DisplayFilePath(strPath), sent->strStatus));
            return sent;
        }
        bFailed = true;
        progress.Clear();
        if (sent && sent->strStatus == QLatin1String(kNotConfirmedText)) {
            ++nNotConfirmed;
            WriteLine(pErr, QStringLiteral("Tavisco: %1 %2").arg(DisplayFilePath(strPath), sent->strStatus));
        } else {
            ++nNotSent;
            WriteLine(pErr, QStringLiteral("Tavisco: %1 not sent: %2")
                                .arg(DisplayFilePath(strPath),
                                     sent ? NotSentReason(sent->strStatus) : QStringLiteral("no output to send")));
        }
        progress.Redraw();
        return sent;
    };
    const CBatchRunner::FileDone fileDone = [&](const QString& strPath, const FileResult& result) {
        switch (result.outcome) {
        case FileOutcome::Written: {
            ++counts.nWritten;
            const std::optional<SendResult> sent = takeSend(strPath);
            // The output's path is made only for a report that names it.
            reportLine(strPath,
                       (sent && sent->bRemoved) || !report.IsOpen() ? QString() : FilteredOutputPath(strPath, place),
                       "written", QString(), result.dSeconds, result.nFrames, sent);
            break;
        }
        case FileOutcome::Existing: {
            ++counts.nExisting;
            const std::optional<SendResult> sent = takeSend(strPath);
            reportLine(strPath, FilteredOutputPath(strPath, place), "existing", QString(), result.dSeconds, 0, sent);
            break;
        }
        case FileOutcome::NotSaved:
            bFailed = true;
            ++counts.nNotSaved;
            reportLine(strPath, QString(), "not-saved", result.strReason, result.dSeconds, result.nFrames);
            break;
        case FileOutcome::Skipped:
            bFailed = true;
            ++counts.nSkipped;
            reportLine(strPath, QString(), "skipped", result.strReason, result.dSeconds, result.nFrames);
            break;
        case FileOutcome::Ignored:
            ++counts.nSkipped;
            reportLine(strPath, QString(), "skipped", result.strReason, result.dSeconds);
            break;
        }
    };
    BatchOptions options{command.nThreads, command.nMemory};
    CBatchRunner runner(callbacks, options);
    pRunner = &runner;
    runner.SetFileDone(fileDone);
    runner.SetScanDone(scanDone);
    CBatchRunner::FileProcessor processor = MakeBatchFileProcessor(runner.WorkerCount(), &runner, place);
    if (!command.strSend.isEmpty()) {
        if (command.bSkipExisting)
            processor = [inner = std::move(processor), place, &runner](std::size_t nWorker, const QString& strPath,
                                                                       const BatchSettings& fileSettings,
                                                                       CMemoryBudget& budget) {
                if (HasCurrentOutput(strPath, place, runner.ScanTree()))
                    return FileResult{FileOutcome::Existing, QString(), 0.0};
                return inner(nWorker, strPath, fileSettings, budget);
            };
        sender = std::make_unique<CBatchSender>(archive, runner.WorkerCount(), command.bNoFiles);
        processor = sender->Wrap(std::move(processor),
                                 [place](const QString& strSource) { return FilteredOutputPath(strSource, place); });
    }
    runner.SetFileProcessor(processor);
    runner.SetSettings(settings);
    runner.SetStopRequested(PendingStopSignal() != 0);
    const Clock::time_point start = Clock::now();
    // A stop must reach a send or a release in progress at once; the runner looks at it only
    // between files, and a run of one thread not even there while a file is sent.
    std::atomic<bool> bWatching{true};
    std::thread watcher;
    if (sender)
        watcher = std::thread([&] {
            while (bWatching.load()) {
                if (PendingStopSignal() != 0) {
                    runner.SetStopRequested(true);
                    sender->Cancel();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    const CBatchRunner::Status status = runner.Proceed(job);
    if (sender)
        sender->CloseAll();
    bWatching.store(false);
    if (watcher.joinable())
        watcher.join();
    progress.Finish();
    if (!outputError.isEmpty()) {
        if (!sendFolder.isEmpty())
            RemoveEmptyFolders(sendFolder);
        return usage(outputError);
    }

    const auto finish = [&](int nStatus) {
        counts.bComplete = status == CBatchRunner::Status::Done || status == CBatchRunner::Status::NothingToDo;
        counts.nStatus = nStatus;
        writeRunLine();
        if (report.IsOpen() && !report.AddObject(QStringLiteral("summary"), SummaryObject(shardText, counts)))
            reportFailed();
        return nStatus;
    };
    if (status == CBatchRunner::Status::Stopped && runner.Files().empty() && counts.nFiles == 0) {
        WriteLine(pErr, QStringLiteral("Tavisco: stopped during the scan"));
        return finish(stopStatus());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (status == CBatchRunner::Status::NothingToDo && !bScanSkips)
        WriteLine(pErr, QStringLiteral("Tavisco: Nothing to do in %1").arg(DisplayFilePath(command.strFolder)));
    else
        WriteLine(pErr, QStringLiteral("Tavisco: %1 written, %2 existing, %3 not saved, %4 skipped in %5 s")
                            .arg(counts.nWritten)
                            .arg(counts.nExisting)
                            .arg(counts.nNotSaved)
                            .arg(counts.nSkipped)
                            .arg(seconds, 0, 'f', 1));
    if (!command.strSend.isEmpty())
        WriteLine(pErr,
                  QStringLiteral("Tavisco: %1 sent to %2, %3 not sent%4")
                      .arg(nSent)
                      .arg(ArchiveDisplayName(archive))
                      .arg(nNotSent)
                      .arg(nNotConfirmed == 0 ? QString() : QStringLiteral(", %1 not confirmed").arg(nNotConfirmed)));
    if (!sendFolder.isEmpty() && !RemoveEmptyFolders(sendFolder))
        WriteLine(pErr, QStringLiteral("Tavisco: the outputs the archive did not confirm are kept in %1")
                            .arg(DisplayFilePath(sendFolder)));
    if (PendingStopSignal() != 0) {
        // A stop that came once every file was handed on (during the last sends or the
        // releases) left no file behind.
        WriteLine(pErr, status == CBatchRunner::Status::Stopped
                            ? QStringLiteral("Tavisco: stopped; files not started were left")
                            : QStringLiteral("Tavisco: stopped"));
        return finish(stopStatus());
    }
    // A report that lost lines cannot say the shard is complete: its status says so.
    return finish(bFailed || bReportFailed ? kExitSomeFailed : kExitWritten);
}

int TaviscoCommandMain(const QStringList& args, std::FILE* pOut, std::FILE* pErr, bool bStopSignals)
{
    TaviscoCommand command;
    QString error;
    switch (ParseTaviscoCommandLine(args, QProcessEnvironment::systemEnvironment(), command, error)) {
    case CommandAction::Help: WriteLine(pOut, TaviscoHelpText().chopped(1)); return kExitWritten;
    case CommandAction::Version:
        WriteLine(pOut, QStringLiteral("Tavisco %1").arg(QLatin1String(FREMORA_VERSION_STRING)));
        return kExitWritten;
    case CommandAction::Error: WriteLine(pErr, error); return kExitUsage;
    case CommandAction::SaveSettings: {
        QStringList warnings;
        const bool bSaved = SaveCommandSettings(command, error, &warnings);
        for (const QString& warning : warnings)
            WriteLine(pErr, warning);
        if (!bSaved) {
            WriteLine(pErr, error);
            return kExitUsage;
        }
        return kExitWritten;
    }
    case CommandAction::Summary: return SummarizeReports(command.vReports, pOut, pErr);
    case CommandAction::Run: break;
    }
    // Only a batch looks for a stop between its files; anything else ends on the signal as any
    // program does, also while it waits on a file or a pipe.
    if (bStopSignals)
        InstallStopSignals();
    return RunTaviscoCommand(command, pOut, pErr, isatty(fileno(pErr)) != 0);
}
