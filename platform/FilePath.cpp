#include "platform/FilePath.h"

#include "platform/FileDescriptor.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio_ext.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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
/// "." and six letters or digits: what a further temporary name adds before the suffix.
constexpr qsizetype kTagLength = 7;
/// Temporary names tried before a write gives up: the first, then further ones with tags.
constexpr int kTemporaryAttempts = 16;

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class LockResult { Locked, Busy };

/// One try at every kind of lock another program may hold on the file: an exclusive flock,
/// and a whole-file write lock as an open-file description's own (which meets both POSIX and
/// open-file-description locks of others). On a descriptor open for reading only the write
/// lock cannot be taken and is only asked about. Busy when someone else holds one; nothing is
/// kept then.
enum class LockTry { Taken, Busy };

/// How a descriptor to be locked was opened, where the caller knows it (one it has just created
/// for writing); otherwise it is asked.
enum class LockAccess { Ask, Writable };

LockTry TryLockFile(int fd, LockAccess access = LockAccess::Ask)
{
    bool bFlock = false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        bFlock = true;
    else if (errno == EWOULDBLOCK)
        return LockTry::Busy;
    // else ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL: no flock here
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    const int mode = access == LockAccess::Writable ? O_RDWR : fcntl(fd, F_GETFL);
    const bool bWritable = mode >= 0 && (mode & O_ACCMODE) != O_RDONLY;
    bool bBusy = false;
    if (bWritable) {
        if (fcntl(fd, F_OFD_SETLK, &range) != 0)
            bBusy = errno == EAGAIN || errno == EACCES;
    } else if (fcntl(fd, F_OFD_GETLK, &range) == 0) {
        bBusy = range.l_type != F_UNLCK;
    } else if (range = {}, range.l_type = F_WRLCK, range.l_whence = SEEK_SET; fcntl(fd, F_GETLK, &range) == 0) {
        bBusy = range.l_type != F_UNLCK; // a kernel without open-file-description locks
    }
    if (bBusy) {
        if (bFlock)
            flock(fd, LOCK_UN);
        return LockTry::Busy;
    }
    return LockTry::Taken;
}

