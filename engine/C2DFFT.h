#pragma once
// Two-dimensional discrete Fourier transform of images whose sides are powers of two.
#include "platform/MallocPtr.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

/// The transform plan for one image size. The constructor builds every table; the transforms
/// only read them, so one plan may serve any number of transforms, also from several threads.
///
/// Spectra are two planes of width x height doubles, row by row (value (u, v) at v x width + u),
/// one of real and one of imaginary parts, with the zero frequency at (width/2, height/2). The
/// forward transform is unscaled; the inverse divides by width x height. Planes a transform
/// returns are malloc blocks that the caller releases with free.
///
/// How the 2D transforms compute: one-dimensional complex DFTs along every row, then every
/// column (the inverse: the conjugate's columns, then rows), the centring applied as the sign
/// (-1)^(x + y) on the image side. The one-dimensional DFTs are not Transform1D's self-sorting
/// radix-2 passes but the blocked radix-4 kernel of engine/C2DFFTKernel.h, which transforms eight
/// rows or columns at once with vector instructions (a portable build on any processor, wider
/// ones chosen at run time on x86-64). Transform1D, with the tables below, is the reference:
/// the tests hold every kernel the processor runs, and the 2D results, to it.
class C2DFFT
{
public:
    /// Both sides must be powers of two from 1 to 65536. For any other size, or when memory for
    /// the tables runs out, the plan is not valid (IsValid false) and every transform fails.
    C2DFFT(std::size_t width, std::size_t height);
    virtual ~C2DFFT();
    C2DFFT(const C2DFFT&) = delete;
    C2DFFT& operator=(const C2DFFT&) = delete;

    /// True when the plan holds its tables and can transform.
    bool IsValid() const { return m_row.pCos && m_col.pCos; }

    /// The reference tables of one side length n, as Transform1D takes them.
    struct Tables1D
    {
        const double* pCos;              ///< n/2 values cos(k 2 pi/n)
        const double* pSin;              ///< n/2 values sin(k 2 pi/n)
        const std::uint32_t* pButterfly; ///< log2(n) stages x n/2 butterfly indices
        const std::uint32_t* pTwiddle;   ///< log2(n) stages x n/2 twiddle indices
    };
    /// The tables for the row length (width) and for the column length (height); null
    /// pointers when the plan is not valid.
    Tables1D RowTables() const { return m_row.View(); }
    Tables1D ColumnTables() const { return m_col.View(); }
    /// Transform1D with the tables of a plan for length n.
    static bool Transform1D(double* re, double* im, std::size_t n, const Tables1D& tables)
    {
        return Transform1D(re, im, n, tables.pCos, tables.pSin, tables.pButterfly, tables.pTwiddle);
    }

    /// In-place forward DFT of n complex values in natural order, X[k] = sum x[j] e^(-2 pi i jk/n),
    /// unscaled, with the cosine, sine, butterfly and twiddle tables of a plan for length n (the
    /// row tables for n = width, the column tables for n = height). False, with the values
    /// unchanged, when n is not a power of two from 1 to 65536, a pointer is null or scratch
    /// memory runs out.
    static bool Transform1D(double* re, double* im, std::size_t n, const double* cosTable, const double* sinTable,
                            const std::uint32_t* butterfly, const std::uint32_t* twiddle);

    /// Centred spectrum of width x height 8-bit samples (row by row, no padding) into two new
    /// planes. Both out-parameters are set to null first; they stay null and the result is false
    /// when the plan is not valid, samples is null or memory runs out.
    bool Forward8Bit(const BYTE* samples, double** ppReal, double** ppImag) const;

    /// The same for 16-bit samples in memory order, read as signed when bSigned is true.
    bool Forward16Bit(const void* samples, bool bSigned, double** ppReal, double** ppImag) const;

    /// A new plane with the real image of the given centred spectrum; the spectrum is not changed.
    /// Null when the plan is not valid, an input is null or memory runs out. The plan keeps one
    /// working plane of its size from the first call on, for the imaginary parts between the
    /// passes; with a spectrum the caller may lose, InverseInPlace needs none.
    double* Inverse(const double* pReal, const double* pImag) const;

    /// The inverse computed in the given planes: afterwards pReal holds the real image and pImag
    /// the unscaled imaginary part of the transform (the spectrum is gone). Returns pReal; null,
    /// with the planes unchanged, when the plan is not valid or an input is null, and null with
    /// the planes' content lost when scratch memory runs out.
    double* InverseInPlace(double* pReal, double* pImag) const;

