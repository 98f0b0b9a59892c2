#pragma once
// Bitmaps made from other bitmaps or from a decoded DICOM frame.
//
// Bitmaps are QImage objects handled through pointers. A function that returns a QImage* made
// it with new and hands it over: the caller (a step, the filtering state, the document) owns it
// and deletes it. Functions that take a QImage* only read it and never keep or delete it.
// Null is the failure result of every function here.
//
// The engine works on three formats only: Format_RGB32 (bytes B, G, R, 0xFF), Format_BGR888
// (rendered colour frames, B, G, R) and 8-bit gray (Format_Grayscale8: rendered gray frames and
// spectrum pictures; or Format_Indexed8 with its colour table). Every image loaded from a file goes through NormalizeLoadedBitmap first.
#include <QImage>

#include <cstddef>

class CDicomFile;
class MCImage;

/// True for the 8-bit gray formats (Format_Indexed8, Format_Grayscale8), whose bytes are one
/// sample a pixel: the bitmaps of gray steps. False for null and every other format. Steps
/// are told gray or colour by this format test, never by the bytes a row takes.
bool IsGray8Bitmap(const QImage* pBitmap);

/// The one normalising step for an image read from a file. Gray images become Format_Indexed8
/// with the gray ramp as colour table, so that every byte is its own gray level: Grayscale8,
/// Grayscale16 (by the high byte of each sample) and indexed images (Mono, MonoLSB, Indexed8)
/// whose colour table is all gray (each index replaced by its entry's level; an index past the
/// table is black). Every other image becomes Format_RGB32 (alpha dropped). Null for a null
/// image or when memory runs out.
QImage* NormalizeLoadedBitmap(const QImage& loaded);

/// The samples of a 16-bit gray picture (Format_Grayscale16) as an unsigned 16-bit gray frame
/// whose range is that of its samples (0 .. 255 at least) with a window that spans it, as a
/// DICOM frame without window elements gets. Null for another format or when memory runs out;
/// the caller owns the frame.
MCImage* NewGray16Frame(const QImage& picture);
/// A Format_Grayscale16 picture of an unsigned 16-bit gray frame's samples; a null image for
/// any other frame or when memory runs out.
QImage Gray16Picture(const MCImage* pFrame);

/// A copy of the same size, format and pixels; 8-bit formats keep their colour table.
QImage* CloneBitmap(const QImage* pSource);

/// pSource resampled bilinearly (from the top-left pixel, no half-pixel offset) to
/// width x height. 8-bit images stay 8-bit with their colour table, each byte interpolated as
/// a sample; every other format gives Format_RGB32. Null for a side of 0 or one a QImage cannot
/// hold.
QImage* ResizeBitmap(const QImage* pSource, std::size_t width, std::size_t height);

/// A Format_RGB32 bitmap holding Y in the red byte, Cb in the blue byte and Cr in the green
/// byte of each pixel of pSource.
QImage* ConvertRGBToYBR(const QImage* pSource);
/// The inverse: a Format_RGB32 bitmap of R, G, B from Y, Cb, Cr laid out as above.
QImage* ConvertYBRToRGB(const QImage* pSource);

/// A Format_BGR888 picture of the frame. Gray frames go through their window; colour frames
/// (palette, RGB and what was decoded from YBR) show their own colours, untouched by the window
/// and by bInverse. pFile (may be null) supplies the pixel padding of 16-bit and 32-bit gray
/// frames (its value, or the values up to its range limit), which renders black in MONOCHROME1
/// and MONOCHROME2 alike; bInverse is the data set's MONOCHROME1 flag. Null without an image or
/// a complete pixel block.
QImage* RenderImageToBitmap(const CDicomFile* pFile, const MCImage* pImage, bool bInverse);

/// The picture of the frame as the filtering state keeps and shows it: RenderImageToBitmap's
/// pixels, but for an 8-bit or 16-bit gray frame shown through a gray colour map one byte a
/// pixel (Format_Grayscale8) holding the level each of the three bytes would hold, a third of
/// the memory. Colour frames, false-colour maps and 32-bit frames give RenderImageToBitmap's
/// picture. Null as RenderImageToBitmap is.
QImage* RenderFramePicture(const CDicomFile* pFile, const MCImage* pImage, bool bInverse);
