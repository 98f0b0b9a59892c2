#include "platform/FilePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char16_t kKeptByteBase = 0xDC00; ///< byte b (0x80..0xFF) is kept as U+DC00 + b

void AppendCodePoint(QString& out, char32_t cp)
{
    if (cp < 0x10000) {
        out += QChar(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out += QChar(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out += QChar(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void AppendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// The file a path names once its symbolic links are followed (at most 40 of them, as the
/// system allows); the path itself when it names no link. Empty when the links loop.
std::filesystem::path FollowLinks(std::filesystem::path path)
{
    std::error_code error;
    for (int hops = 0; hops < 40; ++hops) {
        if (!std::filesystem::is_symlink(path, error))
            return path;
        const std::filesystem::path next = std::filesystem::read_symlink(path, error);
        if (error)
            return {};
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return {};
}

constexpr char kTemporarySuffix[] = ".fremora-tmp";
constexpr qsizetype kTemporarySuffixLength = sizeof kTemporarySuffix - 1;

/// A descriptor, closed with the object.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

private:
    int m_fd;
};

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/// flock, again when a signal cut it short. True when locked, and also where the file system
/// keeps no locks (then nothing can be told apart, and writes go on without).
bool LockFile(int fd)
{
    int result = 0;
    do {
        result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL;
}

/// Whether the name at path still leads to the file open as fd.
bool NameLeadsTo(const std::string& path, int fd)
{
    struct stat own
    {};
    struct stat named
    {};
    return fstat(fd, &own) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(own, named);
}

/// Removes the temporary file at path unless a write in progress holds it; such a one is waited
/// for (its write renames or removes it before letting go). Anything but a regular file or a
/// folder at that name is removed as well. The lock is held while the name is checked and
/// removed, so a write that has just created a file of that name never loses it unnoticed.
void RemoveStaleTemporary(const std::string& path)
{
    struct stat entry
    {};
    if (lstat(path.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode))
        return;
    if (!S_ISREG(entry.st_mode)) {
        unlink(path.c_str());
        return;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Left by a save of another user that this one cannot even open: nothing tells whether
        // it is alive. Removing it at worst fails that save, which then says so.
        if (errno == EACCES)
            unlink(path.c_str());
        return;
    }
    const FileDescriptor file(fd);
    if (LockFile(fd) && NameLeadsTo(path, fd))
        unlink(path.c_str());
}

/// Creates the temporary file at path for reading and writing, locked for as long as the
/// descriptor is open. A stale file of that name is removed first and a live one waited for.
/// -1 with errno on failure.
int CreateTemporaryFile(const std::string& path, mode_t mode)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno != EEXIST)
                return -1;
            RemoveStaleTemporary(path);
            continue;
        }
        // Between creating and locking, another write may have taken the new file for a stale
        // one and removed it: once locked, the name must still lead here.
        if (LockFile(fd) && NameLeadsTo(path, fd))
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

/// Makes a rename in folder last through a crash; file systems that cannot are left as they are.
void SyncFolder(const std::filesystem::path& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

/// Writes the whole buffer at offset; false with errno on failure.
bool WriteAllAt(int fd, const char* pData, std::size_t nLength, off_t offset)
{
    while (nLength > 0) {
        const ssize_t written = pwrite(fd, pData, nLength, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        pData += written;
        nLength -= static_cast<std::size_t>(written);
        offset += written;
    }
    return true;
}

/// Runs the content writer on a stream of fd (a second descriptor of it, so fd stays open with
/// its lock) and flushes the stream. False with the reason in nErrno (0 when the writer gave
/// up without a system error).
bool RunWriter(int fd, const std::function<bool(std::FILE*)>& pfnWrite, int& nErrno)
{
    const int streamFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* pStream = streamFd >= 0 ? fdopen(streamFd, "w+b") : nullptr;
    if (!pStream) {
        nErrno = errno;
        if (streamFd >= 0)
            close(streamFd);
        return false;
    }
    errno = 0;
    bool ok = pfnWrite(pStream);
    nErrno = ok ? 0 : errno;
    if (ok && std::fflush(pStream) != 0) {
        ok = false;
        nErrno = errno;
    }
    if (std::fclose(pStream) != 0 && ok) {
        ok = false;
        nErrno = errno;
    }
    return ok;
}

/// The write through a temporary file that replaces the target once complete (fd is the
/// temporary file at strTemporary, locked).
bool ReplaceThroughTemporary(int fd, const std::string& strTemporary, const std::filesystem::path& target,
                             const std::function<bool(std::FILE*)>& pfnWrite, int& nErrno)
{
    bool ok = RunWriter(fd, pfnWrite, nErrno);
    if (ok && fsync(fd) != 0) {
        ok = false;
        nErrno = errno;
    }
    // rename replaces whatever entry the target name has, a link included, and never follows it.
    if (ok && std::rename(strTemporary.c_str(), target.c_str()) != 0) {
        ok = false;
        nErrno = errno;
    }
    if (!ok) {
        unlink(strTemporary.c_str());
        return false;
    }
    SyncFolder(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
    return true;
}

/// The write over an existing file, keeping the file itself (links, owner, group, mode). It
/// cannot be atomic; it is made as safe as it can be: the content is made in memory and the
/// space it needs reserved before the first byte of the file changes, so a writer that fails
/// or a disk without room leaves the old content. What remains is a failure or a crash during
/// the copy itself, which leaves new bytes over part of the old ones.
bool WriteInPlace(const std::filesystem::path& target, const std::function<bool(std::FILE*)>& pfnWrite,
                  WRITEERROR& error)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error.nErrno = errno;
        error.bReadOnly = errno == EACCES;
        return false;
    }
    const FileDescriptor file(fd);
    struct stat opened
    {};
    if (fstat(fd, &opened) != 0) {
        error.nErrno = errno;
        return false;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (!S_ISREG(opened.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error.nErrno = S_ISREG(opened.st_mode) ? errno : EINVAL;
        return false;
    }
    // Two writes of one file in place take turns.
    LockFile(fd);

    const int memory = memfd_create("saved-content", MFD_CLOEXEC);
    if (memory < 0) {
        error.nErrno = errno;
        return false;
    }
    const FileDescriptor content(memory);
    struct stat made
    {};
    if (!RunWriter(memory, pfnWrite, error.nErrno))
        return false;
    if (fstat(memory, &made) != 0) {
        error.nErrno = errno;
        return false;
    }
    const off_t size = made.st_size;
    if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        error.nErrno = errno;
        return false;
    }
    if (size > 0) {
        void* pMapped = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, memory, 0);
        if (pMapped == MAP_FAILED) {
            error.nErrno = errno;
            return false;
        }
        const bool written = WriteAllAt(fd, static_cast<const char*>(pMapped), static_cast<std::size_t>(size), 0);
        const int writeError = errno;
        munmap(pMapped, static_cast<std::size_t>(size));
        if (!written) {
            error.nErrno = writeError;
            return false;
        }
    }
    if (ftruncate(fd, size) != 0 || fsync(fd) != 0) {
        error.nErrno = errno;
        return false;
    }
    return true;
}

/// The write behind WriteFileReplacing; error says why it failed.
bool WriteFile(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite,
               WRITEERROR& error)
{
    const auto fail = [&error](int nErrno) {
        error.nErrno = nErrno;
        return false;
    };
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty())
        return fail(ENOENT);
    if (!pfnWrite)
        return fail(EINVAL);
    std::filesystem::path target(bytes.toStdString());
    if (link == LinkAtPath::WriteThrough) {
        target = FollowLinks(target);
        if (target.empty())
            return fail(ELOOP);
    }
    if (!target.has_filename())
        return fail(EISDIR);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    struct stat existing
    {};
    const bool bExists = lstat(target.c_str(), &existing) == 0;
    if (!bExists && errno != ENOENT)
        return fail(errno);
    if (bExists && S_ISDIR(existing.st_mode))
        return fail(EISDIR);
    // A link being replaced is not looked through: the new file is a new one.
    const bool bReplacingFile = bExists && S_ISREG(existing.st_mode);
    if (bReplacingFile && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        error.bReadOnly = errno == EACCES;
        return fail(errno);
    }

    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    const QByteArray name = QByteArray::fromStdString(target.filename().native());
    const std::string temporary =
        (folder / TemporaryFileName(name, nameMax > 0 ? int(nameMax) : 255).toStdString()).native();

    bool bInPlace = bReplacingFile
                    && (existing.st_nlink > 1 || faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0);
    if (bInPlace) {
        RemoveStaleTemporary(temporary);
        return WriteInPlace(target, pfnWrite, error);
    }

    // A file being replaced: nobody but its owner can open the new one until it has the old
    // one's owner, group and mode, and nothing is written into it before. A new file has its
    // final permissions from the start.
    const int fd = CreateTemporaryFile(temporary, bReplacingFile ? 0600 : 0666);
    if (fd < 0)
        return fail(errno);
    const FileDescriptor file(fd);
    if (bReplacingFile) {
        struct stat created
        {};
        if (fstat(fd, &created) != 0) {
            const int nErrno = errno;
            unlink(temporary.c_str());
            return fail(nErrno);
        }
        if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid)
            && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Not this user's to give away: the file stays itself, written in place.
            const int nErrno = errno;
            unlink(temporary.c_str());
            if (nErrno != EPERM)
                return fail(nErrno);
            bInPlace = true;
        } else if (fchmod(fd, existing.st_mode & 07777) != 0) {
            const int nErrno = errno;
            unlink(temporary.c_str());
            return fail(nErrno);
        }
    }
    if (bInPlace)
        return WriteInPlace(target, pfnWrite, error);
    return ReplaceThroughTemporary(fd, temporary, target, pfnWrite, error.nErrno);
}

} // namespace

QString DecodeFilePath(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out += QChar(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        char32_t least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, cp = c & 0x07, least = 0x10000;
        }
        bool ok = length > 0 && n - i >= length;
        for (int k = 1; ok && k < length; ++k) {
            const unsigned d = p[i + k];
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        ok = ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            out += QChar(static_cast<char16_t>(kKeptByteBase + c));
            ++i;
            continue;
        }
        AppendCodePoint(out, cp);
        i += length;
    }
    return out;
}

