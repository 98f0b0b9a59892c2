// The session log of a service: its texts, and the log files under the dated folder tree of
// the log root.
#include "netprint/MCServiceLog.h"

#include "netprint/NetFailureAdvice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

// g_strLogFolder is shared by SetLogFolder, LogFolder and PrepareLogFolder. In this file it is
// read and written only while s_logFolderMutex is held.
QString g_strLogFolder;
static std::mutex s_logFolderMutex;

/// Candidate names tried before giving up on a free one.
constexpr int kMaxNameAttempts = 1000;

// The root is kept absolute and ends in '/', so that PrepareLogFolder can append the year folder
// directly. For example, "logs" set while the working folder is /srv becomes "/srv/logs/".
void SetLogFolder(const QString& strPath)
{
    std::lock_guard lock(s_logFolderMutex);
    // QDir::absolutePath resolves a relative path against the working folder of this moment. A
    // later change of the working folder does not move the root.
    g_strLogFolder = strPath.isEmpty() ? QString() : QDir(strPath).absolutePath();
    if (!g_strLogFolder.isEmpty() && !g_strLogFolder.endsWith(u'/'))
        g_strLogFolder += u'/';
}

QString LogFolder()
{
    std::lock_guard lock(s_logFolderMutex);
    return g_strLogFolder;
}

static QString UserDataFolder()
{
    // A fixed subfolder is added under the platform's generic data location. ResolveLogRoot then
    // puts ".Log Files" under it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Quorvalen/Fremora");
}

QString UserLogFolder()
{
    // ResolveLogRoot skips an empty working folder, so only the user data folder is tried here.
    return ResolveLogRoot(QString(), UserDataFolder());
}

QString ResolveLogRoot(const QString& strWorkingFolder, const QString& strFallbackFolder)
{
    // The working folder is tried first and the fallback second. An empty base is skipped.
    for (const QString& strBase : {strWorkingFolder, strFallbackFolder}) {
        if (strBase.isEmpty())
            continue;
        // cleanPath removes "." and ".." parts and the trailing separator, so the result never
        // ends in '/'. Callers add the '/' themselves.
        const QString root = QDir::cleanPath(QDir(strBase).absoluteFilePath(QStringLiteral(".Log Files")));
        // mkpath also succeeds when the folder already exists. The folder is taken only if it is a
        // directory the process may create entries in (W_OK) and enter (X_OK); otherwise the next
        // base is tried.
        if (QDir().mkpath(root) && QFileInfo(root).isDir()
            && ::access(QFile::encodeName(root).constData(), W_OK | X_OK) == 0)
            return root;
    }
    // An empty result makes PrepareLogFolder leave the day folder empty, and then no log file is
    // written.
    return {};
}

QString LogMonthFolderName(int nMonth)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // This guards the index into kMonths: 3 gives "03 - March", while 0 or 13 give an empty
    // string.
    if (nMonth < 1 || nMonth > 12)
        return {};
    return QString::asprintf("%02d - %s", nMonth, kMonths[nMonth - 1]);
}

// The result follows C conventions: months count from 0, years from 1900, and the weekday is 0 for
// Sunday.
static std::tm ToTm(const QDateTime& time)
{
    std::tm tm{};
    const QDate date = time.date();
    const QTime clock = time.time();
    tm.tm_sec = clock.second();
    tm.tm_min = clock.minute();
    tm.tm_hour = clock.hour();
    tm.tm_mday = date.day();
    tm.tm_mon = date.month() - 1;
    tm.tm_year = date.year() - 1900;
    // Qt numbers Monday 1 to Sunday 7, so % 7 maps Sunday to 0 and keeps Monday to Saturday as 1
    // to 6.
    tm.tm_wday = date.dayOfWeek() % 7;
    tm.tm_yday = date.dayOfYear() - 1;
    tm.tm_isdst = time.isDaylightTime() ? 1 : 0;
    return tm;
}

// Call this before NameAfter and before any write, because both the label and the day folder are
// built from m_tmStart.
void MCServiceLog::StartAt(const QDateTime& start)
{
    m_tmStart = ToTm(start);
    PrepareLogFolder();
}

