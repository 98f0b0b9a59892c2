// JPEG pixel data (lossy and lossless processes): fragments decoded into native frames, and
// images encoded into JPEG frame items with a Basic Offset Table.
#include "pixel/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "pixel/EncapsulatedFrames.h"
#include "pixel/ImageBlock.h"
#include "pixel/JpegCodec.h"
#include "pixel/MCImage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Bytes of one native frame: rows x columns x samples x bits allocated / 8, tripled when a
// single sample is not gray, so that a three-component stream fits. False when 0 or larger
// than one frame buffer of the Pixel Data element can be.
bool JpegFrameSize(const CDicomFile& file, std::uint64_t* pnSize)
{
    std::uint64_t size = std::uint64_t{file.m_nRows} * file.m_nColumns * std::max<std::uint64_t>(file.m_nSamplesPerPixel, 1)
                         * file.m_nBitsAllocated / 8;
    if (file.m_nSamplesPerPixel <= 1 && !(file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor()))
        size *= 3;
    *pnSize = size;
    return size != 0 && size <= INT_MAX;
}

// A new frame of nFrameSize bytes decoded from one stream; null when the stream does not
// decode or describes another image than the data set (sides, components), since a frame of
// another shape would be read as the wrong pixels.
BYTE* DecodeJpegStream(const CDicomFile& file, std::span<const BYTE> stream, std::uint64_t nFrameSize)
{
    JpegStreamInfo info;
    if (stream.empty() || !ReadJpegStreamInfo(stream.data(), stream.size(), &info))
        return nullptr;
    const bool bGray = file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor();
    const int samples = std::max<int>(file.m_nSamplesPerPixel, 1);
    const bool bComponentsMatch = info.nComponents == samples || (samples == 1 && !bGray && info.nComponents == 3);
    if (info.nWidth != file.m_nColumns || info.nHeight != file.m_nRows || !bComponentsMatch)
        return nullptr;
    // Samples land in the frame as wide as Bits Allocated says; other layouts have no JPEG form.
    if (file.m_nBitsAllocated != 8 && file.m_nBitsAllocated != 16)
        return nullptr;
    CMallocPtr<BYTE> frame(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(nFrameSize), 1)));
    if (!frame
        || !JpegDecodeMemory(stream.data(), stream.size(), file.m_nBitsAllocated, frame.get(),
                             static_cast<std::size_t>(nFrameSize)))
        return nullptr;
    return frame.release();
}

BYTE* DecodeJpegFrameFragments(const CDicomFile& file, const FrameFragments& fragments, std::uint64_t nFrameSize)
{
    std::vector<BYTE> joined;
    return DecodeJpegStream(file, JoinFrameFragments(fragments, &joined), nFrameSize);
}

// The image's pixels when its block really holds nBytes of them.
const BYTE* PixelsOf(const MCImage& image, std::uint64_t nBytes)
{
    const MCIMAGEHEADER* h = image.Header();
    if (!h || ImagePixelOffset(*h) + nBytes > image.m_nSize)
        return nullptr;
    return h->Pixels();
}

bool SetUS(CDicomFile& file, WORD wElement, int nValue)
{
    const BYTE bytes[2] = {static_cast<BYTE>(nValue & 0xFF), static_cast<BYTE>((nValue >> 8) & 0xFF)};
    CDicomTag tag(0x0028, wElement, 2, bytes);
    tag.SetVR(QStringLiteral("US"));
    return file.SetTag(&tag);
}

bool SetText(CDicomFile& file, WORD wGroup, WORD wElement, const char* pszText)
{
    CDicomTag tag(wGroup, wElement);
    if (!tag.SetValue(pszText, static_cast<DWORD>(std::strlen(pszText))))
        return false;
    tag.PadToEven();
    return file.SetTag(&tag);
}

} // namespace

bool CDicomFile::DecodeJpegFragments()
{
    std::uint64_t frameSize = 0;
    if (!JpegFrameSize(*this, &frameSize))
        return false;
    return DecodeFrameGroups(&IsJpegFrameStart, frameSize, [&](const FrameFragments& fragments) {
        return DecodeJpegFrameFragments(*this, fragments, frameSize);
    });
}

bool CDicomFile::DecodeJpegFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    *ppBuffer = nullptr;
    std::uint64_t frameSize = 0;
    const bool bSized = JpegFrameSize(*this, &frameSize);
    *pnSize = frameSize;
    const CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!bSized || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, &IsJpegFrameStart, &frames)
        || nIndex >= frames.size())
        return false;
    *ppBuffer = DecodeJpegFrameFragments(*this, frames[nIndex], frameSize);
    return *ppBuffer != nullptr;
}