/// Takes the locks of TryLockFile, trying until the lock deadline passes: Busy when another
/// holder keeps one that long. Where the file system keeps no locks nothing can be told apart,
/// and writes go on without (Locked). What is taken is held while the descriptor is open.
LockResult LockFile(int fd, int nWaitMilliseconds = kLockWaitMilliseconds, LockAccess access = LockAccess::Ask)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMilliseconds);
    for (;;) {
        if (TryLockFile(fd, access) == LockTry::Taken)
            return LockResult::Locked;
        if (std::chrono::steady_clock::now() >= deadline)
            return LockResult::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// Whether the name in folder still leads to the file whose status is own.
bool NameLeadsTo(int folder, const char* pszName, const struct stat& own)
{
    struct stat named
    {};
    return fstatat(folder, pszName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(own, named);
}

/// Whether the name in folder still leads to the file open as fd.
bool NameLeadsTo(int folder, const char* pszName, int fd)
{
    struct stat own
    {};
    return fstat(fd, &own) == 0 && NameLeadsTo(folder, pszName, own);
}

/// Clears the temporary name in folder for a new write: a file a killed save left there is
/// removed, and so is anything but a regular file or a folder. A file a write in progress holds
/// locked is waited for up to the lock deadline (its write renames or removes it before letting
/// go). False when the name stays held: still locked, a folder, or a file this user cannot open
/// (another user's save, alive or not, is left alone). The lock is held while the name is
/// checked and removed, so a write that has just created a file of that name never loses it
/// unnoticed.
bool ClearStaleTemporary(int folder, const char* pszName)
{
    struct stat entry
    {};
    if (fstatat(folder, pszName, &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISDIR(entry.st_mode))
        return false;
    if (!S_ISREG(entry.st_mode))
        return unlinkat(folder, pszName, 0) == 0 || errno == ENOENT;
    int fd = openat(folder, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(folder, pszName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    const FileDescriptor file(fd);
    if (LockFile(fd) != LockResult::Locked)
        return false;
    if (!NameLeadsTo(folder, pszName, fd))
        return true; // gone or replaced meanwhile: the next create says which
    return unlinkat(folder, pszName, 0) == 0 || errno == ENOENT;
}

/// Creates a temporary file for the target named name in folder, for reading and writing,
/// locked for as long as the descriptor is open; its name goes to strTemporary and its status
/// to created. The first temporary name is cleared of a stale file first; a name held by
/// someone else is passed over for another. -1 with errno on failure.
int CreateTemporaryFile(int folder, const QByteArray& name, int nNameMax, mode_t mode, QByteArray& strTemporary,
                        struct stat& created)
{
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        strTemporary = TemporaryFileName(name, nNameMax, attempt);
        const char* pszTemporary = strTemporary.constData();
        int fd = openat(folder, pszTemporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST) {
            if (!ClearStaleTemporary(folder, pszTemporary))
                continue; // held by someone else: another name
            fd = openat(folder, pszTemporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        }
        if (fd < 0) {
            if (errno != EEXIST)
                return -1;
            continue;
        }
        // Between creating and locking, another write may have taken the new file for a stale
        // one and removed it: once locked, the name must still lead here. Its link count cannot
        // tell: a file removed on a network file system while open elsewhere keeps a link
        // under another name, and the name may meanwhile be another write's new file.
        if (LockFile(fd, kLockWaitMilliseconds, LockAccess::Writable) == LockResult::Locked && fstat(fd, &created) == 0
            && NameLeadsTo(folder, pszTemporary, created))
            return fd;
        if (NameLeadsTo(folder, pszTemporary, fd))
            unlinkat(folder, pszTemporary, 0);
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

/// The stream buffer of a content writer's stream.
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 20;

/// The calling thread's stream buffer, lent for one stream at a time: null when memory runs
/// out or when the thread's buffer is already lent (the stream then takes its own).
class WriteBuffer
{
public:
    WriteBuffer()
    {
        if (t_bLent)
            return;
        if (!t_pBuffer)
            t_pBuffer.reset(new (std::nothrow) char[kWriteBufferSize]);
        if (t_pBuffer) {
            m_pBuffer = t_pBuffer.get();
            t_bLent = true;
        }
    }
    ~WriteBuffer()
    {
        if (m_pBuffer)
            t_bLent = false;
    }
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;
    char* Get() const { return m_pBuffer; }

private:
    static thread_local std::unique_ptr<char[]> t_pBuffer;
    static thread_local bool t_bLent;
    char* m_pBuffer = nullptr;
};

thread_local std::unique_ptr<char[]> WriteBuffer::t_pBuffer;
thread_local bool WriteBuffer::t_bLent = false;

/// The content writer run on pStream. A writer that throws (memory ran out) takes the stream
/// with it, its unwritten bytes dropped: the stream is never flushed later, from a buffer lent
/// again by then, into a file nobody owns. pfnBeforeClose, when given, runs first, while the
/// stream (and a descriptor it owns) is still open.
bool WriteContent(std::FILE* pStream, const std::function<bool(std::FILE*)>& pfnWrite,
                  const std::function<void()>& pfnBeforeClose = {})
{
    try {
        return pfnWrite(pStream);
    } catch (...) {
        if (pfnBeforeClose)
            pfnBeforeClose();
        __fpurge(pStream);
        std::fclose(pStream);
        throw;
    }
}

/// Runs the content writer on pStream, which takes buffer (lent until the stream is closed),
/// and flushes the stream. False with the reason in nErrno (0 when the writer gave up without a
/// system error). A writer that throws takes the stream down (WriteContent, pfnBeforeClose).
bool WriteAndFlush(std::FILE* pStream, const WriteBuffer& buffer, const std::function<bool(std::FILE*)>& pfnWrite,
                   int& nErrno, const std::function<void()>& pfnBeforeClose = {})
{
    // A file of up to the buffer's size goes out in one write when the stream is flushed;
    // larger values pass the buffer by (the stream writes whole buffer lengths of them straight
    // from the caller). The buffer is the thread's own, kept from one file to the next.
    if (buffer.Get())
        setvbuf(pStream, buffer.Get(), _IOFBF, kWriteBufferSize);
    errno = 0;
    bool ok = WriteContent(pStream, pfnWrite, pfnBeforeClose);
    nErrno = ok ? 0 : errno;
    if (ok && std::fflush(pStream) != 0) {
        ok = false;
        nErrno = errno;
    }
    return ok;
}

/// A stream that keeps nothing and counts what is written to it (fopencookie).
ssize_t CountBytes(void* pCookie, const char*, std::size_t nLength)
{
    *static_cast<std::uint64_t*>(pCookie) += nLength;
    return static_cast<ssize_t>(nLength);
}

/// Runs the content writer on a stream that only counts: the size of the content, made
/// without holding any of it. False with the reason in nErrno when the writer fails.
bool MeasureWriter(const std::function<bool(std::FILE*)>& pfnWrite, std::uint64_t& nSize, int& nErrno)
{
    nSize = 0;
    const cookie_io_functions_t functions{nullptr, CountBytes, nullptr, nullptr};
    std::FILE* pStream = fopencookie(&nSize, "wb", functions);
    if (!pStream) {
        nErrno = errno;
        return false;
    }
    errno = 0;
    bool ok = WriteContent(pStream, pfnWrite);
    nErrno = ok ? 0 : errno;
    if (std::fclose(pStream) != 0 && ok) {
        ok = false;
        nErrno = errno;
    }
    return ok;
}

/// Whether the file open as fd holds the attribute with exactly this value already (a
/// security label the system gives every new file of the folder, say).
bool HoldsAttribute(int fd, const char* pszAttribute, const std::vector<char>& value)
{
    std::vector<char> own(value.size() + 1);
    const ssize_t size = fgetxattr(fd, pszAttribute, own.data(), own.size());
    return size >= 0 && static_cast<std::size_t>(size) == value.size()
           && std::equal(value.begin(), value.end(), own.begin());
}

/// Copies the extended attributes of the file named name in folder onto the file open as to.
/// False when one cannot be read or copied.
bool CopyExtendedAttributes(int folder, const char* pszName, int to)
{
    // Attributes are read through a descriptor of the file itself: its name may change meanwhile.
    FileDescriptor from(openat(folder, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::string procPath;
    if (from.Get() < 0) {
        from.Reset(openat(folder, pszName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (from.Get() < 0)
            return false;
        procPath = "/proc/self/fd/" + std::to_string(from.Get());
    }
    const auto list = [&](char* pBuffer, std::size_t nSize) {
        return procPath.empty() ? flistxattr(from.Get(), pBuffer, nSize) : listxattr(procPath.c_str(), pBuffer, nSize);
    };
    const auto get = [&](const char* pszAttribute, void* pBuffer, std::size_t nSize) {
        return procPath.empty() ? fgetxattr(from.Get(), pszAttribute, pBuffer, nSize)
                                : getxattr(procPath.c_str(), pszAttribute, pBuffer, nSize);
    };
    std::vector<char> names;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP; // a file system without attributes has none to keep
        if (size == 0)
            return true;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = list(names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE)
            return false;
        names.clear();
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* pszAttribute = names.data() + at;
        at += std::strlen(pszAttribute) + 1;
        ssize_t size = get(pszAttribute, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<std::size_t>(size));
            size = get(pszAttribute, value.data(), value.size());
        }
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        // Every attribute comes along, the system's too (security labels, trusted attributes):
        // one the new file cannot take, and does not have already, keeps the file itself.
        if (fsetxattr(to, pszAttribute, value.data(), value.size(), 0) != 0 && !HoldsAttribute(to, pszAttribute, value))
            return false;
    }
    return true;
}

/// The write through a temporary file that replaces the target once complete (file is the
/// temporary file named temporary in folder, locked). The content's stream takes the file's
/// own descriptor, which stays open with its locks until the file has its name or is removed.
bool ReplaceThroughTemporary(FileDescriptor& file, int folder, const QByteArray& temporary, const QByteArray& name,
                             const std::function<bool(std::FILE*)>& pfnWrite, int& nErrno)
{
    std::FILE* pStream = fdopen(file.Get(), "wb");
    if (!pStream) {
        nErrno = errno;
        unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    const int fd = file.Release(); // closed with the stream
    const WriteBuffer buffer;
    // A writer that throws leaves no temporary file: it is removed while its descriptor still
    // holds the locks, so no other write can have taken the name meanwhile.
    bool ok = WriteAndFlush(pStream, buffer, pfnWrite, nErrno, [&] { unlinkat(folder, temporary.constData(), 0); });
    if (ok && fsync(fd) != 0) {
        ok = false;
        nErrno = errno;
    }
    // Some file systems report a failed write only as the file is closed (one that does its
    // work at close and takes fsync as done without it): a copy of the descriptor is closed
    // before the rename, so such a failure keeps the older file. The locks belong to the open
    // file and stay held by fd.
    if (ok) {
        const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0 || close(copy) != 0) {
            ok = false;
            nErrno = errno;
        }
    }
    // rename replaces whatever entry the target name has, a link included, and never follows it.
    if (ok && renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        ok = false;
        nErrno = errno;
    }
    if (!ok) {
        unlinkat(folder, temporary.constData(), 0);
        // What a failed writer left in the stream goes nowhere.
        __fpurge(pStream);
        std::fclose(pStream);
        return false;
    }
    // Makes the rename last through a crash; file systems that cannot are left as they are.
    fsync(folder);
    // Every byte is on disk already and the copy's close said so: closing tells nothing more.
    std::fclose(pStream);
    return true;
}

/// The opening bytes of a file written in place, held back until the rest is on disk: they
/// cover a preamble and its magic, or a file's first elements where it has none.
constexpr std::size_t kHeldOpeningBytes = 132;

/// Where a write in place puts what the writer gives: the first bytes kept in held, the rest
/// written to fd at their own offsets (fopencookie).
struct HeldOpeningSink
{
    int fd = -1;
    std::uint64_t nOffset = 0;
    std::size_t nHeld = 0; ///< how many of the first bytes are held
    char held[kHeldOpeningBytes] = {};
    int nErrno = 0;
    bool bPastOpening = false; ///< whether a byte after the held ones was given to the file
};

ssize_t WriteHoldingOpening(void* pCookie, const char* pData, std::size_t nLength)
{
    auto& sink = *static_cast<HeldOpeningSink*>(pCookie);
    std::size_t done = 0;
    if (sink.nOffset < sink.nHeld) {
        done = std::min<std::size_t>(nLength, sink.nHeld - static_cast<std::size_t>(sink.nOffset));
        std::memcpy(sink.held + sink.nOffset, pData, done);
        sink.nOffset += done;
    }
    while (done < nLength) {
        sink.bPastOpening = true;
        const ssize_t n = pwrite(sink.fd, pData + done, nLength - done, static_cast<off_t>(sink.nOffset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sink.nErrno = n < 0 ? errno : EIO;
            errno = sink.nErrno;
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<std::size_t>(n);
        sink.nOffset += static_cast<std::uint64_t>(n);
    }
    return static_cast<ssize_t>(done);
}

/// Writes count bytes at offset 0 of fd and syncs the file's data.
bool WriteOpening(int fd, const char* pBytes, std::size_t nCount, int& nErrno)
{
    std::size_t done = 0;
    while (done < nCount) {
        const ssize_t n = pwrite(fd, pBytes + done, nCount - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            nErrno = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fdatasync(fd) != 0) {
        nErrno = errno;
        return false;
    }
    return true;
}

/// The write over an existing file, keeping the file itself (links, owner, group, mode,
/// attributes). It cannot be atomic; it is made as safe as it can be: the content is measured
/// (the writer run on a stream that only counts) and the space it needs reserved before the
/// first byte of the file changes, so a writer that fails or a disk without room leaves the old
/// content, and the content is never held a second time beside what the writer holds. What
/// remains is a failure or a crash during the write itself, which leaves new bytes over part of
/// the old ones: so the file's opening bytes are made 0xFF first (no file this system writes
/// starts so, and no reader takes it), the rest written after them, and the opening written
/// last, once the rest is on disk. A write cut short at any point leaves a file that does not
/// open, never one that opens with part old, part new content.
bool WriteInPlace(int folder, const QByteArray& name, const std::function<bool(std::FILE*)>& pfnWrite,
                  WriteError& error)
{
    // Read access, where the user has it, keeps the old opening to put back after a failure.
    int fd = openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool bReadable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = openat(folder, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    // Two writes of one file in place take turns; a holder that keeps it past the deadline wins.
    if (LockFile(fd) != LockResult::Locked) {
        error.nErrno = EWOULDBLOCK;
        error.bLocked = true;
        return false;
    }

    std::uint64_t size = 0;
    if (!MeasureWriter(pfnWrite, size, error.nErrno))
        return false;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        error.nErrno = EFBIG;
        return false;
    }
    const auto length = static_cast<off_t>(size);
    if (length > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        error.nErrno = errno;
        return false;
    }
    // The old opening goes first, before any other byte changes. Until a byte after it changes,
    // a failure puts it back, so the old content stays whole.
    HeldOpeningSink sink;
    sink.fd = fd;
    sink.nHeld = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeldOpeningBytes));
    char old[kHeldOpeningBytes];
    const std::size_t nOld = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0)), kHeldOpeningBytes));
    bool bOldKept = bReadable;
    for (std::size_t got = 0; bOldKept && got < nOld;) {
        const ssize_t n = pread(fd, old + got, nOld - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            bOldKept = false;
        else
            got += static_cast<std::size_t>(n);
    }
    const auto putBackOpening = [&] {
        if (!bOldKept || sink.bPastOpening)
            return;
        int nIgnored = 0;
        if (static_cast<off_t>(sink.nHeld) > opened.st_size && ftruncate(fd, opened.st_size) != 0)
            return;
        WriteOpening(fd, old, nOld, nIgnored);
    };
    char invalid[kHeldOpeningBytes];
    std::memset(invalid, 0xFF, sizeof invalid);
    if (!WriteOpening(fd, invalid, sink.nHeld, error.nErrno)) {
        putBackOpening();
        return false;
    }
    // The second run writes what the first measured onto the file, its opening held back.
    const cookie_io_functions_t functions{nullptr, WriteHoldingOpening, nullptr, nullptr};
    std::FILE* pStream = fopencookie(&sink, "wb", functions);
    if (!pStream) {
        error.nErrno = errno;
        putBackOpening();
        return false;
    }
    const WriteBuffer buffer;
    // A writer that throws has the stream purged and closed after the opening is put back.
    bool ok = WriteAndFlush(pStream, buffer, pfnWrite, error.nErrno, putBackOpening);
    if (std::fclose(pStream) != 0 && ok) {
        ok = false;
        error.nErrno = errno;
    }
    if (!ok) {
        if (error.nErrno == 0)
            error.nErrno = sink.nErrno != 0 ? sink.nErrno : EIO;
        putBackOpening();
        return false;
    }
    if (sink.nOffset != size) {
        error.nErrno = EIO; // the writer wrote something else the second time
        putBackOpening();
        return false;
    }
    if (ftruncate(fd, length) != 0 || fsync(fd) != 0) {
        error.nErrno = errno;
        return false;
    }
    // Everything else is on disk: the opening makes the file whole.
    return WriteOpening(fd, sink.held, sink.nHeld, error.nErrno);
}

/// Opens a folder for writing into: read access where the user has it (so it can be flushed),
/// else a path descriptor, which serves every call but the flush.
int OpenFolderAt(int at, const char* pszPath, int extraFlags = 0)
{
    int fd = openat(at, pszPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    if (fd < 0 && errno == EACCES)
        fd = openat(at, pszPath, O_PATH | O_DIRECTORY | O_CLOEXEC | extraFlags);
    return fd;
}

/// The write of the file named name in the folder open as folder.
bool WriteInFolder(int folder, const QByteArray& name, const std::function<bool(std::FILE*)>& pfnWrite,
                   WriteError& error, int nKnownNameMax = 0)
{
    const auto fail = [&error](int nErrno) {
        error.nErrno = nErrno;
        return false;
    };
    if (name.isEmpty() || name.contains('/') || name.contains('\0'))
        return fail(EINVAL);
    if (name == "." || name == "..")
        return fail(EISDIR);
    const char* pszName = name.constData();

    struct stat existing
    {};
    const bool bExists = fstatat(folder, pszName, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!bExists && errno != ENOENT)
        return fail(errno);
    if (bExists && S_ISDIR(existing.st_mode))
        return fail(EISDIR);
    // A link being replaced is not looked through: the new file is a new one.
    const bool bReplacingFile = bExists && S_ISREG(existing.st_mode);
    if (bReplacingFile && faccessat(folder, pszName, W_OK, AT_EACCESS) != 0) {
        error.bReadOnly = errno == EACCES;
        return fail(errno);
    }

    const long nameMax = nKnownNameMax > 0 ? nKnownNameMax : fpathconf(folder, _PC_NAME_MAX);
    const int nNameMax = nameMax > 0 ? int(nameMax) : 255;
    if (name.size() > nNameMax)
        return fail(ENAMETOOLONG);

    // A file being replaced is held locked until it is replaced: another program that holds
    // a lock on it (any kind) is waited for as long as a write in place waits.
    FileDescriptor replaced(-1);
    if (bReplacingFile) {
        replaced.Reset(openat(folder, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (replaced.Get() < 0 && errno == EACCES)
            replaced.Reset(openat(folder, pszName, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (replaced.Get() >= 0 && LockFile(replaced.Get()) != LockResult::Locked) {
            error.bLocked = true;
            return fail(EWOULDBLOCK);
        }
    }

    bool bInPlace = bReplacingFile && (existing.st_nlink > 1 || faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0);
    if (bInPlace) {
        ClearStaleTemporary(folder, TemporaryFileName(name, nNameMax).constData());
        replaced.Reset(-1); // the write in place takes its own locks on its own descriptor
        return WriteInPlace(folder, name, pfnWrite, error);
    }

    // A file being replaced: nobody but its owner can open the new one until it has the old
    // one's owner, group, mode and attributes, and nothing is written into it before. A new file
    // has its final permissions from the start.
    QByteArray temporary;
    struct stat created
    {};
    const int fd = CreateTemporaryFile(folder, name, nNameMax, bReplacingFile ? 0600 : 0666, temporary, created);
    if (fd < 0)
        return fail(errno);
    FileDescriptor file(fd);
    if (bReplacingFile) {
        if ((created.st_uid != existing.st_uid || created.st_gid != existing.st_gid)
            && fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Not this user's to give away: the file stays itself, written in place.
            const int nErrno = errno;
            if (nErrno != EPERM) {
                unlinkat(folder, temporary.constData(), 0);
                return fail(nErrno);
            }
            bInPlace = true;
        } else if (fchmod(fd, existing.st_mode & 07777) != 0) {
            const int nErrno = errno;
            unlinkat(folder, temporary.constData(), 0);
            return fail(nErrno);
        } else if (!CopyExtendedAttributes(folder, pszName, fd)) {
            // An access list or attribute the new file cannot take: the file stays itself.
            bInPlace = true;
        }
    }
    if (bInPlace) {
        unlinkat(folder, temporary.constData(), 0);
        replaced.Reset(-1);
        return WriteInPlace(folder, name, pfnWrite, error);
    }
    return ReplaceThroughTemporary(file, folder, temporary, name, pfnWrite, error.nErrno);
}

/// The write behind WriteFileReplacing; error says why it failed.
bool WriteFile(const WriteTarget& target, const std::function<bool(std::FILE*)>& pfnWrite, WriteError& error)
{
    const auto fail = [&error](int nErrno) {
        error.nErrno = nErrno;
        return false;
    };
    const QByteArray bytes = EncodeFilePath(target.strPath);
    if (bytes.isEmpty())
        return fail(ENOENT);
    if (!pfnWrite)
        return fail(EINVAL);
    if (target.nFolder >= 0)
        return WriteInFolder(target.nFolder, bytes, pfnWrite, error, target.nNameMax);

    const std::filesystem::path named(bytes.toStdString());
    if (!named.has_filename())
        return fail(EISDIR);
    const auto folderOf = [](const std::filesystem::path& path) {
        return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    };
    if (target.link == LinkAtPath::WriteThrough) {
        const std::filesystem::path followed = FollowLinks(named);
        if (followed.empty())
            return fail(ELOOP);
        if (followed != named && followed.has_filename()) {
            // The file the link leads to, held by its folder's descriptor from here on: it is
            // written only when it is the file the user opened.
            const FileDescriptor folder(OpenFolderAt(AT_FDCWD, folderOf(followed).c_str()));
            struct stat found
            {};
            const QByteArray name = QByteArray::fromStdString(followed.filename().native());
            const bool bExists = folder.Get() >= 0
                                 && fstatat(folder.Get(), name.constData(), &found, AT_SYMLINK_NOFOLLOW) == 0;
            const bool bOpened = !target.opened
                                 || (bExists && S_ISREG(found.st_mode)
                                     && FileId{std::uint64_t(found.st_dev), std::uint64_t(found.st_ino)}
                                            == *target.opened);
            if (bOpened) {
                if (folder.Get() < 0)
                    return fail(errno);
                return WriteInFolder(folder.Get(), name, pfnWrite, error);
            }
            // Anything else at the end of the link: the name itself takes the new file.
        }
    }
    const FileDescriptor folder(OpenFolderAt(AT_FDCWD, folderOf(named).c_str()));
    if (folder.Get() < 0)
        return fail(errno);
    return WriteInFolder(folder.Get(), QByteArray::fromStdString(named.filename().native()), pfnWrite, error);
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

namespace {

/// The open of OpenRegularFile, O_NONBLOCK left set.
int OpenRegularFileNonBlocking(const QString& strPath, struct stat* pStatus)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty())
        return -1;
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer.
    const int fd = open(bytes.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status
    {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    if (pStatus)
        *pStatus = status;
    return fd;
}

} // namespace

int OpenRegularFile(const QString& strPath, struct stat* pStatus)
{
    const int fd = OpenRegularFileNonBlocking(strPath, pStatus);
    // The descriptor may go to any reader: it reads as one opened without O_NONBLOCK. The file
    // status flags it was opened with are known: O_NONBLOCK is the only one of them F_SETFL
    // changes, so clearing them all clears it alone.
    if (fd >= 0 && fcntl(fd, F_SETFL, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::FILE* OpenRegularFileStream(const QString& strPath, struct stat* pStatus)
{
    // The stream's reads and seeks of a regular file behave the same with O_NONBLOCK set, so it
    // is not cleared: one call less for every file a scan or a batch opens.
    const int fd = OpenRegularFileNonBlocking(strPath, pStatus);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

std::optional<FileId> FileIdOf(const QString& strPath)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    struct stat status
    {};
    if (bytes.isEmpty() || stat(bytes.constData(), &status) != 0)
        return std::nullopt;
    return FileId{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

bool WriteFileReplacing(const WriteTarget& target, const std::function<bool(std::FILE*)>& pfnWrite, WriteError* pError)
{
    WriteError error;
    const bool ok = WriteFile(target, pfnWrite, error);
    if (pError)
        *pError = ok ? WriteError{} : error;
    return ok;
}

bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite,
                        WriteError* pError)
{
    WriteTarget target;
    target.strPath = strPath;
    target.link = link;
    return WriteFileReplacing(target, pfnWrite, pError);
}

int OpenFolderBeneath(int nRoot, const QByteArray& strRelative)
{
    if (strRelative.contains('\0')) {
        errno = EINVAL;
        return -1;
    }
    const QByteArray relative = strRelative.isEmpty() ? QByteArray(".") : strRelative;
    // ".." is refused whether or not it would stay beneath.
    if (relative.split('/').contains("..")) {
        errno = EXDEV;
        return -1;
    }
#ifdef SYS_openat2
    // Where the kernel has it, one call resolves the whole way and refuses links and escapes.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, nRoot, relative.constData(), &how, sizeof how);
    if (fd < 0 && errno == EACCES) {
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        fd = syscall(SYS_openat2, nRoot, relative.constData(), &how, sizeof how);
    }
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
#endif
    // Otherwise one name at a time, none of them followed when it is a link.
    FileDescriptor folder(fcntl(nRoot, F_DUPFD_CLOEXEC, 0));
    if (folder.Get() < 0)
        return -1;
    for (const QByteArray& part : relative.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        const int next = OpenFolderAt(folder.Get(), part.constData(), O_NOFOLLOW);
        if (next < 0)
            return -1;
        folder.Reset(next);
    }
    return folder.Release();
}

QString WriteErrorText(const WriteError& error)
{
    if (error.bReadOnly)
        return QStringLiteral("File is read-only");
    if (error.bLocked)
        return QStringLiteral("File is locked by another program");
    if (!error.strReason.isEmpty())
        return error.strReason;
    if (error.nErrno == 0)
        return {};
    char buffer[256];
    // The GNU strerror_r: thread-safe, and the text may be in a buffer of its own.
    return QString::fromLocal8Bit(strerror_r(error.nErrno, buffer, sizeof buffer));
}

QString WriteErrorText(const WriteError& error, const QString& strPath)
{
    if (error.bLocked && !error.bReadOnly)
        return DisplayFilePath(strPath) + QLatin1String(" is locked by another program");
    return WriteErrorText(error);
}

QByteArray TemporaryFileName(const QByteArray& strName, int nNameMax, int nAttempt)
{
    const qsizetype tag = nAttempt > 0 ? kTagLength : 0;
    const qsizetype room = std::max<qsizetype>(nNameMax - 1 - kTemporarySuffixLength - tag, 1);
    qsizetype length = std::min(strName.size(), room);
    // A cut name ends before a whole character: a UTF-8 continuation byte never starts what is
    // cut off (at most three steps back, names need not be UTF-8).
    for (int step = 0; step < 3 && length > 1 && length < strName.size()
                       && (static_cast<unsigned char>(strName[length]) & 0xC0) == 0x80;
         ++step)
        --length;
    QByteArray name = '.' + strName.left(length);
    if (nAttempt > 0) {
        // Unforeseeable, so nobody can hold every name a write may turn to.
        static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        name += '.';
        for (qsizetype i = 1; i < kTagLength; ++i)
            name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    }
    return name + kTemporarySuffix;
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