QByteArray EncodeFilePath(const QString& strPath)
{
    QByteArray out;
    out.reserve(strPath.size());
    const qsizetype n = strPath.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = strPath.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(strPath.at(i + 1).unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(u, strPath.at(i + 1).unicode()));
            ++i;
        } else if (u >= kKeptByteBase + 0x80 && u <= kKeptByteBase + 0xFF) {
            out += static_cast<char>(u - kKeptByteBase);
        } else if (QChar::isSurrogate(u)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

QString DisplayFilePath(const QString& strPath)
{
    return QString::fromUtf8(EncodeFilePath(strPath));
}

QString FilePathFromUrl(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    // The encoded form keeps bytes that are not UTF-8 as %XX; the decoded forms do not.
    const QByteArray encoded = url.path(QUrl::FullyEncoded).toLatin1();
    return DecodeFilePath(QByteArray::fromPercentEncoding(encoded));
}

int OpenRegularFile(const QString& strPath)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty())
        return -1;
    const int fd = open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status
    {};
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0
        || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenRegularFileStream(const QString& strPath)
{
    const int fd = OpenRegularFile(strPath);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite,
                        WRITEERROR* pError)
{
    WRITEERROR error;
    const bool ok = WriteFile(strPath, link, pfnWrite, error);
    if (pError)
        *pError = ok ? WRITEERROR{} : error;
    return ok;
}

