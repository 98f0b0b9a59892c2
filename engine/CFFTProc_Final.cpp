// Create Final Image: the working step's spectra transformed back into its image and the step
// committed to the history.
#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "engine/C2DFFT.h"
#include "engine/FFTPlans.h"
#include "engine/FinalImageRows.h"
#include "engine/MirrorPad.h"
#include "engine/PlaneBuffer.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/ImageResize.h"
#include "pixel/image/MCImage.h"
#include "platform/ParallelFor.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

/// The real image of a spectrum pair, by the real-output inverse (the real part of the inverse
/// of any spectrum, edited ones included). The interactive form keeps the spectrum (a new
/// plane, the caller frees it); the batch form computes it in the pair itself, whose
/// imaginary plane is then of no further use. Null on failure.
struct InversePlane
{
    double* pReal = nullptr;
    PlanePtr owned; // set when the plane is a new one
};

/// The inverse planes of one Create Final Image (one a channel), handed to the pool once they
/// are written out, for the next filter's planes of this size.
class CInversePlanes
{
public:
    CInversePlanes(CPlanePool& pool, std::size_t count) : m_pool(pool), m_nCount(count) {}
    ~CInversePlanes()
    {
        for (InversePlane& plane : m_planes)
            m_pool.Give(plane.owned.release(), m_nCount);
    }
    CInversePlanes(const CInversePlanes&) = delete;
    CInversePlanes& operator=(const CInversePlanes&) = delete;
    InversePlane& operator[](int i) { return m_planes[i]; }

private:
    CPlanePool& m_pool;
    std::size_t m_nCount;
    InversePlane m_planes[3];
};

bool Invert(const C2DFFT& plan, bool bInPlace, double* pRe, double* pIm, InversePlane* pOut,
            C2DFFT::Extent extent = C2DFFT::Extent::Full)
{
    if (!pRe || !pIm)
        return false;
    if (bInPlace) {
        pOut->pReal = plan.InverseRealInPlace(pRe, pIm, extent);
    } else {
        pOut->owned.reset(plan.InverseReal(pRe, pIm, extent));
        pOut->pReal = pOut->owned.get();
    }
    return pOut->pReal != nullptr;
}

/// Whether the inverse of a w x h spectrum can be written as the frame's samples.
bool FrameTakesInverse(const MCImage* pFrame, std::size_t w, std::size_t h)
{
    if (!pFrame || !pFrame->m_pData || pFrame->m_nSize < sizeof(MCIMAGEHEADER))
        return false;
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    const BYTE bits = pHeader->Bits();
    return pHeader->Width() == w && pHeader->Height() == h && (bits == 8 || bits == 16)
           && pFrame->m_nSize >= ImageBlockSize(*pHeader);
}

/// Writes the inverse as the samples of pTarget, whose header (the range among it) is the
/// frame's (FrameTakesInverse holds for it).
void WriteFrameSamples(const MCIMAGEHEADER* pHeader, BYTE* pBlock, const double* pReal, std::size_t w, std::size_t h);

/// The new frame samples of a gray DICOM step: the step's frame with the inverse as its
/// samples. Null when the frame does not match the spectrum or memory runs out.
MCImage* WriteFrame(const MCImage* pFrame, const double* pReal, std::size_t w, std::size_t h)
{
    if (!FrameTakesInverse(pFrame, w, h))
        return nullptr;
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    const std::size_t rowBytes = w * (pHeader->Bits() / 8);
    const auto pixelOffset = static_cast<std::size_t>(ImagePixelOffset(*pHeader));
    std::unique_ptr<MCImage> pCopy(CopyImageWithoutSamples(pFrame, pixelOffset, rowBytes * h));
    if (!pCopy)
        return nullptr;
    WriteFrameSamples(pHeader, pCopy->m_pData, pReal, w, h);
    return pCopy.release();
}

