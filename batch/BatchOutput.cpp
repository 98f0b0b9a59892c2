#include "batch/BatchOutput.h"

#include "batch/BatchNames.h"

#include <QByteArrayList>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// Whether bytes is an absolute path as lexical normalisation leaves it: no empty, "." or ".."
/// part, no '/' at the end, not the root folder itself.
bool IsPlainAbsolutePath(const QByteArray& bytes)
{
    if (bytes.size() < 2 || bytes.front() != '/' || bytes.back() == '/')
        return false;
    for (qsizetype at = 0; at < bytes.size();) {
        qsizetype end = bytes.indexOf('/', at + 1);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView part(bytes.constData() + at + 1, end - at - 1);
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        at = end;
    }
    return true;
}

/// The path of strPath below strRoot with '/' between its parts; empty when it is not below.
QByteArray RelativeBytes(const QString& strPath, const QString& strRoot)
{
    // Paths already in their normal form (a scan's are) are cut as they stand; any other is
    // normalised first.
    const QByteArray pathBytes = EncodeFilePath(strPath);
    const QByteArray rootBytes = EncodeFilePath(strRoot);
    if (IsPlainAbsolutePath(pathBytes) && IsPlainAbsolutePath(rootBytes) && pathBytes.size() > rootBytes.size() + 1
        && pathBytes.startsWith(rootBytes) && pathBytes.at(rootBytes.size()) == '/')
        return pathBytes.mid(rootBytes.size() + 1);
    const fs::path path = fs::path(EncodeFilePath(strPath).toStdString()).lexically_normal();
    const fs::path root = fs::path(EncodeFilePath(strRoot).toStdString()).lexically_normal();
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty() || relative.native() == "." || *relative.begin() == "..")
        return {};
    return QByteArray::fromStdString(relative.generic_string());
}

/// Closes a descriptor when it goes.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

QString FilteredOutputPath(const QString& strSourcePath, const OutputPlace& place)
{
    if (place.IsBeside())
        return MakeFilteredFileName(strSourcePath);
    const QByteArray relative = RelativeBytes(strSourcePath, place.strSourceRoot);
    if (relative.isEmpty())
        return {};
    QString root = place.strOutputRoot;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return MakeFilteredFileName(root + QLatin1Char('/') + DecodeFilePath(relative));
}

bool KeepOutputRootIdentity(OutputPlace& place)
{
    struct stat status
    {};
    if (place.IsBeside() || stat(EncodeFilePath(place.strOutputRoot).constData(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    place.nOutputRootDevice = status.st_dev;
    place.nOutputRootInode = status.st_ino;
    return true;
}

namespace {

/// MakeOutputFolders, with bMake false OpenOutputFolders.
int OutputFolders(const QString& strOutputPath, const OutputPlace& place, bool bMake)
{
    const QByteArray relative = place.IsBeside() ? QByteArray() : RelativeBytes(strOutputPath, place.strOutputRoot);
    if (relative.isEmpty()) {
        errno = EINVAL;
        return -1;
    }
    Descriptor folder{open(EncodeFilePath(place.strOutputRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return -1;
    // A new output folder is rare, so the root is judged here, by the folder opened, not by
    // its path: a root swapped for a link mid-run could lead anywhere, the source tree too.
    if (place.nOutputRootDevice != 0 || place.nOutputRootInode != 0) {
        struct stat opened
        {};
        if (fstat(folder.fd, &opened) != 0)
            return -1;
        if (opened.st_dev != place.nOutputRootDevice || opened.st_ino != place.nOutputRootInode) {
            errno = ESTALE;
            return -1;
        }
    }
    QByteArrayList parts = relative.split('/');
    parts.removeLast(); // the file's own name
    for (const QByteArray& part : parts) {
        // Made with the permissions any new folder gets; one made at the same moment by another
        // worker or process is just as good.
        if (bMake && mkdirat(folder.fd, part.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        Descriptor next{openat(folder.fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (next.fd < 0) {
            if (errno == ELOOP)
                errno = ENOTDIR;
            return -1;
        }
        std::swap(folder.fd, next.fd);
    }
    return std::exchange(folder.fd, -1);
}

} // namespace

int MakeOutputFolders(const QString& strOutputPath, const OutputPlace& place)
{
    return OutputFolders(strOutputPath, place, true);
}

int OpenOutputFolders(const QString& strOutputPath, const OutputPlace& place)
{
    return OutputFolders(strOutputPath, place, false);
}