    // The real-data transforms. The samples of an image are real, so its spectrum is
    // conjugate-symmetric, X(-u, -v) = conj X(u, v) (indices modulo the sides; the centring
    // keeps this), and the inverse of a spectrum is wanted only as its real part. These forms
    // do about half the work of the complex ones above and give the same values within
    // rounding; the complex ones stay for complex results (the imaginary part of an inverse).
    //
    // A half spectrum is columns 0 .. width/2 of the two planes (the planes are still width
    // values a row); the columns past width/2 are the mirror and are neither written by the
    // forward transform nor read by the inverse.

    /// Which part of the spectrum planes a real-data transform writes or reads.
    enum class Extent {
        Full, ///< every column: a whole spectrum plane, edits of any kind allowed
        Half  ///< columns 0 .. width/2 only, of a spectrum that is conjugate-symmetric
    };

    /// As Forward8Bit, by the real-input transform. With Extent::Half only the half spectrum
    /// is written; the other columns of the new planes hold no values.
    bool ForwardReal8Bit(const BYTE* samples, double** ppReal, double** ppImag, Extent extent = Extent::Full) const;

    /// As Forward16Bit, by the real-input transform; extent as for ForwardReal8Bit.
    bool ForwardReal16Bit(const void* samples, bool bSigned, double** ppReal, double** ppImag,
                          Extent extent = Extent::Full) const;

    /// The whole centred spectrum of width x height 8 or 16-bit samples (nBits; 16-bit ones
    /// signed when bSigned) by the real-input transform, written into the caller's planes of
    /// width x height doubles (AllocPlane's, or of the same alignment), as ForwardReal8Bit and
    /// ForwardReal16Bit write their new ones: a working set kept from one image to the next
    /// is not faulted in again. With Extent::Half only the half spectrum is written, the other
    /// columns of the planes are left as they were. False, with the planes' values undefined,
    /// when a plane or the samples are null, nBits is another depth or the plan is not valid.
    bool ForwardRealInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm,
                         Extent extent = Extent::Full) const;

    /// A new plane with the real image of the given spectrum: for Extent::Full, of any spectrum
    /// (computed as the inverse of its Hermitian part (X(u, v) + conj X(-u, -v))/2, whose
    /// inverse is the real part of the spectrum's own inverse, so edited, asymmetric spectra
    /// give Inverse's values); for Extent::Half, of the conjugate-symmetric spectrum whose half
    /// the planes hold. Columns 0 and width/2, their own mirrors, are held whole in a half, and
    /// are taken by their Hermitian part as Extent::Full takes them: a half spectrum and the
    /// whole one it is the half of (each mirror value the exact conjugate) give the same bits.
    /// The spectrum is not changed. Null as for Inverse.
    double* InverseReal(const double* pReal, const double* pImag, Extent extent = Extent::Full) const;

    /// InverseReal computed in the given planes: afterwards pReal holds the real image and
    /// pImag no values of use. Returns pReal; null as for InverseInPlace.
    double* InverseRealInPlace(double* pReal, double* pImag, Extent extent = Extent::Full) const;

    // Narrow half spectra: columns 0 .. width/2 in planes whose rows are HalfStride(width)
    // doubles apart, so that a half spectrum's passes stride over half the memory of whole
    // planes and touch half their pages. Row v of the half begins at v x HalfStride(width);
    // the doubles past column width/2 of a row hold no values. The values are those of
    // Extent::Half, bit for bit.

    /// Doubles a row of a narrow half spectrum of an image width wide takes: width/2 + 1
    /// rounded up to whole 64-byte lines, and never more than width (small widths keep their
    /// rows whole).
    static std::size_t HalfStride(std::size_t width);

    /// ForwardRealInto with Extent::Half, written narrow into planes of at least
    /// HalfStride(width) x height doubles (AllocPlane's, or of the same alignment). False as for
    /// ForwardRealInto.
    bool ForwardRealHalfInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm) const;

    /// Takes the real rows of an inverse block by block: sink(y0, rows, real) for image rows
    /// y0 .. y0 + rows - 1, row y0 + r being the width values at real + r x width (valid only
    /// during the call). Blocks may be given on several threads at once, each row once.
    using RealRowsSink = std::function<void(std::size_t y0, std::size_t rows, const double* real)>;

    /// The real image of the conjugate-symmetric spectrum whose narrow half the planes hold
    /// (ForwardRealHalfInto's layout), the same bits as InverseReal with Extent::Half, handed to
    /// sink instead of written to a plane: the image never passes through memory as doubles.
    /// The planes' values are lost. False when the plan is not valid, a plane or the sink is
    /// missing or scratch memory runs out (the sink may then have had some of the rows).
    ///
    /// With pGain, a half of gains laid out as NewFFTFilter2DHalf's (rows width/2 + 1 long, or
    /// width when that is less), the inverse is of the half times the gains, each product the
    /// one a pass of the gains over the planes would have made, taken on the way instead.
    bool InverseRealHalfRows(double* pReal, double* pImag, const RealRowsSink& sink,
                             const double* pGain = nullptr) const;

    // A half spectrum filtered by a gain is not needed between the forward transform and the
    // inverse: the forward column pass and the inverse's can be one, each block of columns read
    // and written once instead of twice. ForwardRealHalfRowsInto makes the rows' output,
    // FilterRealHalfRows takes it from there to the filtered image; ForwardHalfColumns makes
    // the half spectrum of it for callers that edit the spectrum itself.

    /// The row pass of ForwardRealHalfInto alone, into the same narrow planes: not a spectrum
    /// until ForwardHalfColumns or FilterRealHalfRows has taken its columns. False as for
    /// ForwardRealInto.
    bool ForwardRealHalfRowsInto(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm) const;

    /// The column pass of ForwardRealHalfInto, in place over narrow planes holding
    /// ForwardRealHalfRowsInto's output: afterwards they hold ForwardRealHalfInto's half
    /// spectrum, bit for bit. False when the plan is not valid, a plane is null or scratch
    /// memory runs out (the planes' values then undefined).
    bool ForwardHalfColumns(double* pRe, double* pIm) const;

    /// ForwardHalfColumns and then InverseRealHalfRows with pGain over narrow planes holding
    /// ForwardRealHalfRowsInto's output, the same bits handed to sink, with the two column
    /// passes made in one and no spectrum between them. The planes' values are lost. False as
    /// for InverseRealHalfRows.
    bool FilterRealHalfRows(double* pReal, double* pImag, const RealRowsSink& sink,
                            const double* pGain = nullptr) const;

    std::size_t m_nWidth;  ///< row length w
    std::size_t m_nHeight; ///< number of rows h

