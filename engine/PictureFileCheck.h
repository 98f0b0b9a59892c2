#pragma once
// What a picture file's own structure says before it is decoded: Qt's readers take a file whose
// data end early as whole (the rows never read left as they were allocated, or gray), and read
// a TIFF's signed or floating-point samples as unsigned integers.
#include <QByteArray>
#include <QString>

class QIODevice;

/// Why a picture file is refused before it is decoded, or empty: its data end before its first
/// picture does (BMP, GIF, JPEG), or its samples are signed or floating point (TIFF). device:
/// the file, open and seekable; bytes: the whole file when it was read, else empty (then only
/// what can be judged from a few reads of device is judged); format: Qt's name of its format
/// ("bmp", "gif", "jpeg", "tiff"; any other passes).
QString PictureFileRefusal(QIODevice& device, const QByteArray& bytes, const QByteArray& format);

/// "its picture data end early": the reason a picture is refused when they do.
QString PictureEndsEarlyReason();

/// While it lives, notes a picture decoder's warning on this thread that the data ended before
/// the picture did (JPEG's "premature end", also where a header claims more than its data
/// hold), which the reader itself takes as a whole picture. Other messages pass on as before.
class CPictureReadWatch
{
public:
    CPictureReadWatch();
    ~CPictureReadWatch();
    CPictureReadWatch(const CPictureReadWatch&) = delete;
    CPictureReadWatch& operator=(const CPictureReadWatch&) = delete;
    bool EndedEarly() const;
};

/// The picture format a file's extension names, as Qt names it ("jpeg" for .jpg, "tiff" for
/// .tif), when Qt reads that format; else empty.
QByteArray ReadableFormatOfName(const QString& strPath);
