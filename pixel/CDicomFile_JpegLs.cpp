// JPEG-LS pixel data: fragments decoded into native frames, and images encoded into JPEG-LS
// frame items with a Basic Offset Table.
#include "pixel/CDicomFile.h"

#include "dicom/CDicomTag.h"
#include "pixel/EncapsulatedFrames.h"
#include "pixel/ImageBlock.h"
#include "pixel/JpegLsCodec.h"
#include "pixel/MCImage.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

void SetUS(CDicomFile& file, WORD wElement, int nValue)
{
    const BYTE bytes[2] = {static_cast<BYTE>(nValue & 0xFF), static_cast<BYTE>((nValue >> 8) & 0xFF)};
    CDicomTag tag(0x0028, wElement, 2, bytes);
    tag.SetVR(QStringLiteral("US"));
    file.SetTag(&tag);
}

void SetPhotometric(CDicomFile& file, const char* pszValue)
{
    CDicomTag tag(0x0028, 0x0004);
    tag.SetValue(pszValue, static_cast<DWORD>(std::strlen(pszValue)));
    tag.PadToEven();
    file.SetTag(&tag);
}

// The native frame the decoded stream fills, and its size; false when no JPEG-LS stream can
// fill it (a frame size of 0, above what a frame buffer holds, or samples neither 8 nor 16
// bits wide).
bool FrameShape(const CDicomFile& file, JpegLsFrameShape* pShape, std::uint64_t* pnSize)
{
    const std::uint64_t samples = std::max<std::uint64_t>(file.m_nSamplesPerPixel, 1);
    std::uint64_t size = samples * file.m_nBitsAllocated * file.m_nRows * file.m_nColumns / 8;
    if (file.m_nSamplesPerPixel <= 1 && !(file.IsMonochrome1() || file.IsMonochrome2() || file.IsPaletteColor()))
        size *= 3;
    *pnSize = size;
    pShape->nWidth = file.m_nColumns;
    pShape->nHeight = file.m_nRows;
    pShape->nComponents = static_cast<int>(samples);
    pShape->nBytesPerSample = file.m_nBitsAllocated / 8;
    return size != 0 && size <= INT_MAX && (file.m_nBitsAllocated == 8 || file.m_nBitsAllocated == 16);
}

// A new native frame decoded from the fragments of one frame; null when it does not decode.
BYTE* DecodeFragments(const FrameFragments& fragments, const JpegLsFrameShape& shape, std::uint64_t nSize)
{
    std::vector<BYTE> joined;
    const std::span<const BYTE> stream = JoinFrameFragments(fragments, &joined);
    if (stream.empty())
        return nullptr;
    CMallocPtr<BYTE> frame(static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(nSize), 1)));
    if (!frame || !DecodeJpegLsFrame(stream.data(), stream.size(), shape, frame.get(), static_cast<std::size_t>(nSize)))
        return nullptr;
    return frame.release();
}

} // namespace

bool CDicomFile::DecodeJpegLsFragments()
{
    JpegLsFrameShape shape;
    std::uint64_t size = 0;
    const bool bShaped = FrameShape(*this, &shape, &size);
    if (size == 0 || size > INT_MAX)
        return false;
    // A frame of a layout no JPEG-LS stream fills here stays null, in its place.
    return DecodeFrameGroups(IsJpegFrameStart, size, [&](const FrameFragments& fragments) {
        return bShaped ? DecodeFragments(fragments, shape, size) : nullptr;
    });
}

bool CDicomFile::DecodeJpegLsFrameData(UINT nIndex, BYTE** ppBuffer, std::uint64_t* pnSize)
{
    *ppBuffer = nullptr;
    JpegLsFrameShape shape;
    const bool bShaped = FrameShape(*this, &shape, pnSize);
    const CDicomTag7FE0* pPixelData = FindPixelData();
    std::vector<FrameFragments> frames;
    if (!bShaped || !pPixelData || !GroupFrameFragments(pPixelData, m_nFrames, IsJpegFrameStart, &frames) ||
        nIndex >= frames.size())
        return false;
    *ppBuffer = DecodeFragments(frames[nIndex], shape, *pnSize);
    return *ppBuffer != nullptr;
}

CDicomTag7FE0* CDicomFile::EncodeJpegLs(std::vector<MCImage*>& arrFrames, BYTE nQuality)
{
    std::unique_ptr<CDicomTag7FE0> pixels(new (std::nothrow) CDicomTag7FE0);
    if (!pixels)
        return nullptr;
    pixels->m_Data.m_dwLength = kUndefinedLength;
    if (m_nBitsAllocated > 8 && !IsPaletteColor())
        pixels->SetVR(QStringLiteral("OW"));

    // The data set is made to describe what the coder writes: colour as 8-bit RGB, gray in 8
    // or 16 bits.
    if (m_nSamplesPerPixel <= 1 && IsPaletteColor())
        SetUS(*this, 0x0002, 3);
    if (!FindTag(0x0028, 0x0002))
        SetUS(*this, 0x0002, std::max<int>(m_nSamplesPerPixel, 1));
    if (m_nSamplesPerPixel <= 2) {
        if (!FindTag(0x0028, 0x0004))
            SetPhotometric(*this, "MONOCHROME2 ");
    } else {
        SetPlanarConfiguration(0);
        SetPhotometric(*this, "RGB ");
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

    UINT count = m_nFrames;
    if (arrFrames.size() != count) {
        count = static_cast<UINT>(arrFrames.size());
        SetNumberOfFrames(count);
    }
    const int samples = std::max<int>(m_nSamplesPerPixel, 1);
    const FrameKind kind = samples >= 3 ? FrameKind::RGB : FrameKind::Monochrome;
    const std::uint64_t bytes = EncodedFrameBytes(kind);
    // Only what a JPEG-LS frame holds here: one 8- or 16-bit gray sample, or 8-bit RGB.
    if (count == 0 || bytes == 0 || bytes > INT_MAX || (samples != 1 && samples != 3) ||
        (m_nBitsAllocated != 8 && m_nBitsAllocated != 16))
        return nullptr;

    JpegLsParameters params;
    params.nWidth = static_cast<int>(m_nColumns);
    params.nHeight = static_cast<int>(m_nRows);
    params.nBitsPerSample = m_nBitsAllocated;
    params.nComponents = samples;
    params.nInterleaveMode = samples == 1 ? 0 : 2;

    const auto encode = [&params](const BYTE* pNative, std::size_t nBytes, BYTE** ppStream, std::size_t* pnLength) {
        return EncodeJpegLsFrame(pNative, nBytes, params, ppStream, pnLength);
    };
    if (!EncodeFrameItems(pixels.get(), arrFrames, count, kind, bytes, encode))
        return nullptr;
    return pixels.release();
}
