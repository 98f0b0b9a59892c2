#include "platform/FilePath.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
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

/// Creates a new empty file of a short name of fixed length in folder, for writing, with the
/// permissions of a new file (0666 less the umask, which the system applies). -1 on failure.
int CreateTemporaryFile(const std::filesystem::path& folder, std::string& strName)
{
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = ".tmp";
        std::uint64_t bits = random();
        for (int i = 0; i < 8; ++i, bits /= 36)
            name += kDigits[bits % 36];
        strName = (folder / name).native();
        const int fd = open(strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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

bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite)
{
    const QByteArray bytes = EncodeFilePath(strPath);
    if (bytes.isEmpty() || !pfnWrite)
        return false;
    std::filesystem::path target(bytes.toStdString());
    if (link == LinkAtPath::WriteThrough) {
        target = FollowLinks(target);
        if (target.empty())
            return false;
    }
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    std::string temporary;
    const int fd = CreateTemporaryFile(folder, temporary);
    if (fd < 0)
        return false;
    // A file being replaced keeps its permission bits; a link being replaced is not looked
    // through, so the new file is a new one.
    bool ok = true;
    struct stat existing
    {};
    if (lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ok = fchmod(fd, existing.st_mode & 07777) == 0;
    std::FILE* pStream = ok ? fdopen(fd, "w+b") : nullptr;
    if (!pStream) {
        close(fd);
        unlink(temporary.c_str());
        return false;
    }
    ok = pfnWrite(pStream);
    ok = std::fflush(pStream) == 0 && ok;
    ok = ok && fsync(fileno(pStream)) == 0;
    ok = std::fclose(pStream) == 0 && ok;
    // rename replaces whatever entry the target name has, a link included, and never follows it.
    if (ok)
        ok = std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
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