private:
    /// Every table of one side length: Transform1D's and the blocked kernel's.
    struct SideTables
    {
        std::size_t n = 0;
        CMallocPtr<double> pCos;
        CMallocPtr<double> pSin;
        CMallocPtr<std::uint32_t> pButterfly;
        CMallocPtr<std::uint32_t> pTwiddle;
        CMallocPtr<std::uint32_t> pBitReverse; ///< n entries
        CMallocPtr<double> pTwiddles;          ///< per radix-4 level, 6 doubles per index
        Tables1D View() const { return {pCos.get(), pSin.get(), pButterfly.get(), pTwiddle.get()}; }
    };

    static bool BuildTables(std::size_t n, SideTables* pTables);
    bool ColumnPass(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm, bool bConjugate) const;
    bool InverseRowPass(double* pRe, double* pIm, bool bKeepImag) const;
    /// stride: the planes' row length, 0 for width.
    bool HalfColumnPass(const double* pSrcRe, const double* pSrcIm, double* pDstRe, double* pDstIm, bool bHermitian,
                        std::size_t stride = 0, const double* pGain = nullptr) const;
    bool InverseRealRowPass(double* pRe, const double* pIm) const;
    bool InverseRealRowsTo(const double* pRe, const double* pIm, std::size_t stride, const RealRowsSink& sink) const;
    void HermitianSelfMirrorColumns(double* pRe, double* pIm, std::size_t stride = 0,
                                    const double* pGain = nullptr) const;
    /// Without bColumns, the row pass alone.
    bool ForwardRealStrided(const void* samples, int nBits, bool bSigned, double* pRe, double* pIm, bool bFull,
                            std::size_t stride, bool bColumns = true) const;

    SideTables m_row;                                   ///< tables of the row length
    SideTables m_col;                                   ///< tables of the column length
    mutable std::atomic<double*> m_pWorkPlane{nullptr}; ///< Inverse's working plane, or null
};
