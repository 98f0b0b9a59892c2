/*
 * Turns a point of the image view into the status-bar text for the value at that point.
 * CursorValueText picks the source. For the opened image it uses the original frame when that
 * frame is gray, otherwise the original picture. For the processed view it uses the current step's
 * FFT frame when the document's own frame is gray, otherwise the step's result bitmap. Gray frames
 * go through SampleValueText, which maps the point into the possibly larger frame, checks it
 * against the pixel block, reads it with ReadSample and adds the value rescaled by RescaleOf.
 * Colour pictures go through PixelValueText.
 */
#include "app/CursorValue.h"

#include "app/CFremoraDoc.h"
#include "dicom/CDicomTag.h"
#include "dicom/DicomTags.h"
#include "engine/MirrorPad.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"

#include <QImage>

#include <cstring>

namespace {

/// The sample at byte offset nOffset of a gray frame as a signed 64-bit number.
long long ReadSample(const MCIMAGEHEADER& header, std::size_t nOffset)
{
    const BYTE* p = header.Pixels() + nOffset;
    // Copying into a local with memcpy reads a 16- or 32-bit sample at any byte address. The
    // switch sends every width other than 8 and 16 to the 32-bit read, and IsGrayFrame lets only
    // 32 through to it.
    switch (header.Bits()) {
    case 8: return *p;
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, p, sizeof v);
        // Stored bits 0xFFFF read as -1 when the frame is signed and as 65535 when it is not.
        return header.Signed() ? static_cast<std::int16_t>(v) : v;
    }
    default: {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return header.Signed() ? static_cast<std::int32_t>(v) : static_cast<long long>(v);
    }
    }
}

bool IsGrayFrame(const MCIMAGEHEADER& header)
{
    const BYTE bits = header.Bits();
    if (bits == 32)
        return header.Layout() == MCIMAGE_GRAY32;
    return (bits == 8 || bits == 16) && !IsColorImage(&header);
}

} // namespace

ValueRescale RescaleOf(const CDicomFile* pFile)
{
    ValueRescale rescale;
    if (!pFile || !pFile->m_bHasRescale)
        return rescale;
    rescale.bRescale = true;
    rescale.dSlope = pFile->m_dRescaleSlope;
    rescale.dIntercept = pFile->m_dRescaleIntercept;
    if (const CDicomTag* pType = pFile->FindTag(dicomtag::kRescaleType))
        rescale.strUnit = pType->GetValueText().trimmed();
    // "US" is the defined term for an unspecified unit.
    if (rescale.strUnit == QLatin1String("US"))
        rescale.strUnit.clear();
    // A CT data set whose Rescale Type is missing or "US" shows its rescaled values in HU.
    if (rescale.strUnit.isEmpty() && pFile->GetModality().trimmed() == QLatin1String("CT"))
        rescale.strUnit = QStringLiteral("HU");
    return rescale;
}

QString SampleValueText(const MCImage* pFrame, UINT nImageWidth, UINT nImageHeight, int x, int y,
                        const ValueRescale& rescale)
{
    const MCIMAGEHEADER* pHeader = pFrame ? pFrame->Header() : nullptr;
    // Empty for a missing or colour frame, a point outside the image, or an image larger than its
    // frame in either direction.
    if (!pHeader || !IsGrayFrame(*pHeader) || x < 0 || y < 0 || UINT(x) >= nImageWidth || UINT(y) >= nImageHeight
        || nImageWidth > pHeader->Width() || nImageHeight > pHeader->Height())
        return {};
    const std::size_t w2 = pHeader->Width();
    const std::size_t column = CentreMargin(w2, nImageWidth) + std::size_t(x);
    const std::size_t row = CentreMargin(pHeader->Height(), nImageHeight) + std::size_t(y);
    const std::size_t bytes = pHeader->Bits() / 8u;
    // A block shorter than its header says reads nothing.
    if (ImageBlockSize(*pHeader) - ImagePixelOffset(*pHeader) < (row * w2 + column + 1) * bytes)
        return {};
    const long long stored = ReadSample(*pHeader, (row * w2 + column) * bytes);
    QString strText = QStringLiteral("Value: %1").arg(stored);
    if (rescale.bRescale) {
        // Slope 1 and intercept -1000 turn stored 1024 into 24, shown with at most seven
        // significant digits.
        const QString strValue = QString::number(rescale.dSlope * double(stored) + rescale.dIntercept, 'g', 7);
        strText += rescale.strUnit.isEmpty() ? QStringLiteral(" (rescaled: %1)").arg(strValue)
                                             : QStringLiteral(" (%1 %2)").arg(strValue, rescale.strUnit);
    }
    return strText;
}

QString PixelValueText(const QImage* pPicture, int x, int y)
{
    // pixel() is only called for a point that valid() has placed inside the picture.
    if (!pPicture || pPicture->isNull() || !pPicture->valid(x, y))
        return {};
    if (pPicture->isGrayscale())
        return QStringLiteral("Value: %1").arg(qGray(pPicture->pixel(x, y)));
    const QRgb rgb = pPicture->pixel(x, y);
    return QStringLiteral("R: %1  G: %2  B: %3").arg(qRed(rgb)).arg(qGreen(rgb)).arg(qBlue(rgb));
}

QString CursorValueText(const CFremoraDoc& doc, bool bProcessed, int x, int y)
{
    const MCIMAGEHEADER* pOwn = doc.m_pImage ? doc.m_pImage->Header() : nullptr;
    if (!bProcessed) {
        // The original of a multi-frame image is the shown frame as opened, at every step.
        const MCImage* pOpened = doc.OriginalFrame();
        const MCIMAGEHEADER* pOpenedHeader = pOpened ? pOpened->Header() : nullptr;
        // The opened frame gives its own width and height as the image size, so the whole frame
        // counts as the image.
        if (pOpenedHeader && IsGrayFrame(*pOpenedHeader))
            return SampleValueText(pOpened, pOpenedHeader->Width(), pOpenedHeader->Height(), x, y,
                                   RescaleOf(doc.m_pDicomFile.get()));
        return PixelValueText(doc.OriginalPicture(), x, y);
    }
    const FFTSTEP* pStep = doc.CurrentStep();
    if (!pStep)
        return {};
    // A gray frame's result keeps its samples in the working frame, the image in its centre.
    if (pOwn && IsGrayFrame(*pOwn) && pStep->pFFTImage)
        return SampleValueText(pStep->pFFTImage.get(), pOwn->Width(), pOwn->Height(), x, y,
                               RescaleOf(doc.m_pDicomFile.get()));
    return PixelValueText(pStep->pResultBitmap.get(), x, y);
}
