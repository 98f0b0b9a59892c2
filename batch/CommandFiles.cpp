#include "batch/CommandFiles.h"

#include "platform/FileDescriptor.h"
#include "platform/FilePath.h"
#include "platform/SettingsFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

FileIdentity IdentityOf(const struct stat& status)
{
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

/// The system's text for an error number, lower case as the command line writes reasons.
QString Reason(int nErrno)
{
    QString text = QString::fromLocal8Bit(std::strerror(nErrno));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

/// Whether the folder open as fd is the folder root or lies below it: its own identity and
/// that of every folder above it, up to the file system's root, each reached by "..".
bool FolderLiesIn(int fd, const FileIdentity& root)
{
    FileDescriptor current(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // A chain of folders deeper than this is no real tree.
    for (int depth = 0; current.Get() >= 0 && depth < 4096; ++depth) {
        struct stat status
        {};
        if (fstat(current.Get(), &status) != 0)
            return false;
        if (IdentityOf(status) == root)
            return true;
        FileDescriptor parent(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.Get() < 0)
            parent.Reset(openat(current.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (parent.Get() < 0)
            return false;
        struct stat above
        {};
        if (fstat(parent.Get(), &above) != 0)
            return false;
        if (IdentityOf(above) == IdentityOf(status))
            return false; // the file system's root
        current.Reset(parent.Release());
    }
    return false;
}

/// The nearest folder at or above path (made absolute, "." and ".." taken as the names say)
/// that exists, opened (links followed), or -1.
int OpenNearestFolder(const fs::path& path)
{
    std::error_code ec;
    fs::path at = fs::absolute(path, ec).lexically_normal();
    if (ec)
        return -1;
    for (;;) {
        int fd = open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT || !at.has_relative_path())
            return -1;
        at = at.parent_path();
    }
}

/// Whether the file or folder at path (when it exists), or the folder it would be made in,
/// lies in the tree of root.
bool PathLiesIn(const QString& strPath, const FileIdentity& root)
{
    const fs::path path(EncodeFilePath(strPath).toStdString());
    struct stat status
    {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        const FileDescriptor folder(OpenNearestFolder(path));
        return folder.Get() >= 0 && FolderLiesIn(folder.Get(), root);
    }
    const FileDescriptor folder(OpenNearestFolder(fs::absolute(path).lexically_normal().parent_path()));
    return folder.Get() >= 0 && FolderLiesIn(folder.Get(), root);
}

/// Whether the start of an existing file is a report's: a JSON object a line with an "input".
bool LooksLikeReport(int fd)
{
    QByteArray head(4096, '\0');
    const ssize_t n = pread(fd, head.data(), static_cast<std::size_t>(head.size()), 0);
    if (n <= 0)
        return n == 0;
    head.truncate(n);
    const qsizetype end = head.indexOf('\n');
    if (end < 0)
        return false;
    // A run's report opens with the line naming its shard; older reports with a file's line.
    const QJsonDocument line = QJsonDocument::fromJson(head.left(end));
    const QJsonObject object = line.object();
    return line.isObject()
           && (object.value(QStringLiteral("run")).isObject()
               || (object.contains(QStringLiteral("input")) && object.contains(QStringLiteral("outcome"))));
}

/// Cuts an existing report back to its last whole line: a run cut short by a full disk (or a
/// kill mid-write on a file system that does not keep appends whole) can leave a partial line,
/// and the next line appended would be glued onto it. True when the report ends with a line
/// end now (also when it is empty).
bool CutToWholeLines(int fd, off_t size)
{
    char last = '\n';
    if (size <= 0)
        return true;
    if (pread(fd, &last, 1, size - 1) != 1)
        return false;
    if (last == '\n')
        return true;
    QByteArray block(4096, '\0');
    off_t end = size;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - block.size());
        const ssize_t n = pread(fd, block.data(), static_cast<std::size_t>(end - start), start);
        if (n != end - start)
            return false;
        const qsizetype at = QByteArray::fromRawData(block.constData(), n).lastIndexOf('\n');
        if (at >= 0)
            return ftruncate(fd, start + at + 1) == 0;
        end = start;
    }
    return ftruncate(fd, 0) == 0;
}

/// One try at an exclusive lock of every kind on the report: an flock and an open-file
/// description's write lock (which meets POSIX locks too). False when another run holds one.
bool LockReport(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return false;
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &range) != 0 && (errno == EAGAIN || errno == EACCES))
        return false;
    return true;
}

