#pragma once
// File paths as text that keeps the file system's bytes, and the file operations that take
// such paths: opening regular files only, and replacing a file with new content.
//
// A path is a string of bytes to the system; most are UTF-8, but a folder written by another
// system may hold names in Latin-1 or any other encoding. QFile::decodeName turns bytes that are
// not UTF-8 into U+FFFD, after which the file cannot be found again. Here every byte of a
// sequence that is not UTF-8 is kept as one of the lone surrogates U+DC80..U+DCFF (which valid
// UTF-8 can never produce), so DecodeFilePath and EncodeFilePath are exact inverses for every
// byte string. Paths that are valid UTF-8 decode to exactly what QFile::decodeName gives.
#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include <sys/stat.h>

/// The text of a path from its bytes.
QString DecodeFilePath(QByteArrayView bytes);
/// The bytes of a path made by DecodeFilePath (or any text: characters are written as UTF-8).
QByteArray EncodeFilePath(const QString& strPath);
/// The path for people to read: kept bytes show as U+FFFD.
QString DisplayFilePath(const QString& strPath);
/// The path of a file:// URL with its bytes kept (QUrl::toLocalFile drops the bytes that are not
/// UTF-8); empty for any other URL.
QString FilePathFromUrl(const QUrl& url);

/// Opens the file for reading when it is a regular file (also through a link): a descriptor,
/// or -1 for a missing file, a folder, a FIFO, a device or a socket. Never blocks on a FIFO.
/// pStatus, when given, takes the opened file's status (the one check of its type), so a
/// caller that needs its size or times need not ask again.
int OpenRegularFile(const QString& strPath, struct stat* pStatus = nullptr);
/// The same as a stdio stream opened "rb"; null when OpenRegularFile fails. Its descriptor keeps
/// O_NONBLOCK, which changes nothing for a regular file's reads and seeks.
std::FILE* OpenRegularFileStream(const QString& strPath, struct stat* pStatus = nullptr);
/// Opens file (not open yet) for reading at its fileName() through OpenRegularFile; false
/// when that fails. The name stays the file's, so readers that go by the name's extension
/// (QImageReader) still can.
bool OpenRegularFile(QFile& file);

/// What a replacing write does when the path names a symbolic link.
enum class LinkAtPath {
    Replace,      ///< the link itself is replaced by the new file; its target is untouched
    WriteThrough, ///< the file the link leads to is replaced; the link stays
};

/// Which file a name led to: its device and inode.
struct FileId
{
    std::uint64_t nDevice = 0;
    std::uint64_t nInode = 0;
    bool operator==(const FileId&) const = default;
};

/// The file strPath leads to now (links followed); nothing when it cannot be looked at.
std::optional<FileId> FileIdOf(const QString& strPath);

/// Where a replacing write puts its file.
struct WriteTarget
{
    /// The file's path; with nFolder set, its name in that folder (one component: no '/', not
    /// "." or "..").
    QString strPath;
    /// A folder descriptor the name is made in, or -1 for a path. The folder stays the one the
    /// descriptor was opened on, whatever happens to the names that led there.
    int nFolder = -1;
    /// With nFolder set: the longest name that folder takes, where the caller has asked it
    /// already (fpathconf _PC_NAME_MAX); 0 to ask.
    int nNameMax = 0;
    LinkAtPath link = LinkAtPath::Replace;
    /// With WriteThrough: a link at the path is followed only when it leads to this file (the one
    /// the user opened); any other link is replaced like one under LinkAtPath::Replace, so a link
    /// planted since cannot turn the write to a file elsewhere. Unset: links are followed.
    std::optional<FileId> opened;
};

/// Why a write failed.
struct WriteError
{
    int nErrno = 0;         ///< the system's error number of the step that failed; 0 when the
                            ///< content writer gave up without one
    bool bReadOnly = false; ///< the file exists and this user may not write it (nErrno is EACCES)
    bool bLocked = false;   ///< another program held a lock on the file past the lock deadline
                            ///< (nErrno is EWOULDBLOCK)
    /// The program's own reason where no system error applies ("the image could not be
    /// encoded ..."); it goes before the error number's text.
    QString strReason;
};

