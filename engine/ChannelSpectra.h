#pragma once
// Centred spectra of one colour channel of a bitmap or of a gray DICOM frame, and the gray
// power-spectrum picture of a spectrum.
//
// Bitmaps are QImage objects handled through pointers. A function that returns a QImage* made
// it with new and hands it over: the caller (a step, the filtering state) owns it and deletes
// it. Functions that take a QImage* only read it and never keep or delete it. Spectra are pairs
// of malloc'd planes of width x height doubles (zero frequency at (width/2, height/2)) that
// the caller releases with free.
#include <QImage>

#include <cstddef>
#include <limits>
#include <memory>

class MCImage;

/// Spectrum of the red, green or blue bytes of pBitmap. With a null bitmap nothing happens
/// (the out-parameters keep their values); otherwise both are set to null first and receive the
/// new planes. They stay null (and the result is false) when a side is not a power of two from
/// 1 to 65536 or memory runs out.
bool ForwardFFTRed(const QImage* pBitmap, double** ppReal, double** ppImag);
bool ForwardFFTGreen(const QImage* pBitmap, double** ppReal, double** ppImag);
bool ForwardFFTBlue(const QImage* pBitmap, double** ppReal, double** ppImag);

/// Spectrum of an 8-bit gray bitmap (Format_Grayscale8, or Format_Indexed8 whose samples are
/// its palette indices). Any other format is refused: false, with both planes null.
bool ForwardFFTGray(const QImage* pBitmap, double** ppReal, double** ppImag);

/// Spectrum of the samples of an 8-bit or 16-bit gray frame (16-bit read as signed when the
/// header says so). Nothing happens for a null image. A frame without a complete pixel block,
/// of another depth (32-bit gray frames have no spectrum) or with sides that are not powers of
/// two gives false with both planes null.
bool ForwardFFTImage(const MCImage* pImage, double** ppReal, double** ppImag);
/// The same spectrum written into the caller's planes of the frame's size (AllocPlane's, or of
/// their alignment), which stay the caller's: false for what ForwardFFTImage refuses or null
/// planes. With bHalf only the half spectrum is written, narrow (C2DFFT::ForwardRealHalfInto);
/// with bRowsOnly as well, only its row pass (C2DFFT::ForwardRealHalfRowsInto).
bool ForwardFFTImageInto(const MCImage* pImage, double* pReal, double* pImag, bool bHalf = false,
                         bool bRowsOnly = false);

/// A new Format_Grayscale8 picture of width x height: the base-2 logarithm of each magnitude
/// stretched over 256 gray levels between its smallest and largest finite value. A magnitude
/// of 0 stays 0. Values that are not finite (magnitudes whose square leaves the double range
/// among them) are left out of the range and drawn black, and so is every pixel when the
/// largest value is not above the smallest. Null when a plane is missing, a side is 0 or
/// memory runs out.
QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width, std::size_t height);

/// What a spectrum picture's stretch takes from one row: the smallest and largest finite
/// non-zero squared magnitude (lo above hi when there is none) and whether a magnitude is 0.
struct SpectrumRowRange
{
    double lo = std::numeric_limits<double>::max();
    double hi = 0.0;
    bool bZero = false;
};

/// The range of one row of width values of both planes.
void MeasureSpectrumRow(const double* pRe, const double* pIm, std::size_t width, SpectrumRowRange* pRange);

/// pReOut[x] = pRe[x] x pMask[x] and pImOut[x] = pIm[x] x pMask[x] for the width values of a
/// row, and the range of the products, in one pass; the output may be the input itself. The
/// products and the range equal those of multiplying first and measuring after.
void MultiplyMeasureSpectrumRow(const double* pRe, const double* pIm, const double* pMask, double* pReOut,
                                double* pImOut, std::size_t width, SpectrumRowRange* pRange);

/// MakeSpectrumBitmap of planes whose rows were measured already: pRows[y] is the range of row y
/// of the planes as they are now (MeasureSpectrumRow, MultiplyMeasureSpectrumRow). Null as
/// MakeSpectrumBitmap is, and when pRows is null.
QImage* MakeSpectrumBitmap(const double* pReal, const double* pImag, std::size_t width, std::size_t height,
                           const SpectrumRowRange* pRows);

/// A spectrum picture drawn in two stages, for an edit that changes its planes where they are:
/// Begin takes everything the drawing needs (a new picture, or the old one to draw over, and
/// room for the table of its levels), so that once the planes have changed Draw cannot fail.
class CSpectrumCanvas
{
public:
    CSpectrumCanvas();
    ~CSpectrumCanvas();
    CSpectrumCanvas(const CSpectrumCanvas&) = delete;
    CSpectrumCanvas& operator=(const CSpectrumCanvas&) = delete;

    /// Room for a picture of width x height: pOld itself when it is a spectrum picture of that
    /// size whose pixels no other image shares (it is drawn over), else a new picture. False
    /// when a side does not fit a picture or memory runs out.
    bool Begin(QImage* pOld, std::size_t width, std::size_t height);
    /// Draws planes of that size, whose rows' ranges pRows gives as MakeSpectrumBitmap takes
    /// them, into the picture: the picture MakeSpectrumBitmap would make. Only after Begin
    /// succeeded; nothing for null planes.
    void Draw(const double* pReal, const double* pImag, const SpectrumRowRange* pRows);
    /// The new picture Begin made, now the caller's; null when Begin took pOld.
    QImage* TakeNew();

private:
    struct Cells;
    std::unique_ptr<Cells> m_pCells;
    std::unique_ptr<QImage> m_pNew;
    QImage* m_pTarget = nullptr;
    std::size_t m_nWidth = 0;
    std::size_t m_nHeight = 0;
};
