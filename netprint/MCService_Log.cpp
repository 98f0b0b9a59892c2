// The network log files: the dated folder tree under the log root, and each service's file.
#include "netprint/MCService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

// The log root as an absolute path ending in a slash, shared by every service and guarded by
// s_logFolderMutex; it stays empty until SetLogFolder sets it or the first PrepareLogFolder
// resolves it.
QString g_strLogFolder;
static std::mutex s_logFolderMutex;

/// Candidate names tried before giving up on a free one.
constexpr int kMaxNameAttempts = 1000;

void SetLogFolder(const QString& strPath)
{
    std::lock_guard lock(s_logFolderMutex);
    // An empty path clears the root, so the next PrepareLogFolder resolves it again; a relative
    // path is made absolute against the current working folder now.
    g_strLogFolder = strPath.isEmpty() ? QString() : QDir(strPath).absolutePath();
    if (!g_strLogFolder.isEmpty() && !g_strLogFolder.endsWith(u'/'))
        g_strLogFolder += u'/';
}

// Returns the ".Log Files" folder under the first non-empty base where that folder exists or can
// be made and is writable and searchable, trying the working folder before the fallback; it has no
// trailing slash, and empty means neither base qualified.
QString ResolveLogRoot(const QString& strWorkingFolder, const QString& strFallbackFolder)
{
    for (const QString& strBase : {strWorkingFolder, strFallbackFolder}) {
        if (strBase.isEmpty())
            continue;
        const QString root = QDir::cleanPath(QDir(strBase).absoluteFilePath(QStringLiteral(".Log Files")));
        if (QDir().mkpath(root) && QFileInfo(root).isDir()
            && ::access(QFile::encodeName(root).constData(), W_OK | X_OK) == 0)
            return root;
    }
    return {};
}

QString LogMonthFolderName(int nMonth)
{
    static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
    // Out of range gives an empty name; otherwise month 3 gives "03 - March", so the folders sort
    // in calendar order.
    if (nMonth < 1 || nMonth > 12)
        return {};
    return QString::asprintf("%02d - %s", nMonth, kMonths[nMonth - 1]);
}

void MCService::PrepareLogFolder()
{
    m_strLogFolder.clear();
    QString root;
    {
        std::lock_guard lock(s_logFolderMutex);
        if (g_strLogFolder.isEmpty()) {
            // Resolved once, to an absolute path: later changes of the working folder do not
            // scatter the logs.
            const QString fallback = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                     + QStringLiteral("/Quorvalen/Fremora");
            const QString resolved = ResolveLogRoot(QDir::currentPath(), fallback);
            if (!resolved.isEmpty())
                g_strLogFolder = resolved + u'/';
        }
        root = g_strLogFolder;
    }
    if (root.isEmpty())
        return;
    // The day folder is <root><four-digit year>/<MM - Month>/<DD>; tm_year counts from 1900 and
    // tm_mon from 0, hence the offsets.
    const QString day = root + QString::asprintf("%04d/", m_tmStart.tm_year + 1900)
                        + LogMonthFolderName(m_tmStart.tm_mon + 1) + QString::asprintf("/%02d", m_tmStart.tm_mday);
    // If the folder cannot be made, m_strLogFolder stays empty and WriteLogFile writes nothing for
    // this service.
    if (QDir().mkpath(day) && QFileInfo(day).isDir())
        m_strLogFolder = day + u'/';
}

void MCService::TraceStep(const QString& strText)
{
    if (!m_bTrace)
        return;
    {
        // The lock is held in its own block because WriteLogFile below locks the same mutex, which
        // is not recursive.
        std::lock_guard lock(m_hTextMutex);
        m_arrTrace.push_back(QStringLiteral("# %1\n").arg(strText));
    }
    // The whole file is rewritten after each traced step, so it shows every step reached even if
    // the service never finishes.
    WriteLogFile();
}

/// UTF-8 with every line ending in CR LF, whatever mix of CR and LF the text holds.
static QByteArray LogFileBytes(const QString& strText)
{
    const QByteArray utf8 = strText.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 16);
    // Example: "a\r\nb\nc\r" becomes "a\r\nb\r\nc\r\n". A CR followed by an LF yields one CR LF,
    // and a lone CR or LF yields one too.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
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
    while (written < bytes.size()) {
        const ssize_t result = ::write(nFile, bytes.constData() + written,
                                       static_cast<std::size_t>(bytes.size() - written));
        // A write cut short by a signal is tried again, and a short write goes on from where it
        // stopped; any other error, or a count of zero, gives up.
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
    // Attempt 1 gives "stem.txt", attempt 2 "stem (2).txt", and so on.
    return nAttempt == 1 ? strStem + QStringLiteral(".txt") : strStem + QStringLiteral(" (%1).txt").arg(nAttempt);
}

void MCService::WriteLogFile()
{
    if (m_strLogFolder.isEmpty())
        return;
    QString text;
    {
        std::lock_guard lock(m_hTextMutex);
        // The trace lines come first, then the log text; both are copied under the lock and
        // written to the file after it is released.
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
            // O_EXCL makes a taken name fail with EEXIST, which moves on to the next number; any
            // other error drops this write. If all 1000 names are taken, m_strLogFile stays empty
            // and the next call tries again.
            file = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (file >= 0)
                m_strLogFile = name;
            else if (errno != EEXIST)
                return;
        }
    } else {
        // Later writes replace the content of the file created first; O_NOFOLLOW makes the open
        // fail if that path is a symbolic link, and a failed open drops this write.
        file = ::open(QFile::encodeName(m_strLogFile).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    }
    if (file < 0)
        return;
    WriteAll(file, LogFileBytes(text));
    ::close(file);
}

void MCService::RenameLogFile()
{
    if (m_strLogFile.isEmpty())
        return;
    // The new name adds the service name, role and result to the label, as "<label>
    // (<service>-<role>) - <result>.txt", and is numbered like the first name when it is taken.
    const QString stem = m_strLogFolder + m_strLabel
                         + QStringLiteral(" (%1-%2) - %3").arg(m_strServiceName, m_strRole, m_strResult);
    const QByteArray from = QFile::encodeName(m_strLogFile);
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        const QString name = NumberedName(stem, attempt);
        const QByteArray to = QFile::encodeName(name);
        // RENAME_NOREPLACE makes a taken name fail with EEXIST instead of overwriting it; EINVAL
        // or ENOSYS means the file system lacks this rename, and any other error keeps the old
        // name.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
            m_strLogFile = name;
            return;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return;
        // A file system without the no-replace rename: a new link fails the same way when
        // the name is taken.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            // The file gets its second name before the first is removed, so it always has one; a
            // failed unlink leaves it under both names.
            m_strLogFile = name;
            return;
        }
        if (errno != EEXIST)
            return;
    }
}