QString WriteErrorText(const WRITEERROR& error)
{
    if (error.bReadOnly)
        return QStringLiteral("File is read-only");
    if (error.nErrno == 0)
        return {};
    char buffer[256];
    // The GNU strerror_r: thread-safe, and the text may be in a buffer of its own.
    return QString::fromLocal8Bit(strerror_r(error.nErrno, buffer, sizeof buffer));
}

QByteArray TemporaryFileName(const QByteArray& strName, int nNameMax)
{
    const qsizetype room = std::max<qsizetype>(nNameMax - 1 - kTemporarySuffixLength, 1);
    qsizetype length = std::min(strName.size(), room);
    // A cut name ends before a whole character: a UTF-8 continuation byte never starts what is
    // cut off (at most three steps back, names need not be UTF-8).
    for (int step = 0; step < 3 && length > 1 && length < strName.size()
                       && (static_cast<unsigned char>(strName[length]) & 0xC0) == 0x80;
         ++step)
        --length;
    return '.' + strName.left(length) + kTemporarySuffix;
}

bool IsTemporaryFileName(const QString& strName)
{
    return strName.size() >= 2 + kTemporarySuffixLength && strName.startsWith(QLatin1Char('.'))
           && strName.endsWith(QLatin1String(kTemporarySuffix));
}

bool OpenRegularFile(QFile& file)
{
    if (file.isOpen())
        return false;
    const int fd = OpenRegularFile(file.fileName());
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    close(fd);
    return false;
}
