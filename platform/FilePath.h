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

/// Writes a new file at strPath with what pfnWrite writes into the stream it is given, and
/// only once every byte is on disk takes it into place: the content goes to a temporary file
/// of a short fixed-length name in the same folder, which is then renamed over the path, so a
/// reader never sees a half-written file and a failure leaves the old file as it was (the
/// temporary file is removed). A new file gets read and write permission for everyone, less
/// what the process's umask takes away; a file it replaces keeps its permission bits.
/// False when pfnWrite returns false or any step fails.
bool WriteFileReplacing(const QString& strPath, LinkAtPath link, const std::function<bool(std::FILE*)>& pfnWrite);