/// Writes rows of the inverse as samples of a frame block (the frame's range among its header),
/// one row at a time: for Create Final Image from a whole real plane, or from the inverse's
/// rows as the transform hands them over.
class CFrameRowWriter
{
public:
    CFrameRowWriter(const MCIMAGEHEADER* pHeader, BYTE* pBlock, std::size_t w)
        : m_nBits(pHeader->Bits()), m_bSigned(pHeader->Signed() != 0), m_nWidth(w),
          m_nRowBytes(w * (pHeader->Bits() / 8)),
          m_pSamples(pBlock + static_cast<std::size_t>(ImagePixelOffset(*pHeader))), m_nMin(pHeader->MinValue()),
          m_nMax(pHeader->MaxValue())
    {}
    /// Row y of the samples from the w values at pReal.
    void operator()(std::size_t y, const double* pReal) const
    {
        BYTE* pRow = m_pSamples + y * m_nRowBytes;
        if (m_nBits == 8) {
            FinalImageRowGray(pReal, pRow, m_nWidth);
        } else if (m_bSigned) {
            // The bounds are the low 16 bits of the frame's range.
            const auto lo = static_cast<std::int16_t>(static_cast<std::uint16_t>(m_nMin));
            const auto hi = static_cast<std::int16_t>(static_cast<std::uint16_t>(m_nMax));
            FinalImageRow16Signed(pReal, pRow, m_nWidth, lo, hi);
        } else {
            FinalImageRow16Unsigned(pReal, pRow, m_nWidth, static_cast<std::uint16_t>(m_nMin),
                                    static_cast<std::uint16_t>(m_nMax));
        }
    }

private:
    BYTE m_nBits;
    bool m_bSigned;
    std::size_t m_nWidth;
    std::size_t m_nRowBytes;
    BYTE* m_pSamples;
    int m_nMin;
    int m_nMax;
};

void WriteFrameSamples(const MCIMAGEHEADER* pHeader, BYTE* pBlock, const double* pReal, std::size_t w, std::size_t h)
{
    const CFrameRowWriter writer(pHeader, pBlock, w);
    parallel_for(std::size_t{0}, h, [&](std::size_t y) { writer(y, pReal + y * w); });
}

/// A new bitmap like the step's FFT bitmap, in its format, with the three inverse planes written
/// as its colour bytes: Format_RGB32 keeps the fourth byte of each pixel, Format_BGR888 (a
/// rendered colour frame) has none; any other format is written as Format_RGB32 and converted.
/// Null when memory runs out.
FFTPicture WriteColorBitmap(const QImage& bitmap, const double* pRed, const double* pGreen, const double* pBlue,
                            std::size_t w, std::size_t h)
{
    const QImage::Format format = bitmap.format();
    const bool bPacked = format == QImage::Format_BGR888;
    // The bitmap's own fourth bytes (shared, not copied, when it is Format_RGB32 already).
    const QImage source = bPacked ? QImage() : bitmap.convertToFormat(QImage::Format_RGB32);
    QImage rgb = NewBitmap(bitmap.width(), bitmap.height(), bPacked ? format : QImage::Format_RGB32);
    if ((!bPacked && source.isNull()) || rgb.isNull())
        return nullptr;
    BYTE* pBits = rgb.bits();
    const std::size_t stride = static_cast<std::size_t>(rgb.bytesPerLine());
    const BYTE* pSource = bPacked ? nullptr : source.constBits();
    const std::size_t sourceStride = bPacked ? 0 : static_cast<std::size_t>(source.bytesPerLine());
    parallel_for(std::size_t{0}, h, [&](std::size_t y) {
        BYTE* pRow = pBits + y * stride;
        const double* pR = pRed + y * w;
        const double* pG = pGreen + y * w;
        const double* pB = pBlue + y * w;
        if (!bPacked) {
            FinalImageRowColor(pR, pG, pB, pRow, w);
            const BYTE* pSourceRow = pSource + y * sourceStride;
            for (std::size_t x = 0; x < w; ++x)
                pRow[4 * x + 3] = pSourceRow[4 * x + 3];
            return;
        }
        // Three bytes a pixel: the four-byte row body into a small buffer, a piece at a time.
        constexpr std::size_t kPiece = 256;
        BYTE piece[4 * kPiece];
        for (std::size_t x0 = 0; x0 < w; x0 += kPiece) {
            const std::size_t n = std::min(kPiece, w - x0);
            FinalImageRowColor(pR + x0, pG + x0, pB + x0, piece, n);
            for (std::size_t x = 0; x < n; ++x)
                std::memcpy(pRow + 3 * (x0 + x), piece + 4 * x, 3);
        }
    });
    if (!bPacked && format != QImage::Format_RGB32) {
        rgb = rgb.convertToFormat(format);
        if (rgb.isNull())
            return nullptr;
    }
    return SharePicture(std::move(rgb));
}