/// The reason for people to read: "File is read-only", "File is locked by another program", the
/// program's own reason, the system's text of the error number (in the user's language where
/// the system has it), or empty when none is known.
QString WriteErrorText(const WriteError& error);
/// The reason naming the file: "PATH is locked by another program" for a lock, otherwise
/// WriteErrorText.
QString WriteErrorText(const WriteError& error, const QString& strPath);

/// How long a write waits for a lock another program holds before it gives up on it.
constexpr int kLockWaitMilliseconds = 3000;

/// Writes the file at strPath with what pfnWrite writes into the stream it is given, and fills
/// pError (when given) with the reason of a failure.
///
/// A file the user may not write is refused as read-only. Otherwise the content normally goes to
/// a temporary file in the same folder, which is renamed over the path only once every byte is
/// on disk: a reader never sees a half-written file, and a failure leaves the old file as it was.
/// The temporary file takes the replaced file's owner, group, permission bits and extended
/// attributes (its access list among them) before any byte is written, and nobody but its owner
/// can open it before then. A new file gets read and write permission for everyone, less what
/// the process's umask takes away.
///
/// An existing file that cannot be replaced that way without losing what belongs to it is
/// written in place instead: one with more than one hard link (a new file would leave the other
/// names with the old content), one in a folder this user may not write, one whose owner or
/// group a new file could not take, and one with an extended attribute (its access list, a
/// user attribute, a security or trusted attribute) a new file could not take. The new content is then measured first (pfnWrite runs once on a stream that
/// only counts, so it is never held a second time) and the space it needs reserved, so a
/// failing writer or a full disk leaves the old content; only then does pfnWrite run again,
/// straight over the old content from the start, and the file is cut to its length and flushed.
/// pfnWrite must therefore write the same bytes each time, in order, without seeking. The file keeps its links, owner,
/// group, permissions and attributes, but this is not atomic: a reader during the write, or a
/// crash in it, can see a mix of old and new bytes.
///
/// Temporary files are named after the target: "." + the target's name + ".fremora-tmp"
/// (TemporaryFileName). The writer holds a lock on its temporary file while it lives; one left
/// behind by a save that was killed holds no lock and is removed by the next write of the same
/// target, while one of a save still running is waited for up to kLockWaitMilliseconds. A name
/// still locked then, or held by something this user cannot open or remove (a folder, another
/// user's file), is passed over for another temporary name. A write in place waits as long for
/// a lock on the file itself and then fails as locked. The locks looked for are all three kinds
/// another program may hold: flock, POSIX (fcntl) and open-file-description locks, on the file
/// being replaced as on the temporary name; the writer holds an open-file-description lock and
/// a flock on the file it writes. Names too long for the folder are cut
/// (at a character boundary) to leave room for the suffix.
bool WriteFileReplacing(const WriteTarget& target, const std::function<bool(std::FILE*)>& pfnWrite,
                        WriteError* pError = nullptr);
/// The same for a path.
bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite,
                        WriteError* pError = nullptr);

/// Opens the folder strRelative ('/'-separated names; empty for the folder itself) beneath the
/// folder open as nRoot for writing files into it: no symbolic link is followed on the way and
/// ".." is refused, so the result always lies inside nRoot's tree, whatever its names are changed
/// to meanwhile. A descriptor (closed by the caller), or -1 with errno (ELOOP for a link on the
/// way, EXDEV for "..").
int OpenFolderBeneath(int nRoot, const QByteArray& strRelative);

/// The name of the temporary file a write of a file named strName uses, for a folder whose names
/// may be nNameMax bytes long.
/// nAttempt above 0 gives the further names tried when that one is held by someone else:
/// the same with "." and a tag of six letters and digits before the suffix.
QByteArray TemporaryFileName(const QByteArray& strName, int nNameMax = 255, int nAttempt = 0);
/// Whether a file name (without its folder) is one of this program's temporary files: a dot,
/// at least one more byte, then ".fremora-tmp". Such a file is never an input.
bool IsTemporaryFileName(const QString& strName);