void MCServiceLog::NameAfter(int nServiceNumber)
{
    // For a start at 09:05:03 and service number 0x1A, the label is "090503 - Service 001AH".
    m_strLabel = QString::asprintf("%02d%02d%02d - Service %04XH", m_tmStart.tm_hour, m_tmStart.tm_min,
                                   m_tmStart.tm_sec, static_cast<unsigned>(nServiceNumber));
}

void MCServiceLog::AppendLog(const QString& strText)
{
    std::lock_guard lock(m_textMutex);
    m_strLog += strText;
}

void MCServiceLog::SetResult(const QString& strResult)
{
    std::lock_guard lock(m_textMutex);
    m_strResult = strResult;
}

void MCServiceLog::SetState(const QString& strState)
{
    std::lock_guard lock(m_textMutex);
    m_strState = strState;
}

// With bWhenIdle set, only an empty step is filled. This is how WaitForAnswer's "Waiting for
// data..." avoids overwriting a step that is already shown.
void MCServiceLog::SetStep(const QString& strStep, bool bWhenIdle)
{
    std::lock_guard lock(m_textMutex);
    if (!bWhenIdle || m_strStep.isEmpty())
        m_strStep = strStep;
}

void MCServiceLog::SetResultWhenNone(const QString& strResult)
{
    std::lock_guard lock(m_textMutex);
    if (m_strResult.isEmpty())
        m_strResult = strResult;
}

void MCServiceLog::RestateFailure(const QString& strPrefix, const QString& strWhenNone)
{
    std::lock_guard lock(m_textMutex);
    // With prefix "Print failed: " and a noted reason "X", the failure becomes "Print failed: X".
    // With no reason noted, strWhenNone takes the place of "X".
    m_strFailure = strPrefix + (m_strFailure.isEmpty() ? strWhenNone : m_strFailure);
    m_strLog += QStringLiteral("# ") + m_strFailure + QStringLiteral("\r\n");
}

// The step is cleared on every call. The return value is false only when the state was already
// "Disconnected".
bool MCServiceLog::MarkDisconnected()
{
    std::lock_guard lock(m_textMutex);
    m_strStep.clear();
    if (m_strState == QLatin1String("Disconnected"))
        return false;
    m_strState = QStringLiteral("Disconnected");
    return true;
}

QString MCServiceLog::Text() const
{
    std::lock_guard lock(m_textMutex);
    return m_strLog;
}

QString MCServiceLog::Step() const
{
    std::lock_guard lock(m_textMutex);
    return m_strStep;
}

QString MCServiceLog::Result() const
{
    std::lock_guard lock(m_textMutex);
    return m_strResult;
}

QString MCServiceLog::State() const
{
    std::lock_guard lock(m_textMutex);
    return m_strState;
}

QString MCServiceLog::Failure() const
{
    std::lock_guard lock(m_textMutex);
    return m_strFailure;
}

void MCServiceLog::NoteFailure(const QString& strReason)
{
    std::lock_guard lock(m_textMutex);
    if (m_strFailure.isEmpty())
        m_strFailure = strReason;
    m_strLog += QStringLiteral("# ") + strReason + QStringLiteral("\r\n");
}

void MCServiceLog::Complete(std::uint64_t nBytesReceived, std::uint64_t nBytesSent, std::uint64_t nDuration)
{
    // Bytes are shown in KBytes of 1024, so 2048 bytes gives "2.000 KBytes".
    AppendLog(QString::asprintf("# Data received: %.3f KBytes\r\n", static_cast<double>(nBytesReceived) / 1024.0));
    AppendLog(QString::asprintf("# Data sent: %.3f KBytes\r\n", static_cast<double>(nBytesSent) / 1024.0));
    AppendLog(QString::asprintf("# Connection is closed (Service Duration: %llu sec)\r\n",
                                static_cast<unsigned long long>(nDuration)));
    // The file is written first so that m_strLogFile exists, and only then given its final name.
    // This happens only with a role set and a day folder that still exists.
    if (!m_strRole.isEmpty() && !m_strLogFolder.isEmpty() && QFileInfo(m_strLogFolder).isDir()) {
        WriteLogFile();
        RenameLogFile();
    }
    // The report and the state change happen even when no file was written. strLogFile then holds
    // whatever file TraceStep may have written, or stays empty.
    std::lock_guard lock(m_textMutex);
    // The pointer set by ReportTo must stay valid until this point.
    if (m_pFailureReport) {
        m_pFailureReport->strReason = m_strFailure;
        m_pFailureReport->strLogFile = m_strLogFile;
    }
    m_strStep.clear();
    m_strState = QStringLiteral("Disconnected");
}