/// Whether two names lead to one file: by identity when both exist, else by the folder they
/// are in and their name.
bool SameFileName(const QString& a, const QString& b)
{
    const QByteArray pathA = EncodeFilePath(a);
    const QByteArray pathB = EncodeFilePath(b);
    struct stat statusA
    {};
    struct stat statusB
    {};
    const bool bA = stat(pathA.constData(), &statusA) == 0;
    const bool bB = stat(pathB.constData(), &statusB) == 0;
    if (bA && bB)
        return IdentityOf(statusA) == IdentityOf(statusB);
    if (bA != bB)
        return false;
    const fs::path fa = fs::absolute(fs::path(pathA.toStdString())).lexically_normal();
    const fs::path fb = fs::absolute(fs::path(pathB.toStdString())).lexically_normal();
    if (fa.filename() != fb.filename())
        return false;
    struct stat folderA
    {};
    struct stat folderB
    {};
    return stat(fa.parent_path().c_str(), &folderA) == 0 && stat(fb.parent_path().c_str(), &folderB) == 0
           && IdentityOf(folderA) == IdentityOf(folderB);
}

} // namespace

QString QuotedValue(const QString& strValue)
{
    constexpr qsizetype kMost = 80;
    if (strValue.size() <= kMost)
        return strValue;
    qsizetype cut = kMost;
    if (strValue.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    return strValue.left(cut) + QStringLiteral("...");
}

QString CheckSettingsFile(const QString& strPath, bool bMustExist, const QString& strOption)
{
    const QString shown = DisplayFilePath(strPath);
    const bool bSave = strOption == QLatin1String("--save-settings");
    const auto notSettings = [&](const QString& strWhy) {
        // A file --save-settings would have written over is named as left alone.
        return bSave ? QStringLiteral("Tavisco: --save-settings %1 is not a settings file (%2); it is left as it is")
                           .arg(shown, strWhy)
                     : QStringLiteral("Tavisco: %1 is not a settings file (%2)").arg(shown, strWhy);
    };
    const auto unreadable = [&](int nErrno) {
        return strOption.isEmpty()
                   ? QStringLiteral("Tavisco: the stored settings %1 cannot be read: %2").arg(shown, Reason(nErrno))
                   : QStringLiteral("Tavisco: %1 %2: no readable settings file: %3")
                         .arg(strOption, shown, Reason(nErrno));
    };
    const SettingsFileFault fault = JudgeSettingsFile(strPath);
    switch (fault.kind) {
    case SettingsFileFault::Kind::None: return {};
    case SettingsFileFault::Kind::Missing: return bMustExist ? unreadable(fault.nErrno) : QString();
    case SettingsFileFault::Kind::Unreadable:
        // No file there: a file to be written says why it cannot be as it is written.
        if (bSave && fault.nErrno == ENOTDIR && !bMustExist)
            return {};
        return unreadable(fault.nErrno);
    case SettingsFileFault::Kind::NotSettings: break;
    }
    return notSettings(fault.strWhy);
}

QString SettingsWriteFailure(const QString& strPath)
{
    // The settings are written to a new file in the folder of the file (a link's target's) and
    // renamed over it: the folder's refusal is the reason, or else the file's own.
    const QFileInfo info(strPath);
    const QString file = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    QByteArray probe = EncodeFilePath(QFileInfo(file).absolutePath()) + "/.tavisco-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return Reason(errno);
    close(fd);
    unlink(probe.constData());
    const FileDescriptor opened(open(EncodeFilePath(file).constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (opened.Get() < 0 && errno != ENOENT)
        return Reason(errno);
    return QStringLiteral("the system gave no reason");
}

std::optional<FileIdentity> FolderIdentity(const QString& strFolder)
{
    struct stat status
    {};
    if (stat(EncodeFilePath(strFolder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return IdentityOf(status);
}

QString CheckOutputFolder(const QString& strOutput, const FileIdentity& sourceRoot, const QString& strOutputArg,
                          const QString& strFolderArg)
{
    const fs::path output(EncodeFilePath(strOutput).toStdString());
    {
        const FileDescriptor nearest(OpenNearestFolder(output));
        if (nearest.Get() >= 0 && FolderLiesIn(nearest.Get(), sourceRoot))
            return QStringLiteral("Tavisco: --output %1 lies inside %2; give a folder outside the source tree")
                .arg(DisplayFilePath(strOutputArg), DisplayFilePath(strFolderArg));
    }
    // An output folder that holds the source tree makes its folders in the tree.
    struct stat status
    {};
    if (stat(output.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        const FileIdentity outputId = IdentityOf(status);
        struct stat rootStatus
        {};
        const FileDescriptor source(OpenNearestFolder(fs::path(EncodeFilePath(strFolderArg).toStdString())));
        if (source.Get() >= 0 && fstat(source.Get(), &rootStatus) == 0 && IdentityOf(rootStatus) == sourceRoot
            && FolderLiesIn(source.Get(), outputId))
            return QStringLiteral("Tavisco: --output %1 holds %2; give a folder outside the source tree")
                .arg(DisplayFilePath(strOutputArg), DisplayFilePath(strFolderArg));
    }
    return {};
}

QString CheckOutputFolders(const std::vector<QString>& outputPaths, const FileIdentity& sourceRoot,
                           const QString& strFolderArg)
{
    std::set<QString> folders;
    for (const QString& path : outputPaths) {
        if (path.isEmpty())
            continue;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        folders.insert(slash > 0 ? path.left(slash) : QStringLiteral("/"));
    }
    for (const QString& folder : folders) {
        const FileDescriptor nearest(OpenNearestFolder(fs::path(EncodeFilePath(folder).toStdString())));
        if (nearest.Get() >= 0 && FolderLiesIn(nearest.Get(), sourceRoot))
            return QStringLiteral("Tavisco: the output folder %1 lies inside %2; give a folder outside the source tree")
                .arg(DisplayFilePath(folder), DisplayFilePath(strFolderArg));
    }
    return {};
}

QString CheckSettingsAmongOutputs(const std::vector<QString>& outputPaths, const QString& strSettingsFile)
{
    struct stat settings
    {};
    if (strSettingsFile.isEmpty() || stat(EncodeFilePath(strSettingsFile).constData(), &settings) != 0)
        return {};
    for (const QString& output : outputPaths) {
        struct stat status
        {};
        if (!output.isEmpty() && stat(EncodeFilePath(output).constData(), &status) == 0
            && IdentityOf(status) == IdentityOf(settings))
            return QStringLiteral("Tavisco: --settings %1 is the name of an output (%2); give another name")
                .arg(DisplayFilePath(strSettingsFile), DisplayFilePath(output));
    }
    return {};
}

CReportGuard::~CReportGuard()
{
    if (m_fd >= 0)
        close(m_fd);
}

QString CReportGuard::CheckPlace(const QString& strPath, const FileIdentity& sourceRoot, const QString& strSettingsFile)
{
    const QString shown = DisplayFilePath(strPath);
    const QByteArray path = EncodeFilePath(strPath);
    struct stat status
    {};
    const bool bExists = stat(path.constData(), &status) == 0;
    if (bExists && !S_ISREG(status.st_mode))
        return QStringLiteral("Tavisco: --report %1: not a regular file").arg(shown);
    if (PathLiesIn(strPath, sourceRoot))
        return QStringLiteral("Tavisco: --report %1 lies inside the folder that is scanned; give a file outside it")
            .arg(shown);
    if (!strSettingsFile.isEmpty() && SameFileName(strPath, strSettingsFile))
        return QStringLiteral("Tavisco: --report %1 is the settings file; give another name").arg(shown);
    // A file there that is no report is known by reading it; Open judges it again.
    if (bExists && status.st_size > 0) {
        const FileDescriptor file(open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened
        {};
        if (file.Get() >= 0 && fstat(file.Get(), &opened) == 0 && S_ISREG(opened.st_mode)
            && !LooksLikeReport(file.Get()))
            return QStringLiteral("Tavisco: --report %1 is not a report; give another name").arg(shown);
    }
    return {};
}

QString CReportGuard::Open(const QString& strPath, const FileIdentity& sourceRoot, const QString& strSettingsFile)
{
    m_strPath = strPath;
    const QString shown = DisplayFilePath(strPath);
    const QString notRegular = QStringLiteral("Tavisco: --report %1: not a regular file").arg(shown);
    const QByteArray path = EncodeFilePath(strPath);
    if (QString error = CheckPlace(strPath, sourceRoot, strSettingsFile); !error.isEmpty())
        return error;

    // Not truncated, never blocking (a FIFO or device put there meanwhile is refused below).
    int fd = open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    m_bCreated = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = open(path.constData(), O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = open(path.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENXIO ? notRegular : QStringLiteral("Tavisco: --report %1: %2").arg(shown, Reason(errno));
    FileDescriptor file(fd);
    struct stat opened
    {};
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return notRegular;
    if (!LockReport(fd))
        return QStringLiteral("Tavisco: %1 is in use by another run").arg(shown);
    // The size as it is under the lock: a run that held it until now may have added lines since.
    if (fstat(fd, &opened) != 0)
        return QStringLiteral("Tavisco: --report %1: %2").arg(shown, Reason(errno));
    if (!m_bCreated && opened.st_size > 0) {
        const int mode = fcntl(fd, F_GETFL);
        const bool bReadable = mode >= 0 && (mode & O_ACCMODE) == O_RDWR;
        if (!bReadable || !LooksLikeReport(fd))
            return QStringLiteral("Tavisco: --report %1 is not a report; give another name").arg(shown);
        errno = 0;
        if (!CutToWholeLines(fd, opened.st_size))
            return QStringLiteral("Tavisco: --report %1: %2").arg(shown, Reason(errno != 0 ? errno : EIO));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_fd = file.Release();
    return {};
}

QString CReportGuard::CheckOutputs(const std::vector<QString>& outputPaths)
{
    if (m_fd < 0)
        return {};
    struct stat report
    {};
    if (fstat(m_fd, &report) != 0)
        return {};
    const FileIdentity reportId = IdentityOf(report);
    const fs::path reportPath = fs::absolute(fs::path(EncodeFilePath(m_strPath).toStdString())).lexically_normal();
    for (const QString& output : outputPaths) {
        if (output.isEmpty())
            continue;
        // An output not there yet cannot be the report, which is.
        struct stat status
        {};
        if (stat(EncodeFilePath(output).constData(), &status) == 0 && IdentityOf(status) == reportId) {
            if (m_bCreated) {
                // The empty report this run made goes again, when it is still the one.
                struct stat named
                {};
                if (stat(reportPath.c_str(), &named) == 0 && IdentityOf(named) == reportId && named.st_size == 0)
                    unlink(reportPath.c_str());
            }
            close(std::exchange(m_fd, -1));
            return QStringLiteral("Tavisco: --report %1 is the name of an output (%2); give another name")
                .arg(DisplayFilePath(m_strPath), DisplayFilePath(output));
        }
    }
    return {};
}