CDicomTag7FE0* CDicomFile::EncodeJpeg(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels)
        return nullptr;
    pixels->m_Data.m_dwLength = kUndefinedLength;

    // The data set is made to describe what the coder writes.
    const bool bPalette = IsPaletteColor();
    if (m_nBitsAllocated > 8 && !bPalette)
        pixels->SetVR(QStringLiteral("OW"));
    if (m_nBitsStored > 12 && !bPalette) {
        // Lossy coding has no samples above 12 bits.
        SetText(*this, 0x0002, 0x0010, "1.2.840.10008.1.2.4.70");
        nQuality = 0;
    }
    if (m_nSamplesPerPixel <= 1 && bPalette)
        SetUS(*this, 0x0002, 3);
    if (!FindTag(0x0028, 0x0002))
        SetUS(*this, 0x0002, std::max<int>(m_nSamplesPerPixel, 1));
    if (m_nSamplesPerPixel <= 2) {
        if (!FindTag(0x0028, 0x0004))
            SetText(*this, 0x0028, 0x0004, "MONOCHROME2 ");
    } else {
        // Colour is coded from three 8-bit samples; a fourth (alpha or black) has no JPEG form.
        if (m_nSamplesPerPixel > 3)
            SetUS(*this, 0x0002, 3);
        SetPlanarConfiguration(0);
        SetText(*this, 0x0028, 0x0004, IsJPEGLossless() ? "RGB " : "YBR_FULL_422");
        SetUS(*this, 0x0100, 8);
        SetUS(*this, 0x0101, 8);
        SetUS(*this, 0x0102, 7);
    }
    if (m_nBitsAllocated > 8 && m_nBitsAllocated < 16)
        SetUS(*this, 0x0100, 16);
    if (m_nBitsStored > 12 && m_nBitsStored < 16)
        SetUS(*this, 0x0101, 16);
    if (m_nBitsStored == 10) {
        SetUS(*this, 0x0101, nQuality != 0 ? 12 : 16);
        SetUS(*this, 0x0102, nQuality != 0 ? 11 : 15);
    }
    // A baseline stream holds 8-bit samples only: 9 to 12 bits are coded as an extended
    // process stream, and the data set must say so or readers refuse the precision.
    if (!bPalette && m_nBitsStored > 8 && m_nBitsStored <= 12 && TransferSyntaxIs("1.2.840.10008.1.2.4.50"))
        SetText(*this, 0x0002, 0x0010, "1.2.840.10008.1.2.4.51");
    const int samples = std::max<int>(m_nSamplesPerPixel, 1);
    const UINT depth = static_cast<BYTE>((m_nBitsStored > 12 ? 16 : m_nBitsStored) * samples);

    UINT count = m_nFrames;
    if (arrFrames.size() != count) {
        count = static_cast<UINT>(arrFrames.size());
        SetNumberOfFrames(count);
    }

    // The coder reads the converted image as rows of this many bytes a pixel; any other image
    // depth means it would read another layout, so the frame fails instead.
    const FrameKind kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    const int imageBits = depth == 24 ? 24 : depth == 8 ? 8 : 16;
    const std::uint64_t frameBytes = std::uint64_t{m_nRows} * m_nColumns * (imageBits / 8);
    if (m_nRows > INT_MAX || m_nColumns > INT_MAX)
        return nullptr;
    std::vector<BYTE> offsets;
    try {
        offsets.assign(std::size_t{count} * 4, 0);
        for (std::size_t i = 0; i <= count; ++i)
            if (!pixels->AddChild(new CDicomTag(0xFFFE, 0xE000)))
                return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }

    std::uint64_t running = 0;
    for (UINT j = 0; j < count; ++j) {
        std::unique_ptr<MCImage> image(WorkingFrame(arrFrames, j, kind));
        if (!image || image->Header()->Bits() != imageBits)
            return nullptr;
        const BYTE* pPixels = PixelsOf(*image, frameBytes);
        BYTE* pOut = nullptr;
        std::size_t length = 0;
        if (!pPixels
            || !JpegEncodeMemory(pPixels, static_cast<int>(m_nColumns), static_cast<int>(m_nRows), depth, nQuality,
                                 &pOut, &length))
            return nullptr;
        CMallocPtr<BYTE> block(pOut);
        if (length % 2 != 0) {
            // Items hold an even number of bytes; the pad follows the end-of-image marker.
            BYTE* pGrown = static_cast<BYTE*>(std::realloc(block.get(), length + 1));
            if (!pGrown)
                return nullptr;
            block.release();
            block.reset(pGrown);
            block.get()[length++] = 0;
        }
        if (length == 0 || running + 8 + length > 0xFFFFFFFFu)
            return nullptr; // the offsets and item lengths are 32-bit
        CDicomTag* pItem = pixels->m_arrChildren[j + 1];
        pItem->m_Data.m_pData = block.release();
        pItem->m_Data.m_dwLength = static_cast<DWORD>(length);
        for (int k = 0; k < 4; ++k)
            offsets[4 * std::size_t{j} + k] = static_cast<BYTE>(running >> (8 * k));
        running += 8 + length;
    }
    if (count > 0 && !pixels->m_arrChildren[0]->SetValue(offsets.data(), static_cast<DWORD>(offsets.size())))
        return nullptr;
    return pixels.release();
}
