// Opening a file: its DICOM frame or picture, judged by the program's rules, and the first step.
#include "engine/CFFTProc.h"

#include "engine/BitmapConvert.h"
#include "engine/PictureFileCheck.h"
#include "pixel/file/CDicomFile.h"
#include "pixel/image/MCImage.h"
#include "platform/FilePath.h"
#include "platform/ProcessHeap.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace {

/// The whole picture file from its start, or nothing when it is much larger than the picture
/// its header announces (8 bytes a pixel, the deepest samples a picture holds, and room for
/// metadata), when its header gives no size, or when it cannot be read whole.
QByteArray ReadPictureFile(QFile& file, const QSize& size)
{
    constexpr std::uint64_t kMetadataBytes = std::uint64_t{16} << 20;
    const qint64 fileSize = file.size();
    if (!size.isValid() || fileSize <= 0
        || std::uint64_t(fileSize) > std::uint64_t(size.width()) * std::uint64_t(size.height()) * 8 + kMetadataBytes
        || !file.seek(0))
        return {};
    try {
        QByteArray bytes = file.readAll();
        return bytes.size() == fileSize ? bytes : QByteArray();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace

bool CFFTProc::OpenFrameBitmap()
{
    const MCIMAGEHEADER* pHeader = m_pImage->Header();
    if (m_bSpectrumPictures || IsColorImage(pHeader)) {
        m_pBitmap.reset(
            RenderFramePicture(m_pDicomFile.get(), m_pImage, m_pDicomFile && m_pDicomFile->IsMonochrome1()));
    } else {
        // A gray frame is filtered on its samples; its rendering would serve only for its
        // size, so a blank picture of that size stands in for it.
        m_pBitmap = SharePicture(
            QImage(static_cast<int>(pHeader->Width()), static_cast<int>(pHeader->Height()), QImage::Format_Grayscale8));
        if (m_pBitmap && !m_pBitmap->isNull()) {
            AdviseHugePages(m_pBitmap->bits(), static_cast<std::size_t>(m_pBitmap->sizeInBytes()));
            m_pBitmap->fill(0);
        }
    }
    return m_pBitmap && !m_pBitmap->isNull();
}

FFTLoad CFFTProc::JudgeFirstFrame(CDicomFile& file, const FFTLoadRules& rules, MCImage*& pImage)
{
    if (rules.dataSet && !rules.dataSet(file))
        return FFTLoad::Refused;
    pImage = file.GetFrame(0);
    const MCIMAGEHEADER* pHeader = pImage && pImage->m_pData ? pImage->Header() : nullptr;
    if (!pHeader) {
        m_strUnreadableReason = file.FrameRefusal(0);
        return FFTLoad::Unreadable;
    }
    if (rules.frame && !rules.frame(*pHeader))
        return FFTLoad::Refused;
    return FFTLoad::Loaded;
}

FFTLoad CFFTProc::LoadFile(const QString& strPath, const FFTLoadRules& rules)
{
    // The batch form keeps its planes from file to file.
    if (m_bInPlaceInverse)
        FreeAllKeepingPlanes();
    else
        FreeAll();
    m_nUncountedFrames = 0;
    m_nCountedFrames = 0;
    m_nDicomFrames = 0;
    m_nPictureBytes = 0;
    m_strUnreadableReason.clear();
    bool bMultiFrame = false;
    if (rules.bDicom) {
        std::unique_ptr<CDicomFile> pFile(new (std::nothrow) CDicomFile);
        if (!pFile)
            return FFTLoad::NoMemory;
        // The frame count is known before any frame is decoded, so a multi-frame object costs
        // no decoding.
        const bool bOpened = pFile->Open(strPath, rules.bDecodeAll, rules.pDicomFile);
        if (bOpened && pFile->m_nUncountedFrames != 0) {
            // Read as the frames counted, the rest of the samples would be lost.
            m_nUncountedFrames = pFile->m_nUncountedFrames;
            m_nCountedFrames = pFile->m_nCountedFrames;
            return FFTLoad::UncountedFrames;
        }
        if (bOpened && !pFile->PixelLayoutRefusal().isEmpty()) {
            m_strUnreadableReason = pFile->PixelLayoutRefusal();
            return FFTLoad::Unreadable;
        }
        if (bOpened && pFile->m_nDeclaredFrames > 1 && pFile->m_nFrames < pFile->m_nDeclaredFrames) {
            // Opened as the frames that are there, the image would be saved with a count of
            // frames its pixel data do not hold.
            m_strUnreadableReason = QStringLiteral("the pixel data hold %1 of the %2 frames")
                                        .arg(pFile->m_nFrames)
                                        .arg(pFile->m_nDeclaredFrames);
            return FFTLoad::Unreadable;
        }
        if (bOpened) {
            // What the data set declares decides, as the header probe decides on it alone.
            bMultiFrame = pFile->m_nFrames > 1 || pFile->m_nDeclaredFrames > 1;
            m_nDicomFrames = pFile->m_nFrames;
            if (bMultiFrame && rules.bFrames && pFile->m_nFrames > 1)
                return OpenFrames(std::move(pFile), rules);
            if (!bMultiFrame && pFile->m_nFrames == 1) {
                MCImage* pImage = nullptr;
                if (const FFTLoad judged = JudgeFirstFrame(*pFile, rules, pImage); judged != FFTLoad::Loaded)
                    return judged;
                m_pImage = pImage;
                m_pDicomFile = std::move(pFile);
                if (!OpenFrameBitmap()) {
                    FreeAll();
                    return FFTLoad::NoMemory;
                }
            }
        }
    }
    if (!m_pDicomFile) {
        if (!rules.bPictures)
            return bMultiFrame ? FFTLoad::MultiFrame : FFTLoad::Unreadable;
        // Only regular files are read: a FIFO or a device would block the program in the open.
        // A DICOM file's reader opens it by itself, so it is opened here only as a picture.
        QFile file(strPath);
        if (!OpenRegularFile(file))
            return bMultiFrame ? FFTLoad::MultiFrame : FFTLoad::Unreadable;
        // The file is kept as it was read, and decoded from memory, so that its first step can
        // be saved in its own format exactly as it came. Made before the reader, which reads it.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        QImageReader reader(&file);
        // A weak probe of the content may take a file for another format (a TGA for an icon):
        // a format the name gives is asked first whether the file is one of its kind.
        if (const QByteArray named = ReadableFormatOfName(strPath); !named.isEmpty()) {
            QImageReader probe(&file, named);
            probe.setAutoDetectImageFormat(false);
            const bool bNamed = probe.canRead();
            if (!file.seek(0))
                return FFTLoad::Unreadable;
            if (bNamed)
                reader.setFormat(named);
        }
        // A picture is shown and filtered the way it is meant to be seen: a phone photo that
        // was taken on its side carries the turn in its orientation tag.
        reader.setAutoTransform(true);
        // A picture the program refuses by its size is refused from its header, before it is read.
        const QSize size = reader.size();
        if (size.isValid() && rules.picture
            && !rules.picture(std::uint64_t(size.width()), std::uint64_t(size.height()), 0))
            return FFTLoad::Refused;
        const QByteArray format = reader.format();
        // The reader's own limit (128 MB) would refuse pictures the program takes; one that
        // needs more than the program may spend is not read at all.
        if (rules.nPictureMemory != 0) {
            if (size.isValid()) {
                // A header that says no format (or, broken, one out of range) counts 32 bits.
                const QImage::Format imageFormat = reader.imageFormat();
                const int depth = imageFormat > QImage::Format_Invalid && imageFormat < QImage::NImageFormats
                                      ? QImage::toPixelFormat(imageFormat).bitsPerPixel()
                                      : 32;
                const std::uint64_t bytes = std::uint64_t(size.width()) * std::uint64_t(size.height())
                                            * std::uint64_t(depth) / 8;
                if (bytes > rules.nPictureMemory) {
                    m_nPictureBytes = bytes;
                    return FFTLoad::NoMemory;
                }
            }
            reader.setAllocationLimit(
                int(std::min<std::uint64_t>((rules.nPictureMemory + (1 << 20) - 1) >> 20, std::uint64_t(INT_MAX))));
        }
        // Only the first image is read; a save over the file must not drop the others. Counted
        // from the file's start by a handler of its own: the one that read the header has
        // moved on.
        if (!file.seek(0))
            return FFTLoad::Unreadable;
        const int nImages = std::max(QImageReader(&file, format).imageCount(), 1);
        bytes = ReadPictureFile(file, size);
        // What the reader would take as whole, or read as samples of another kind.
        m_strUnreadableReason = PictureFileRefusal(file, bytes, format);
        if (!m_strUnreadableReason.isEmpty())
            return FFTLoad::Unreadable;
        // Either way the picture is decoded from the start of the file by a new handler.
        if (!bytes.isEmpty() && buffer.open(QIODevice::ReadOnly)) {
            reader.setDevice(&buffer);
        } else {
            bytes.clear();
            if (!file.seek(0))
                return FFTLoad::Unreadable;
            reader.setDevice(&file);
        }
        reader.setFormat(format);
        CPictureReadWatch watch;
        const QImage image = reader.read();
        if (watch.EndedEarly()) {
            m_strUnreadableReason = PictureEndsEarlyReason();
            return FFTLoad::Unreadable;
        }
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            return bMultiFrame ? FFTLoad::MultiFrame : FFTLoad::Unreadable;
        if (rules.picture && !rules.picture(std::uint64_t(image.width()), std::uint64_t(image.height()), image.depth()))
            return FFTLoad::Refused;
        if (image.format() == QImage::Format_Grayscale16) {
            // Its samples go the way a 16-bit gray DICOM frame's do.
            m_pPictureImage.reset(NewGray16Frame(image));
            if (!m_pPictureImage)
                return FFTLoad::NoMemory;
            m_pImage = m_pPictureImage.get();
            if (!OpenFrameBitmap()) {
                FreeAll();
                return FFTLoad::NoMemory;
            }
        } else {
            m_pBitmap.reset(NormalizeLoadedBitmap(image));
            if (!m_pBitmap)
                return FFTLoad::Unreadable;
        }
        m_PictureFile = bytes;
        m_PictureFormat = format;
        m_nPictureImages = nImages;
    }

    return FinishLoad();
}

FFTLoad CFFTProc::LoadDicomFrame(std::unique_ptr<CDicomFile> pFile, MCImage* pFrame)
{
    // What the last frame left is dropped; its planes serve this frame's transform.
    FreeAllKeepingPlanes();
    if (!pFile || !pFrame || !pFrame->m_pData || !pFrame->Header())
        return FFTLoad::Unreadable;
    m_pDicomFile = std::move(pFile);
    m_pImage = pFrame;
    if (!OpenFrameBitmap()) {
        FreeAll();
        return FFTLoad::NoMemory;
    }
    return FinishLoad();
}

std::unique_ptr<CDicomFile> CFFTProc::ReleaseDicomFile()
{
    m_pImage = nullptr;
    return std::move(m_pDicomFile);
}

FFTLoad CFFTProc::FinishLoad()
{
    if (!PrepareWorkStep()) {
        FreeAll();
        return FFTLoad::NoStep;
    }
    FFTSTEP* pStep = m_pWorkStep.get();
    // The interactive form shows the opened image as the first step's result; the batch form
    // filters a frame's samples and needs none for it.
    if (m_bSpectrumPictures || !m_pImage) {
        // The opened image's own pixels: images copy them before anything writes to them.
        pStep->pResultBitmap = SharePicture(*m_pBitmap);
        if (!pStep->pResultBitmap) {
            FreeAll();
            return FFTLoad::NoMemory;
        }
    }
    m_nCurrentStep = 0;
    m_nWidth = static_cast<std::size_t>(pStep->pFFTBitmap->width());
    m_nHeight = static_cast<std::size_t>(pStep->pFFTBitmap->height());
    if (m_bSpectrumPictures) {
        if (!ReserveHistoryStep()) {
            FreeAll();
            return FFTLoad::NoMemory;
        }
        m_vSteps.push_back(std::move(m_pWorkStep));
    }
    return FFTLoad::Loaded;
}
