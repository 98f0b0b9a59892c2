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

#include <cstdio>
#include <functional>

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
int OpenRegularFile(const QString& strPath);
/// The same as a stdio stream opened "rb"; null when OpenRegularFile fails.
std::FILE* OpenRegularFileStream(const QString& strPath);
/// Opens file (not open yet) for reading at its fileName() through OpenRegularFile; false
/// when that fails. The name stays the file's, so readers that go by the name's extension
/// (QImageReader) still can.
bool OpenRegularFile(QFile& file);

/// What a replacing write does when the path names a symbolic link.
enum class LinkAtPath {
    Replace,      ///< the link itself is replaced by the new file; its target is untouched
    WriteThrough, ///< the file the link leads to is replaced; the link stays
};

/// Why a write failed.
struct WRITEERROR
{
    int nErrno = 0;         ///< the system's error number of the step that failed; 0 when the
                            ///< content writer gave up without one
    bool bReadOnly = false; ///< the file exists and this user may not write it (nErrno is EACCES)
};

/// The reason for people to read: "File is read-only", the system's text of the error number
/// (in the user's language where the system has it), or empty when neither is known.
QString WriteErrorText(const WRITEERROR& error);

/// Writes the file at strPath with what pfnWrite writes into the stream it is given, and fills
/// pError (when given) with the reason of a failure.
///
/// A file the user may not write is refused as read-only. Otherwise the content normally goes to
/// a temporary file in the same folder, which is renamed over the path only once every byte is
/// on disk: a reader never sees a half-written file, and a failure leaves the old file as it was.
/// The temporary file takes the replaced file's owner, group and permission bits before any
/// byte is written, and nobody but its owner can open it before then. A new file gets read and
/// write permission for everyone, less what the process's umask takes away.
///
/// An existing file that cannot be replaced that way without losing what belongs to it is
/// written in place instead: one with more than one hard link (a new file would leave the other
/// names with the old content), one in a folder this user may not write, and one whose owner or
/// group a new file could not take. The new content is then made in memory first and the space
/// it needs reserved, so a failing writer or a full disk leaves the old content; only then is
/// it written over the old from the start, the file cut to its length and flushed. The file keeps
/// its links, owner, group and permissions, but this is not atomic: a reader during the write,
/// or a crash in it, can see a mix of old and new bytes.
///
/// Temporary files are named after the target: "." + the target's name + ".fremora-tmp"
/// (TemporaryFileName). The writer holds a lock on its temporary file while it lives; one left
/// behind by a save that was killed holds no lock and is removed by the next write of the same
/// target, while one of a save still running is waited for. Names too long for the folder are
/// cut (at a character boundary) to leave room for the suffix.
bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite,
                        WRITEERROR* pError = nullptr);

/// The name of the temporary file a write of a file named strName uses, for a folder whose names
/// may be nNameMax bytes long.
QByteArray TemporaryFileName(const QByteArray& strName, int nNameMax = 255);
/// Whether a file name (without its folder) is one of this program's temporary files: a dot,
/// at least one more byte, then ".fremora-tmp". Such a file is never an input.
bool IsTemporaryFileName(const QString& strName);