/// A new one-byte-a-pixel bitmap like the step's FFT bitmap (its colour table kept) with the
/// inverse written as its bytes. Null for another depth or when memory runs out.
FFTPicture WriteGrayBitmap(const QImage& bitmap, const double* pReal, std::size_t w, std::size_t h)
{
    if (bitmap.depth() != 8)
        return nullptr;
    QImage gray = NewBitmap(bitmap.width(), bitmap.height(), bitmap.format());
    if (gray.isNull())
        return nullptr;
    gray.setColorTable(bitmap.colorTable());
    BYTE* pBits = gray.bits();
    const std::size_t stride = static_cast<std::size_t>(gray.bytesPerLine());
    parallel_for(std::size_t{0}, h, [&](std::size_t y) { FinalImageRowGray(pReal + y * w, pBits + y * stride, w); });
    return SharePicture(std::move(gray));
}

/// The FFT bitmap at the image's own size: its centre, where the image was placed; a shared
/// copy when the sizes agree (images copy their pixels before anything writes to them).
FFTPicture ResultAtSize(const QImage* pFFTBitmap, std::size_t width, std::size_t height)
{
    if (static_cast<std::size_t>(pFFTBitmap->width()) == width
        && static_cast<std::size_t>(pFFTBitmap->height()) == height)
        return SharePicture(*pFFTBitmap);
    return FFTPicture(CentreCutBitmap(pFFTBitmap, width, height));
}

} // namespace

MCImage* CFFTProc::FrameAtImageSize(const MCImage* pFrame) const
{
    const MCIMAGEHEADER* pOwn = m_pImage ? m_pImage->Header() : nullptr;
    if (!pFrame || !pFrame->Header() || !pOwn)
        return nullptr;
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    std::unique_ptr<MCImage> pCut;
    if (pHeader->Width() != pOwn->Width() || pHeader->Height() != pOwn->Height()) {
        pCut.reset(CentreCutImage(pFrame, pOwn->Width(), pOwn->Height()));
        if (!pCut)
            return nullptr;
    }
    // At its own size the frame is limited to its range, the range taken afresh from what is
    // left of it (the samples are not moved).
    std::unique_ptr<MCImage> pImage(ResampledImage(pCut ? pCut.get() : pFrame, pOwn->Width(), pOwn->Height()));
    if (!pImage)
        return nullptr;
    PutBackGrayPadding(*m_pImage, pImage.get(), FramePadding());
    return pImage.release();
}

QImage* CFFTProc::FramePicture(const MCImage* pFrame, const QImage* pRendered) const
{
    const MCIMAGEHEADER* pOwn = m_pImage ? m_pImage->Header() : nullptr;
    if (!pFrame || !pRendered || !pOwn)
        return nullptr;
    // The rendering of the frame itself serves when it has the image's size and no padding to
    // put back; otherwise the picture is the window of the samples FrameAtImageSize gives, as
    // they are saved.
    const MCIMAGEHEADER* pHeader = pFrame->Header();
    if (FramePadding().Empty() && pHeader && pHeader->Width() == pOwn->Width() && pHeader->Height() == pOwn->Height())
        return ResultAtSize(pRendered, pOwn->Width(), pOwn->Height()).release();
    const std::unique_ptr<MCImage> pOwnSize(FrameAtImageSize(pFrame));
    return pOwnSize
               ? RenderFramePicture(m_pDicomFile.get(), pOwnSize.get(), m_pDicomFile && m_pDicomFile->IsMonochrome1())
               : nullptr;
}