// With reason "X", advice "Y" and log "/a/b.txt", the line reads "X - Y (see the log file
// /a/b.txt)". With no reason it reads "See the log file ...". With neither, strMessage is returned
// alone.
QString NetFailureMessage(const QString& strMessage, const MCNetFailure& failure)
{
    QString line = failure.strReason;
    if (const QString advice = NetFailureAdvice(line); !advice.isEmpty())
        line += QStringLiteral(" - ") + advice;
    if (!failure.strLogFile.isEmpty()) {
        // The path is shown with the platform's own separators.
        const QString log = QDir::toNativeSeparators(failure.strLogFile);
        line += line.isEmpty() ? QStringLiteral("See the log file %1").arg(log)
                               : QStringLiteral(" (see the log file %1)").arg(log);
    }
    return line.isEmpty() ? strMessage : strMessage + u'\n' + line;
}

QString SecondsText(std::chrono::milliseconds duration)
{
    const double seconds = static_cast<double>(duration.count()) / 1000.0;
    // 1000 ms gives "1 second", 2500 ms gives "2.5 seconds", and 0 ms gives "0 seconds".
    return seconds == 1.0 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString LogSafeText(const QString& strText)
{
    QString safe = strText;
    // C0 controls and DEL become '?', while characters from 0x80 up are kept. The length never
    // changes.
    for (QChar& c : safe)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u'?';
    return safe;
}

void MCServiceLog::PrepareLogFolder()
{
    // The folder is cleared first, so a failed preparation leaves no folder from an earlier start.
    m_strLogFolder.clear();
    QString root;
    {
        std::lock_guard lock(s_logFolderMutex);
        // The root is resolved under the lock, so two services that start together resolve it only
        // once.
        if (g_strLogFolder.isEmpty()) {
            // Resolved once, to an absolute path: later changes of the working folder do not
            // scatter the logs.
            const QString resolved = ResolveLogRoot(QDir::currentPath(), UserDataFolder());
            if (!resolved.isEmpty())
                g_strLogFolder = resolved + u'/';
        }
        root = g_strLogFolder;
    }
    if (root.isEmpty())
        return;
    // The day folder is root + "YYYY/" + "MM - Month" + "/DD", for example ".../03 - March/07".
    const QString day = root + QString::asprintf("%04d/", m_tmStart.tm_year + 1900)
                        + LogMonthFolderName(m_tmStart.tm_mon + 1) + QString::asprintf("/%02d", m_tmStart.tm_mday);
    // Both the creation and the directory check must succeed. Otherwise m_strLogFolder stays empty
    // and WriteLogFile does nothing.
    if (QDir().mkpath(day) && QFileInfo(day).isDir())
        m_strLogFolder = day + u'/';
}

void MCServiceLog::TraceStep(const QString& strText)
{
    if (!m_bTrace)
        return;
    {
        std::lock_guard lock(m_textMutex);
        // Trace lines are stored with a bare LF; LogFileBytes turns it into CR LF on writing.
        m_arrTrace.push_back(QStringLiteral("# %1\n").arg(strText));
    }
    // The whole file is rewritten on each step, so the file on disk holds the steps so far while
    // the service still runs.
    WriteLogFile();
}

/// UTF-8 with every line ending in CR LF, whatever mix of CR and LF the text holds.
static QByteArray LogFileBytes(const QString& strText)
{
    // The scan works on UTF-8 bytes. CR and LF never occur inside a multi-byte UTF-8 sequence,
    // because those bytes are all 0x80 or above.
    const QByteArray utf8 = strText.toUtf8();
    QByteArray out;
    // An extra sixteenth is reserved for the CR bytes that get added.
    out.reserve(utf8.size() + utf8.size() / 16);
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        // A lone CR, a lone LF, or a CR LF pair each become one CR LF. For example, "a\rb\nc\r\nd"
        // becomes "a\r\nb\r\nc\r\nd", and "\n\r" becomes two line ends.
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

static bool WriteAll(int nFile, const QByteArray& bytes)
{
    qsizetype written = 0;
    // Partial writes are continued from where they stopped, and EINTR is retried. A zero result or
    // any other error returns false.
    while (written < bytes.size()) {
        const ssize_t result = ::write(nFile, bytes.constData() + written,
                                       static_cast<std::size_t>(bytes.size() - written));
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

/// strStem + ".txt", or strStem + " (n).txt" for the n-th attempt.
static QString NumberedName(const QString& strStem, int nAttempt)
{
    // Attempt 1 gives "stem.txt", and attempt 3 gives "stem (3).txt".
    return nAttempt == 1 ? strStem + QStringLiteral(".txt") : strStem + QStringLiteral(" (%1).txt").arg(nAttempt);
}

void MCServiceLog::WriteLogFile()
{
    // Without a day folder the log stays in memory only.
    if (m_strLogFolder.isEmpty())
        return;
    QString text;
    {
        std::lock_guard lock(m_textMutex);
        // Trace lines head the file, followed by the log text. Trace lines are included only while
        // tracing is on.
        if (m_bTrace)
            for (const QString& line : m_arrTrace)
                if (!line.isEmpty())
                    text += line;
        text += m_strLog;
    }
    int file = -1;
    if (m_strLogFile.isEmpty()) {
        // A file of an earlier service or run is never replaced: the name gets a number.
        for (int attempt = 1; attempt <= kMaxNameAttempts && file < 0; ++attempt) {
            const QString name = NumberedName(m_strLogFolder + m_strLabel, attempt);
            // O_EXCL makes the name check and the creation one step, failing with EEXIST when the
            // name is taken. Any other error gives up. After kMaxNameAttempts taken names, file
            // stays below 0 and nothing is written.
            file = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file >= 0)
                m_strLogFile = name;
            else if (errno != EEXIST)
                return;
        }
    } else {
        // Later writes truncate the file and rewrite the whole text. O_NOFOLLOW refuses a symbolic
        // link at this path. Without O_CREAT, a file removed in the meantime is not recreated.
        file = ::open(QFile::encodeName(m_strLogFile).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    }
    if (file < 0)
        return;
    WriteAll(file, LogFileBytes(text));
    ::close(file);
}

void MCServiceLog::RenameLogFile()
{
    if (m_strLogFile.isEmpty())
        return;
    // The stem is, for example, the label followed by " (PRINT-SCU) - Failed".
    const QString stem = m_strLogFolder + m_strLabel
                         + QStringLiteral(" (%1-%2) - %3").arg(m_strServiceName, m_strRole, m_strResult);
    const QByteArray from = QFile::encodeName(m_strLogFile);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString name = NumberedName(stem, attempt);
        const QByteArray to = QFile::encodeName(name);
        // RENAME_NOREPLACE fails with EEXIST when the target exists, so no existing file is
        // overwritten and the next number is tried.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            m_strLogFile = name;
            return;
        }
        if (errno == EEXIST)
            continue;
        // EINVAL or ENOSYS mean the no-replace flag is not supported here. Any other error leaves
        // the file under its first name.
        if (errno != EINVAL && errno != ENOSYS)
            return;
        // A file system without the no-replace rename: a new link fails the same way when
        // the name is taken.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            m_strLogFile = name;
            return;
        }
        // Once every attempt has found its name taken, the file keeps the name WriteLogFile gave
        // it.
        if (errno != EEXIST)
            return;
    }
}