bool CFFTProc::CreateFinalImage()
{
    return MakeFinalImage(nullptr);
}

bool CFFTProc::CreateFinalImageWithHalfGain(const double* pHalfGain)
{
    const FFTSTEP* pStep = m_pWorkStep.get();
    if (!pHalfGain || !m_bHalfGraySpectrum || !m_bInPlaceInverse || !pStep || !pStep->pFFTImage || pStep->bColor)
        return false;
    return MakeFinalImage(pHalfGain);
}

bool CFFTProc::MakeFinalImage(const double* pHalfGain)
{
    FFTSTEP* const pStep = m_pWorkStep.get();
    if (!pStep || !pStep->pFFTBitmap) {
        DropRedoSteps();
        return false;
    }
    const std::size_t w = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    const std::size_t h = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    const QImage* pOwnSize = m_pBitmap ? m_pBitmap.get() : pStep->pFFTBitmap.get();
    if (!MayTakeMemory(EstimateStepMemory(w, h, static_cast<std::size_t>(pOwnSize->width()),
                                          static_cast<std::size_t>(pOwnSize->height()), pStep->bColor, true),
                       HeldStepMemory()))
        return false;
    const std::shared_ptr<const C2DFFT> pPlan = SharedPlan(w, h);
    if (!pPlan || !pPlan->IsValid())
        return false;
    const C2DFFT& plan = *pPlan;
    const bool bInPlace = m_bInPlaceInverse;
    // The inverse in place overwrites the planes: they must be the step's own.
    if (bInPlace)
        for (int c = 0; c < 4; ++c)
            if (!OwnPlanes(pStep, c))
                return false;

    // The new images are made beside the step's and installed only when all of them exist.
    std::unique_ptr<MCImage> newImage;
    FFTPicture newFFTBitmap;
    FFTPicture newResult;
    std::size_t resultWidth = 0;
    std::size_t resultHeight = 0;
    CInversePlanes inverse(m_sparePlanes, w * h);
    if (pStep->pFFTImage) {
        InversePlane& gray = inverse[0];
        PlanePtr wholeReal;
        // The batch form writes the samples into the step's frame when no other step reads it:
        // its spectrum is already given up to the inverse, so nothing is left to keep.
        MCImage* pWritten = nullptr;
        const bool bIntoFrame = bInPlace && pStep->pFFTImage.use_count() == 1
                                && FrameTakesInverse(pStep->pFFTImage.get(), w, h);
        if (m_bHalfGraySpectrum) {
            // A narrow half spectrum: its inverse rows go straight into the samples when the
            // frame takes them, else into a whole real plane first.
            if (!bInPlace || !pStep->pReGray || !pStep->pImGray)
                return false;
            // Planes that hold the rows' output alone take both column passes in one.
            const auto invertHalf = [&](const C2DFFT::RealRowsSink& sink, const double* pGain) {
                return pStep->bGrayColumnsPending
                           ? plan.FilterRealHalfRows(pStep->pReGray.get(), pStep->pImGray.get(), sink, pGain)
                           : plan.InverseRealHalfRows(pStep->pReGray.get(), pStep->pImGray.get(), sink, pGain);
            };
            if (bIntoFrame) {
                pWritten = pStep->pFFTImage.get();
                const CFrameRowWriter writer(pWritten->Header(), pWritten->m_pData, w);
                if (!invertHalf(
                        [&](std::size_t y0, std::size_t rows, const double* pReal) {
                            for (std::size_t r = 0; r < rows; ++r)
                                writer(y0 + r, pReal + r * w);
                        },
                        pHalfGain))
                    return false;
            } else {
                // Not kept as a spare: the batch form keeps only its spectrum planes.
                wholeReal.reset(AllocPlane(w * h));
                gray.pReal = wholeReal.get();
                if (!gray.pReal
                    || !invertHalf(
                        [&](std::size_t y0, std::size_t rows, const double* pReal) {
                            std::memcpy(gray.pReal + y0 * w, pReal, rows * w * sizeof(double));
                        },
                        pHalfGain))
                    return false;
            }
        } else if (pHalfGain || !Invert(plan, bInPlace, pStep->pReGray.get(), pStep->pImGray.get(), &gray)) {
            return false;
        }
        if (pWritten) {
            // the samples are written
        } else if (bIntoFrame) {
            pWritten = pStep->pFFTImage.get();
            WriteFrameSamples(pWritten->Header(), pWritten->m_pData, gray.pReal, w, h);
        } else {
            newImage.reset(WriteFrame(pStep->pFFTImage.get(), gray.pReal, w, h));
            pWritten = newImage.get();
        }
        if (!pWritten)
            return false;
        // A frame of the opened frame's size holds its padding again (one pass, only with padding).
        if (m_pImage)
            PutBackGrayPadding(*m_pImage, pWritten, FramePadding());
        // Rendered again, so that the frame's window applies: the one the opened frame has
        // now, also when the user set it after the filter was made. The batch form shows
        // nothing and keeps its stand-in.
        if (m_bSpectrumPictures) {
            TakeOpenedWindow(pWritten);
            newFFTBitmap.reset(
                RenderFramePicture(m_pDicomFile.get(), pWritten, m_pDicomFile && m_pDicomFile->IsMonochrome1()));
        } else {
            newFFTBitmap = SharePicture(*pStep->pFFTBitmap);
        }
        if (m_pImage && m_pImage->m_pData) {
            resultWidth = m_pImage->Header()->Width();
            resultHeight = m_pImage->Header()->Height();
        }
    } else if (pStep->bColor) {
        InversePlane& red = inverse[0];
        InversePlane& green = inverse[1];
        InversePlane& blue = inverse[2];
        if (!Invert(plan, bInPlace, pStep->pReRed.get(), pStep->pImRed.get(), &red)
            || !Invert(plan, bInPlace, pStep->pReGreen.get(), pStep->pImGreen.get(), &green)
            || !Invert(plan, bInPlace, pStep->pReBlue.get(), pStep->pImBlue.get(), &blue))
            return false;
        newFFTBitmap = WriteColorBitmap(*pStep->pFFTBitmap, red.pReal, green.pReal, blue.pReal, w, h);
    } else {
        InversePlane& gray = inverse[0];
        if (!Invert(plan, bInPlace, pStep->pReGray.get(), pStep->pImGray.get(), &gray))
            return false;
        newFFTBitmap = WriteGrayBitmap(*pStep->pFFTBitmap, gray.pReal, w, h);
    }
    if (!newFFTBitmap)
        return false;
    if ((!pStep->pFFTImage || resultWidth == 0) && m_pBitmap) {
        resultWidth = static_cast<std::size_t>(m_pBitmap->width());
        resultHeight = static_cast<std::size_t>(m_pBitmap->height());
    }
    // The batch keeps the result image the step had; the interactive form shows the new image
    // at the opened image's own size.
    if (!bInPlace) {
        if (resultWidth == 0 || resultHeight == 0)
            return false;
        newResult = newImage && m_pImage && m_pImage->m_pData
                        ? FFTPicture(FramePicture(newImage.get(), newFFTBitmap.get()))
                        : ResultAtSize(newFFTBitmap.get(), resultWidth, resultHeight);
        if (!newResult)
            return false;
    }
    const bool bNewFrame = newImage != nullptr;
    FFTFrame newFrame = ShareFrame(std::move(newImage));
    if ((bNewFrame && !newFrame) || !ReserveHistoryStep())
        return false;

    // Commit: nothing below can fail.
    if (newFrame)
        pStep->pFFTImage = std::move(newFrame);
    pStep->pFFTBitmap = std::move(newFFTBitmap);
    if (newResult)
        pStep->pResultBitmap = std::move(newResult);
    AppendStep(std::move(m_pWorkStep));
    return true;
}
